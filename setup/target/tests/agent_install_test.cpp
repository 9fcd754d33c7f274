// The agent-side install as TargetSetup runs it: a process on NT1 in a payload folder the test
// writes, with NT1's manager running; the machine read back with rwdreg, rwdsc and its files.
#define RWD_SRWD
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>

#include "service_fixture.h"
#include "com/com.h"
#include "setup/messages.h"
#include "setup/tu_api.h"

namespace {

using namespace rwd::test;

// Runs TargetSetup as a process on the test machine NT1 and judges it by its exit status, its log,
// and the files, registry values and services it leaves. AgentInstall writes a small payload by
// hand, ConsoleInstall adds the console half to it, and StagedPayload copies the staged payload
// instead. The same folder has two names: kPayload is its path on NT1, pay_ the host path the test
// reads and writes. Tests that call the Win32 API for NT1 directly switch the site to NT1 first
// and back to CONSOLE afterwards.
constexpr const char* kPayload = "C:\\RWD\\RWD_TU3";

// Fixture with a payload just large enough for an agent install. Its helpers pair up: write()
// shapes the payload, run_target_setup() runs the job, and log() and reg() read back what it did.
class AgentInstall : public ServiceSite {
protected:
    // The payload is written by its own method so that a test can rebuild the folder in its middle
    // while the manager keeps running.
    void SetUp() override {
        start_manager();
        SetUpPayload();
    }
    // Needs a folder without the three programs: copy_file throws when its target exists, so a
    // test that calls this again removes pay_ first.
    void SetUpPayload() {
        pay_ = host_of(kPayload);
        // The script at the root, as an earlier release would have left it. It has no [RWD
        // SetupFiles] section, so it names no further scripts.
        write("CISetup.ini",
              "[NTRegChanges]\n"
              "AddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Rackwarden\\CI, Version, reg_sz, 1.6.1\n"
              "[NTServices]\n"
              "Orvik Remote Launch, Orvik Remote Launch, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, RemoteRunSvc.exe, , \n"
              "[TU Compatible Versions]\n1, 6, 0\n");
        // The new release's script waits under ~Temp. Its [RWD SetupFiles] section names
        // CI\agent.ini, which is the way the agent's service and registry value come into the
        // install.
        write("~Temp/CISetup.ini",
              "[RWD SetupFiles]\nCI\\agent.ini\n"
              "[NTServices]\n"
              "Orvik Remote Launch, Orvik Remote Launch, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, RemoteRunSvc.exe, , \n"
              "[TU Compatible Versions]\n1, 6, 0\n");
        // The service RwdAgent and the value Orvik\Agent Installed occur in no other script here,
        // so finding them shows that the listed script was applied.
        write("~Temp/CI/agent.ini",
              "[NTServices]\n"
              "Rwd Agent, RwdAgent, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, RwdTestSvc.exe, , \n"
              "[NTRegChanges]\n"
              "AddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Agent, Installed, reg_dword, 1\n");
        write("~Temp/CI/x.dll", "new x");
        write("~Temp/readme.txt", "new readme");
        // The success and halt scripts both set InstallTerminated to 1 and differ in SuccessFull,
        // 1 here and 0 in CIHalt.ini. That value tells the tests which of the two was applied.
        write("CISuccess.ini",
              "[NTRegChanges]\n"
              "AddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Rackwarden, CI, reg_dword, 1\n"
              "AddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Rackwarden\\CI, InstallTerminated, reg_dword, 1\n"
              "AddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Rackwarden\\CI, SuccessFull, reg_dword, 1\n");
        write("CIHalt.ini",
              "[NTRegChanges]\n"
              "AddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Rackwarden\\CI, InstallTerminated, reg_dword, 1\n"
              "AddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Rackwarden\\CI, SuccessFull, reg_dword, 0\n");
        // The program that agent.ini names as RwdTestSvc.exe; it lies under ~Temp\CI because it
        // belongs to the new files.
        fs::copy_file(RWD_TEST_SERVICE, pay_ / "~Temp" / "CI" / "RwdTestSvc.exe");
        fs::copy_file(RWD_TARGETSETUP, pay_ / "TargetSetup.exe");
        fs::copy_file(RWD_REMOTERUNSVC, pay_ / "RemoteRunSvc.exe");
        // Plain text is enough: the tests on this fixture compare the uninstall command or run
        // TargetSetup themselves, and do not run this file.
        write("uninstall.exe", "stand-in");
    }
    // Makes missing parent folders and replaces an existing file, so a test can damage a script by
    // writing it again. Binary mode keeps the text byte for byte.
    void write(const std::string& rel, const std::string& text) {
        const fs::path p = pay_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    // TargetSetup as a process on NT1 in the payload folder; its exit status.
    int run_target_setup(const std::string& options) {
        // The program path is quoted and the options are appended as they are, so one string can
        // carry several of them, as in "/install:ci /install:mi".
        return run_on_nt1("\"" + std::string(kPayload) + "\\TargetSetup.exe\" " + options, kPayload);
    }
    std::vector<std::string> log() { return lines_of(pay_ / "RwdInstall.log"); }
    // Gives the tool's whole output, not the bare value, so callers search it for text such as
    // "REG_DWORD: 0x00000001". A value that is missing simply fails to match.
    std::string reg(const std::string& key, const std::string& value) {
        return tool("rwdreg", {"-m", "NT1", "query", key, "/v", value}).out;
    }
    fs::path pay_;
};

TEST_F(AgentInstall, InstallsTheListedScriptsRecordsTheFilesAndMarksTheSuccess) {
    SC_HANDLE scm = manager();
    // The state after a remote launch: the service that started the installer is still registered,
    // and the install has to delete it.
    SC_HANDLE launch = create(scm, "Orvik Remote Launch", std::string(kPayload) + "\\RemoteRunSvc.exe");
    CloseServiceHandle(launch);  // the installer deletes it: no handle of ours may keep it
    // Takes the handle just closed off the fixture's list, so that it is not used again there.
    // This relies on it being the last entry.
    open_.pop_back();
    // Gives the install a file to replace: "old x" must end up in the backup and "new x" in its
    // place.
    write("CI/x.dll", "old x");  // an earlier release's file
    ASSERT_EQ(run_target_setup("/install:ci"), 0) << slurp(pay_ / "RwdInstall.log");
    const auto lines = log();
    ASSERT_FALSE(lines.empty());
    // The log ends its lines with CR LF; splitting at the LF leaves the CR, which is why the
    // expected line carries one.
    EXPECT_EQ(lines.front(), " - Starting Orvik Rackwarden Instrumentation Installation\r") << slurp(pay_ / "RwdInstall.log");
    EXPECT_EQ(slurp(pay_ / "CI" / "x.dll"), "new x");
    EXPECT_EQ(slurp(pay_ / "backup0" / "CI" / "x.dll"), "old x");  // under its relative path
    // The new files were taken out of ~Temp into the payload folder, and the emptied folder must
    // not stay behind.
    EXPECT_FALSE(fs::exists(pay_ / "~Temp"));
    EXPECT_NE(reg("HKLM\\SOFTWARE\\Orvik\\Rackwarden\\CI", "RWDRootPath").find(kPayload), std::string::npos);
    // Each file is recorded twice: here under its path from the root, CI\x.dll, and below under
    // the half's own key by its path within CI, x.dll.
    EXPECT_NE(reg("HKLM\\SOFTWARE\\Orvik\\Rackwarden\\Installed Files", "CI\\x.dll").find("REG_DWORD: 0x00000001"), std::string::npos);
    EXPECT_NE(reg("HKLM\\SOFTWARE\\Orvik\\Rackwarden\\CI\\Installed Files", "x.dll").find("REG_DWORD: 0x00000001"), std::string::npos);
    // The command is quoted up to the program's end, with the option outside the quotes, so that a
    // path with blanks would still be one argument.
    EXPECT_NE(reg("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvik Rackwarden CI", "UninstallString")
                  .find("\"C:\\RWD\\RWD_TU3\\uninstall.exe\" /uninstall:ci"),
              std::string::npos);
    EXPECT_NE(reg("HKLM\\SOFTWARE\\Orvik\\Rackwarden\\CI", "SuccessFull").find("REG_DWORD: 0x00000001"), std::string::npos);
    EXPECT_NE(reg("HKLM\\SOFTWARE\\Orvik\\Agent", "Installed").find("REG_DWORD: 0x00000001"), std::string::npos);
    // The agent's service must be registered but not started: agent.ini asks for
    // SERVICE_DEMAND_START, and the query has to show STOPPED.
    ChildResult q = tool("rwdsc", {"-m", "NT1", "query", "RwdAgent"});
    EXPECT_EQ(q.exit_code, 0) << q.err;
    EXPECT_NE(q.out.find("STOPPED"), std::string::npos) << q.out;
    q = tool("rwdsc", {"-m", "NT1", "query", "Orvik Remote Launch"});
    // 1060 is the Windows error for a service that does not exist. Searching for it tells a
    // deleted service from a query that failed for another reason.
    EXPECT_NE(q.err.find("1060"), std::string::npos) << q.out << q.err;  // gone
}

}  // namespace

namespace {

using namespace rwd::test;

// Each row damages the payload; the job stops with the halt marks, exit 1, and its lines.
TEST_F(AgentInstall, StopPointsApplyTheHaltScriptAndChangeNothingElse) {
    // In the third row only the halt script is damaged, and the job must still end with 1. Since
    // that script cannot be applied, this is the one row without halt marks; the log must say
    // instead that the installation is not marked.
    const struct {
        const char* name;
        std::function<void()> damage;
        std::vector<std::string> has;  // lines the log must hold, in order
        bool halt_marks;
    } cases[] = {
        {"no new CISetup.ini", [this] { fs::remove(pay_ / "~Temp" / "CISetup.ini"); },
         {" - Starting Orvik Rackwarden Instrumentation Installation",
          " - Creating Registery Entries : C:\\RWD\\RWD_TU3/CIHalt.ini", "   All registery changes were made properly"},
         true},
        {"a damaged listed script",
         [this] { write("~Temp/CI/agent.ini", "[NTServices]\nRwd Agent, RwdAgent, SERVICE_SOMETIMES, SERVICE_ERROR_NORMAL, a.exe, , \n"); },
         {" - Starting Orvik Rackwarden Instrumentation Installation", "   C:\\RWD\\RWD_TU3\\~Temp\\CI\\agent.ini:2:",
          " - Creating Registery Entries : C:\\RWD\\RWD_TU3/CIHalt.ini"},
         true},
        {"a damaged halt script", [this] { write("CIHalt.ini", "[NTRegChanges]\nAddReg, nonsense\n"); },
         {"   C:\\RWD\\RWD_TU3\\CIHalt.ini:2:", "   C:\\RWD\\RWD_TU3\\CIHalt.ini could not be applied: the installation is not marked"},
         false},
        {"a missing listed script", [this] { fs::remove(pay_ / "~Temp" / "CI" / "agent.ini"); },
         {"   C:\\RWD\\RWD_TU3/~Temp\\CI\\agent.ini : ", " - Creating Registery Entries : C:\\RWD\\RWD_TU3/CIHalt.ini"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder goes first, as SetUpPayload cannot copy its programs over existing ones; this
        // also removes the log of the row before.
        fs::remove_all(pay_);
        SetUpPayload();
        // Clears the marks of the previous row; a SuccessFull of 0 left from it would pass for
        // this row's halt mark.
        tool("rwdreg", {"-m", "NT1", "delete", "HKLM\\SOFTWARE\\Orvik", "/f"});
        c.damage();
        EXPECT_EQ(run_target_setup("/install:ci"), 1);
        const std::string text = slurp(pay_ / "RwdInstall.log");
        // The search for each line starts behind the end of the one found before, which is what
        // checks their order. A line not found leaves the position alone, so the remaining lines
        // are still checked from there.
        size_t at = 0;
        for (const std::string& want : c.has) {
            const size_t found = text.find(want, at);
            EXPECT_NE(found, std::string::npos) << want << "\n" << text;
            if (found != std::string::npos) at = found + want.size();
        }
        // Compares two truth values, so the row without halt marks also fails if the value turns
        // up as 0.
        EXPECT_EQ(reg("HKLM\\SOFTWARE\\Orvik\\Rackwarden\\CI", "SuccessFull").find("REG_DWORD: 0x00000000") != std::string::npos,
                  c.halt_marks)
            << text;
        // The root path must not be recorded by a job that stopped: the uninstall takes it as the
        // sign that there is something to remove.
        EXPECT_EQ(reg("HKLM\\SOFTWARE\\Orvik\\Rackwarden\\CI", "RWDRootPath").find(kPayload), std::string::npos);
        EXPECT_EQ(tool("rwdsc", {"-m", "NT1", "query", "RwdAgent"}).exit_code, 1);  // nothing installed
    }
}

}  // namespace

namespace {

using namespace rwd::test;

// The remote launch as the wizard makes it: the remote-run service of the payload started with the
// installer's path and option; TargetSetup runs under it with the machine's system environment and
// removes the service at its end.
TEST_F(AgentInstall, TheRemoteRunServiceStartsTheInstallWhichRemovesTheServiceAtItsEnd) {
    // Set in NT1's registry and not with setenv, because the installer here is started by the
    // service and takes the machine's system environment, not the test's.
    ASSERT_EQ(tool("rwdreg", {"-m", "NT1", "add", "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                              "/v", "RWD_TARGETSETUP_END_MS", "/t", "REG_SZ", "/d", "0", "/f"})
                  .exit_code,
              0);
    SC_HANDLE scm = manager();
    SC_HANDLE h = create(scm, "Orvik Remote Launch", std::string(kPayload) + "\\RemoteRunSvc.exe");
    // The manager hands these to the service behind its name, so they arrive in OnStart as argv[1]
    // and argv[2]. The program path mixes both separators on purpose of the check, and the service
    // has to accept it.
    const char* args[] = {"C:\\RWD\\RWD_TU3/TargetSetup.exe", "/install:ci"};
    ASSERT_TRUE(StartService(h, 2, args)) << GetLastError();
    // A deleted service stays in the manager's database until the last handle to it is closed, so
    // an open one here would make the wait for its removal run out.
    CloseServiceHandle(h);
    open_.pop_back();
    // The test has no handle to the installer, which is the service's child, so it follows the job
    // through its log. The line with CISuccess.ini shows that the success script was reached.
    ASSERT_TRUE(wait_until([&] { return slurp(pay_ / "RwdInstall.log").find("CISuccess.ini") != std::string::npos; }))
        << slurp(pay_ / "RwdInstall.log") << slurp(services_log());
    // The removal comes after the success script, so it needs a wait of its own; the query ends
    // with 1 once the service is gone.
    ASSERT_TRUE(wait_until([&] { return tool("rwdsc", {"-m", "NT1", "query", "Orvik Remote Launch"}).exit_code == 1; }));
    EXPECT_NE(tool("rwdsc", {"-m", "NT1", "query", "Orvik Remote Launch"}).err.find("1060"), std::string::npos);
    EXPECT_NE(reg("HKLM\\SOFTWARE\\Orvik\\Rackwarden\\CI", "SuccessFull").find("REG_DWORD: 0x00000001"), std::string::npos);
    // Shows that the launch really went through the service's own run.
    EXPECT_NE(slurp(services_log()).find("Executing as a Service"), std::string::npos);
}

}  // namespace

namespace {

using namespace rwd::test;

// Installs first, so that the uninstall works from the records a real install made and not from
// values written by the test.
TEST_F(AgentInstall, TheUninstallRemovesTheAgentAndKeepsOnlyItsOpenLog) {
    // The two scripts are told apart by what they write: this one sets the CI mark to 0, the next
    // one makes a value under Orvik\Removed, outside the Rackwarden key.
    write("CIUninstall.ini", "[NTRegChanges]\nAddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Rackwarden, CI, reg_dword, 0\n");
    write("uninstall.ini", "[NTRegChanges]\nAddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Removed, Done, reg_dword, 1\n");
    ASSERT_EQ(run_target_setup("/install:ci"), 0) << slurp(pay_ / "RwdInstall.log");
    // Makes sure the service was there, since its absence after the uninstall would otherwise
    // prove nothing.
    ASSERT_EQ(tool("rwdsc", {"-m", "NT1", "query", "RwdAgent"}).exit_code, 0);
    ASSERT_EQ(run_target_setup("/uninstall:ci"), 0) << slurp(pay_ / "RwdInstall.log");
    EXPECT_EQ(tool("rwdsc", {"-m", "NT1", "query", "RwdAgent"}).exit_code, 1);
    EXPECT_FALSE(fs::exists(pay_ / "CI"));
    std::vector<std::string> left;
    // Lists the whole folder instead of asking for single names, so any leftover fails the test,
    // be it a script, the backup folder or TargetSetup.exe itself.
    for (const auto& e : fs::directory_iterator(pay_)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"RwdInstall.log"});
    // The value that only uninstall.ini writes: it shows that the script was applied before it was
    // removed with the rest.
    EXPECT_NE(reg("HKLM\\SOFTWARE\\Orvik\\Removed", "Done").find("REG_DWORD: 0x00000001"), std::string::npos);
    EXPECT_NE(slurp(pay_ / "RwdInstall.log").find("Removing"), std::string::npos) << slurp(pay_ / "RwdInstall.log");
}

// Two uninstalls in one folder: the first finds no recorded root and must fail, the second finds
// records that point outside the install folder and must succeed without touching what they name.
TEST_F(AgentInstall, TheUninstallRefusesWhatItCannotKnowAndKeepsFoldersOutsideTheRoot) {
    // No recorded root: nothing is removed.
    EXPECT_EQ(run_target_setup("/uninstall:ci"), 1);
    EXPECT_NE(slurp(pay_ / "RwdInstall.log").find("(RWDRootPath) is not recorded: nothing is removed"), std::string::npos);
    EXPECT_TRUE(fs::exists(pay_ / "CISetup.ini"));
    // A root whose RWDPATH is the drive: the drive stays, and so does a recorded name climbing out.
    tool("rwdreg", {"-m", "NT1", "add", "HKLM\\SOFTWARE\\Orvik\\Rackwarden\\CI", "/v", "RWDRootPath", "/d", kPayload, "/f"});
    // From C:\RWD\RWD_TU3 the first ".." leads to C:\RWD and the second to C:\, so the recorded
    // name stands for C:\keep.dll, the file made below.
    tool("rwdreg", {"-m", "NT1", "add", "HKLM\\SOFTWARE\\Orvik\\Rackwarden\\CI\\Installed Files", "/v",
                    "..\\..\\keep.dll", "/t", "REG_DWORD", "/d", "1", "/f"});
    // RWDPATH names the folder the uninstall would take away; with the root of the drive in it,
    // that removal must be turned down.
    tool("rwdreg", {"-m", "NT1", "add", "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", "/v",
                    "RWDPATH", "/d", "C:\\", "/f"});
    std::ofstream(host_of("C:\\keep.dll")) << "x";
    // Keeping these things is no failure, so the exit status is 0 and the reasons have to be
    // looked up in the log.
    EXPECT_EQ(run_target_setup("/uninstall:ci"), 0);
    const std::string log = slurp(pay_ / "RwdInstall.log");
    EXPECT_NE(log.find("..\\..\\keep.dll: a recorded file outside the install folder, kept"), std::string::npos) << log;
    EXPECT_NE(log.find("C:\\ is not the agent's install folder: it is kept"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(host_of("C:\\keep.dll")));
    // The payload's own files stay as well, since the folder to remove was the drive and it was
    // kept.
    EXPECT_TRUE(fs::exists(pay_ / "CISetup.ini"));
}

// Each shared file has a use count under SharedDLLs, named by the file's full path. The uninstall
// gives up one use and may delete a file only when no use is left.
TEST_F(AgentInstall, TheProviderUninstallEndsTheSharedCountsItHolds) {
    const std::string dmi = "C:\\WINNT\\system32\\DMI";
    tool("rwdreg", {"-m", "NT1", "add", "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", "/v",
                    "WIN32DMIPATH", "/d", dmi, "/f"});
    // A count of 1 falls to 0, so file and value go; 3 becomes 2 and the file stays. A count of 0
    // has nothing to give up, and the file goes too. With no count at all nobody can tell who uses
    // the file, so it is kept.
    const struct {
        const char* file;
        const char* count;  // nullptr: no count
        bool kept;
        const char* after;  // the count after, nullptr: gone
    } cases[] = {
        {"BIN\\SVCAPI32.DLL", "1", false, nullptr}, {"BIN\\LCLXPT.DLL", "3", true, "0x00000002"},
        {"BIN\\EVLOGNT.DLL", "0", false, nullptr},  {"BIN\\RPSEC32.DLL", nullptr, true, nullptr},
        {"BIN\\WSSVP.DLL", "1", false, nullptr},
    };
    for (const auto& c : cases) {
        const fs::path f = host_of(dmi + "\\" + c.file);
        fs::create_directories(f.parent_path());
        std::ofstream(f) << "placeholder";
        // The row without a count gets its file but no registry value, which is the case of the
        // missing count.
        if (c.count)
            tool("rwdreg", {"-m", "NT1", "add", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", "/v",
                            dmi + "\\" + c.file, "/t", "REG_DWORD", "/d", c.count, "/f"});
    }
    EXPECT_EQ(run_target_setup("/uninstall:dmi"), 0);
    const std::string log = slurp(pay_ / "RwdInstall.log");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(fs::exists(host_of(dmi + "\\" + c.file)), c.kept) << log;
        const std::string value = reg("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", dmi + "\\" + c.file);
        // For a row whose count must be gone, any REG_DWORD in the answer means that the value is
        // still there, whatever its number.
        if (c.after)
            EXPECT_NE(value.find(c.after), std::string::npos) << value;
        else
            EXPECT_EQ(value.find("REG_DWORD"), std::string::npos) << value;
    }
    EXPECT_NE(log.find("shared count value " + dmi + "\\BIN\\RPSEC32.DLL is missing: the file is kept"), std::string::npos)
        << log;
    EXPECT_NE(log.find("file " + dmi + "\\BIN\\SVCAPI32.DLL is SUCCESSFULLY deleted"), std::string::npos);
    // 4294967295 is what 0 minus 1 gives in 32 unsigned bits: the row with the count 0 must not
    // wrap around to it.
    EXPECT_EQ(log.find("4294967295"), std::string::npos);
}

}  // namespace

namespace {

using namespace rwd::test;

TEST_F(AgentInstall, HelpMakesNothingAndASecondInstallerWaitsForTheMachineMutex) {
    // The program is run directly, without a machine's command line, as the help must come before
    // any work on the payload folder.
    ChildResult help = run_child(RWD_TARGETSETUP, {"--help"}, tool_env());
    EXPECT_EQ(help.exit_code, 0);
    // rfind with start position 0 can match only at the beginning, so this asks whether the output
    // starts with the usage line.
    EXPECT_EQ(help.out.rfind("Usage: TargetSetup", 0), 0u) << help.out;
    EXPECT_FALSE(fs::exists(pay_ / "RwdInstall.log"));
    EXPECT_FALSE(fs::exists(pay_ / "backup0"));
    // No option or an unknown one, headless: a line that says so, the end, nothing made.
    const struct {
        // The arguments after the program name. The empty list ends with 0, as asking for nothing
        // is no error; the misspelt option must end with 2 and be named in the message.
        std::vector<std::string> args;
        int code;
        const char* line;
    } ends[] = {
        {{}, 0, "TargetSetup: no option, so nothing was installed or removed (--help for the usage)\n"},
        {{"/instal:ci"}, 2, "TargetSetup: unknown option '/instal:ci' (--help for the usage)\n"},
    };
    ::setenv("RWD_UI_DISPLAY", "none", 1);
    for (const auto& e : ends) {
        ChildResult r = run_child(RWD_TARGETSETUP, e.args, tool_env());
        EXPECT_EQ(r.exit_code, e.code) << r.err;
        // Compares the whole error output, so a second line of any kind would fail as well.
        EXPECT_EQ(r.err, e.line);
        EXPECT_FALSE(fs::exists(pay_ / "RwdInstall.log"));
    }

    // Another installation on NT1 holds the mutex: this one writes its line and waits.
    site_.use_machine("NT1");
    // Made while NT1 is the current machine, so that it is the mutex the installer there will
    // meet. TRUE makes this thread its owner at once; without that the installer would not have to
    // wait.
    HANDLE held = CreateMutex(nullptr, TRUE, "Orvik Rackwarden Target Setup");
    site_.use_machine("CONSOLE");
    ASSERT_NE(held, nullptr);
    ::setenv("RWD_TARGETSETUP_END_MS", "0", 1);
    ::setenv("RWD_UI_DISPLAY", "none", 1);
    site_.use_machine("NT1");
    // A string of our own, because CreateProcess needs a command line it may write to.
    std::string line = "\"" + std::string(kPayload) + "\\TargetSetup.exe\" /install:ci";
    PROCESS_INFORMATION pi{};
    // Started without waiting for its end, unlike run_target_setup, because the test has to look
    // at the log while the installer is blocked.
    ASSERT_TRUE(CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, kPayload, nullptr, &pi));
    site_.use_machine("CONSOLE");
    // Waits for the installer's own line and not for a fixed time, so the check below is made when
    // it is known to have reached the mutex.
    ASSERT_TRUE(wait_until([&] {
        return slurp(pay_ / "RwdInstall.log").find(" - Waiting for another installation on this machine to end") !=
               std::string::npos;
    }));
    EXPECT_EQ(slurp(pay_ / "RwdInstall.log").find("Unloading"), std::string::npos);  // no step before the mutex
    // Gives the mutex free; from here the waiting installer can go on with the whole job.
    ReleaseMutex(held);
    CloseHandle(held);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 120000), WAIT_OBJECT_0);
    // Starts as 1 so that a failed query of the exit code cannot be taken for success.
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(code, 0u) << slurp(pay_ / "RwdInstall.log");
}

}  // namespace

namespace {

using namespace rwd::test;

// Adds the console half (MI) to the agent's payload: its setup script, the list of consoles to
// look for, and the module and scripts for one of them, ConsoleA.
class ConsoleInstall : public AgentInstall {
protected:
    void SetUp() override {
        // Must come first: it sets pay_, which each write below builds on.
        AgentInstall::SetUp();
        // Unlike the agent's script this one is written at the root and not under ~Temp. It
        // accepts version 1, 6, 1 and records the version in two values, 1.6 and the maintenance
        // release 1.
        write("MISetup.ini",
              "[NTRegChanges]\nAddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Rackwarden\\MI\\Version, CurrentVersion, reg_sz, 1.6\n"
              "AddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Rackwarden\\MI\\Version, Maintenance Release, reg_sz, 1\n"
              "[RWD SetupFiles]\nMI\\console.ini\n[TU Compatible Versions]\n1, 6, 1\n");
        write("MI/console.ini", "[NTRegChanges]\nAddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Console, Installed, reg_dword, 1\n");
        write("MI/console.dat", "console data");
        // Pairs each console with the registry key that shows it is installed. The tests create
        // the key of ConsoleA at most, so ConsoleB is the entry that must not be found.
        write("MI/EMC/RWDEMCDiscovery.ini",
              "[EMC Consoles]\nConsoleA, REG, SOFTWARE\\ConsoleA\nConsoleB, REG, SOFTWARE\\ConsoleB\n");
        // Integrated is set to 1 by the install script and to 0 by the uninstall script, so its
        // value tells which of them ran last.
        write("MI/EMC/InstConsoleA.ini",
              "[NTRegChanges]\nAddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\ConsoleA\\Rackwarden, Integrated, reg_dword, 1\n");
        write("MI/EMC/UninstConsoleA.ini",
              "[NTRegChanges]\nAddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\ConsoleA\\Rackwarden, Integrated, reg_dword, 0\n");
        // The success and halt scripts write different values here, MI and Halted, so each can be
        // looked for by itself.
        write("MISuccess.ini", "[NTRegChanges]\nAddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Rackwarden, MI, reg_dword, 1\n");
        write("MIHalt.ini", "[NTRegChanges]\nAddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Rackwarden\\MI, Halted, reg_dword, 1\n");
        fs::copy_file(RWD_SRWD_EMC, pay_ / "MI" / "EMC" / "SRWD_EMC.dll");
        ::setenv("RWD_EMC_ATTACH_MARK", (site_.dir() / "emc_attach").c_str(), 1);
    }
    // The variables belong to the test process and would otherwise reach the programs that later
    // tests start.
    void TearDown() override {
        ::unsetenv("RWD_EMC_ATTACH_MARK");
        ::unsetenv("RWD_EMC_RESULT");
    }
    std::string text() { return slurp(pay_ / "RwdInstall.log"); }
};

TEST_F(ConsoleInstall, IntegratesTheConsolesFoundInstalled) {
    // The result 0x100 is not zero, but its low byte is. The last row expects it to be reported as
    // an integration error, while the run still ends with 0 and the other marks are made.
    const struct {
        const char* name;
        bool consoleA;
        const char* result;
        bool attach, error_line;
    } cases[] = {
        {"no console installed", false, "1", false, false},
        {"ConsoleA found", true, "1", true, false},
        {"its entry answers 0x100", true, "0x100", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The mark and the calls file are appended to, so those of the previous row have to go
        // before this one is judged.
        fs::remove(site_.dir() / "emc_attach");
        fs::remove(pay_ / "emc_calls.txt");
        // Removes the key with everything below it, which also takes the Integrated value the
        // previous row may have written.
        tool("rwdreg", {"-m", "NT1", "delete", "HKLM\\SOFTWARE\\ConsoleA", "/f"});
        if (c.consoleA) tool("rwdreg", {"-m", "NT1", "add", "HKLM\\SOFTWARE\\ConsoleA", "/v", "Present", "/d", "1", "/f"});
        ::setenv("RWD_EMC_RESULT", c.result, 1);
        // An extra word stands before the option; the console install must run all the same.
        ASSERT_EQ(run_target_setup("TEST /install:mi"), 0) << text();
        const std::string log = text();
        EXPECT_NE(log.find("   All registery changes were made properly"), std::string::npos) << log;
        // Loading the module writes this mark, so the row without a console shows that the module
        // is not even loaded when there is nothing to integrate.
        EXPECT_EQ(fs::exists(site_.dir() / "emc_attach"), c.attach) << log;
        // The line end belongs to the search text, so only a line that ends with the name counts,
        // not a longer one that merely contains it.
        EXPECT_EQ(log.find("   ConsoleA\r\n") != std::string::npos, c.consoleA) << log;
        EXPECT_EQ(log.find("   ConsoleB\r\n"), std::string::npos) << log;
        // Compares the whole file: one call of the install entry, with the payload folder and no
        // trailing separator. With no console found there must be no call.
        EXPECT_EQ(slurp(pay_ / "emc_calls.txt"), c.consoleA ? "SRWD_EMC_Instconsolea C:\\RWD\\RWD_TU3\n" : "");
        EXPECT_EQ(log.find("    Error integrating with EMC") != std::string::npos, c.error_line) << log;
        EXPECT_EQ(reg("HKLM\\SOFTWARE\\ConsoleA\\Rackwarden", "Integrated").find("REG_DWORD: 0x00000001") != std::string::npos,
                  c.consoleA);
        EXPECT_NE(reg("HKLM\\SOFTWARE\\Orvik\\Console", "Installed").find("REG_DWORD: 0x00000001"), std::string::npos);
        EXPECT_NE(reg("HKLM\\SOFTWARE\\Orvik\\Rackwarden", "MI").find("REG_DWORD: 0x00000001"), std::string::npos);
    }
}

TEST_F(ConsoleInstall, WithoutMISetupItStopsWithTheAgentsHaltScriptOnly) {
    fs::remove(pay_ / "MISetup.ini");
    // With no console installed and with one installed: the missing script is named, never a version.
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "a console installed" : "no console installed");
        // The mark of an installed console, as MISuccess.ini would write it. With it the installer
        // could be led to compare versions, so the message about an unaccepted version must stay
        // absent in this round too.
        if (installed)
            tool("rwdreg", {"-m", "NT1", "add", "HKLM\\SOFTWARE\\Orvik\\Rackwarden", "/v", "MI", "/t", "REG_DWORD", "/d", "1",
                            "/f"});
        EXPECT_EQ(run_target_setup("/install:mi"), 1);
        const std::string log = text();
        // The reason has to be the file that cannot be opened, since that is what a user can act
        // on.
        EXPECT_NE(log.find("   Unable to open file"), std::string::npos) << log;
        EXPECT_EQ(log.find("not a version this update accepts"), std::string::npos) << log;
        EXPECT_NE(log.find("C:\\RWD\\RWD_TU3/CIHalt.ini"), std::string::npos) << log;
        EXPECT_EQ(log.find("MIHalt.ini"), std::string::npos) << log;
        EXPECT_NE(log.find("****** RWD Console failed! Exiting! *****"), std::string::npos) << log;
        // MIHalt.ini would set this value to 1, so its absence confirms from the registry what the
        // log says above.
        EXPECT_EQ(reg("HKLM\\SOFTWARE\\Orvik\\Rackwarden\\MI", "Halted").find("0x00000001"), std::string::npos);
    }
}

// Both options in one run, then only the console half removed: the halves share the payload
// folder, so the removal of one must leave the other's files in place.
TEST_F(ConsoleInstall, TheCombinedInstallRunsTheConsoleSideAfterTheAgentAndTheUninstallTakesItOut) {
    tool("rwdreg", {"-m", "NT1", "add", "HKLM\\SOFTWARE\\ConsoleA", "/v", "Present", "/d", "1", "/f"});
    ASSERT_EQ(run_target_setup("/install:ci /install:mi"), 0) << text();
    EXPECT_NE(reg("HKLM\\SOFTWARE\\Orvik\\Rackwarden", "MI").find("REG_DWORD: 0x00000001"), std::string::npos);
    EXPECT_NE(reg("HKLM\\SOFTWARE\\Orvik\\Rackwarden", "CI").find("REG_DWORD: 0x00000001"), std::string::npos);
    // Each half has its own uninstall entry, and this one must carry the console's option.
    EXPECT_NE(reg("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvik Rackwarden MI", "UninstallString")
                  .find("\"C:\\RWD\\RWD_TU3\\uninstall.exe\" /uninstall:mi"),
              std::string::npos);
    ASSERT_EQ(run_target_setup("/uninstall:mi"), 0) << text();
    EXPECT_FALSE(fs::exists(pay_ / "MI"));
    EXPECT_TRUE(fs::exists(pay_ / "CI" / "x.dll"));  // the agent side stays
    // The 0 comes from UninstConsoleA.ini. That script lies in the MI folder, so it must have been
    // applied before the folder was deleted.
    EXPECT_NE(reg("HKLM\\SOFTWARE\\ConsoleA\\Rackwarden", "Integrated").find("REG_DWORD: 0x00000000"), std::string::npos);
    // A search and not a comparison, as the file also holds the line of the install entry's call.
    EXPECT_NE(slurp(pay_ / "emc_calls.txt").find("SRWD_EMC_Uninstconsolea C:\\RWD\\RWD_TU3"), std::string::npos);
}

}  // namespace

namespace {

using namespace rwd::test;

// The staged payload, installed whole and removed again through its uninstall entries.
// The console's COM server of the payload (MI\RwdConsole.ocx): the COM tests' counter class.
constexpr CLSID kConsoleClass{0x6F1C2A40, 0x3B7E, 0x4C52, {0x9A, 0x31, 0x52, 0xD0, 0xE7, 0xA1, 0xC0, 0x01}};
// The same class identifier as kConsoleClass, in the registry's text form; the two must be changed
// together, or the registry checks and the creation check look at different classes.
constexpr const char* kConsoleClassKey = "HKLM\\SOFTWARE\\Classes\\CLSID\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C001}";

// Fixture for the payload as it is staged, with a running DMI provider and a regsvr32.exe on NT1,
// since this payload registers MIFs and a COM server.
class StagedPayload : public ServiceSite {
protected:
    void SetUp() override {
        start_manager();
        pay_ = host_of(kPayload);
        // Only the parent is made; the recursive copy creates the payload folder itself.
        fs::create_directories(pay_.parent_path());
        fs::copy(RWD_PAYLOAD_NT, pay_, fs::copy_options::recursive);
        fs::remove(pay_ / ".staged");
        // The machine's regsvr32.exe, as `rwdsite add` writes it: the stage's regsvr.
        const fs::path sys = host_of("C:\\WINNT\\system32");
        fs::create_directories(sys);
        // The script passes its arguments on with "$@", which keeps a path with blanks in one
        // piece, and exec makes the exit status that of regsvr.
        std::ofstream(sys / "regsvr32.exe") << "#!/bin/sh\nexec '" << RWD_STAGE_DIR << "/bin/regsvr' \"$@\"\n";
        // The file needs the right to execute, which a newly written one does not have.
        fs::permissions(sys / "regsvr32.exe", fs::perms::owner_all);
        const ChildResult dmi = tool("dmispd", {"--machine", "NT1"});
        ASSERT_EQ(dmi.exit_code, 0) << dmi.err;
        // Set only once the provider is known to run: the ASSERT above leaves SetUp on failure,
        // and TearDown then has no daemon to stop.
        provider_ = true;
    }
    void TearDown() override {
        if (provider_) stop_daemon(nt1_.run() / "dmispd.pid");
    }
    // Whether a class of the console's COM server can be made on NT1.
    bool console_class_creatable() {
        // The class is looked up in the registry of the current machine, so the site must be NT1
        // for the whole attempt and is set back before returning.
        site_.use_machine("NT1");
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        IUnknown* object = nullptr;
        const HRESULT hr = CoCreateInstance(kConsoleClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                            reinterpret_cast<void**>(&object));
        // Released before CoUninitialize, which may unload the server that holds the object's
        // code.
        if (object) object->Release();
        CoUninitialize();
        site_.use_machine("CONSOLE");
        return hr == S_OK;
    }
    // Runs the command line of a half's uninstall entry on NT1, as a user would from C:\\.
    void uninstall_half(const std::string& half) {
        // Reads the command from the registry, so the test runs what the install recorded and not
        // what the test expects it to be.
        const std::string line =
            value("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvik Rackwarden " + half, "UninstallString");
        // In a helper an ASSERT leaves only the helper; the calling test goes on with its failure
        // noted.
        ASSERT_FALSE(line.empty()) << half;
        EXPECT_EQ(run_on_nt1(line, "C:\\"), 0) << half << "\n" << slurp(pay_ / "RwdInstall.log");
    }
    std::string components() { return tool("dmictl", {"-m", "NT1", "components"}).out; }
    bool provider_ = false;
    // Gives the bare value: the text after the first ": " up to the line's end. "REG_DWORD:
    // 0x00000001" becomes "0x00000001". An output without ": " gives an empty string, so a missing
    // value and an empty one look alike to the callers.
    std::string value(const std::string& key, const std::string& name) {
        std::string out = tool("rwdreg", {"-m", "NT1", "query", key, "/v", name}).out;
        const size_t colon = out.find(": ");
        return colon == std::string::npos ? "" : out.substr(colon + 2, out.find('\n', colon) - colon - 2);
    }
    fs::path pay_;
};

// Follows the staged payload through its whole life on NT1: install, restart, removal of the
// console half, removal of the agent half. The order matters, as each step checks the state the
// one before it left.
TEST_F(StagedPayload, InstallsBothHalvesAndItsUninstallEntriesRemoveThem) {
    tool("rwdreg", {"-m", "NT1", "add", "HKLM\\SOFTWARE\\ConsoleA", "/v", "Present", "/d", "1", "/f"});
    ASSERT_EQ(run_on_nt1("\"C:\\RWD\\RWD_TU3\\TargetSetup.exe\" /install:ci /install:mi", kPayload), 0)
        << slurp(pay_ / "RwdInstall.log");
    EXPECT_EQ(value("HKLM\\SOFTWARE\\Orvik\\Rackwarden\\CI", "SuccessFull"), "0x00000001");
    // The restart is asked for because the console's COM server waits for it in RunOnce, as
    // checked further down.
    EXPECT_EQ(value("HKLM\\SOFTWARE\\Orvik\\Rackwarden\\CI", "RebootSystem"), "0x00000001");
    EXPECT_EQ(value("HKLM\\SOFTWARE\\Orvik\\Rackwarden", "MI"), "0x00000001");
    EXPECT_EQ(value("HKLM\\SOFTWARE\\ConsoleA\\Rackwarden", "Integrated"), "0x00000001");
    EXPECT_EQ(tool("rwdsc", {"-m", "NT1", "query", "RwdAgent"}).exit_code, 0);
    EXPECT_EQ(tool("rwdsc", {"-m", "NT1", "query", "Win32Svl"}).exit_code, 0);
    EXPECT_TRUE(fs::exists(host_of("C:\\WINNT\\system32\\DMI\\bin\\WSSVP.DLL")));
    // The agent's MIFs in NT1's provider, and their copies where the version check finds them
    // when the provider does not answer.
    std::string comps = components();
    EXPECT_NE(comps.find("Rackwarden Sample Chassis"), std::string::npos) << comps;
    EXPECT_NE(comps.find("Orvik Corporation - RWD Version Information"), std::string::npos) << comps;
    EXPECT_TRUE(fs::exists(host_of("C:\\WINNT\\system32\\DMI\\mifs\\backup\\rwdver.mif")));
    EXPECT_TRUE(fs::exists(host_of("C:\\WINNT\\system32\\DMI\\mifs\\backup\\chassis.mif")));
    {
        // With the provider stopped, the version check answers from the backup's version MIF (1.6.1).
        stop_daemon(nt1_.run() / "dmispd.pid");
        // Accepts 2.0.0 only. The installed 1.6.1 must pass against the payload's script and fail
        // against this one, which shows that a version was really read and compared.
        std::ofstream(host_of("C:\\RWD\\Only200.ini")) << "[TU Compatible Versions]\n2, 0, 0\n";
        site_.use_machine("NT1");
        EXPECT_TRUE(SRWD_IsRWDCIVerCompatible("C:\\RWD\\RWD_TU3\\CISetup.ini", "", "TCPIP", nullptr, "NT"));
        EXPECT_FALSE(SRWD_IsRWDCIVerCompatible("C:\\RWD\\Only200.ini", "", "TCPIP", nullptr, "NT"));
        site_.use_machine("CONSOLE");
        // The provider is needed again: the component list after the uninstall is read from it,
        // and TearDown stops it by its pid file.
        const ChildResult dmi = tool("dmispd", {"--machine", "NT1"});
        ASSERT_EQ(dmi.exit_code, 0) << dmi.err;
    }
    // The console's COM server is registered at the next restart.
    EXPECT_NE(value("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "Orvik Rackwarden Console")
                  .find("regsvr32.exe\" /s /c \"C:\\RWD\\RWD_TU3\\MI\\RwdConsole.ocx\""),
              std::string::npos);
    // The counterpart of the check after the restart: without it, a server registered too early
    // would go unnoticed.
    EXPECT_FALSE(console_class_creatable());
    // The restart runs the RunOnce command, which registers the server through the machine's
    // regsvr32.exe.
    const ChildResult reboot = tool("rwdsite", {"reboot", "NT1"});
    EXPECT_EQ(reboot.exit_code, 0) << reboot.out << reboot.err;
    EXPECT_TRUE(console_class_creatable());
    EXPECT_EQ(tool("rwdreg", {"-m", "NT1", "query", kConsoleClassKey}).exit_code, 0);

    // The console's uninstall unregisters its COM server at once.
    uninstall_half("MI");
    // No restart comes between the uninstall and this query, so the key must be gone as soon as
    // the command has ended.
    EXPECT_EQ(tool("rwdreg", {"-m", "NT1", "query", kConsoleClassKey}).exit_code, 1);
    uninstall_half("CI");
    comps = components();
    EXPECT_EQ(comps.find("Rackwarden Sample Chassis"), std::string::npos) << comps;
    EXPECT_EQ(comps.find("Orvik Corporation - RWD Version Information"), std::string::npos) << comps;
    EXPECT_EQ(tool("rwdsc", {"-m", "NT1", "query", "RwdAgent"}).exit_code, 1);
    EXPECT_FALSE(fs::exists(pay_ / "CI"));
    EXPECT_FALSE(fs::exists(pay_ / "MI"));
    // With both halves removed, nothing may be left under the product's key; the query ends with 1
    // because the key itself is missing.
    EXPECT_EQ(tool("rwdreg", {"-m", "NT1", "query", "HKLM\\SOFTWARE\\Orvik\\Rackwarden"}).exit_code, 1);
    EXPECT_EQ(value("HKLM\\SOFTWARE\\ConsoleA\\Rackwarden", "Integrated"), "");
    // The DMI provider stays (its own uninstall entry removes it).
    EXPECT_FALSE(value("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvik DMI", "UninstallString").empty());
}

// What the comparison of two states of NT1 reads: the registry of HKLM as a set of (key, value line)
// from `rwdreg export`, and NT1's files as a set of (path, size, mode); the sizes of log files (they
// grow with every run) are left out.
struct MachineState {
    // Each entry is one string that joins its parts, so a changed value or size shows up as one
    // entry lost and one gained. Sets also keep the sorted order that set_difference needs.
    std::set<std::string> registry, files;
};

// An earlier release installed and removed again through its uninstall entries leaves NT1 with the
// DMI provider (its own entry removes it); a second round from that state must leave the same machine.
TEST_F(StagedPayload, UninstallLeavesTheMachineAsBefore) {
    tool("rwdreg", {"-m", "NT1", "add", "HKLM\\SOFTWARE\\ConsoleA", "/v", "Present", "/d", "1", "/f"});
    // One full life of the payload on NT1. The ASSERTs leave only this lambda, so the test asks
    // HasFatalFailure after each call.
    const auto round = [&] {
        // Overwrites, because the folder is not empty: before the first round it holds SetUp's
        // copy, before the second the log of the last uninstall.
        fs::copy(RWD_PAYLOAD_NT, pay_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        fs::remove(pay_ / ".staged");
        ASSERT_EQ(run_on_nt1("\"C:\\RWD\\RWD_TU3\\TargetSetup.exe\" /install:ci /install:mi", kPayload), 0)
            << slurp(pay_ / "RwdInstall.log");
        // This restart registers the console's COM server, so that the uninstall has a
        // registration to take back.
        ASSERT_EQ(tool("rwdsite", {"reboot", "NT1"}).exit_code, 0);
        uninstall_half("MI");
        uninstall_half("CI");
        // Lets whatever was left for the next start happen before the state is read.
        ASSERT_EQ(tool("rwdsite", {"reboot", "NT1"}).exit_code, 0);
    };
    const auto state = [&] {
        MachineState st;
        const fs::path file = site_.dir() / "hklm.reg";
        EXPECT_EQ(tool("rwdreg", {"-m", "NT1", "export", "HKLM", file.string()}).exit_code, 0);
        std::string key;
        for (const std::string& l : lines_of(file)) {
            // A line in brackets names the key for the lines after it. The key is put before each
            // value line, so equal values under different keys stay apart; a key without values
            // adds no entry.
            if (!l.empty() && l[0] == '[') key = l;
            else if (!l.empty() && l != "\r") st.registry.insert(key + " " + l);
        }
        for (const auto& e : fs::recursive_directory_iterator(nt1_.fs())) {
            const std::string rel = fs::relative(e.path(), nt1_.fs()).string();
            // Only the size is left out for a log; its path and mode are still compared, so a new
            // or missing log file is noticed.
            const bool log = e.path().extension() == ".log";
            // An entry reads path, size, mode, the mode as a decimal number: 0644 appears as 420.
            // Folders have no size in theirs.
            st.files.insert(rel + (e.is_regular_file() && !log ? " " + std::to_string(e.file_size()) : "") + " " +
                            std::to_string(static_cast<unsigned>(e.status().permissions())));
        }
        return st;
    };
    // The first round is not judged by comparison, as it brings the DMI provider that stays; its
    // end is the state the second round must return to.
    round();
    if (HasFatalFailure()) return;
    const MachineState before = state();
    // Makes sure the provider did stay, which is what the starting state is meant to include.
    EXPECT_NE(value("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvik DMI", "UninstallString"), "");
    round();
    if (HasFatalFailure()) return;
    const MachineState after = state();
    std::vector<std::string> gained, lost;
    // What is in the later state but not in the earlier one is gained; the call below swaps the
    // two and gives what was lost.
    std::set_difference(after.registry.begin(), after.registry.end(), before.registry.begin(), before.registry.end(),
                        std::back_inserter(gained));
    std::set_difference(before.registry.begin(), before.registry.end(), after.registry.begin(), after.registry.end(),
                        std::back_inserter(lost));
    EXPECT_TRUE(gained.empty() && lost.empty()) << "registry gained:\n" << ::testing::PrintToString(gained)
                                                << "\nlost:\n" << ::testing::PrintToString(lost);
    // back_inserter appends, so the registry's differences have to go before the files are
    // compared.
    gained.clear();
    lost.clear();
    std::set_difference(after.files.begin(), after.files.end(), before.files.begin(), before.files.end(),
                        std::back_inserter(gained));
    std::set_difference(before.files.begin(), before.files.end(), after.files.begin(), after.files.end(),
                        std::back_inserter(lost));
    EXPECT_TRUE(gained.empty() && lost.empty()) << "files gained:\n" << ::testing::PrintToString(gained)
                                                << "\nlost:\n" << ::testing::PrintToString(lost);
    // What is left of the install root: the last uninstall's open log.
    std::vector<std::string> root;
    for (const auto& e : fs::directory_iterator(pay_)) root.push_back(e.path().filename().string());
    EXPECT_EQ(root, std::vector<std::string>{"RwdInstall.log"});
    EXPECT_EQ(tool("rwdsc", {"-m", "NT1", "query", "RwdAgent"}).exit_code, 1);
    EXPECT_EQ(tool("rwdsc", {"-m", "NT1", "query", "Orvik Remote Launch"}).exit_code, 1);
}

}  // namespace

namespace {

using namespace rwd::test;

// A run killed in the middle (while blocked in a held service stop) leaves its lines, its record and
// the RunOnce check; the restart's /recover run notes it and applies the halt script, and a new run in
// the same folder moves the dead run's log aside first.
TEST_F(AgentInstall, AKilledRunIsNotedAndHaltedByTheNextRunOnTheMachine) {
    // The held service has its program outside the payload folder, so rebuilding that folder
    // between the rounds does not touch it.
    install(RWD_TEST_SERVICE, "C:\\RWD\\Held\\RwdTestSvc.exe");
    SC_HANDLE scm = manager();
    SC_HANDLE agent = create(scm, "RwdAgent", "C:\\RWD\\Held\\RwdTestSvc.exe");
    // With this argument the service ends its stop only when C:\go exists, which gives the test a
    // moment of known length to kill the installer in.
    const char* held[] = {"--stop-when=C:\\go"};
    ASSERT_TRUE(StartService(agent, 1, held)) << GetLastError();
    ASSERT_TRUE(wait_state(agent, SERVICE_RUNNING));
    // An open handle would keep the service in the manager's database after an installer deletes
    // it.
    CloseServiceHandle(agent);
    open_.pop_back();

    // The restart comes first and the second installer second; the later round needs a rebuilt
    // payload and a running service, which the end of the loop provides.
    for (const bool by_restart : {true, false}) {
        SCOPED_TRACE(by_restart ? "the /recover run" : "the next run in the folder");
        // With the file still there the stop would end at once, and the installer would not be
        // caught in the middle.
        fs::remove(host_of("C:\\go"));
        site_.use_machine("NT1");
        ::setenv("RWD_TARGETSETUP_END_MS", "0", 1);
        ::setenv("RWD_UI_DISPLAY", "none", 1);
        // The service's log keeps the stops of earlier rounds: this round's stop is one more of them.
        const auto stops = [&] {
            const std::string svc = slurp(host_of("C:\\RwdTestSvc.log"));
            size_t n = 0;
            // Counts the stop controls in the service's log; 1 is the code of
            // SERVICE_CONTROL_STOP.
            for (size_t at = svc.find("control 1"); at != std::string::npos; at = svc.find("control 1", at + 1)) ++n;
            return n;
        };
        // Must be taken before the installer starts, or its stop could already be in the count.
        const size_t stops_before = stops();
        std::string line = "\"C:\\RWD\\RWD_TU3\\TargetSetup.exe\" /install:ci";
        PROCESS_INFORMATION pi{};
        // Started with CreateProcess, as the test needs the process id for the kill and for the
        // names and lines that carry it.
        ASSERT_TRUE(CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, kPayload, nullptr, &pi));
        site_.use_machine("CONSOLE");
        // The service's log says the stop has reached it: TargetSetup waits in its stop.
        ASSERT_TRUE(wait_until([&] {
            // Both are needed: the log line shows that the installer has begun the step, the
            // higher count that the service has received the stop.
            return stops() > stops_before &&
                   slurp(pay_ / "RwdInstall.log").find(" - Unloading services") != std::string::npos;
        }));
        ::kill(static_cast<pid_t>(pi.dwProcessId), SIGKILL);
        // The folder, the log and the registry are read only after the process has really ended.
        ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        const std::string pid = std::to_string(pi.dwProcessId);
        // What a killed run leaves for later: the job it was doing, and below it the RunOnce
        // command that starts the recovery at the next restart.
        EXPECT_NE(reg("HKLM\\SOFTWARE\\Orvik\\Rackwarden\\Setup Run", "Job").find("/install:ci"), std::string::npos);
        EXPECT_NE(reg("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "Orvik Rackwarden Setup Check")
                      .find("\"C:\\RWD\\RWD_TU3\\TargetSetup.exe\" /recover"),
                  std::string::npos);
        // The id in the line is that of the killed process, so a line about some other run would
        // not match.
        const std::string note = "****** The installation (/install:ci) ended before its last step (process " + pid +
                                 "): the machine may be partly installed *****";
        std::ofstream(host_of("C:\\go")) << "";  // the held stop may end now
        if (by_restart) {
            // Counts the entries of the payload folder. The same number after the restart shows
            // that the /recover run made neither a backup folder nor a second log.
            const size_t backups = std::distance(fs::directory_iterator(pay_), fs::directory_iterator());
            const ChildResult reboot = tool("rwdsite", {"reboot", "NT1"});  // runs the RunOnce check
            EXPECT_EQ(reboot.exit_code, 0) << reboot.out << reboot.err;
            const std::string log = slurp(pay_ / "RwdInstall.log");
            EXPECT_NE(log.find(" - Unloading services"), std::string::npos) << log;  // every line up to the kill
            EXPECT_NE(log.find(note + "\r\n"), std::string::npos) << log;
            EXPECT_EQ(std::distance(fs::directory_iterator(pay_), fs::directory_iterator()), backups);  // nothing made
        } else {
            // The held stop the killed run asked for ends first (a stop still pending would stop the job).
            SC_HANDLE a = OpenService(scm, "RwdAgent", SERVICE_ALL_ACCESS);
            ASSERT_NE(a, nullptr);
            // SERVICE_STOPPED must be reached before the next installer asks the service to stop,
            // as the comment above explains; C:\go was written for that.
            ASSERT_TRUE(wait_state(a, SERVICE_STOPPED));
            CloseServiceHandle(a);
            EXPECT_EQ(run_target_setup("/install:ci"), 0);  // recovered first, then its own job
            // The dead run's log is kept under a name with its process id: for process 4711 it
            // would be RwdInstall.4711.log. The note goes into this file, and the new log only
            // points to it.
            const std::string aside = slurp(pay_ / ("RwdInstall." + pid + ".log"));
            EXPECT_NE(aside.find(note), std::string::npos) << aside;
            const auto lines = log();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front(), "   An earlier installation ended before its last step; its log: C:\\RWD\\RWD_TU3\\RwdInstall." +
                                         pid + ".log\r");
        }
        // After the restart the halt script's 0 stands. In the other round the new run recovers
        // first and then installs, so its success script has put 1 over it.
        EXPECT_NE(reg("HKLM\\SOFTWARE\\Orvik\\Rackwarden\\CI", "SuccessFull")
                      .find(by_restart ? "REG_DWORD: 0x00000000" : "REG_DWORD: 0x00000001"),
                  std::string::npos);
        // Either way the record must be gone, and the RunOnce entry with it, or the same dead run
        // would be noted again.
        EXPECT_EQ(tool("rwdreg", {"-m", "NT1", "query", "HKLM\\SOFTWARE\\Orvik\\Rackwarden\\Setup Run"}).exit_code, 1);
        EXPECT_EQ(reg("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "Orvik Rackwarden Setup Check")
                      .find("/recover"),
                  std::string::npos);
        if (!by_restart) break;
        // The next round starts from a fresh payload and a running held service again.
        fs::remove_all(pay_);
        // Works only on the folder just removed, and brings back the payload without the killed
        // run's log.
        SetUpPayload();
        SC_HANDLE a = OpenService(scm, "RwdAgent", SERVICE_ALL_ACCESS);
        if (!a) break;
        ASSERT_TRUE(wait_state(a, SERVICE_STOPPED));
        // Taken away before the start, so that the service holds its next stop again.
        fs::remove(host_of("C:\\go"));
        ASSERT_TRUE(StartService(a, 1, held)) << GetLastError();
        ASSERT_TRUE(wait_state(a, SERVICE_RUNNING));
        CloseServiceHandle(a);
    }
}

}  // namespace

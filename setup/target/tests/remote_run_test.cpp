// The remote-run service as a real service of NT1's manager: what the program it starts sees, the
// refusals, its life under stop controls and SIGTERM, and the program started from a prompt.
#include <signal.h>

#include "service_fixture.h"

namespace {

using namespace rwd::test;

// The service, the recorder, its record and the hold file all sit in this folder, and the started
// program is expected to get it as its working directory.
constexpr const char* kPayload = "C:\\RWD\\RWD_TU3";

class RemoteRun : public ServiceSite {
protected:
    // The recorder is installed under the installer's name, so what the service starts leaves a
    // record for the tests to read. The programs are in place before the manager starts.
    void SetUp() override {
        install(RWD_REMOTERUNSVC, std::string(kPayload) + "\\RemoteRunSvc.exe");
        install(RWD_LAUNCH_RECORDER, std::string(kPayload) + "\\TargetSetup.exe");
        start_manager();
        scm_ = manager();
    }
    // ends_at_once: the service stops during its start; the manager may then answer 1053 when the
    // process has ended before it looked (its start race), which says nothing about the service.
    SC_HANDLE start(std::vector<std::string> args, bool ends_at_once = false) {
        SC_HANDLE h = create(scm_, "Orvik Remote Launch", std::string(kPayload) + "\\RemoteRunSvc.exe");
        // These pointers borrow from args, which is a by-value parameter and so outlives the
        // StartService call. An empty list is passed as a count of 0 with a null pointer.
        std::vector<const char*> argv;
        for (auto& a : args) argv.push_back(a.c_str());
        const BOOL ok = StartService(h, static_cast<DWORD>(argv.size()), argv.empty() ? nullptr : argv.data());
        // Only 1053 together with ends_at_once skips the check, so a start that fails for another
        // reason still fails the test.
        if (!ends_at_once || GetLastError() != ERROR_SERVICE_REQUEST_TIMEOUT) { EXPECT_TRUE(ok) << GetLastError(); }
        return h;
    }
    // All tests create the service under one name, so a loop has to delete it and close its handle
    // before the next case can create it again. h must be in open_, because erasing the end
    // iterator is undefined.
    void remove(SC_HANDLE h) {
        ASSERT_TRUE(DeleteService(h));
        CloseServiceHandle(h);
        open_.erase(std::find(open_.begin(), open_.end(), h));
    }
    fs::path record() const { return host_of(std::string(kPayload) + "\\launch_record.txt"); }
    // Splits at the first '=' and keeps later ones in the value. Values gather per key, so
    // comparing with a one-element vector also shows that the key was written once. A line without
    // '=' is filed with the whole line as both key and value, since npos + 1 wraps to 0.
    std::map<std::string, std::vector<std::string>> read_record() const {
        std::map<std::string, std::vector<std::string>> out;
        for (const std::string& l : lines_of(record())) {
            const size_t eq = l.find('=');
            out[l.substr(0, eq)].push_back(l.substr(eq + 1));
        }
        return out;
    }
    // A process that has ended but has not been reaped still has its /proc entry and counts as
    // alive here.
    bool alive(long pid) const { return fs::exists("/proc/" + std::to_string(pid)); }
    SC_HANDLE scm_ = nullptr;
};

// The two paths differ from the installed one in a slash and in letter case, and both must be
// accepted. The expected command line holds the options alone, with a leading space and no program
// path.
TEST_F(RemoteRun, StartsTheInstallerBesideItselfWithItsOptionsAndKeepsRunning) {
    const struct {
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {{"C:\\RWD\\RWD_TU3/TargetSetup.exe", "/install:ci"}, " /install:ci"},
        {{"C:\\rwd\\rwd_tu3\\targetsetup.exe", "/install:ci", "/install:mi", "/uninstall:dmi"},
         " /install:ci /install:mi /uninstall:dmi"},
    };
    for (const auto& c : cases) {
        // The started program stays alive while this file exists, so the file must be there before
        // the service starts.
        std::ofstream(host_of(std::string(kPayload) + "\\launch_hold")) << "";
        // A record left by the previous case would satisfy the wait below at once and supply an
        // old pid.
        fs::remove(record());
        SC_HANDLE h = start(c.args);
        ASSERT_TRUE(wait_state(h, SERVICE_RUNNING));
        EXPECT_EQ(status(h).dwControlsAccepted, DWORD(SERVICE_ACCEPT_STOP));
        ASSERT_TRUE(wait_until([&] { return fs::exists(record()); }));
        auto rec = read_record();
        // A key missing from the record yields an empty vector through operator[], so the
        // comparison fails instead of throwing.
        EXPECT_EQ(rec["cmdline"], std::vector<std::string>{c.line});
        EXPECT_EQ(rec["cwd"], std::vector<std::string>{kPayload});
        EXPECT_EQ(rec["machine"], std::vector<std::string>{"NT1"});
        const long pid = std::stol(rec["pid"].at(0));
        SERVICE_STATUS st{};
        ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_STOP, &st)) << GetLastError();
        ASSERT_TRUE(wait_state(h, SERVICE_STOPPED));
        EXPECT_EQ(status(h).dwWin32ExitCode, 0u);
        EXPECT_TRUE(alive(pid));  // the stop ends only the service
        fs::remove(host_of(std::string(kPayload) + "\\launch_hold"));
        // Waiting for the exit keeps this case's program from running on into the next one.
        ASSERT_TRUE(wait_until([&] { return !alive(pid); }));
        remove(h);
    }
    EXPECT_NE(slurp(services_log()).find("Executing as a Service\n"), std::string::npos);
}

TEST_F(RemoteRun, RefusesAnythingButTheInstallerAndItsOptions) {
    // Both decoys really exist, so their refusal comes from the folder or the name and not from a
    // missing file. Code 5 is Win32's access denied and 2 is file not found; the path under
    // Missing gets 2 although its folder is also not the service's own.
    install(RWD_LAUNCH_RECORDER, "C:\\Other\\TargetSetup.exe");
    install(RWD_LAUNCH_RECORDER, std::string(kPayload) + "\\Other.exe");
    const struct {
        std::vector<std::string> args;
        DWORD code;
        const char* line;
    } cases[] = {
        {{"C:\\Other\\TargetSetup.exe", "/install:ci"}, 5, "refused to start C:\\Other\\TargetSetup.exe: only"},
        {{"C:\\RWD\\RWD_TU3\\Other.exe", "/install:ci"}, 5, "refused to start C:\\RWD\\RWD_TU3\\Other.exe: only"},
        {{"C:\\RWD\\RWD_TU3\\TargetSetup.exe", "/install:ci;x"}, 5, "unknown option '/install:ci;x'"},
        {{"C:\\RWD\\RWD_TU3\\TargetSetup.exe", "/install:ci", "/format"}, 5, "unknown option '/format'"},
        {{}, 2, "no program to start"},
        {{"C:\\RWD\\RWD_TU3\\Missing\\TargetSetup.exe", "/install:ci"}, 2, "no program to start"},
    };
    for (const auto& c : cases) {
        const std::string before = slurp(services_log());
        SC_HANDLE h = start(c.args, true);
        ASSERT_TRUE(wait_state(h, SERVICE_STOPPED)) << c.line;
        EXPECT_EQ(status(h).dwWin32ExitCode, c.code) << c.line;
        // The log grows over the cases, so cutting off the earlier length leaves only what this
        // start wrote.
        const std::string added = slurp(services_log()).substr(before.size());
        EXPECT_NE(added.find(std::string("RWD Install Service: ") + ""), std::string::npos) << added;
        EXPECT_NE(added.find(c.line), std::string::npos) << added;
        EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 2) << added;  // the banner and the line
        EXPECT_FALSE(fs::exists(record())) << c.line;
        EXPECT_FALSE(fs::exists(host_of("C:\\Other\\launch_record.txt"))) << c.line;
        remove(h);
    }
}

// The signal goes to the process id in the service's first report. The record is awaited
// beforehand, so that a started program exists whose survival can be checked.
TEST_F(RemoteRun, SigtermStopsTheServiceAndLeavesTheProgramRunning) {
    std::ofstream(host_of(std::string(kPayload) + "\\launch_hold")) << "";
    SC_HANDLE h = start({"C:\\RWD\\RWD_TU3\\TargetSetup.exe", "/install:ci"});
    ASSERT_TRUE(wait_state(h, SERVICE_RUNNING));
    ASSERT_TRUE(wait_until([&] { return fs::exists(record()); }));
    const long pid = std::stol(read_record()["pid"].at(0));
    ::kill(static_cast<pid_t>(reports().front().pid), SIGTERM);
    ASSERT_TRUE(wait_state(h, SERVICE_STOPPED));
    EXPECT_EQ(status(h).dwWin32ExitCode, 0u);
    EXPECT_EQ(reports().back().state, SERVICE_STOPPED);  // its own report, not the manager's record
    EXPECT_TRUE(alive(pid));
    fs::remove(host_of(std::string(kPayload) + "\\launch_hold"));
}

// With no arguments the program tries to connect as a service, which outside the manager fails
// with 1063 after the banner is printed. The expected output must be a prefix, while the error
// text may stand anywhere in stderr.
TEST_F(RemoteRun, FromAPrompt) {
    const struct {
        std::vector<std::string> args;
        int exit;
        const char* out;
        const char* err;
    } cases[] = {
        {{}, 1, "Executing as a Service\n", "StartServiceCtrlDispatcher failed: error 1063"},
        {{"--help"}, 0, "Usage: RemoteRunSvc", ""},
        {{"-h"}, 0, "Usage: RemoteRunSvc", ""},
        {{"/install:ci"}, 2, "", "RemoteRunSvc: unknown argument '/install:ci'"},
    };
    for (const auto& c : cases) {
        ChildResult r = run_child(RWD_REMOTERUNSVC, c.args, tool_env());
        EXPECT_EQ(r.exit_code, c.exit) << r.err;
        EXPECT_EQ(r.out.find(c.out), 0u) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // An empty expectation is found in any text, so the search above proves nothing for it and
        // stderr is compared in full.
        if (!*c.err) { EXPECT_EQ(r.err, ""); }
    }
}

}  // namespace

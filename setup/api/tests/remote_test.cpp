// Services of a script installed, started, stopped and removed on a remote NT machine through its
// real service manager, the remote launch, and the analysis of remote paths.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/win32.h"
#include "network/winnetwk.h"
#include "registry/registry.h"
#include "services/winsvc.h"
#include "setup/tu_api.h"
#include "service_waits.h"
#include "site/testing/temp_site.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the service
// manager starts with the test process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

// A missing file reads as an empty string, so a log can be polled before the service has written
// its first line.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets up CONSOLE, where the test acts, the NT machine NT2 and the NetWare server NW1, and runs a
// real service manager process for NT2. The constructor starts that process and the destructor
// waits for its end, so a manager does not outlive the site it works on.
class Remote : public ::testing::Test {
protected:
    Remote() : site_({{"CONSOLE", Kind::WinNT}, {"NT2", Kind::WinNT}, {"NW1", Kind::NetWare}}) {
        nt2_ = site_.machine("NT2");
        const fs::path pay = nt2_.fs() / "C" / "RWD_TU3";
        fs::create_directories(pay);
        fs::create_directories(nt2_.fs() / "D" / "Payload");
        fs::create_directories(site_.machine("NW1").fs() / "SYS" / "SYSTEM");
        // One test service is stored under two names. It logs what it was started with, so
        // TargetSetup.exe can be recognised in the remote launch test.
        fs::copy_file(RWD_TEST_SERVICE, pay / "RwdTestSvc.exe");
        fs::copy_file(RWD_TEST_SERVICE, pay / "TargetSetup.exe");
        // The last field makes Svc B depend on RwdSvcA, which fixes the order of starting and
        // stopping. [Other] is left empty for the call that finds nothing to stop.
        std::ofstream(pay / "CiSetup.ini") << "[NTServices]\n"
                                               "Svc A, RwdSvcA, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, RwdTestSvc.exe, , \n"
                                               "Svc B, RwdSvcB, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, RwdTestSvc.exe, , RwdSvcA\n"
                                               "[Other]\n";
        std::ofstream(pay / "Launch.ini")
            << "[NTServices]\nOrvik Remote Launch, Orvik Remote Launch, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "
               "TargetSetup.exe, , \n";
        // NT2's manager, started as its operator would.
        std::string path = std::string(RWD_STAGE_DIR) + "/bin/rwdscm";
        std::string a1 = "--machine", a2 = "NT2";
        // posix_spawn takes an array of writable char pointers that ends in null, hence the named
        // strings instead of literals.
        char* argv[] = {path.data(), a1.data(), a2.data(), nullptr};
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The spawned process ends with 0 while the manager goes on in a process of its own. That
        // one is found later through rwdscm.pid.
        EXPECT_EQ(WEXITSTATUS(status), 0);
        module_ = LoadLibrary(RWD_TU_API_PATH);
        EXPECT_NE(module_, nullptr);
    }
    ~Remote() override {
        FreeLibrary(module_);
        std::ifstream in(nt2_.run() / "rwdscm.pid");
        // Stays 0 when the pid file is missing or unreadable. The test for a positive pid matters,
        // because kill with 0 would signal the test's own process group.
        pid_t pid = 0;
        in >> pid;
        if (pid > 0) {
            // The manager is not a child of this process, so waitpid cannot wait for it. A pidfd
            // can, and it is opened before the signal so that it refers to the manager while that
            // still runs.
            const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
            ::kill(pid, SIGTERM);
            // A pidfd becomes readable when its process ends; the wait is limited to 60000 ms, or
            // 60 s.
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 60000);
            ::close(fd);
        }
    }
    template <class F>
    F fn(const char* name) {
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }
    DWORD state_on_nt2(const char* service) { return setup_test::service_state("NT2", service); }
    std::string log() { return slurp(nt2_.fs() / "C" / "RwdTestSvc.log"); }
    std::string nt2_value(const char* key, const char* value) {
        HKEY root = nullptr, k = nullptr;
        std::string out = "<none>";
        if (RegConnectRegistry("NT2", HKEY_LOCAL_MACHINE, &root) != ERROR_SUCCESS) return out;
        if (RegOpenKeyEx(root, key, 0, KEY_READ, &k) == ERROR_SUCCESS) {
            char buf[1024];
            DWORD type = 0, size = sizeof buf;
            if (RegQueryValueEx(k, value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS)
                out.assign(buf, strnlen(buf, size));
            RegCloseKey(k);
        }
        // Reached whether or not the key could be opened, so the connection is closed on both
        // paths.
        RegCloseKey(root);
        return out;
    }
    // Declared first and so destroyed last, after the destructor's body has seen the manager end.
    TempSite site_;
    rwd::site::Machine nt2_;
    HMODULE module_ = nullptr;
};

// Takes two dependent services through install, start, stop and removal, with the payload named by
// a UNC path. The later steps need the state that the earlier ones leave behind.
TEST_F(Remote, ServicesOfAScriptOnTheMachineThatOwnsThePayload) {
    const char* script = "\\\\NT2\\C$\\RWD_TU3\\CiSetup.ini";
    auto install = fn<DWORD (*)(LPCSTR, LPCSTR, LPCSTR)>("TU_InstallDevice");
    ASSERT_EQ(install("\\\\NT2\\C$\\RWD_TU3", script, "NTServices"), 0u);
    // The UNC payload path has to become NT2's own path, since NT2's manager starts the program
    // there: \\NT2\C$\RWD_TU3 turns into C:\RWD_TU3.
    EXPECT_EQ(nt2_value("SYSTEM\\CurrentControlSet\\Services\\RwdSvcA", "ImagePath"), "C:\\RWD_TU3\\RwdTestSvc.exe");
    // The script gives no EventMessageFile for either service, so the installation itself
    // registers the service program as the message file.
    EXPECT_EQ(nt2_value("SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\RwdSvcB", "EventMessageFile"),
              "C:\\RWD_TU3\\RwdTestSvc.exe");
    HKEY k = nullptr;
    EXPECT_NE(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\RwdSvcA", 0, KEY_READ, &k),
              ERROR_SUCCESS);  // CONSOLE's registry does not have it
    // The script has no such section, and that gives the same 256 as a script that does not exist.
    EXPECT_EQ(install("\\\\NT2\\C$\\RWD_TU3", script, "COM/OCX"), 256u);
    EXPECT_EQ(install("\\\\NT2\\C$\\RWD_TU3", "\\\\NT2\\C$\\none.ini", "NTServices"), 256u);

    ASSERT_EQ(fn<DWORD (*)(LPCSTR, LPCSTR, LPCSTR)>("TU_StartDevice")("NT2", script, "ntservices"), 0u);
    // Waiting for B is enough: the service manager starts A first because B depends on it.
    ASSERT_TRUE(setup_test::eventually([&] { return state_on_nt2("RwdSvcB") == SERVICE_RUNNING; }));
    // The machine name is accepted here with leading backslashes and further down without them.
    EXPECT_TRUE(fn<BOOL (*)(LPCSTR, LPCSTR)>("TU_IsServiceInstalled")("\\\\NT2", "RwdSvcA"));

    // Stopping A's section stops B first.
    auto stop_all = fn<DWORD (*)(LPCSTR, LPCSTR, LPCSTR)>("TU_StopAllServices");
    ASSERT_EQ(stop_all("NT2", script, "NTServices"), 0u);
    const std::string text = log();
    // The services write these lines themselves as they stop. B's line is checked for first,
    // because find gives npos, the largest size_t, for a missing one and the comparison would then
    // say nothing about the order.
    ASSERT_NE(text.find("RwdSvcB stopped"), std::string::npos) << text;
    EXPECT_LT(text.find("RwdSvcB stopped"), text.find("RwdSvcA stopped")) << text;
    // A missing script is 512 here but 256 from TU_InstallDevice and TU_BackupInstalledComponents,
    // so the codes cannot be shared between these calls.
    EXPECT_EQ(stop_all("NT2", "\\\\NT2\\C$\\none.ini", "NTServices"), 512u);
    // A section that is present but empty is a success with nothing to do.
    EXPECT_EQ(stop_all("NT2", script, "Other"), 0u);
    EXPECT_EQ(fn<DWORD (*)(LPCSTR, LPCSTR, LPCSTR)>("TU_BackupInstalledComponents")("\\\\NT2\\C$\\none.ini", "NTServices", "C:\\"), 256u);

    char out[TU_TEXT_CAPACITY];
    // The machine may be given as a share path. The answer is a path as NT2 sees it, not one that
    // CONSOLE could open.
    ASSERT_EQ(fn<DWORD (*)(LPCSTR, LPCSTR, LPSTR)>("TU_GetServiceLocation")("\\\\NT2\\C$", "RwdSvcB", out), 0u);
    EXPECT_STREQ(out, "C:\\RWD_TU3\\RwdTestSvc.exe");

    // Removed: gone once stopped and closed.
    auto remove = fn<DWORD (*)(LPCSTR, LPCSTR)>("TU_RemoveService");
    // The dependent service goes first, then the one it depends on.
    EXPECT_EQ(remove("NT2", "RwdSvcB"), 0u);
    EXPECT_EQ(remove("NT2", "RwdSvcA"), 0u);
    EXPECT_FALSE(fn<BOOL (*)(LPCSTR, LPCSTR)>("TU_IsServiceInstalled")("NT2", "RwdSvcA"));
    EXPECT_EQ(nt2_value("SYSTEM\\CurrentControlSet\\Services\\RwdSvcA", "ImagePath"), "<none>");
}

TEST_F(Remote, RemoteLaunchThroughAMappedDrive) {
    // Zeroed so that the fields not set below are null. The casts are needed because NETRESOURCE
    // holds non-const strings.
    NETRESOURCE r{};
    r.dwType = RESOURCETYPE_DISK;
    r.lpLocalName = const_cast<LPSTR>("S:");
    r.lpRemoteName = const_cast<LPSTR>("\\\\NT2\\C$");
    ASSERT_EQ(WNetAddConnection2(&r, nullptr, nullptr, 0), ERROR_SUCCESS);
    // S: exists as a mapping on CONSOLE alone, so the service must be registered with NT2's own
    // path; a path on S: would mean nothing to the manager there.
    ASSERT_EQ(fn<DWORD (*)(LPCSTR, LPCSTR, LPCSTR)>("TU_InstallDevice")("S:\\RWD_TU3", "S:\\RWD_TU3\\Launch.ini", "NTServices"), 0u);
    auto launch = fn<DWORD (*)(LPCSTR, LPCSTR)>("TU_StartOrvikRemoteLaunch");
    ASSERT_EQ(launch("S:\\RWD_TU3", "/install:ci /install:mi"), 0u);
    // The log line has the service name, "start" and the start arguments joined by '|': the
    // service name again, the program to run as NT2 names it, and the whole argument text as one
    // piece. The forward slash before TargetSetup.exe is part of the expected text.
    const std::string expected = "Orvik Remote Launch start Orvik Remote Launch|C:\\RWD_TU3/TargetSetup.exe|/install:ci /install:mi";
    ASSERT_TRUE(setup_test::eventually([&] { return log().find(expected) != std::string::npos; })) << log();
    // An argument text of 1024 characters is refused with a Windows error code, not with 256 or
    // 512.
    EXPECT_EQ(launch("S:\\RWD_TU3", std::string(1024, 'x').c_str()), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Remote, PathsAsTheirMachinesNameThem) {
    // The share leads to a folder on D:, so the answer cannot be guessed from the share name as it
    // could for C$.
    ASSERT_EQ(rwd::network::add_share("NT2", "RWDPAY", "D:\\Payload"), ERROR_SUCCESS);
    NETRESOURCE r{};
    r.dwType = RESOURCETYPE_DISK;
    r.lpLocalName = const_cast<LPSTR>("S:");
    r.lpRemoteName = const_cast<LPSTR>("\\\\NT2\\RWDPAY");
    ASSERT_EQ(WNetAddConnection2(&r, nullptr, nullptr, 0), ERROR_SUCCESS);
    // A mapped drive is resolved in two steps: S:\RWD_TU3 is \\NT2\RWDPAY\RWD_TU3, and the share's
    // folder makes that D:\Payload\RWD_TU3. A path on a local drive comes back unchanged. An
    // unmapped drive, an unknown share and a NetWare volume each give 512.
    struct Case {
        const char* path;
        DWORD rc;
        const char* local;
    } cases[] = {
        {"S:\\RWD_TU3", 0, "D:\\Payload\\RWD_TU3"},
        {"\\\\NT2\\RWDPAY\\RWD_TU3", 0, "D:\\Payload\\RWD_TU3"},
        {"\\\\NT2\\C$\\TEMP\\X", 0, "C:\\TEMP\\X"},
        {"C:\\TEMP", 0, "C:\\TEMP"},
        {"T:\\X", 512, ""},
        {"\\\\NT2\\NOSUCH\\X", 512, ""},
        {"\\\\NW1\\SYS\\SYSTEM", 512, ""},
    };
    auto local = fn<DWORD (*)(LPCSTR, LPSTR)>("TU_GetLocalPath");
    for (const Case& c : cases) {
        char out[TU_TEXT_CAPACITY];
        EXPECT_EQ(local(c.path, out), c.rc) << c.path;
        // Checked for the failures too: out is not initialised here, so the function itself must
        // write the empty string along with 512.
        EXPECT_STREQ(out, c.local) << c.path;
    }
    char out[TU_TEXT_CAPACITY];
    // This stops after the first of the two steps: the drive is replaced by its share and the rest
    // of the path is kept.
    ASSERT_EQ(fn<DWORD (*)(LPCSTR, LPSTR)>("TU_GetDriveUniversalName")("S:\\RWD_TU3", out), 0u);
    EXPECT_STREQ(out, "\\\\NT2\\RWDPAY\\RWD_TU3");
}

}  // namespace

namespace {

TEST_F(Remote, RestartRequestsNetWareStartFileAndEnvironment) {
    auto reboot_ex = fn<BOOL (*)(LPCSTR, int)>("TU_RebootSystemEx");
    auto reboot = fn<BOOL (*)(LPCSTR)>("TU_RebootSystem");
    EXPECT_FALSE(reboot(""));  // no privilege adjusted: the local request is refused
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    ASSERT_TRUE(reboot_ex("nt2", 0));  // another machine, in any case: the remote privilege
    // The restart request is recorded in the target machine's run folder, where "from" names the
    // machine that asked. The default message and the forced restart appear although the caller
    // passed neither.
    EXPECT_EQ(slurp(nt2_.run() / "shutdown.pending"),
              "InitiateSystemShutdown machine=NT2 from=CONSOLE message=\"System rebooted by RWD installation!\" "
              "timeout=0 force=1 reboot=1\n");
    ASSERT_TRUE(reboot_ex("\\\\console", -1));  // this machine: the local privilege, 50 s
    // "\\console" is recognised as the local machine despite its backslashes and lower case. The
    // timeout of -1 selects the 50 s checked below.
    EXPECT_NE(slurp(site_.machine("CONSOLE").run() / "shutdown.pending").find("machine=CONSOLE from=CONSOLE"),
              std::string::npos);
    EXPECT_NE(slurp(site_.machine("CONSOLE").run() / "shutdown.pending").find("timeout=50"), std::string::npos);

    // NetWare's start file, edited twice: one marker and load pair, the backup kept.
    const fs::path sys = site_.machine("NW1").fs() / "SYS" / "SYSTEM";
    // Written in binary so that each CR LF reaches the file as it stands; the comparison further
    // down is byte for byte.
    std::ofstream(sys / "AUTOEXEC.NCF", std::ios::binary) << "FILE SERVER NAME NW1\r\n  ipx internal net 1A2B3C4D\r\nLOAD CLIB\r\n";
    auto modify = fn<BOOL (*)(LPCSTR, LPCSTR)>("TU_ModifyAutoExecNCF");
    ASSERT_TRUE(modify("\\\\NW1\\SYS\\SYSTEM", "SYS:\\SYSTEM\\RWD_TU3"));
    // The repeated call succeeds too, but must find its own marker and add no second pair.
    ASSERT_TRUE(modify("\\\\NW1\\SYS\\SYSTEM", "SYS:\\SYSTEM\\RWD_TU3"));
    EXPECT_EQ(slurp(sys / "AUTOEXEC.NCF"),
              "FILE SERVER NAME NW1\r\n  ipx internal net 1A2B3C4D\r\nLOAD CLIB\r\n\r\n"
              "REM The following line is added by RWD TU\r\nLOAD SYS:\\SYSTEM\\RWD_TU3\\TGTSETUP.NLM SYS:\\SYSTEM\\RWD_TU3\r\n");
    // The backup already holds the marker, so it is not the file as it was before the first edit.
    EXPECT_NE(slurp(sys / "AUTOEXEC.TU").find("REM The following line"), std::string::npos);
    // The new text is built in AUTOEXEC.TMP, which must not remain after a successful edit.
    EXPECT_FALSE(fs::exists(sys / "AUTOEXEC.TMP"));
    // A rewrite that cannot be put in place leaves the file as it was.
    const std::string before = slurp(sys / "AUTOEXEC.NCF");
    // A folder with the temporary file's name keeps that file from being created, which makes the
    // rewrite fail.
    fs::create_directories(sys / "AUTOEXEC.TMP");
    EXPECT_FALSE(modify("\\\\NW1\\SYS\\SYSTEM", "SYS:\\SYSTEM\\RWD_TU3"));
    EXPECT_EQ(slurp(sys / "AUTOEXEC.NCF"), before);
    fs::remove(sys / "AUTOEXEC.TMP");
    char ipx[TU_VERSION_CAPACITY];
    auto get_ipx = fn<BOOL (*)(LPCSTR, LPSTR)>("TU_GetIPXAddress");
    ASSERT_TRUE(get_ipx("\\\\NW1\\SYS\\SYSTEM\\AUTOEXEC.NCF", ipx));
    EXPECT_STREQ(ipx, "1A2B3C4D");
    // The number can also come from a ServerID line, here ended by a plain LF.
    std::ofstream(sys / "OTHER.NCF") << "ServerID 0BADCAFE\n";
    ASSERT_TRUE(get_ipx("\\\\NW1\\SYS\\SYSTEM\\OTHER.NCF", ipx));
    EXPECT_STREQ(ipx, "0BADCAFE");

    // The search path of NT2's system environment: whole entries, no ";;" left.
    const char* env = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
    auto set_env = fn<BOOL (*)(LPCSTR, LPCSTR, LPCSTR)>("TU_SetEnvironmentVariable");
    ASSERT_TRUE(set_env("NT2", "Path", "%SystemRoot%\\system32;C:\\RWD\\bin;C:\\RWD;"));
    auto add = fn<BOOL (*)(LPCSTR, LPCSTR)>("TU_AddToEnvironmentPath");
    auto remove = fn<BOOL (*)(LPCSTR, LPCSTR)>("TU_RemoveFromEnvironmentPath");
    ASSERT_TRUE(add("NT2", "c:\\rwd"));  // already an entry
    // The entry is matched without regard to case, and the value stays exactly as it was, down to
    // its trailing semicolon.
    EXPECT_EQ(nt2_value(env, "Path"), "%SystemRoot%\\system32;C:\\RWD\\bin;C:\\RWD;");
    ASSERT_TRUE(add("NT2", "C:\\R"));  // a part of an entry is no entry
    ASSERT_TRUE(remove("NT2", "C:\\RWD"));
    // Only the whole entry C:\RWD goes, together with its separator. C:\RWD\bin stays although it
    // begins with the same text, and so does the C:\R just added.
    EXPECT_EQ(nt2_value(env, "Path"), "%SystemRoot%\\system32;C:\\RWD\\bin;C:\\R");
    char out[TU_TEXT_CAPACITY];
    ASSERT_TRUE(fn<BOOL (*)(LPCSTR, LPCSTR, LPSTR)>("TU_GetEnvironmentVariable")("NT2", "path", out));
    // The variable's name is found in any case, and %SystemRoot% comes back unexpanded.
    EXPECT_STREQ(out, "%SystemRoot%\\system32;C:\\RWD\\bin;C:\\R");
}

// Uses a site of its own with a single 9x machine. No NT2 exists in it, so the call can succeed
// only by restarting W95 itself.
TEST(RemoteWin9x, RebootOfA9xMachineIsItsOwnRestart) {
    TempSite site({{"W95", Kind::Win9x}});
    HMODULE m = LoadLibrary(RWD_TU_API_PATH);
    ASSERT_NE(m, nullptr);
    auto reboot_ex = reinterpret_cast<BOOL (*)(LPCSTR, int)>(reinterpret_cast<void*>(GetProcAddress(m, "TU_RebootSystemEx")));
    ASSERT_TRUE(reboot_ex("NT2", 0));  // the machine argument is not used on 9x
    // The flags 0x6 are EWX_REBOOT (2) and EWX_FORCE (4) together.
    EXPECT_EQ(slurp(site.machine("W95").run() / "shutdown.pending"), "ExitWindowsEx machine=W95 flags=0x6 reboot=1 force=1\n");
    FreeLibrary(m);
}

}  // namespace

#include "setup/nt_service.h"

namespace {

// Uses CNTService directly instead of the module's exports, and covers what StopService reports
// when a service does not reach the stopped state in time.
TEST_F(Remote, StopServiceWaitsItsTimeAndLeavesAPausedServicePaused) {
    CNTService svc;
    ASSERT_EQ(svc.InstallService("NT2", "Slow", "Slow", SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                 "C:\\RWD_TU3\\RwdTestSvc.exe", nullptr, nullptr),
              0u);
    // The service holds its stop until the test lets it go: however long StopService's 120 waits of
    // 20 ms take on a loaded machine, they are not enough.
    LPCSTR slow[] = {"--stop-when=C:\\Slow.go"};
    ASSERT_EQ(CNTService::StartNTService("NT2", "Slow", slow, 1), 0u);
    ASSERT_TRUE(setup_test::eventually([&] { return state_on_nt2("Slow") == SERVICE_RUNNING; }));
    // 120 waits of 20 ms are about 2.4 s, after which StopService gives up with 512.
    EXPECT_EQ(svc.StopService("NT2", "Slow"), 512u);
    // Giving up does not take the stop request back: the service is still stopping and ends as
    // soon as Slow.go appears.
    EXPECT_EQ(state_on_nt2("Slow"), SERVICE_STOP_PENDING);
    std::ofstream(nt2_.fs() / "C" / "Slow.go") << "go\n";
    EXPECT_TRUE(setup_test::eventually([&] { return state_on_nt2("Slow") == SERVICE_STOPPED; }));
    EXPECT_EQ(svc.StopService("NT2", "Slow"), 0u);  // already stopped: at once

    // Started without the argument this time, so nothing holds back a stop.
    ASSERT_EQ(CNTService::StartNTService("NT2", "Slow", nullptr, 0), 0u);
    ASSERT_TRUE(setup_test::eventually([&] { return state_on_nt2("Slow") == SERVICE_RUNNING; }));
    SC_HANDLE scm = OpenSCManager("NT2", nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE h = OpenService(scm, "Slow", SERVICE_ALL_ACCESS);
    SERVICE_STATUS st{};
    // The pause goes straight through the service API, and both handles are closed before
    // StopService is tried.
    ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_PAUSE, &st));
    CloseServiceHandle(h);
    CloseServiceHandle(scm);
    EXPECT_EQ(svc.StopService("NT2", "Slow"), 512u);
    EXPECT_EQ(state_on_nt2("Slow"), SERVICE_PAUSED);
    // Starting an unknown service hands on the Windows error itself, unlike the 512 of
    // StopService.
    EXPECT_EQ(CNTService::StartNTService("NT2", "Missing", nullptr, 0), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    // A path with a blank is stored quoted.
    ASSERT_EQ(svc.InstallService("NT2", "Blank", "Blank", SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                 "C:\\Program Files\\x.exe", nullptr, nullptr),
              0u);
    // Unquoted, the command line could be cut at the blank and C:\Program taken for the program.
    // The installation does not need x.exe to exist, as the fixture creates no such file.
    EXPECT_EQ(nt2_value("SYSTEM\\CurrentControlSet\\Services\\Blank", "ImagePath"), "\"C:\\Program Files\\x.exe\"");
}

}  // namespace

// A temporary site whose NT1 runs its own rwdscm with the status trace on, for tests of service
// programs: installing a program on NT1, creating and starting services there, and reading back the
// status reports (the trace), the manager's record (rwdsc) and the machine's services.log.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/win32.h"
#include "child_process.h"
#include "scm_common.h"
#include "services/winsvc.h"
#include "site/testing/temp_site.h"

namespace rwd::test {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> out;
    std::istringstream in(slurp(p));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// One SetServiceStatus as the trace has it.
struct Report {
    unsigned long long ms = 0;
    long pid = 0;
    DWORD state = 0, checkpoint = 0, hint = 0, accepted = 0, win32 = 0, specific = 0;
};

class ServiceSite : public ::testing::Test {
protected:
    ServiceSite() : site_({{"CONSOLE", site::Kind::WinNT}, {"NT1", site::Kind::WinNT}}) {
        nt1_ = site_.machine("NT1");
        trace_ = site_.dir() / "status.trace";
    }
    ~ServiceSite() override {
        for (SC_HANDLE h : open_) CloseServiceHandle(h);
        if (started_) stop_manager();
        // The service processes' sanitizer reports land in the machine's log, not in the test's output.
        const std::string log = slurp(services_log());
        for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
            EXPECT_EQ(log.find(report), std::string::npos) << log;
    }

    std::map<std::string, std::string> tool_env() const {
        std::map<std::string, std::string> env{{"RWD_SITE", site_.dir().string()}, {"RWD_MACHINE", "CONSOLE"},
                                               {"RWD_SCM_STATUS_TRACE", trace_.string()}};
        // The sanitizer build's options too: the manager and its services write their reports where the
        // run collects them.
        for (const char* keep : {"HOME", "PATH", "RWD_MODULE_DIRS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* v = std::getenv(keep)) env.emplace(keep, v);
        return env;
    }
    ChildResult tool(const std::string& name, const std::vector<std::string>& args) const {
        return run_child(std::string(RWD_STAGE_DIR) + "/bin/" + name, args, tool_env());
    }
    void start_manager() {
        ChildResult r = tool("rwdscm", {"--machine", "NT1"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        started_ = true;
    }
    void stop_manager() {
        started_ = false;
        stop_daemon(services::scm_pid_file(nt1_));
    }
    // Stops the daemon whose pid file is `pid_file` with SIGTERM and waits (up to a minute) for it.
    static void stop_daemon(const fs::path& pid_file) {
        std::ifstream in(pid_file);
        pid_t pid = 0;
        in >> pid;
        if (pid <= 0) return;
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        ::kill(pid, SIGTERM);
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 60000);
            ::close(fd);
        }
    }
    // Copies a program to `windows_path` (a file of NT1, on C:).
    void install(const std::string& program, const std::string& windows_path) {
        const fs::path host = host_of(windows_path);
        fs::create_directories(host.parent_path());
        fs::copy_file(program, host, fs::copy_options::overwrite_existing);
    }
    fs::path host_of(std::string windows_path) const {
        std::string rest = windows_path.substr(3);
        for (char& c : rest)
            if (c == '\\') c = '/';
        return nt1_.fs() / std::string(1, windows_path[0]) / rest;
    }
    SC_HANDLE manager() {
        SC_HANDLE h = OpenSCManager("NT1", nullptr, SC_MANAGER_ALL_ACCESS);
        EXPECT_NE(h, nullptr) << GetLastError();
        if (h) open_.push_back(h);
        return h;
    }
    SC_HANDLE create(SC_HANDLE scm, const char* name, const std::string& image) {
        SC_HANDLE h = CreateService(scm, name, nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
        EXPECT_NE(h, nullptr) << name << ": " << GetLastError();
        if (h) open_.push_back(h);
        return h;
    }
    SERVICE_STATUS status(SC_HANDLE h) {
        SERVICE_STATUS st{};
        EXPECT_TRUE(QueryServiceStatus(h, &st)) << GetLastError();
        return st;
    }
    std::vector<Report> reports() const {
        std::vector<Report> out;
        for (const std::string& l : lines_of(trace_)) {
            Report r;
            std::istringstream in(l);
            in >> r.ms >> r.pid >> r.state >> r.checkpoint >> r.hint >> r.accepted >> r.win32 >> r.specific;
            if (in) out.push_back(r);
        }
        return out;
    }
    // Waits (up to a minute of real time) until `done` holds, looking again every 20 ms.
    bool wait_until(const std::function<bool()>& done) {
        HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        bool ok = false;
        for (int i = 0; i < 3000 && !(ok = done()); ++i) WaitForSingleObject(never, 20);
        CloseHandle(never);
        return ok;
    }
    bool wait_state(SC_HANDLE h, DWORD want) {
        return wait_until([&] { return status(h).dwCurrentState == want; });
    }
    fs::path services_log() const { return nt1_.log() / "services.log"; }
    // A command line run on NT1 through CreateProcess (as a user or the setup library starts it), in
    // `folder`, headless and without the installer's end pause; its exit status (-1: not started).
    int run_on_nt1(std::string line, const char* folder) {
        site_.use_machine("NT1");
        ::setenv("RWD_TARGETSETUP_END_MS", "0", 1);
        ::setenv("RWD_UI_DISPLAY", "none", 1);
        PROCESS_INFORMATION pi{};
        const BOOL ok = CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder, nullptr, &pi);
        site_.use_machine("CONSOLE");
        if (!ok) return -1;
        DWORD code = 0xFFFF;
        if (WaitForSingleObject(pi.hProcess, 120000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return static_cast<int>(code);
    }

    site::testing::TempSite site_;
    site::Machine nt1_;
    fs::path trace_;
    std::vector<SC_HANDLE> open_;
    bool started_ = false;
};

}  // namespace rwd::test

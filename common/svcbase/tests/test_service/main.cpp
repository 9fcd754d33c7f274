// A service on CServiceBase for the tests. Its image path's first argument is the mode ("loop" or
// "event"); its start arguments say how it behaves:
//   --fail-init=N       Init records error N and fails
//   --specific=N        with --fail-init: also a service-specific code N
//   --fail-running      the RUNNING report fails (the base's test seam)
//   --stop-when=PATH    Stop reports checkpoints 2 and 3 around a wait for the file PATH of its machine
//   --accept=N          the controls accepted (default: stop, pause and continue)
//   --hold-start=PATH   OnStart waits for the file PATH of its machine (the service stays START_PENDING)
//   --thread-state      Init leaves per-thread state on the service thread whose exit handler takes
//                       300 ms and then logs "service thread ended"; main logs "main end" last
// It appends what happens to C:\SvcBase.log on its machine, one line each: "start <args>", "init",
// "stop begin <thread>", "stop end", "pause", "continue", "control N", "main quit" (the main thread's
// loop got its quit message, MessageLoop mode), where <thread> is "service" or "main".
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/path_layer.h"
#include "base/sync.h"
#include "svcbase/service_base.h"
#include "ui/message.h"

namespace {

void log(const std::string& line) {
    if (auto host = rwd::base::host_path_for("C:\\SvcBase.log")) std::ofstream(*host, std::ios::app) << line << "\n";
}

void wait_for_file(const std::filesystem::path& host) {
    const int in = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(in, host.parent_path().c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
    char buf[4096];
    while (!std::filesystem::exists(host))
        if (::read(in, buf, sizeof buf) < 0 && errno != EINTR) break;
    ::close(in);
}

DWORD g_main_thread = 0;
bool g_thread_state = false;

// As a library's per-thread state is freed: by the thread's exit handler, after its function returned.
pthread_key_t g_state_key;
void end_thread_state(void*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a slow release widens the end's race
    log("service thread ended");
}

class TestService : public CServiceBase {
public:
    TestService(Mode mode) : CServiceBase("SvcBase Test", SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE, 4000, mode) {}

    void OnStart(DWORD argc, LPSTR* argv) override {
        std::string line = "start";
        for (DWORD i = 0; i < argc; ++i) {
            line += std::string(i ? "|" : " ") + argv[i];
            const std::string a = argv[i];
            if (a.starts_with("--fail-init=")) fail_init_ = std::strtoul(a.c_str() + 12, nullptr, 10);
            if (a.starts_with("--specific=")) specific_ = std::strtoul(a.c_str() + 11, nullptr, 10);
            if (a == "--fail-running") FailNextRunningReport();
            if (a.starts_with("--stop-when=")) stop_when_ = a.substr(12);
            if (a.starts_with("--accept=")) m_dwControlsAccepted = std::strtoul(a.c_str() + 9, nullptr, 10);
            if (a == "--thread-state") g_thread_state = true;
        }
        log(line);
        for (DWORD i = 0; i < argc; ++i)
            if (std::string a = argv[i]; a.starts_with("--hold-start="))
                if (auto host = rwd::base::host_path_for(a.substr(13))) wait_for_file(*host);
    }
    BOOL Init() override {
        log("init");
        if (g_thread_state && ::pthread_key_create(&g_state_key, end_thread_state) == 0)
            ::pthread_setspecific(g_state_key, &g_state_key);
        if (!fail_init_) return TRUE;
        SetError(fail_init_);
        if (specific_) SetServiceSpecificError(specific_);
        return FALSE;
    }
    BOOL Stop() override {
        log(std::string("stop begin ") + (GetCurrentThreadId() == g_main_thread ? "main" : "service"));
        if (!stop_when_.empty()) {
            SetStatus(SERVICE_STOP_PENDING, 0, 2, GetWaitHint(), 0);
            if (auto host = rwd::base::host_path_for(stop_when_)) wait_for_file(*host);
            SetStatus(SERVICE_STOP_PENDING, 0, 3, GetWaitHint(), 0);
        }
        log("stop end");
        return TRUE;
    }
    void OnPause() override { log("pause"); }
    void OnContinue() override { log("continue"); }
    void OnControl(DWORD control) override { log("control " + std::to_string(control)); }

private:
    DWORD fail_init_ = 0, specific_ = 0;
    std::string stop_when_;
};

}  // namespace

int main(int argc, char** argv) {
    const bool loop = argc > 1 && std::strcmp(argv[1], "loop") == 0;
    g_main_thread = GetCurrentThreadId();
    TestService service(loop ? CServiceBase::Mode::MessageLoop : CServiceBase::Mode::EventWait);
    if (!service.Run()) return 1;
    if (loop) {
        MSG msg;
        while (GetMessage(&msg, nullptr, 0, 0) > 0) {
        }
        log("main quit");
    }
    if (g_thread_state) log("main end");
    return 0;
}

// A service for the tests: appends what happens to it to C:\RwdTestSvc.log on its machine, one line
// each ("<name> start <arg>|<arg>...", "<name> control N", "<name> stopped"), and behaves as its start
// arguments say: --stop-delay=MS (report STOPPED that long after a stop), --stop-when=PATH (report
// STOPPED after a stop only once the file PATH exists on its machine, which the test makes when it
// has seen what it wants of the pending stop), --no-pause (accept no pause), --die (end without
// reporting STOPPED once running), --stop-now=CODE (once running, report STOPPED with exit code CODE
// and end at once), --pending (never leave START_PENDING).
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/path_layer.h"
#include "services/winsvc.h"

namespace {

SERVICE_STATUS_HANDLE g_handle = 0;
SERVICE_STATUS g_status{};
std::string g_name;
int g_stop_delay = 0;
std::string g_stop_when;
bool g_no_pause = false;

void log(const std::string& line) {
    auto host = rwd::base::host_path_for("C:\\RwdTestSvc.log");
    if (!host) return;
    std::ofstream(*host, std::ios::app) << line << "\n";
}

void report(DWORD state) {
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = state;
    g_status.dwControlsAccepted =
        state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP | (g_no_pause ? 0 : SERVICE_ACCEPT_PAUSE_CONTINUE);
    SetServiceStatus(g_handle, &g_status);
}

// Blocks until the file at `host` exists, on the events of its folder.
void wait_for_file(const std::filesystem::path& host) {
    const int in = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(in, host.parent_path().c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
    char buf[4096];
    while (!std::filesystem::exists(host))
        if (::read(in, buf, sizeof buf) < 0 && errno != EINTR) break;
    ::close(in);
}

void handler(DWORD control) {
    log(g_name + " control " + std::to_string(control));
    switch (control) {
    case SERVICE_CONTROL_STOP:
        report(SERVICE_STOP_PENDING);
        std::thread([] {
            if (!g_stop_when.empty()) {
                if (auto host = rwd::base::host_path_for(g_stop_when)) wait_for_file(*host);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(g_stop_delay));
            log(g_name + " stopped");
            report(SERVICE_STOPPED);
        }).detach();
        break;
    case SERVICE_CONTROL_PAUSE:
        report(SERVICE_PAUSED);
        break;
    case SERVICE_CONTROL_CONTINUE:
        report(SERVICE_RUNNING);
        break;
    default:
        SetServiceStatus(g_handle, &g_status);
    }
}

void service_main(DWORD argc, LPSTR* argv) {
    g_name = argc > 0 ? argv[0] : "?";
    std::string line = g_name + " start";
    bool die = false, pending = false;
    int stop_now = -1;
    for (DWORD i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        line += (i ? "|" : " ") + a;
        if (a.rfind("--stop-delay=", 0) == 0) g_stop_delay = std::atoi(a.c_str() + 13);
        if (a.rfind("--stop-when=", 0) == 0) g_stop_when = a.substr(12);
        if (a == "--no-pause") g_no_pause = true;
        if (a == "--die") die = true;
        if (a == "--pending") pending = true;
        if (a.rfind("--stop-now=", 0) == 0) stop_now = std::atoi(a.c_str() + 11);
    }
    log(line + " pid " + std::to_string(::getpid()));
    g_handle = RegisterServiceCtrlHandler(g_name.c_str(), handler);
    report(SERVICE_START_PENDING);
    if (pending) return;
    report(SERVICE_RUNNING);
    if (die) std::_Exit(9);
    if (stop_now >= 0) {
        g_status.dwWin32ExitCode = static_cast<DWORD>(stop_now);
        report(SERVICE_STOPPED);
        std::_Exit(0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    SERVICE_TABLE_ENTRY table[] = {{const_cast<LPSTR>("RwdTestSvc"), service_main}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcher(table)) {
        std::fprintf(stderr, "RwdTestSvc: StartServiceCtrlDispatcher: error %u\n", GetLastError());
        std::string line = "not a service:";
        for (int i = 0; i < argc; ++i) line += std::string(" [") + argv[i] + "]";
        log(line);
        return 3;
    }
    return 0;
}

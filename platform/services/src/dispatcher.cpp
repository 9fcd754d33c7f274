// The service side: the dispatcher that connects a service process back to the manager that
// started it, runs ServiceMain on its own thread and delivers controls to the handler.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "scm_common.h"
#include "services/winsvc.h"
#include "wire.h"

namespace rwd::services {
namespace {

using wire::Message;
using wire::to_u32;
using wire::u32;

struct Dispatch {
    std::mutex lock;  // writes to fd, the handler
    int fd = -1;
    std::string name;
    LPHANDLER_FUNCTION handler = nullptr;
    bool stopped = false;
    std::unique_ptr<std::vector<std::string>> args;  // the last start's arguments
    std::unique_ptr<std::vector<char*>> argv;
};

Dispatch& dispatch() {
    static auto* d = new Dispatch;
    return *d;
}

constexpr SERVICE_STATUS_HANDLE kStatusHandle = 0x5E000001u;

// A test facility: with RWD_SCM_STATUS_TRACE naming a host file, every SetServiceStatus that reaches
// the manager appends one line to it in one write(), so that the lines of several processes stay
// whole and in order:
//     <clock ms> <pid> <state> <checkpoint> <wait hint> <accepted> <win32 exit> <specific exit>
void trace_status(const SERVICE_STATUS& s) {
    static const int fd = [] {
        const char* path = std::getenv("RWD_SCM_STATUS_TRACE");
        return path && *path ? ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
    }();
    if (fd < 0) return;
    char line[200];
    const int n = std::snprintf(line, sizeof line, "%llu %ld %lu %lu %lu %lu %lu %lu\n",
                                static_cast<unsigned long long>(rwd::base::clock_now()), static_cast<long>(::getpid()),
                                static_cast<unsigned long>(s.dwCurrentState), static_cast<unsigned long>(s.dwCheckPoint),
                                static_cast<unsigned long>(s.dwWaitHint), static_cast<unsigned long>(s.dwControlsAccepted),
                                static_cast<unsigned long>(s.dwWin32ExitCode),
                                static_cast<unsigned long>(s.dwServiceSpecificExitCode));
    if (n > 0) {
        [[maybe_unused]] ssize_t w = ::write(fd, line, static_cast<size_t>(n));
    }
}

}  // namespace
}  // namespace rwd::services


using namespace rwd::services;

extern "C" {

BOOL StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* lpServiceStartTable) {
    if (!lpServiceStartTable || !lpServiceStartTable[0].lpServiceName || !lpServiceStartTable[0].lpServiceProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const char* token = std::getenv("RWD_SCM_TOKEN");
    const char* socket_path = std::getenv("RWD_SCM_SOCKET");
    const int fd = token && socket_path ? connect_local(socket_path) : -1;  // scm_common.h
    if (fd < 0) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    // The token is ours alone: programs this service starts are no services of the manager.
    const std::string my_token = token;
    ::unsetenv("RWD_SCM_TOKEN");
    ::unsetenv("RWD_SCM_SOCKET");
    std::string buffer;
    Message start;
    if (!wire::send(fd, {"dispatch", my_token}) || !wire::receive(fd, buffer, start) || start.size() < 2 ||
        start[0] != "start") {
        ::close(fd);
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    // An own-process service: the entry of that name, else the first.
    LPSERVICE_MAIN_FUNCTION main = lpServiceStartTable[0].lpServiceProc;
    for (const SERVICE_TABLE_ENTRY* e = lpServiceStartTable; e->lpServiceName; ++e)
        if (strcasecmp(e->lpServiceName, start[1].c_str()) == 0) main = e->lpServiceProc;
    Dispatch& d = dispatch();
    {
        std::lock_guard<std::mutex> g(d.lock);
        d.fd = fd;
        d.name = start[1];
        d.stopped = false;
    }
    // The start arguments live for the process (ServiceMain may keep argv), held by the dispatch
    // record so that they stay reachable.
    auto* args = new std::vector<std::string>(start.begin() + 1, start.end());
    auto* argv = new std::vector<char*>;
    for (auto& a : *args) argv->push_back(a.data());
    argv->push_back(nullptr);
    {
        std::lock_guard<std::mutex> g(d.lock);
        d.args.reset(args);
        d.argv.reset(argv);
    }
    std::thread([main, argv] { main(static_cast<DWORD>(argv->size() - 1), argv->data()); }).detach();

    Message m;
    while (wire::receive(fd, buffer, m)) {
        if (m.size() == 3 && m[0] == "control") {
            LPHANDLER_FUNCTION handler;
            {
                std::lock_guard<std::mutex> g(d.lock);
                handler = d.handler;
            }
            if (handler) handler(to_u32(m[1]));
            std::lock_guard<std::mutex> g(d.lock);
            wire::send(fd, {"done", m[2]});
        }
        std::lock_guard<std::mutex> g(d.lock);
        if (d.stopped) break;
    }
    std::lock_guard<std::mutex> g(d.lock);
    ::close(fd);
    d.fd = -1;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(LPCSTR, LPHANDLER_FUNCTION lpHandlerProc) {
    Dispatch& d = dispatch();
    std::lock_guard<std::mutex> g(d.lock);
    if (d.fd < 0 || !lpHandlerProc) {
        SetLastError(d.fd < 0 ? ERROR_FAILED_SERVICE_CONTROLLER_CONNECT : ERROR_INVALID_PARAMETER);
        return 0;
    }
    d.handler = lpHandlerProc;
    return kStatusHandle;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS s) {
    Dispatch& d = dispatch();
    std::lock_guard<std::mutex> g(d.lock);
    if (hServiceStatus != kStatusHandle || d.fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!s || s->dwCurrentState < SERVICE_STOPPED || s->dwCurrentState > SERVICE_PAUSED) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    if (!wire::send(d.fd, {"status", u32(s->dwServiceType), u32(s->dwCurrentState), u32(s->dwControlsAccepted),
                           u32(s->dwWin32ExitCode), u32(s->dwServiceSpecificExitCode), u32(s->dwCheckPoint),
                           u32(s->dwWaitHint)})) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    trace_status(*s);
    if (s->dwCurrentState == SERVICE_STOPPED) {
        // The dispatcher returns once it has seen this.
        d.stopped = true;
        ::shutdown(d.fd, SHUT_RD);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // extern "C"

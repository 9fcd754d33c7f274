// wvrepod: the object repository of one machine.
//
//   wvrepod [--machine NAME] [--foreground] [--test-switches]
//
// Serves the machine's store worldview/repository.db on its local socket run/wvrepod.sock. Without
// --foreground it detaches and the command returns once the socket listens (exit 0), or with the
// reason and exit 1. One per machine: run/wvrepod.pid is locked while it runs. SIGTERM (or SIGINT)
// ends it within a second.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "site/site.h"
#include "worldview/server.h"

namespace {

int g_stop[2] = {-1, -1};

void on_signal(int) {
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(g_stop[1], &b, 1);
}

constexpr const char* kUsage =
    "usage: wvrepod [--machine NAME] [--foreground] [--test-switches]\n"
    "The object repository of a machine of the site, on its local socket run/wvrepod.sock.\n"
    "  --machine NAME   the machine to serve (default: $RWD_MACHINE)\n"
    "  --foreground     serve in this process instead of detaching\n"
    "  --test-switches  accept the test switches of wvrepo fault\n"
    "  -h, --help       this text\n"
    "Exit status: 0 started (or stopped by SIGTERM), 1 cannot start, 2 bad argument.\n";

// Where the start's outcome goes: the starter's pipe ("ready" or the reason), or standard error.
int g_ready = -1;
void started(const std::string& why) {
    if (g_ready < 0) {
        if (!why.empty()) std::fprintf(stderr, "wvrepod: %s\n", why.c_str());
        return;
    }
    const std::string line = why.empty() ? "ready" : why;
    [[maybe_unused]] ssize_t n = ::write(g_ready, line.data(), line.size());
    ::close(g_ready);
    g_ready = -1;
}

int serve(const rwd::site::Machine& machine, bool test_switches) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(machine.run(), ec);
    const fs::path pid_file = machine.run() / "wvrepod.pid";
    const int pid_fd = ::open(pid_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (pid_fd < 0 || ::flock(pid_fd, LOCK_EX | LOCK_NB) != 0) {
        started(pid_fd < 0 ? "cannot open " + pid_file.string() + ": " + std::strerror(errno)
                           : "another wvrepod runs for machine " + machine.name);
        return 1;
    }
    const std::string me = std::to_string(::getpid()) + "\n";
    if (::ftruncate(pid_fd, 0) != 0 || ::pwrite(pid_fd, me.data(), me.size(), 0) != ssize_t(me.size())) {
        started("cannot write " + pid_file.string());
        return 1;
    }
    {
        rwd::worldview::Server::Config config;
        config.machine = machine;
        config.test_switches = test_switches;
        std::string error;
        std::unique_ptr<rwd::worldview::Server> server;
        try {
            config.limits = rwd::worldview::server_limits_from(machine.wv_limits);
            server = rwd::worldview::Server::start(config, &error);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!server) {
            started(error);
            fs::remove(pid_file, ec);
            return 1;
        }
        started("");
        server->run(g_stop[0]);
    }
    fs::remove(pid_file, ec);
    ::close(pid_fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::close_range(3, ~0u, 0);
    std::string name;
    bool foreground = false, test_switches = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--machine" && i + 1 < argc) name = argv[++i];
        else if (a == "--foreground") foreground = true;
        else if (a == "--test-switches") test_switches = true;
        else {
            std::fprintf(stderr, "wvrepod: unknown option '%s' (see 'wvrepod --help')\n", a.c_str());
            return 2;
        }
    }
    rwd::site::Machine machine;
    try {
        auto site = rwd::site::current_site();
        if (name.empty()) {
            machine = rwd::site::current_machine();
        } else if (const rwd::site::Machine* m = site->find(name)) {
            machine = *m;
        } else {
            std::fprintf(stderr, "wvrepod: no machine '%s' in the site %s\n", name.c_str(), site->dir().c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wvrepod: %s\n", e.what());
        return 1;
    }
    ::setenv("RWD_MACHINE", machine.name.c_str(), 1);
    if (::pipe2(g_stop, O_CLOEXEC) != 0) return 1;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    if (!foreground) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return 1;
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0) return 1;
        if (pid > 0) {
            ::close(ready[1]);
            std::string got;
            char buf[512];
            for (ssize_t n; (n = ::read(ready[0], buf, sizeof buf)) != 0;) {
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) break;
                got.append(buf, size_t(n));
            }
            if (got == "ready") return 0;
            std::fprintf(stderr, "wvrepod: %s\n",
                         got.empty() ? ("the daemon for machine " + machine.name + " ended before it was ready").c_str()
                                     : got.c_str());
            return 1;
        }
        ::close(ready[0]);
        g_ready = ready[1];
        ::setsid();
        const int null_fd = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3 && null_fd >= 0; ++fd) ::dup2(null_fd, fd);
        if (null_fd > 2) ::close(null_fd);
    }
    return serve(machine, test_switches);
}

// dmispd: the DMI service provider of one machine.
//
//   dmispd [--machine NAME] [--foreground] [--test-switches]
//
// Serves the machine's provider (default: the current machine, $RWD_MACHINE) on its local socket
// run/dmispd.sock and on TCP at the machine's loopback address and the site's DMI port. Without
// --foreground it detaches and the command returns once both sockets listen (exit 0), or with a
// message and exit 1 when the daemon cannot start. One per machine: the pid file run/dmispd.pid is
// locked while it runs. SIGTERM (or SIGINT) ends it cleanly.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/daemon_start.h"
#include "server.h"
#include "site/site.h"

namespace {

namespace dd = rwd::dmi::daemon;

int g_stop_pipe[2] = {-1, -1};

void on_signal(int) {
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(g_stop_pipe[1], &b, 1);
}

const char kUsage[] =
    "usage: dmispd [--machine NAME] [--foreground] [--test-switches]\n"
    "\n"
    "The DMI service provider of one machine of the site: a local socket for the machine's programs,\n"
    "TCP on the machine's loopback address for the others. It detaches once it serves.\n"
    "\n"
    "options:\n"
    "  --machine NAME                 serve that machine (default: $RWD_MACHINE)\n"
    "  --foreground                   stay in the foreground (logs and start errors on standard error)\n"
    "  --test-switches                take the test switches (dmictl fault ...) on the local socket\n"
    "  -h, --help                     show this text\n"
    "\n"
    "Exit status: 0 serving (or stopped by SIGTERM in the foreground), 1 cannot start (the reason on\n"
    "standard error), 2 bad command line.\n";

// A bad command line: one line naming the fault (the usage is --help's).
int usage(const std::string& why) {
    std::fprintf(stderr, "dmispd: %s (see 'dmispd --help')\n", why.c_str());
    return 2;
}

// Tells the starter how the start went: an empty message is success. The detached daemon writes it
// to the pipe its starter waits on; in the foreground it goes to standard error.
int serve(const rwd::site::Machine& machine, uint16_t port, bool test_switches, rwd::base::StartReport& report) {
    const std::filesystem::path pid_file = machine.run() / "dmispd.pid";
    std::error_code ec;
    std::filesystem::create_directories(machine.run(), ec);
    const int pid_fd = ::open(pid_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (pid_fd < 0) {
        report("cannot open " + pid_file.string() + ": " + std::strerror(errno));
        return 1;
    }
    if (::flock(pid_fd, LOCK_EX | LOCK_NB) != 0) {
        char buf[32] = {};
        [[maybe_unused]] ssize_t n = ::pread(pid_fd, buf, sizeof buf - 1, 0);
        std::string pid(buf);
        while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
        report("another dmispd runs for machine " + machine.name + (pid.empty() ? "" : " (pid " + pid + ")"));
        return 1;
    }
    const std::string me = std::to_string(::getpid()) + "\n";
    if (::ftruncate(pid_fd, 0) != 0 || ::pwrite(pid_fd, me.data(), me.size(), 0) != static_cast<ssize_t>(me.size())) {
        report("cannot write " + pid_file.string());
        return 1;
    }

    int rc = 0;
    {
        dd::Server::Config config;
        config.machine = machine;
        config.port = port;
        config.test_switches = test_switches;
        if (const char* t = std::getenv("RWD_DMISPD_CI_TIMEOUT_MS")) {
            char* end = nullptr;
            const unsigned long ms = std::strtoul(t, &end, 10);
            if (*t && *end == '\0' && ms > 0 && ms <= 600000) config.ci_timeout_ms = static_cast<uint32_t>(ms);
        }
        try {
            config.settings = dd::settings_for(machine);
        } catch (const std::exception& e) {
            report(e.what());
            std::filesystem::remove(pid_file, ec);
            return 1;
        }
        std::string error;
        auto server = dd::Server::start(config, &error);
        if (!server) {
            report(error);
            std::filesystem::remove(pid_file, ec);
            return 1;
        }
        report("");
        server->run(g_stop_pipe[0]);
    }
    // The server is gone: sessions closed, the provider's writes committed, the socket removed.
    std::filesystem::remove(pid_file, ec);
    ::close(pid_fd);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing the starter left open (its sockets, its pipes) stays open in the daemon.
    ::close_range(3, ~0u, 0);
    std::string machine_name;
    bool foreground = false, test_switches = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--machine" && i + 1 < argc) machine_name = argv[++i];
        else if (a == "--machine") return usage("--machine needs a machine name");
        else if (a.rfind("--machine=", 0) == 0) machine_name = a.substr(10);
        else if (a == "--foreground") foreground = true;
        else if (a == "--test-switches") test_switches = true;
        else if (!a.empty() && a[0] == '-') return usage("unknown option '" + a + "'");
        else return usage("unexpected argument '" + a + "'");
    }

    rwd::site::Machine machine;
    uint16_t port = 0;
    try {
        auto site = rwd::site::current_site();
        if (machine_name.empty()) {
            machine = rwd::site::current_machine();
        } else {
            const rwd::site::Machine* m = site->find(machine_name);
            if (!m) {
                std::fprintf(stderr, "dmispd: no machine '%s' in the site %s\n", machine_name.c_str(),
                             site->dir().c_str());
                return 1;
            }
            machine = *m;
        }
        port = site->dmi_port();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dmispd: %s\n", e.what());
        return 1;
    }
    // The provider serves the machine the process runs on.
    ::setenv("RWD_MACHINE", machine.name.c_str(), 1);

    if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) {
        std::perror("dmispd: pipe");
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    rwd::base::StartReport report("dmispd");
    if (!foreground) {
        const int starter = rwd::base::detach_daemon(report, "the daemon for machine " + machine.name + " ended before it was ready");
        if (starter >= 0) return starter;
    }
    return serve(machine, port, test_switches, report);
}

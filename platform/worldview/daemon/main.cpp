// wvrepod: the object repository of one machine.
//
//   wvrepod [--machine NAME] [--foreground] [--test-switches]
//
// Serves the machine's store worldview/repository.db on its local socket run/wvrepod.sock (this user's
// processes) and on TCP at the machine's address and the site's DMI port + 2 (peers that prove the
// site's secret, site/proof.h). Without
// --foreground it detaches and the command returns once the socket listens (exit 0), or with the
// reason and exit 1. One per machine: run/wvrepod.pid is locked while it runs. SIGTERM (or SIGINT)
// ends it within a second.
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/daemon_start.h"
#include "site/proof.h"
#include "site/site.h"
#include "worldview/client.h"
#include "worldview/server.h"

namespace {

// A pipe that turns a signal into readable data: on_signal writes to [1], and the server's run
// loop is given [0].
int g_stop[2] = {-1, -1};

// Does nothing but write, which is async-signal-safe; locks, allocation and logging are not
// allowed here.
void on_signal(int) {
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(g_stop[1], &b, 1);
}

constexpr const char* kUsage =
    "usage: wvrepod [--machine NAME] [--foreground] [--test-switches]\n"
    "The object repository of a machine of the site, on its local socket run/wvrepod.sock and on TCP\n"
    "at the machine's address, port the site's DMI port + 2 (peers prove the site's secret).\n"
    "  --machine NAME   the machine to serve (default: $RWD_MACHINE)\n"
    "  --foreground     serve in this process instead of detaching\n"
    "  --test-switches  accept the test switches of wvrepo fault\n"
    "  -h, --help       this text\n"
    "Exit status: 0 started (or stopped by SIGTERM), 1 cannot start, 2 bad argument.\n";

// Runs the daemon to its end and returns the exit status. Each return path calls `started` once,
// with the reason on failure or an empty string once the server is up.
int serve(const rwd::site::Site& site, const rwd::site::Machine& machine, bool test_switches,
          rwd::base::StartReport& started) {
    namespace fs = std::filesystem;
    // The error_code overload does not throw; if the directory could not be made, the chmod below
    // fails and reports it.
    std::error_code ec;
    fs::create_directories(machine.run(), ec);
    // Owner-only, as the other daemons' run/: the socket, the pid file and the cursor files live there.
    if (::chmod(machine.run().c_str(), 0700) != 0) {
        started("cannot make " + machine.run().string() + " owner-only: " + std::strerror(errno));
        return 1;
    }
    const fs::path pid_file = machine.run() / "wvrepod.pid";
    // Opened without O_TRUNC, because at this point the file may hold the pid of a running daemon.
    const int pid_fd = ::open(pid_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_NB makes a second daemon fail at once instead of waiting. The kernel drops the lock
    // when its holder dies, so a pid file left by a crash does not block a new start.
    if (pid_fd < 0 || ::flock(pid_fd, LOCK_EX | LOCK_NB) != 0) {
        started(pid_fd < 0 ? "cannot open " + pid_file.string() + ": " + std::strerror(errno)
                           : "another wvrepod runs for machine " + machine.name);
        return 1;
    }
    // Taken after main has detached, so it is the pid of the serving process.
    const std::string me = std::to_string(::getpid()) + "\n";
    // Truncating first matters when the old pid was longer: "987\n" written over "12345\n" would
    // leave "987\n5\n".
    if (::ftruncate(pid_fd, 0) != 0 || ::pwrite(pid_fd, me.data(), me.size(), 0) != ssize_t(me.size())) {
        started("cannot write " + pid_file.string());
        return 1;
    }
    {
        // The enclosing block destroys the server before the pid file is removed and the lock
        // released, so a successor cannot start while this one still holds its resources.
        rwd::worldview::Server::Config config;
        config.machine = machine;
        config.test_switches = test_switches;
        config.port = rwd::worldview::repository_port(site);
        std::string error;
        std::unique_ptr<rwd::worldview::Server> server;
        try {
            // Both the limits and the secret are read inside the try, so an exception from either
            // becomes the reported reason.
            config.limits = rwd::worldview::server_limits_from(machine.wv_limits);
            config.secret = rwd::site::proof::serving_site_secret(site.dir());
            server = rwd::worldview::Server::start(config, &error);
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (!server) {
            started(error);
            // pid_fd stays open here; the lock ends with the process, as main returns this status.
            fs::remove(pid_file, ec);
            return 1;
        }
        started("");
        server->run(g_stop[0]);
    }
    // Removed while the lock is still held; after the close, this could delete the pid file of a
    // daemon that had just taken over.
    fs::remove(pid_file, ec);
    ::close(pid_fd);
    return 0;
}

}  // namespace

// Inherited descriptors from 3 up are closed before anything else, since later the same call would
// close the daemon's own pipe.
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
        // A --machine with nothing after it fails this test and ends as an unknown option with
        // exit 2. If the option is repeated, the last name wins.
        if (a == "--machine" && i + 1 < argc) name = argv[++i];
        else if (a == "--foreground") foreground = true;
        else if (a == "--test-switches") test_switches = true;
        else {
            std::fprintf(stderr, "wvrepod: unknown option '%s' (see 'wvrepod --help')\n", a.c_str());
            return 2;
        }
    }
    rwd::site::Machine machine;
    std::shared_ptr<const rwd::site::Site> site;
    try {
        site = rwd::site::current_site();
        // An empty name, given or defaulted, selects the current machine.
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
    // The pipe must exist before the handlers are installed, as on_signal writes to g_stop[1],
    // which is -1 until now.
    if (::pipe2(g_stop, O_CLOEXEC) != 0) return 1;
    // Zeroed flags leave out SA_RESTART, so a signal can interrupt a blocking call with EINTR.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    rwd::base::StartReport report("wvrepod");
    if (!foreground) {
        // A result of 0 or more is the starter's exit status; a negative one means this is the
        // detached process, which goes on to serve.
        const int starter = rwd::base::detach_daemon(report, "the daemon for machine " + machine.name + " ended before it was ready");
        if (starter >= 0) return starter;
    }
    return serve(*site, machine, test_switches, report);
}

// rwdscm: the service control manager of one Windows NT machine.
//
//   rwdscm [--machine NAME] [--foreground]
//
// Serves the machine's service database (its registry's Services key) and runs its services: on the
// local socket run/rwdscm.sock (peers of this user only) and on TCP at the machine's address and the
// site's DMI port + 1 (peers there first prove the site's secret, site/proof.h). Without --foreground it detaches and the command returns once both sockets
// listen (exit 0), or with a message and exit 1. One per machine: run/rwdscm.pid is locked while it
// runs. SIGTERM stops every service it runs, dependents first, then it exits 0.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "base/daemon_start.h"
#include "manager.h"
#include "scm_common.h"
#include "site/proof.h"
#include "site/site.h"

namespace {

const char kUsage[] =
    "usage: rwdscm [--machine NAME] [--foreground]\n"
    "The service control manager of a Windows NT machine of the site: serves the machine's service\n"
    "database and runs its services, on run/rwdscm.sock and on TCP at the machine's address.\n"
    "  --machine NAME  the machine to serve (default: $RWD_MACHINE)\n"
    "  --foreground    serve in this process instead of detaching\n"
    "  -h, --help      this text\n"
    "Exit status: 0 started (or stopped by SIGTERM), 1 cannot start (the reason on standard error),\n"
    "2 bad argument.\n";

// A pipe that turns a signal into something poll can see: on_signal writes to the second end and
// Manager::run watches the first. main fills it before it installs the handlers.
int g_stop_pipe[2] = {-1, -1};

// Runs in signal context, so it only calls write, which is async-signal-safe. The byte stays in
// the pipe, so a SIGTERM that comes before Manager::run polls still ends it at its first poll.
void on_signal(int) {
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(g_stop_pipe[1], &b, 1);
}

// Returns a listening descriptor that the caller closes, or -1 with the reason in *error. It
// unlinks the path first, because bind fails on a socket file left by an earlier run. serve calls
// it only with the pid lock held, so no running manager loses its socket this way.
int listen_unix(const std::string& path, std::string* error) {
    sockaddr_un addr{};
    // The test is >= because the copy below includes the terminator: with the 108 bytes Linux
    // gives sun_path, 107 characters is the longest path that fits.
    if (path.size() >= sizeof addr.sun_path) {
        *error = "socket path too long: " + path;
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        *error = "cannot listen on " + path + ": " + std::strerror(errno);
        // The message is built before this close, which could overwrite errno.
        if (fd >= 0) ::close(fd);
        return -1;
    }
    ::chmod(path.c_str(), 0600);
    return fd;
}

// Same contract as listen_unix. The address has to be dotted IPv4 text; a host name fails in
// inet_pton and is reported as a bad address.
int listen_tcp(const std::string& address, uint16_t port, std::string* error) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        *error = "bad machine address " + address;
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // Lets a restarted manager bind the port while connections of the previous run are still in
    // TIME_WAIT.
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// Takes the machine for this process and serves it until the stop pipe has a byte. A non-empty
// report is the reason it cannot start, and report("") says it is ready. The result is the exit
// status.
int serve(const rwd::site::Site& site, const rwd::site::Machine& machine, rwd::base::StartReport& report) {
    const std::string pid_file = rwd::services::scm_pid_file(machine).string();
    std::error_code ec;
    std::filesystem::create_directories(machine.run(), ec);
    // The mode is set even if the folder already existed. The error of create_directories is not
    // looked at, because chmod fails too when the folder is missing.
    if (::chmod(machine.run().c_str(), 0700) != 0) {
        report("cannot make " + machine.run().string() + " owner-only");
        return 1;
    }
    std::string secret;
    try {
        secret = rwd::site::proof::serving_site_secret(site.dir());
    } catch (const std::exception& e) {
        report(e.what());
        return 1;
    }
    // Opened without O_TRUNC: the lock is not held yet, and truncating here would wipe the pid of
    // a manager that is running.
    const int pid_fd = ::open(pid_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // The lock lasts as long as this open file, so pid_fd stays open until the end of serve.
    // O_CLOEXEC keeps started services from inheriting it and holding the lock after the manager
    // has gone.
    if (pid_fd < 0 || ::flock(pid_fd, LOCK_EX | LOCK_NB) != 0) {
        report("another rwdscm runs for machine " + machine.name);
        return 1;
    }
    // main detaches before it calls serve, so this is the pid of the process that goes on serving.
    const std::string me = std::to_string(::getpid()) + "\n";
    if (::ftruncate(pid_fd, 0) != 0 || ::pwrite(pid_fd, me.data(), me.size(), 0) != static_cast<ssize_t>(me.size())) {
        report("cannot write " + pid_file);
        return 1;
    }
    std::string error;
    const int unix_fd = listen_unix(rwd::services::scm_socket(machine).string(), &error);
    // TCP is not tried after a failure of the local socket, so that error still holds the first
    // reason.
    const int tcp_fd = unix_fd < 0 ? -1 : listen_tcp(machine.address, rwd::services::scm_port(site), &error);
    if (unix_fd < 0 || tcp_fd < 0) {
        report(error);
        if (unix_fd >= 0) ::close(unix_fd);
        std::filesystem::remove(pid_file, ec);
        return 1;
    }
    {
        // The inner block destroys the manager, which waits for its threads, before the listeners
        // are closed and the files removed.
        rwd::services::Manager manager(machine, std::move(secret));
        manager.log("rwdscm started for machine " + machine.name + ": " + rwd::services::scm_socket(machine).string() +
                    ", " + machine.address + ":" + std::to_string(rwd::services::scm_port(site)));
        // Both sockets already listen, so a client that connects right after this waits in the
        // backlog until run accepts it.
        report("");
        manager.run(unix_fd, tcp_fd, g_stop_pipe[0]);
    }
    ::close(unix_fd);
    ::close(tcp_fd);
    // The socket goes before the pid file. Once the pid file's name is gone, a new rwdscm can
    // create and lock its own and make its socket, which a later remove here would delete.
    std::filesystem::remove(rwd::services::scm_socket(machine), ec);
    std::filesystem::remove(pid_file, ec);
    ::close(pid_fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::close_range(3, ~0u, 0);
    std::string machine_name;
    bool foreground = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // When --machine is the last argument it has no value and falls through to the final
        // branch, which has its own message for it.
        if (a == "--machine" && i + 1 < argc) machine_name = argv[++i];
        else if (a == "--foreground") foreground = true;
        else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            if (a == "--machine") std::fprintf(stderr, "rwdscm: --machine needs a machine name (rwdscm --help lists the arguments)\n");
            else std::fprintf(stderr, "rwdscm: unknown argument '%s' (rwdscm --help lists the arguments)\n", a.c_str());
            return 2;
        }
    }
    std::shared_ptr<const rwd::site::Site> site;
    rwd::site::Machine machine;
    try {
        site = rwd::site::current_site();
        if (machine_name.empty()) {
            machine = rwd::site::current_machine();
        } else {
            const rwd::site::Machine* m = site->find(machine_name);
            if (!m) {
                std::fprintf(stderr, "rwdscm: no machine '%s' in the site %s\n", machine_name.c_str(), site->dir().c_str());
                return 1;
            }
            // A copy, because m points into the site's own data.
            machine = *m;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rwdscm: %s\n", e.what());
        return 1;
    }
    if (machine.kind != rwd::site::Kind::WinNT) {
        std::fprintf(stderr, "rwdscm: machine %s is not a Windows NT machine\n", machine.name.c_str());
        return 1;
    }
    ::setenv("RWD_MACHINE", machine.name.c_str(), 1);
    // Made before the handlers below are installed, since on_signal writes to it.
    if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) return 1;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    rwd::base::StartReport report("rwdscm");
    if (!foreground) {
        // A result of 0 or more is the exit status of the starting process; a negative one means
        // this process goes on as the daemon. The Manager, whose constructor starts a thread, is
        // created only later in serve, as a fork carries over just the calling thread.
        const int starter = rwd::base::detach_daemon(report, "the manager of " + machine.name + " ended before it was ready");
        if (starter >= 0) return starter;
    }
    return serve(*site, machine, report);
}

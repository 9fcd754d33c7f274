/*
 * Runs the net-snmp daemons and tools as child processes for tests. Both fixtures pick free ports,
 * write a configuration into the test's folder, start their daemon through spawn and return from
 * the constructor only once it is ready; the destructors end it through stop. Snmpd judges
 * readiness by a connection and the pid file, TrapListener by the daemon's output, which it reads
 * from a pipe. The configuration must be complete on disk before the daemon starts, and the parent
 * must close its copy of a pipe's write end to see the end of the output.
 */
#include "smux/testing/snmpd_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace rwd::smux::testing {

namespace fs = std::filesystem;

namespace {

// Takes dotted IPv4 only, with no name lookup; anything else throws.
sockaddr_in address_of(const std::string& address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
        throw std::runtime_error("bad address " + address);
    return sa;
}

// A file that cannot be opened gives an empty string, so an error message can include a log that
// was never created.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The environment of every net-snmp program: its persistent files in the test's folder and no MIB
// files (the tests speak numeric identifiers only).
std::vector<std::string> environment(const fs::path& dir) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        // Inherited settings are dropped before ours are added, because a second entry of the same
        // name could be hidden by the first. MIBDIRS is dropped without a replacement.
        if (v.starts_with("SNMP_PERSISTENT_DIR=") || v.starts_with("MIBS=") || v.starts_with("MIBDIRS=") ||
            v.starts_with("SNMPCONFPATH="))
            continue;
        env.emplace_back(v);
    }
    env.push_back("SNMP_PERSISTENT_DIR=" + (dir / "persist").string());
    env.push_back("SNMPCONFPATH=" + (dir / "persist").string());
    env.push_back("MIBS=");
    return env;
}

// Starts a program; its standard output and error go to `out_fd` (or /dev/null when -1).
pid_t spawn(const std::string& program, const std::vector<std::string>& args, const fs::path& dir, int out_fd) {
    // argv and envp hold bare pointers into `program`, `args` and `env`, so these must stay alive
    // and unchanged until posix_spawn returns. That is why each vector is complete before pointers
    // into it are taken.
    std::vector<std::string> env = environment(dir);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) {
        // dup2 clears close-on-exec on the copies, so the child keeps 1 and 2 while the pipe's own
        // descriptors, opened with O_CLOEXEC, vanish at exec. The reader then sees the end once
        // the program's output closes.
        posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
        posix_spawn_file_actions_adddup2(&fa, out_fd, 2);
    } else {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawn returns its error number instead of setting errno.
    if (rc != 0) throw std::runtime_error("cannot start " + program + " (is its package installed?)");
    return pid;
}

// Waits up to `ms` for the process to end (through its pidfd, so the wait ends as soon as it does).
bool wait_exit(int pidfd, int ms) {
    // A pidfd becomes readable when its process ends, even before it is reaped. A timeout gives 0
    // and an error -1, so both count as still running.
    pollfd p{pidfd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

// Asks with SIGTERM, allows 10 seconds, then uses SIGKILL, and reaps the child so that no zombie
// remains. The first test also covers a fixture whose pid_ is still -1: kill with 0 or -1 would
// signal a group or every process it may reach.
void stop(pid_t pid) {
    if (pid <= 0) return;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ::kill(pid, SIGTERM);
    if (fd >= 0) {
        if (!wait_exit(fd, 10000)) ::kill(pid, SIGKILL);
        ::close(fd);
    }
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

uint16_t free_port(const std::string& address, int type) {
    // Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket
    // is closed again because the server has to bind the port itself.
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in sa = address_of(address, 0);
    socklen_t l = sizeof sa;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &l) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no free port on " + address);
    }
    ::close(fd);
    return ntohs(sa.sin_port);
}

Snmpd::Snmpd(const fs::path& dir, std::string address, std::vector<Peer> peers, uint16_t trap_port,
             fs::path pid_file, const std::string& extra)
    : dir_(dir), log_(dir / "snmpd.log"), address_(std::move(address)) {
    fs::create_directories(dir / "persist");
    if (pid_file.empty()) pid_file = dir / "snmpd.pid";
    fs::create_directories(pid_file.parent_path());
    agent_port_ = free_port(address_, SOCK_DGRAM);
    smux_port_ = free_port(address_, SOCK_STREAM);
    const fs::path conf = dir / "snmpd.conf";
    {
        // The enclosing block closes the stream, and so flushes the file, before snmpd is started
        // to read it.
        std::ofstream out(conf);
        out << "agentAddress udp:" << address_ << ":" << agent_port_ << "\n"
            << "rocommunity public " << address_ << "\n"
            << "rwcommunity private " << address_ << "\n"
            << "smuxsocket " << address_ << ":" << smux_port_ << "\n";
        for (const Peer& p : peers) out << "smuxpeer " << p.identity << " " << p.password << "\n";
        if (trap_port) {
            // A v1 trap names the server as its agent, not the host's own interface.
            out << "v1trapaddress " << address_ << "\n";
            out << "trapsink " << address_ << ":" << trap_port << " public\n";
        }
        out << extra;
    }
    pid_ = spawn("/usr/sbin/snmpd", {"-f", "-C", "-c", conf.string(), "-p", pid_file.string(), "-Lf", log_.string()},
                 dir, -1);
    // Ready when the SMUX port takes a connection; between tries the wait is on the process itself, so
    // that a failing snmpd ends it at once.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    const sockaddr_in sa = address_of(address_, smux_port_);
    bool up = false;
    // At most 1500 tries with waits of 20 ms, about 30 seconds. Each try needs a new socket, since
    // one whose connect failed is not reused.
    for (int tries = 0; tries < 1500 && !up; ++tries) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        up = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
        ::close(fd);
        // True here means that snmpd has ended, so the loop stops with `up` still false.
        if (!up && pidfd >= 0 && wait_exit(pidfd, 20)) break;
    }
    // snmpd writes its pid file only after it listens on the SMUX port: wait for that too, since the
    // subagents take the file as the sign that snmpd is up.
    const auto written = [&] {
        // With an error_code a file that does not exist yet is a plain "not written" instead of an
        // exception. An empty file does not count either, as its pid may still be on the way.
        std::error_code ec;
        const auto size = fs::file_size(pid_file, ec);
        return !ec && size > 0;
    };
    // Runs only after the port has answered; if snmpd ends meanwhile, `up` is taken back.
    for (int tries = 0; up && tries < 1500 && !written(); ++tries)
        if (pidfd >= 0 && wait_exit(pidfd, 20)) up = false;
    if (pidfd >= 0) ::close(pidfd);
    // The destructor does not run for an object whose constructor throws, so the child must be
    // stopped here. The log is read after that and so includes the last lines of snmpd.
    if (!up || !written()) {
        stop(pid_);
        pid_ = -1;
        throw std::runtime_error("snmpd did not come up:\n" + slurp(log_));
    }
}

Snmpd::~Snmpd() { stop(pid_); }

std::string Snmpd::target() const { return address_ + ":" + std::to_string(agent_port_); }

ToolOutput Snmpd::tool(const std::string& name, const std::vector<std::string>& args) const {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> all{"--clientaddr=" + address_};
    all.insert(all.end(), args.begin(), args.end());
    pid_t pid = -1;
    try {
        // spawn may throw, and until it returns both pipe ends belong to this function.
        pid = spawn("/usr/bin/" + name, all, dir_, p[1]);
    } catch (...) {
        ::close(p[0]);
        ::close(p[1]);
        throw;
    }
    ::close(p[1]);
    ToolOutput r;
    char buf[4096];
    ssize_t n;
    // The output is read to its end before waitpid: a tool that fills the pipe would block, and
    // waiting for it first would never finish. A read interrupted by a signal is tried again.
    while ((n = ::read(p[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) r.out.append(buf, static_cast<size_t>(n));
    ::close(p[0]);
    int status = 0;
    // A tool killed by a signal leaves status at -1.
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    return r;
}

TrapListener::TrapListener(const fs::path& dir, std::string address) : address_(std::move(address)) {
    fs::create_directories(dir / "persist");
    const fs::path conf = dir / "snmptrapd.conf";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // snmptrapd starts.
    std::ofstream(conf) << "disableAuthorization yes\n";
    port_ = free_port(address_, SOCK_DGRAM);
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = spawn("/usr/sbin/snmptrapd",
                 {"-f", "-Lo", "-C", "-c", conf.string(), "-On", "-p", (dir / "snmptrapd.pid").string(),
                  "udp:" + address_ + ":" + std::to_string(port_)},
                 dir, p[1]);
    ::close(p[1]);
    out_ = p[0];
    // It names its version once it listens.
    if (!wait_for("NET-SNMP version")) throw std::runtime_error("snmptrapd did not come up:\n" + output_);
}

TrapListener::~TrapListener() {
    stop(pid_);
    if (out_ >= 0) ::close(out_);
}

// Searches all output since the start, which is never cleared, so text that came before the call
// matches at once. A second trap with the same text therefore cannot be told from the first.
bool TrapListener::wait_for(std::string_view text, std::chrono::milliseconds limit) {
    // The deadline is fixed once and the remaining time worked out on each round, so output that
    // trickles in does not extend the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        // 0 means that the daemon has closed its output, after which the text can no longer come.
        if (n <= 0) return false;
        // Appending before the next search finds a text that was split between two reads.
        output_.append(buf, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace rwd::smux::testing

// What the daemon and dmictl tests share: a temporary site of two machines whose dmispd the test
// starts detached (the start command returns when the sockets listen) and stops with SIGTERM,
// waiting for the process through a pidfd; tools run as processes with their output collected.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dmi/client.h"
#include "site/testing/stopped_process.h"
#include "site/testing/temp_site.h"

extern char** environ;

namespace dmispd_test {

namespace fs = std::filesystem;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

inline const fs::path kSampleMif = fs::path(RWD_SOURCE_DIR) / "data" / "mif" / "sample_chassis.mif";

// A file's whole text; what could be read when the read fails part-way (a file of /proc whose process
// or thread ended meanwhile fails with ESRCH), "" for no file.
inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string text;
    try {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
    }
    return text;
}

struct ToolRun {
    int status = -1;
    std::string out, err;
};

// Runs a staged program with the test's environment and waits for it.
inline ToolRun run_tool(const fs::path& dir, const std::string& tool, std::vector<std::string> args) {
    std::string path = std::string(RWD_STAGE_DIR) + "/bin/" + tool;
    std::vector<char*> argv{path.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    static std::atomic<int> serial{0};  // tools run from several threads at once
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++serial);
    const fs::path out = dir / ("out-" + tag), err = dir / ("err-" + tag);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return {-1, "", "cannot start " + path};
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // A tool whose exit status was lost (another wait took it) has no result: never a success.
    ToolRun r{waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
    if (waited != pid) r.err += "(the exit status of " + tool + " was lost: " + std::strerror(errno) + ")";
    fs::remove(out);
    fs::remove(err);
    return r;
}

inline pid_t pid_of(const rwd::site::Machine& m) {
    std::ifstream in(m.run() / "dmispd.pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// Starts a staged daemon with this process's environment, `env` ("NAME=VALUE") replacing what it
// names, and waits for its foreground half; that half's exit status (-1 when it did not start).
inline int start_staged_daemon(const std::string& program, const std::vector<std::string>& env) {
    std::string path = std::string(RWD_STAGE_DIR) + "/bin/" + program;
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        bool replaced = false;
        for (const auto& n : env) replaced = replaced || v.substr(0, v.find('=') + 1) == n.substr(0, n.find('=') + 1);
        if (!replaced) env_text.emplace_back(v);
    }
    env_text.insert(env_text.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits (on file events, at most a minute of real time) until `file` holds `text` `count` times.
// The bound is a deadline, not a number of rounds: a busy log folder wakes the wait many times.
inline bool wait_for_text(const fs::path& file, const std::string& text, int count = 1) {
    const int in = ::inotify_init1(IN_CLOEXEC);
    fs::create_directories(file.parent_path());
    ::inotify_add_watch(in, file.parent_path().c_str(), IN_MODIFY | IN_CREATE);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool found = false;
    for (;;) {
        const std::string s = slurp(file);
        int n = 0;
        for (size_t p = s.find(text); p != std::string::npos; p = s.find(text, p + 1)) ++n;
        found = n >= count;
        if (found || std::chrono::steady_clock::now() > until) break;
        pollfd p{in, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buf[4096];
            [[maybe_unused]] ssize_t k = ::read(in, buf, sizeof buf);
        }
    }
    ::close(in);
    return found;
}

// Asks `pred` (a tool run, a query) until it holds, for at most a minute of real time: a bound of
// rounds would pass quicker on a fast machine than the daemons get to work. Whether it held.
template <class Pred>
bool eventually(Pred pred) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() > until) return false;
    }
}

// Runs `read` until what it gives holds `text` (as eventually()); the last text read.
template <class Read>
std::string read_until(Read read, const std::string& text) {
    std::string got;
    eventually([&] { return (got = read()).find(text) != std::string::npos; });
    return got;
}

// Sends `sig` to a daemon and waits (up to a minute) until the process has gone.
inline bool signal_and_wait(pid_t pid, int sig) {
    if (pid <= 0) return false;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return false;
    ::kill(pid, sig);
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, 60000);
    ::close(fd);
    return n == 1;
}

// The living children of a process named `comm` (from /proc; ended ones not yet reaped are left out).
inline std::vector<pid_t> children_named(pid_t parent, const std::string& comm) {
    std::vector<pid_t> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end between the listing and the read (the read then gives nothing).
        const std::string stat = slurp(e.path() / "stat");
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && state != "Z" && stat.substr(open + 1, close - open - 1) == comm) out.push_back(std::stoi(name));
    }
    return out;
}

// Stops a daemon (SIGSTOP) for a scope: its sockets stay open, nothing answers. The destructor
// continues it, also when the test fails on the way.
using StoppedDaemon = rwd::site::testing::StoppedProcess;

// Sets the client core's call time-out for a scope.
class CallTimeout {
public:
    explicit CallTimeout(std::chrono::milliseconds t) { rwd::dmi::client::set_call_timeout_for_tests(t); }
    ~CallTimeout() { rwd::dmi::client::set_call_timeout_for_tests(std::chrono::milliseconds(-1)); }
    CallTimeout(const CallTimeout&) = delete;
    CallTimeout& operator=(const CallTimeout&) = delete;
};

// Milliseconds on the steady clock since `t0`.
inline long long ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

class TwoMachines : public ::testing::Test {
protected:
    TwoMachines() : site_({{"CONSOLE", Kind::WinNT}, {"SERVER", Kind::UnixWare}}) {}
    ~TwoMachines() override {
        for (auto& [name, m] : started_)
            if (fs::exists(m.run() / "dmispd.pid")) signal_and_wait(pid_of(m), SIGTERM);
    }

    rwd::site::Machine machine(const std::string& name) const { return site_.machine(name); }

    // Appends a dmi_ setting to a machine's machine.conf (read by the next dmispd of that machine).
    void set_setting(const std::string& name, const std::string& key, const std::string& value) {
        std::ofstream out(machine(name).root / "machine.conf", std::ios::app);
        out << key << " = " << value << "\n";
    }

    ToolRun start(const std::string& name, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--machine", name};
        args.insert(args.end(), extra.begin(), extra.end());
        ToolRun r = run_tool(site_.dir(), "dmispd", args);
        if (r.status == 0) started_[name] = machine(name);
        return r;
    }
    void start_ok(const std::string& name, std::vector<std::string> extra = {}) {
        ToolRun r = start(name, std::move(extra));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Starts a machine's provider and makes this process run on that machine; the machine's MIF
    // folder /etc/dmi (made here) for installs by path.
    fs::path serve_here(const std::string& name) {
        const ToolRun r = start(name);
        EXPECT_EQ(r.status, 0) << r.err;
        site_.use_machine(name);
        const fs::path dir = machine(name).fs() / "etc" / "dmi";
        fs::create_directories(dir);
        return dir;
    }
    bool stop(const std::string& name, int sig = SIGTERM) { return signal_and_wait(pid_of(machine(name)), sig); }

    ToolRun dmictl(std::vector<std::string> args) { return run_tool(site_.dir(), "dmictl", std::move(args)); }

    // A connection from this process (running on CONSOLE) to a machine's provider.
    std::shared_ptr<rwd::dmi::client::Connection> connect(const std::string& name, DmiErrorStatus* st,
                                                          std::string rpc = "dce",
                                                          std::string transport = "ncacn_ip_tcp") {
        const auto site = site_.site();
        return rwd::dmi::client::open_connection(
            rwd::dmi::client::endpoint_for(site, *site.find(name), "CONSOLE", rpc, transport), nullptr, st);
    }

    TempSite site_;
    std::map<std::string, rwd::site::Machine> started_;
};

}  // namespace dmispd_test

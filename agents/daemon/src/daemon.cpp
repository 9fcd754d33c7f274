#include "agents/daemon.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/clock.h"
#include "base/syslog.h"
#include "site/site.h"

std::atomic<int> caught_kill{0};
std::atomic<int> g_isLogOpen{0};

namespace {

std::atomic<rwd::agents::DaemonVariant> g_variant{rwd::agents::DaemonVariant::Subagent};
int gs_maxOpenFileHandles = 60;
int g_pid_fd = -1;  // the locked pid file, kept across daemon_init

// The block set followed by the terminate set, handed to the signal thread.
struct SignalParameters {
    sigset_t block;
    sigset_t terminate;
};
SignalParameters g_signals;

void reopen_standard_descriptors() {
    int fd = ::open("/dev/null", O_RDWR);
    if (fd < 0) return;
    for (int target = 0; target <= 2; ++target)
        if (fd != target) ::dup2(fd, target);
    if (fd > 2) ::close(fd);
}

std::atomic<bool> g_main_done{false};

// A subagent ends within a second of a terminating signal whatever its main thread is waiting for
// (a DMI command has a confirm wait of its own): its main loop sees caught_kill within one round and
// says it is done; should it not have done so after 800 ms, the process ends here. The agent then
// sees the end of the association and drops its registrations itself.
void stop_within_a_second() {
    const uint64_t until = rwd::base::deadline_after(800);
    while (!g_main_done.load() && rwd::base::clock_now() < until) Sleep(20);
    if (g_main_done.load()) return;
    daemon_log(LOG_ERR, "not stopped within a second of the signal: exiting now");
    _exit(0);
}

void* signalHandlerThread(void* arg) {
    auto* params = static_cast<SignalParameters*>(arg);
    bool logs = g_variant.load() == rwd::agents::DaemonVariant::Instrumentation;
    for (;;) {
        int sig = 0;
        int rc = sigwait(&params->block, &sig);
        if (rc != 0) {
            if (logs) {
                char line[64];
                std::snprintf(line, sizeof line, "Main: sigwait() error %d\n", rc);
                daemon_log(LOG_ERR, line);
            }
            continue;
        }
        if (logs) {
            char line[64];
            std::snprintf(line, sizeof line, "Main: caught signal %d\n", sig);
            daemon_log(LOG_ERR, line);
        }
        if (sigismember(&params->terminate, sig) == 1) {
            if (!logs) {
                caught_kill.store(1);
                stop_within_a_second();
            }
            return nullptr;
        }
    }
}

}  // namespace

namespace rwd::agents {

void daemon_use_variant(DaemonVariant variant) { g_variant.store(variant); }

void daemon_main_done() { g_main_done.store(true); }

int lock_pid_file(const char* name) {
    std::filesystem::path run;
    try {
        run = rwd::site::current_machine().run();
    } catch (const std::exception&) {
        return -2;  // no site: no pid file
    }
    std::error_code ec;
    std::filesystem::create_directories(run, ec);
    const std::filesystem::path file = run / name;
    // A terminating signal sent as soon as the pid file names the daemon waits (pending) for the
    // signal thread, which takes it as any later one, instead of killing the daemon half-started.
    sigset_t terminate;
    sigemptyset(&terminate);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGPWR}) sigaddset(&terminate, sig);
    pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -2;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    if (!write_pid(fd)) {
        ::close(fd);
        return -2;
    }
    g_pid_fd = fd;
    return fd;
}

bool write_pid(int fd) {
    // Owner-only, also when an older daemon left the file readable by others.
    const std::string me = std::to_string(::getpid()) + "\n";
    return ::fchmod(fd, 0600) == 0 && ::ftruncate(fd, 0) == 0 &&
           ::pwrite(fd, me.data(), me.size(), 0) == static_cast<ssize_t>(me.size());
}

void release_pid_file(int fd, const char* name) {
    if (fd < 0) return;
    try {
        std::error_code ec;
        std::filesystem::remove(rwd::site::current_machine().run() / name, ec);
    } catch (const std::exception&) {
    }
    ::close(fd);
    if (fd == g_pid_fd) g_pid_fd = -1;
}

std::string pid_file_owner(const char* name) {
    try {
        std::ifstream in(rwd::site::current_machine().run() / name);
        long pid = 0;
        if (in >> pid && pid > 0) return std::to_string(pid);
    } catch (const std::exception&) {
    }
    return {};
}

int read_daemon_arguments(int argc, char** argv, const char* program, const char* usage,
                          std::initializer_list<std::string_view> flags, DaemonArguments& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (a == "--foreground") {
            args.foreground = true;
            continue;
        }
        bool own = false;
        for (std::string_view f : flags) own = own || a == f;
        if (own) {
            args.flags.emplace_back(a);
            continue;
        }
        std::fprintf(stderr, "%s: unknown argument '%s' (%s --help lists the arguments)\n", program, argv[i], program);
        return 2;
    }
    return -1;
}

bool daemon_has_flag(const DaemonArguments& args, std::string_view flag) {
    for (const std::string& f : args.flags)
        if (f == flag) return true;
    return false;
}

int refuse_start(const char* program, const std::string& why, int status) {
    std::fprintf(stderr, "%s: %s\n", program, why.c_str());
    return status;
}

bool provider_listens(const std::filesystem::path& socket_path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const std::string p = socket_path.string();
    if (p.size() >= sizeof sa.sun_path) {
        ::close(fd);
        return false;
    }
    std::memcpy(sa.sun_path, p.c_str(), p.size() + 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

void daemon_stay_in_foreground() {
    if (chdir(daemon_root()) != 0) (void)chdir("/");
}

const char* daemon_root() {
    static std::string root = [] {
        try {
            return rwd::site::current_machine().fs().string();
        } catch (const std::exception&) {
            return std::string("/");
        }
    }();
    return root.c_str();
}

}  // namespace rwd::agents

int maxOpenFileHandles() {
    if (gs_maxOpenFileHandles != 0) return gs_maxOpenFileHandles;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        static_cast<long long>(limit.rlim_cur) < 0)
        gs_maxOpenFileHandles = 256;
    else
        gs_maxOpenFileHandles = static_cast<int>(limit.rlim_cur);
    return gs_maxOpenFileHandles;
}

int daemon_init() {
    const char* root = rwd::agents::daemon_root();  // read the site before the descriptors go
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid > 0) {
        // The pid file names the daemon by the time its starter returns.
        if (g_pid_fd >= 0) {
            const std::string child = std::to_string(pid) + "\n";
            if (::ftruncate(g_pid_fd, 0) == 0)
                [[maybe_unused]] ssize_t n = ::pwrite(g_pid_fd, child.data(), child.size(), 0);
        }
        _exit(0);
    }
    bool subagent = g_variant.load() == rwd::agents::DaemonVariant::Subagent;
    if (subagent) setsid();
    if (chdir(root) != 0) (void)chdir("/");
    umask(022);  // as every daemon of the site: what it makes is never writable by others
    // The pid file locked before the fork stays locked: the lock belongs to the open file, which the
    // parent's exit leaves to us (the parent wrote our pid into it).
    int limit = maxOpenFileHandles();
    if (subagent) {
        for (int fd = 0; fd < limit; ++fd)
            if (fd != g_pid_fd) ::close(fd);
    }
    // Either variant leaves its starter's standard streams (a starter piped into another program
    // waits for their end); later diagnostics must not land on whatever took numbers 0-2.
    reopen_standard_descriptors();
    return 0;
}

int daemon_close() { return 0; }

void daemon_openLog(const char* appName) {
    uw::openlog(appName, 0, LOG_DAEMON);
    g_isLogOpen.store(1);
}

void daemon_log(int priority, const char* message) {
    if (!g_isLogOpen.load() || !message) return;
    // A message of several lines (the diagnostics begin or end with a line break) is written as
    // those lines, each a log line of its own; empty lines are left out.
    std::string_view rest = message;
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        if (!line.empty()) uw::syslog(priority, "%.*s", static_cast<int>(line.size()), line.data());
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
}

void daemon_closeLog() {
    g_isLogOpen.store(0);
    uw::closelog();
}

int daemon_startSignalHandling(sigset_t* pSignalMask, sigset_t* pTerminationSignals,
                               pthread_t* pSignalHandlerThreadId) {
    if (pSignalMask) {
        g_signals.block = *pSignalMask;
    } else {
        if (sigfillset(&g_signals.block) != 0) {
            std::perror("sigfillset()");
            return -1;
        }
        for (int sig : {SIGALRM, SIGUSR1, SIGUSR2, SIGPOLL}) {
            if (sigdelset(&g_signals.block, sig) != 0) {
                std::perror("sigdelset()");
                return -1;
            }
        }
    }
    if (pTerminationSignals) {
        g_signals.terminate = *pTerminationSignals;
    } else {
        if (sigemptyset(&g_signals.terminate) != 0) {
            std::perror("sigemptyset()/sigaddset()");
            return -1;
        }
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGPWR}) {
            if (sigaddset(&g_signals.terminate, sig) != 0) {
                std::perror("sigemptyset()/sigaddset()");
                return -1;
            }
        }
    }
    int rc = pthread_sigmask(SIG_SETMASK, &g_signals.block, nullptr);
    if (rc != 0) {
        uw::syslog(LOG_ERR, "thr_sigsetmask() error: %d\n", rc);
        return -1;
    }
    pthread_t thread{};
    rc = pthread_create(&thread, nullptr, signalHandlerThread, &g_signals);
    if (rc != 0) {
        uw::syslog(LOG_ERR, "thr_create( signalHandlerThread ) error: %d\n", rc);
        return -1;
    }
    if (pSignalHandlerThreadId) *pSignalHandlerThreadId = thread;
    return 0;
}

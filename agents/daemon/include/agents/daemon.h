// Daemon support of the UnixWare agents: turning a program into a background daemon, the system log
// and a dedicated signal-handling thread. The SNMP subagents use it as it stands; the baseboard
// instrumentation daemon selects its own variant first (daemon_use_variant).
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// 1 once the signal thread has received a terminating signal (subagent variant); main loops test it.
extern std::atomic<int> caught_kill;
// 1 while the system log is open.
extern std::atomic<int> g_isLogOpen;

// Forks; the parent exits with status 0 and never returns. In the child: 0. -1 when the fork failed
// (the caller carries on in the foreground). The parent writes the child's pid into the pid file
// locked before (lock_pid_file), which the child keeps; the child reopens its standard streams on
// /dev/null.
int daemon_init();
int daemon_close();
// Opens the system log (uw::openlog) with appName as ident, no options, facility LOG_DAEMON.
void daemon_openLog(const char* appName);
// Writes message as text (never as a format) while the log is open; otherwise nothing. Each line of a
// message of several lines is a log line of its own (empty ones are left out).
void daemon_log(int priority, const char* message);
void daemon_closeLog();
// Blocks the block set in the calling thread (so that threads made afterwards inherit it) and starts
// the signal thread, whose id goes to *pSignalHandlerThreadId. Null sets take the defaults (block:
// every signal but SIGALRM, SIGUSR1, SIGUSR2 and SIGPOLL; terminate: SIGINT, SIGQUIT, SIGTERM, SIGPWR).
// The thread is joinable. 0, or -1 with the reason logged.
int daemon_startSignalHandling(sigset_t* pSignalMask, sigset_t* pTerminationSignals,
                               pthread_t* pSignalHandlerThreadId);
// The descriptor limit (cached; 60 before anything asks the system).
int maxOpenFileHandles();

namespace rwd::agents {

enum class DaemonVariant {
    // daemon_init: setsid, close descriptors below maxOpenFileHandles() and reopen 0-2 on /dev/null;
    // the signal thread sets caught_kill and logs nothing.
    Subagent,
    // daemon_init: no setsid, no descriptor closed (the log stays usable); the signal thread logs every
    // signal ("Main: caught signal %d\n") and does not touch caught_kill.
    Instrumentation,
};

// Chooses the variant for this process (Subagent unless told). Call before daemon_init.
void daemon_use_variant(DaemonVariant variant);

// Subagent variant: the main thread has left its loop after a terminating signal and is closing
// down. Until it says so, the signal thread ends the process 800 ms after the signal.
void daemon_main_done();

// run/NAME of the current machine (mode 0600), holding this process's pid and locked (flock) while
// it runs: its descriptor; -1 when another process holds it; -2 without a site or when it cannot be
// written. Taken before daemon_init, it is kept by the detached process.
int lock_pid_file(const char* name);
// Writes this process's pid into the pid file `fd` (and makes it owner-only); false when it cannot.
bool write_pid(int fd);
// Removes run/NAME, which this process holds locked in `fd`, and closes it (nothing for fd < 0).
void release_pid_file(int fd, const char* name);
// The pid run/NAME names, "" when it names none.
std::string pid_file_owner(const char* name);

// The command line of an agent daemon, read before it detaches.
struct DaemonArguments {
    bool foreground = false;         // --foreground: serve in the calling process
    std::vector<std::string> flags;  // the program's own flags that were given
};
// -h or --help: `usage` on standard output, 0. --foreground, and the program's own `flags`, are taken.
// Anything else: one line naming it on standard error ("PROGRAM: unknown argument 'X' (PROGRAM --help
// lists the arguments)"), 2. -1 when the daemon goes on.
int read_daemon_arguments(int argc, char** argv, const char* program, const char* usage,
                          std::initializer_list<std::string_view> flags, DaemonArguments& args);
bool daemon_has_flag(const DaemonArguments& args, std::string_view flag);
// Says on standard error, before the daemon detaches, why it cannot start ("PROGRAM: WHY"); `status`.
int refuse_start(const char* program, const std::string& why, int status = 1);
// Whether a provider accepts connections on its local socket `socket_path`.
bool provider_listens(const std::filesystem::path& socket_path);
// For --foreground: what daemon_init does besides detaching that the daemon relies on (its "/" is
// the machine's root); the standard streams stay the caller's.
void daemon_stay_in_foreground();

// The folder daemon_init changes to: the current machine's file-system root when the process runs
// on a site (so "/" and "./name" are the machine's), else the host's "/".
const char* daemon_root();

}  // namespace rwd::agents

// A test facility of the machine-wide mutexes: with RWD_SYNC_TRACE naming a host file when the
// process starts, the process appends one line to it for its start and its end and for each time it
// finds a machine-wide named mutex held by another process, takes it and gives it back. Tests that
// start several processes of one machine read the file to see whether they took turns.
//
//     <clock ms> <pid> <program> start
//     <clock ms> <pid> <program> wait <mutex name>
//     <clock ms> <pid> <program> take <mutex name>
//     <clock ms> <pid> <program> release <mutex name>
//     <clock ms> <pid> <program> end
//
// Each line is one write() to a file opened for appending, so the lines of all processes stay whole
// and the file's order is the order in which they happened. "take" is written once the machine's
// lock is held and "release" before it is let go, so two processes' take..release spans never
// interleave in the file while the lock excludes them.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/clock.h"
#include "sync_internal.h"

namespace rwd::base::detail {
namespace {

int& trace_fd() {
    static int fd = -1;
    return fd;
}

// Opened when the library is loaded: the variable as the process was started with it.
struct ProcessTrace {
    ProcessTrace() {
        const char* path = std::getenv("RWD_SYNC_TRACE");
        if (!path || !*path) return;
        trace_fd() = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        trace_sync_event("start");
    }
    ~ProcessTrace() {
        if (trace_fd() < 0) return;
        trace_sync_event("end");
        ::close(trace_fd());
        trace_fd() = -1;
    }
};

ProcessTrace process_trace;

}  // namespace

void trace_sync_event(const char* event, const std::string& name) {
    const int fd = trace_fd();
    if (fd < 0) return;
    char head[160];
    std::snprintf(head, sizeof head, "%llu %ld %s %s", static_cast<unsigned long long>(clock_now()),
                  static_cast<long>(::getpid()), program_invocation_short_name, event);
    std::string line = head;
    if (!name.empty()) line += " " + name;
    line += '\n';
    [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
}

}  // namespace rwd::base::detail

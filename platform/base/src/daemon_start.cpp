// The detached start shared by the site's daemons.
#include "base/daemon_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace rwd::base {

// Reports at most once through the pipe: an empty reason is sent as "ready\n", anything else as
// "error " plus the reason. Closing sets fd_ to -1, so a later call goes to stderr, and only when
// it has a reason.
void StartReport::operator()(const std::string& why) {
    if (fd_ < 0) {
        if (!why.empty()) std::fprintf(stderr, "%s: %s\n", program_.c_str(), why.c_str());
        return;
    }
    const std::string line = why.empty() ? std::string("ready\n") : "error " + why + "\n";
    [[maybe_unused]] ssize_t n = ::write(fd_, line.data(), line.size());
    ::close(fd_);
    fd_ = -1;
}

// Returns -1 in the detached child, which must then call `report`; the starter gets 0 after
// "ready" and 1 otherwise.
int detach_daemon(StartReport& report, const std::string& ended_early) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "%s: pipe: %s\n", report.program_.c_str(), std::strerror(errno));
        return 1;
    }
    // Without this the child would inherit unwritten stdio text and could print it a second time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::fprintf(stderr, "%s: fork: %s\n", report.program_.c_str(), std::strerror(errno));
        return 1;
    }
    if (pid > 0) {
        // The starter: waits until the daemon listens or says why it cannot.
        ::close(ready[1]);
        std::string got;
        char buf[512];
        // Reads to end of file, which comes once no write end is open, so the starter's own copy
        // had to be closed first.
        for (;;) {
            const ssize_t n = ::read(ready[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        ::close(ready[0]);
        if (got == "ready\n") return 0;
        if (got.rfind("error ", 0) == 0) {
            got = got.substr(6);
            if (!got.empty() && got.back() == '\n') got.pop_back();
        } else {
            // The pipe closed without a known message: the child ended before it reported.
            got = ended_early;
        }
        std::fprintf(stderr, "%s: %s\n", report.program_.c_str(), got.c_str());
        return 1;
    }
    ::close(ready[0]);
    report.fd_ = ready[1];
    ::setsid();
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        if (null_fd > 2) ::close(null_fd);
    }
    return -1;
}

}  // namespace rwd::base

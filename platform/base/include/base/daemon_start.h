// The start of one of the site's daemons (dmispd, rwdscm, wvrepod): without --foreground the
// command forks, the daemon detaches (a session of its own, its inherited standard streams on
// /dev/null) and the starter waits until the daemon says it is ready, or why it is not, and returns
// with that outcome. The daemon says it once through its StartReport, which also serves a daemon
// in the foreground (the reason then goes to standard error).
#pragma once

#include <string>

namespace rwd::base {

class StartReport {
public:
    explicit StartReport(std::string program) : program_(std::move(program)) {}
    // "" when the daemon is ready (it listens), else the reason it cannot start; only the first report
    // counts.
    void operator()(const std::string& why);

private:
    friend int detach_daemon(StartReport& report, const std::string& ended_early);
    std::string program_;
    int fd_ = -1;  // the starter's pipe (detached); -1 in the foreground or once reported
};

// Forks. In the starter: waits for the daemon's report and answers the command's exit status (0 ready;
// 1 with "PROGRAM: reason", or "PROGRAM: " + ended_early when the daemon ended without a word, on
// standard error). In the daemon: detaches and answers -1 (go on and report). -1 never comes back in
// the starter; a fork that fails answers 1 with its reason.
int detach_daemon(StartReport& report, const std::string& ended_early);

}  // namespace rwd::base

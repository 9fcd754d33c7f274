// bmq's start-up and shut-down: on process attach the driver is bound (before the SEL thread starts,
// so that the thread never needs the module loader), the repository is walked and the SEL monitor is
// started; on process detach the monitor is stopped and joined and the driver released.
#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "base/module.h"
#include "bmq_internal.h"
#include "site/site.h"

namespace {

// The whole start-up walk (repository and FRU data) within this time of waiting for the controller:
// the loader's lock is held meanwhile, and a silent controller would cost every request its time-out.
constexpr DWORD kWalkMs = 5000;

// One line in the machine's log/bmq.log (mode 0600).
void log_line(const std::string& text) {
    std::string path;
    try {
        path = (rwd::site::current_machine().log() / "bmq.log").string();
    } catch (const std::exception&) {
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ ", &tm);
    const std::string line = stamp + text + "\n";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        rwd::bmq::transport_open();
        rwd::bmq::walk_deadline_begin(kWalkMs);
        rwd::bmq::startup_walk();
        if (rwd::bmq::walk_deadline_end())
            log_line("the start-up walk of the SDR repository was cut short after 5 s: the controller does not "
                     "answer; sensors are read when asked, the SEL monitor polls on");
        rwd::bmq::sel_start();
    } else if (reason == DLL_PROCESS_DETACH) {
        rwd::bmq::transport_close();
    }
    return TRUE;
}

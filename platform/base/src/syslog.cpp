/*
 * Formats printf-style messages into single tab-separated lines and appends them to a log file
 * under the machine's log directory. Each message passes from formatting through escaping to a
 * line of time, identity, priority and text, which falls back to standard error when the file
 * can't be located or opened. The identity is the one piece of state kept between calls; it is
 * shared by all threads under a lock and is empty until set.
 */
#include "base/syslog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "site/site.h"

namespace {

std::mutex g_lock;
std::string g_ident;

const char* priority_name(int priority) {
    static const char* const names[] = {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};
    // Only the low three bits select the name, which keeps the index within the eight entries: 11
    // has low bits 3 and gives "err".
    return names[priority & 7];
}

// A write may accept only part of the line, so the loop goes on from the first unwritten byte. An
// error or a zero result ends it with the rest unwritten.
void write_all(int fd, const std::string& line) {
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

namespace rwd::base {

std::string one_log_line(std::string_view text) {
    std::string out;
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    // The bytes are taken as unsigned so that those from 0x80 up, which make up UTF-8 sequences,
    // fail the control-character test and pass through unchanged.
    for (unsigned char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::filesystem::path syslog_path() {
    try {
        return rwd::site::current_machine().log() / "syslog";
    } catch (const std::exception&) {
        // An empty path tells the caller that there is no log location.
        return {};
    }
}

std::string syslog_line(const std::string& ident, int priority, const std::string& text) {
    std::string line = ident;
    line += '\t';
    line += priority_name(priority);
    line += '\t';
    line += rwd::base::one_log_line(text);
    return line;
}

}  // namespace rwd::base

namespace uw {

void openlog(const char* ident, int /*option*/, int /*facility*/) {
    std::lock_guard lock(g_lock);
    g_ident = ident ? ident : "";
}

void closelog() {
    std::lock_guard lock(g_lock);
    g_ident.clear();
}

void syslog(int priority, const char* format, ...) {
    char stack[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(stack, sizeof stack, format, args);
    va_end(args);
    std::string text;
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof stack) {
        text.assign(stack, static_cast<size_t>(n));
    } else {
        text.resize(static_cast<size_t>(n) + 1);
        // The first vsnprintf used up the argument list, so it has to be started again for the
        // second pass.
        va_start(args, format);
        std::vsnprintf(text.data(), text.size(), format, args);
        va_end(args);
        text.resize(static_cast<size_t>(n));
    }

    std::string ident;
    {
        std::lock_guard lock(g_lock);
        // Working on a copy keeps the lock from being held during the file output below.
        ident = g_ident;
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S\t", &local);
    std::string line = stamp + rwd::base::syslog_line(ident, priority, text) + "\n";

    std::filesystem::path path = rwd::base::syslog_path();
    int fd = -1;
    if (!path.empty()) {
        std::error_code ec;
        // A failure here is not examined: the open below then fails as well and the line goes to
        // standard error.
        std::filesystem::create_directories(path.parent_path(), ec);
        // Append mode places each write at the current end of the file, even when several threads
        // or processes have it open.
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    }
    if (fd < 0) {
        write_all(2, line);
        return;
    }
    write_all(fd, line);
    ::close(fd);
}

}  // namespace uw

// The system log of a UnixWare machine, in place of syslogd: openlog, syslog and closelog append one
// line per message to the current machine's log/syslog file (never /dev/log, never the host's log).
// The names collide with the C library's, so they live in namespace `uw`; the priority and facility
// constants are the C library's (LOG_ERR, LOG_DAEMON ...).
//
// A line is: local time "YYYY-MM-DD HH:MM:SS", TAB, the ident as given (blanks kept), TAB, the priority
// name ("err", "warning", "info" ...), TAB, the text. One trailing "\n" of the text is dropped; other
// control characters are written as "\n", "\t" or "\xNN" so that one message is always one line. Each
// line is appended with one write() to a file opened with O_APPEND, so processes of one machine can log
// at once. Without a usable site the lines go to standard error.
#pragma once

#include <syslog.h>  // LOG_* constants

#include <filesystem>
#include <string>
#include <string_view>

namespace uw {

void openlog(const char* ident, int option, int facility);
void syslog(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
void closelog();

}  // namespace uw

namespace rwd::base {

// `text` as one line of a log: one trailing "\n" dropped, the other control characters written as
// "\n", "\t" or "\xNN", so that outside text (a name, a value) never begins a line of its own.
std::string one_log_line(std::string_view text);
// Where uw::syslog writes: <machine>/log/syslog of the current machine; empty without a site.
std::filesystem::path syslog_path();
// The line as uw::syslog writes it (without the time and the newline): ident TAB priority TAB text.
std::string syslog_line(const std::string& ident, int priority, const std::string& text);

}  // namespace rwd::base

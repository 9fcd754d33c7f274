// A bounded log of one line per event, "2026-12-15T10:15:18Z <text>": past `bound` bytes the file
// becomes its one predecessor (<file>.1) and a new one starts. Used by wvrepod and RwdTngServ.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace rwd::worldview {

// The UTC time of day as the log writes it.
std::string log_time();
// Appends "<log_time()> <text>\n" to `file` (its folder made when missing), the text's control
// characters escaped as base/syslog.h's one_log_line does, so that a name from outside never writes a
// line of its own. Not locked: callers serialise their own lines.
void append_log_line(const std::filesystem::path& file, const std::string& text, uint64_t bound);

}  // namespace rwd::worldview

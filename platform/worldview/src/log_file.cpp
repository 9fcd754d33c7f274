// The bounded one-line-per-event log.
#include "worldview/log_file.h"

#include <ctime>
#include <fstream>

#include "base/syslog.h"

namespace rwd::worldview {

std::string log_time() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

void append_log_line(const std::filesystem::path& file, const std::string& text, uint64_t bound) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // The size is checked before the append, so a file can end past the bound by its last line.
    // The rename replaces an earlier ".1", so at most one old file is kept. If the rename fails,
    // the line still goes to the current file.
    if (std::filesystem::exists(file, ec) && std::filesystem::file_size(file, ec) >= bound)
        std::filesystem::rename(file, std::filesystem::path(file.string() + ".1"), ec);
    std::ofstream out(file, std::ios::app);
    out << log_time() << ' ' << rwd::base::one_log_line(text) << '\n';
}

}  // namespace rwd::worldview

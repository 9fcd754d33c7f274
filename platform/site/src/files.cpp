// File helpers of the site library: whole-file reads of settings, atomic replacement, random bits.
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "site_internal.h"

namespace rwd::site::detail {

namespace {

// Reads and replaces whole files with plain system calls and turns failures into SiteError. Where
// close or unlink comes before the message is built, errno is copied first, since those calls may
// change it. write_file_atomic uses urandom64 to name its temporary file.
std::string errno_text(int err) { return std::strerror(err); }

constexpr size_t kMaxSettingsFile = 1 << 20;

}  // namespace

std::string read_settings_file(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw SiteError("cannot read " + file.string() + ": " + errno_text(errno));
    std::string out;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            throw SiteError("cannot read " + file.string() + ": " + errno_text(err));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        // Tested after each read, so the text never outgrows the limit by more than one buffer;
        // exactly 1048576 bytes are accepted.
        if (out.size() > kMaxSettingsFile) {
            ::close(fd);
            throw SiteError(file.string() + ": larger than 1 MiB, not a settings file");
        }
    }
    ::close(fd);
    return out;
}

void write_file_atomic(const fs::path& file, std::string_view content) {
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".tmp.%ld.%016llx", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(urandom64()));
    // The temporary file sits beside the target, so rename stays on one file system and a reader
    // opens either the old content or the new.
    const fs::path tmp = file.string() + suffix;
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw SiteError("cannot write " + file.string() + ": " + errno_text(errno));
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            throw SiteError("cannot write " + file.string() + ": " + errno_text(err));
        }
        done += static_cast<size_t>(n);
    }
    // close can report a late write error, so the rename runs only when it succeeds.
    if (::close(fd) != 0 || ::rename(tmp.c_str(), file.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw SiteError("cannot write " + file.string() + ": " + errno_text(err));
    }
}

uint64_t urandom64() {
    uint64_t v = 0;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t n = ::read(fd, &v, sizeof v);
        ::close(fd);
        // A short read ends in the error below, not in a partly filled value.
        if (n == static_cast<ssize_t>(sizeof v)) return v;
    }
    throw SiteError("cannot read /dev/urandom");
}

}  // namespace rwd::site::detail

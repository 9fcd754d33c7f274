// Owner-only modes for the stores (store_modes.h).
#include "base/store_modes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace rwd::base {

namespace {

// Clears the bits of `p`'s mode outside `allowed`; a missing file is left alone.
bool tighten(const std::filesystem::path& p, mode_t allowed) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISLNK(st.st_mode)) return true;  // a link's own mode means nothing
    const mode_t mode = st.st_mode & 07777;
    if ((mode & ~allowed) == 0) return true;
    return ::chmod(p.c_str(), mode & allowed) == 0;
}

}  // namespace

bool tighten_store(const std::filesystem::path& db) {
    if (!tighten(db.parent_path(), 0700)) return false;
    const int fd = ::open(db.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    ::close(fd);
    for (const char* side : {"", "-wal", "-shm", "-journal"})
        if (!tighten(db.string() + side, 0600)) return false;
    return true;
}

}  // namespace rwd::base

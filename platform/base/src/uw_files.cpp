// The UnixWare file calls over the path layer (see base/uw_files.h).
#include "base/uw_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/errors.h"
#include "base/path_layer.h"

using rwd::base::PathName;
using rwd::base::ResolvedPath;

namespace {

int errno_from_error(DWORD e) {
    switch (e) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED: return EACCES;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER: return EINVAL;
        case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        default: return EIO;
    }
}

// A path the calls can take: not null (EFAULT), not empty (ENOENT).
bool usable(const char* path) {
    if (!path || !*path) {
        errno = path ? ENOENT : EFAULT;
        return false;
    }
    return true;
}

// Resolves `path` following every link inside the machine; nothing with errno set.
std::optional<ResolvedPath> resolved(const char* path) {
    if (!usable(path)) return std::nullopt;
    auto r = rwd::base::resolve_path(path);
    if (!r) errno = errno_from_error(GetLastError());
    return r;
}

// The host path of `path` with its final name not followed: the folder that holds it resolved, the
// name added as written. The root itself stands for itself.
std::optional<std::filesystem::path> unfollowed(const char* path) {
    if (!usable(path)) return std::nullopt;
    auto name = rwd::base::parse_path(path);
    if (!name) {
        errno = errno_from_error(GetLastError());
        return std::nullopt;
    }
    if (name->components.empty()) {
        auto r = rwd::base::resolve_path(*name);
        if (!r) {
            errno = errno_from_error(GetLastError());
            return std::nullopt;
        }
        return r->host;
    }
    PathName parent = *name;
    const std::string last = parent.components.back();
    parent.components.pop_back();
    parent.trailing_separator = false;
    auto r = rwd::base::resolve_path(parent);
    if (!r) {
        errno = errno_from_error(GetLastError());
        return std::nullopt;
    }
    if (!r->exists) {
        errno = ENOENT;
        return std::nullopt;
    }
    return r->host / last;
}

// The quick way for names of the machine's own root: the path opened beneath the root in one call
// that refuses every link on the way (and a final one). Where it succeeds no link was there to
// follow and the full resolution would reach the same file; where it fails (a link, a missing name,
// a kernel without the call) the calls resolve in full, so their results and errno stay that way's.

// Components [0, count) of `p` opened beneath its root with open(2) `flags`; -1 when that fails.
// The whole host path is tried first; where the root's own host path holds a link (which the full
// way follows), from the root opened on its own.
int open_beneath(const rwd::base::MachineRootPath& p, size_t count, int flags, mode_t mode) {
    std::string rel;
    for (size_t i = 0; i < count; ++i) {
        if (i) rel += '/';
        rel += p.components[i];
    }
    open_how how{};
    how.flags = static_cast<unsigned>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS;
    if (count > 0) {
        const std::string whole = p.root.string() + "/" + rel;
        const long fd = ::syscall(SYS_openat2, AT_FDCWD, whole.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != ELOOP) return static_cast<int>(fd);
    }
    const int root = ::open(p.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0 || count == 0) return root;
    how.resolve |= RESOLVE_BENEATH;
    const long fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
    ::close(root);
    return static_cast<int>(fd);
}

// `path` as a path of the machine's own root with at least one name, when it is one.
std::optional<rwd::base::MachineRootPath> below_machine_root(const char* path) {
    if (!path || !*path) return std::nullopt;
    auto p = rwd::base::machine_root_path(path);
    if (!p || p->components.empty()) return std::nullopt;
    return p;
}

// The entry that names the last part of `p`, not followed, when the path is reached without a link
// on the way: 0 with *st; -1 with ENOENT when a name on the way (or the last) is missing, which the
// full way finds missing too (the names before it are the same folders, no link among them);
// nothing when the way is not that plain (a link, a name that is no folder, a refusal).
std::optional<int> stat_beneath(const rwd::base::MachineRootPath& p, struct stat* st) {
    const int fd = open_beneath(p, p.components.size(), O_PATH, 0);
    if (fd < 0) {
        if (errno != ENOENT) return std::nullopt;
        return -1;
    }
    const int rc = ::fstat(fd, st);
    const int e = errno;
    ::close(fd);
    errno = e;
    return rc;
}

int open_flags(const char* mode) {
    int flags = 0;
    bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
        case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
        case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
        default: return -1;
    }
    if (std::strchr(mode, 'x')) flags |= O_EXCL;
    return flags;
}

}  // namespace

namespace uw {

int open(const char* path, int flags, mode_t mode) {
    if (auto p = below_machine_root(path)) {
        const int fd = open_beneath(*p, p->components.size(), flags, mode);
        if (fd >= 0) return fd;
    }
    auto r = resolved(path);
    if (!r) return -1;
    return rwd::base::open_resolved(*r, flags, mode);
}

FILE* fopen(const char* path, const char* mode) {
    const int flags = mode ? open_flags(mode) : -1;
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = uw::open(path, flags, 0666);
    if (fd < 0) return nullptr;
    FILE* f = ::fdopen(fd, mode);
    if (!f) {
        const int e = errno;
        ::close(fd);
        errno = e;
    }
    return f;
}

DIR* opendir(const char* path) {
    const int fd = uw::open(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return nullptr;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        const int e = errno;
        ::close(fd);
        errno = e;
    }
    return d;
}

struct dirent* readdir(DIR* dir) { return ::readdir(dir); }
int closedir(DIR* dir) { return ::closedir(dir); }

int stat(const char* path, struct stat* st) {
    if (auto p = st ? below_machine_root(path) : std::nullopt) {
        // A name that is missing, or there and no link, reads as the full way reads it.
        struct stat got;
        if (auto rc = stat_beneath(*p, &got); rc && (*rc == 0 ? !S_ISLNK(got.st_mode) : errno == ENOENT)) {
            if (*rc == 0) *st = got;
            return *rc;
        }
    }
    auto r = resolved(path);
    if (!r) return -1;
    return ::stat(r->host.c_str(), st);
}

int lstat(const char* path, struct stat* st) {
    if (auto p = st ? below_machine_root(path) : std::nullopt) {
        struct stat got;
        if (auto rc = stat_beneath(*p, &got)) {
            if (*rc == 0) *st = got;
            return *rc;
        }
    }
    auto host = unfollowed(path);
    if (!host) return -1;
    return ::lstat(host->c_str(), st);
}

bool lexists(const char* path) {
    if (auto p = below_machine_root(path)) {
        // As lstat's quick way: the entry reached without a link, or a name missing on the way.
        const int fd = open_beneath(*p, p->components.size(), O_PATH, 0);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        if (errno == ENOENT) return false;
    }
    auto host = unfollowed(path);
    struct stat st;
    return host && ::lstat(host->c_str(), &st) == 0;
}

int mkdir(const char* path, mode_t mode) {
    auto host = unfollowed(path);
    if (!host) return -1;
    return ::mkdir(host->c_str(), mode);
}

int rmdir(const char* path) {
    auto host = unfollowed(path);
    if (!host) return -1;
    return ::rmdir(host->c_str());
}

int unlink(const char* path) {
    auto host = unfollowed(path);
    if (!host) return -1;
    return ::unlink(host->c_str());
}

int rename(const char* from, const char* to) {
    auto a = unfollowed(from);
    if (!a) return -1;
    auto b = unfollowed(to);
    if (!b) return -1;
    return ::rename(a->c_str(), b->c_str());
}

int chmod(const char* path, mode_t mode) {
    auto r = resolved(path);
    if (!r) return -1;
    return ::chmod(r->host.c_str(), mode);
}

char* getcwd(char* buffer, size_t size) {
    const std::string cwd = rwd::base::current_directory();
    if (!buffer || size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    if (cwd.size() + 1 > size) {
        errno = ERANGE;
        return nullptr;
    }
    std::memcpy(buffer, cwd.c_str(), cwd.size() + 1);
    return buffer;
}

int chdir(const char* path) {
    if (!path) {
        errno = EFAULT;
        return -1;
    }
    if (!rwd::base::set_current_directory(path)) {
        const DWORD e = GetLastError();
        errno = e == ERROR_DIRECTORY ? ENOTDIR : errno_from_error(e);
        return -1;
    }
    return 0;
}

std::optional<std::filesystem::path> host_path(const char* path, bool follow_final) {
    if (!follow_final) return unfollowed(path);
    auto r = resolved(path);
    if (!r) return std::nullopt;
    return r->host;
}

}  // namespace uw

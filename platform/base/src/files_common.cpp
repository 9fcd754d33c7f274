// Host error mapping, the attributes and times the layer keeps, and the per-machine open-file table.
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "files_internal.h"

namespace rwd::base::files {

// Several host codes fold into one, and an unlisted code becomes ERROR_GEN_FAILURE. ENOENT gives
// "file not found" here; a caller that knows the folder is what is missing has to choose the path
// error itself, as CreateFile does when creating.
DWORD error_from_errno(int e) {
    switch (e) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: case ELOOP: return ERROR_PATH_NOT_FOUND;
        case EACCES: case EPERM: case EISDIR: return ERROR_ACCESS_DENIED;
        case EEXIST: return ERROR_ALREADY_EXISTS;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case ENOSPC: case EDQUOT: case EFBIG: return ERROR_DISK_FULL;
        case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case EROFS: return ERROR_WRITE_PROTECT;
        case EBUSY: return ERROR_BUSY;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case EXDEV: return ERROR_NOT_SAME_DEVICE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOTSUP: return ERROR_NOT_SUPPORTED;
        default: return ERROR_GEN_FAILURE;
    }
}

// ---- extended attributes ------------------------------------------------------------------------

namespace {

// Linux lets ordinary users set attributes in the "user." namespace. Files already marked are
// found by these exact names, so changing one loses what was stored.
constexpr const char* kAttributesName = "user.rwd.attributes";
constexpr const char* kCreatedName = "user.rwd.created";

// The descriptor is used when it is not negative, otherwise the path; the other helpers taking a
// FileRef choose the same way.
ssize_t get_x(FileRef f, const char* name, char* buf, size_t size) {
    return f.fd >= 0 ? ::fgetxattr(f.fd, name, buf, size) : ::getxattr(f.path, name, buf, size);
}
int set_x(FileRef f, const char* name, const std::string& value) {
    return f.fd >= 0 ? ::fsetxattr(f.fd, name, value.data(), value.size(), 0)
                     : ::setxattr(f.path, name, value.data(), value.size(), 0);
}
int remove_x(FileRef f, const char* name) {
    return f.fd >= 0 ? ::fremovexattr(f.fd, name) : ::removexattr(f.path, name);
}

// A decimal number stored in an extended attribute, when there is one.
std::optional<uint64_t> read_number(FileRef f, const char* name) {
    // Room for the 20 digits of the largest 64-bit number. A longer value makes the call fail and
    // counts as absent.
    char buf[32];
    ssize_t n = get_x(f, name, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(buf, buf + n, v);
    // The whole value must be digits: "12x" counts as no number, not as 12.
    if (ec != std::errc() || end != buf + n) return std::nullopt;
    return v;
}

DWORD xattr_error(int e) {
    return (e == ENOTSUP || e == EOPNOTSUPP) ? static_cast<DWORD>(ERROR_NOT_SUPPORTED) : error_from_errno(e);
}

int change_mode(FileRef f, mode_t mode) { return f.fd >= 0 ? ::fchmod(f.fd, mode) : ::chmod(f.path, mode); }

constexpr int64_t kUnixEpochAsFiletime = 116444736000000000LL;  // 1970-01-01 in 100 ns since 1601
constexpr int64_t kTicksPerSecond = 10000000LL;

}  // namespace

// The folder and read-only bits come from the host file, the rest from the stored number, masked
// so that a stray value cannot add other bits. FILE_ATTRIBUTE_NORMAL is returned only when no
// other bit is set.
DWORD attributes_of(FileRef f, const struct stat& st) {
    DWORD a = 0;
    if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
    if (read_only(st)) a |= FILE_ATTRIBUTE_READONLY;
    if (auto stored = read_number(f, kAttributesName)) a |= static_cast<DWORD>(*stored) & kStoredAttributes;
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

// Zero is kept as the absence of the attribute. Removing one that is not there, or on a file
// system without extended attributes, is therefore success.
DWORD store_extra_attributes(FileRef f, DWORD extra) {
    extra &= kStoredAttributes;
    if (extra == 0) {
        if (remove_x(f, kAttributesName) != 0 && errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP) {
            return xattr_error(errno);
        }
        return 0;
    }
    if (set_x(f, kAttributesName, std::to_string(extra)) != 0) return xattr_error(errno);
    return 0;
}

// `st` must hold the file's current mode. Read-only turns 0644 into 0444, and clearing it gives
// the owner's write bit back. Group and other write bits do not return: 0664 ends as 0644 after
// both steps.
DWORD store_attributes(FileRef f, const struct stat& st, DWORD attrs) {
    const bool ro = (attrs & FILE_ATTRIBUTE_READONLY) != 0;
    const mode_t mode = st.st_mode & 07777;
    const mode_t wanted = ro ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
    // Writable first and read-only last, so that a host user without root rights can still change the
    // extended attribute in between.
    if (!ro && wanted != mode && change_mode(f, wanted) != 0) return error_from_errno(errno);
    if (DWORD e = store_extra_attributes(f, attrs)) return e;
    if (ro && wanted != mode && change_mode(f, wanted) != 0) return error_from_errno(errno);
    return 0;
}

// Counts 100 ns ticks since 1601, dropping smaller parts: 1 s and 250 ns after 1970 become
// 116444736010000002. Times before 1601 become 0, as the result is unsigned.
FILETIME to_filetime(const struct timespec& ts) {
    int64_t t = static_cast<int64_t>(ts.tv_sec) * kTicksPerSecond + ts.tv_nsec / 100 + kUnixEpochAsFiletime;
    uint64_t v = t < 0 ? 0 : static_cast<uint64_t>(t);
    return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)};
}

struct timespec from_filetime(const FILETIME& ft) {
    int64_t v = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    int64_t rel = v - kUnixEpochAsFiletime;
    int64_t sec = rel / kTicksPerSecond, rest = rel % kTicksPerSecond;
    // Division rounds towards zero, but tv_nsec must not be negative. One tick before 1970 gives
    // sec 0 and rest -1, which becomes sec -1 and rest 9999999, that is 999999900 ns.
    if (rest < 0) {
        rest += kTicksPerSecond;
        --sec;
    }
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = static_cast<long>(rest * 100);
    return ts;
}

// A time set through store_creation_time wins, then the host's birth time, and last the
// modification time in `st`.
FILETIME creation_time(FileRef f, const struct stat& st) {
    if (auto kept = read_number(f, kCreatedName)) {
        return FILETIME{static_cast<DWORD>(*kept & 0xFFFFFFFFu), static_cast<DWORD>(*kept >> 32)};
    }
    struct statx sx;
    int rc = f.fd >= 0 ? ::statx(f.fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx)
                       : ::statx(AT_FDCWD, f.path, 0, STATX_BTIME, &sx);
    // statx can succeed without knowing the birth time; only the mask tells whether the field was
    // filled.
    if (rc == 0 && (sx.stx_mask & STATX_BTIME)) {
        struct timespec ts;
        ts.tv_sec = static_cast<time_t>(sx.stx_btime.tv_sec);
        ts.tv_nsec = static_cast<long>(sx.stx_btime.tv_nsec);
        return to_filetime(ts);
    }
    return to_filetime(st.st_mtim);
}

// Keeps the time as one 64-bit decimal number, which creation_time splits into its halves again.
DWORD store_creation_time(FileRef f, const FILETIME& ft) {
    uint64_t v = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    if (set_x(f, kCreatedName, std::to_string(v)) != 0) return xattr_error(errno);
    return 0;
}

// ---- share modes --------------------------------------------------------------------------------

DWORD uses_of(DWORD a) {
    // GENERIC_ALL sets all three uses. A request for FILE_WRITE_ATTRIBUTES alone sets none, and
    // open_shared then leaves that open out of the table.
    DWORD u = 0;
    if (a & (GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL | FILE_READ_DATA)) u |= kUseRead;
    if (a & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) u |= kUseWrite;
    if (a & (DELETE | GENERIC_ALL)) u |= kUseDelete;
    return u;
}

// The opens of one machine's files, grouped by file key. The mutex makes the conflict test and the
// insertion one step, so two clashing opens cannot both pass.
class OpenFileTable {
public:
    struct Open {
        uint64_t id;
        DWORD uses;
        DWORD share;
    };

    // Two opens conflict when either uses what the other does not share.
    static bool conflicts(const Open& o, DWORD uses, DWORD share) {
        // Use bits and share bits are compared position by position. A reader that shares only
        // reading blocks a later writer, and a reader that does not share writing is refused while
        // a writer is open.
        return (uses & ~o.share & kShareAll) != 0 || (o.uses & ~share & kShareAll) != 0;
    }

    DWORD add(const FileKey& key, DWORD uses, DWORD share, uint64_t& id) {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<Open>& opens = files_[key];  // the entry goes again with its last open
        for (const Open& o : opens) {
            // A conflict needs an earlier open, so returning here never leaves an empty list
            // behind.
            if (conflicts(o, uses, share)) return ERROR_SHARING_VIOLATION;
        }
        // Ids start at 1 and tell apart several opens of the same file, so each ticket removes
        // only its own.
        id = ++next_;
        opens.push_back(Open{id, uses, share});
        return 0;
    }

    // Asks only whether the present opens allow `uses`: passing kShareAll makes the second half of
    // the conflict test empty. Nothing is registered, so the answer holds just for this moment.
    DWORD check(const FileKey& key, DWORD uses) {
        std::lock_guard<std::mutex> g(lock_);
        auto it = files_.find(key);
        if (it == files_.end()) return 0;
        for (const Open& o : it->second) {
            if (conflicts(o, uses, kShareAll)) return ERROR_SHARING_VIOLATION;
        }
        return 0;
    }

    void remove(const FileKey& key, uint64_t id) {
        std::lock_guard<std::mutex> g(lock_);
        auto it = files_.find(key);
        if (it == files_.end()) return;
        std::erase_if(it->second, [id](const Open& o) { return o.id == id; });
        if (it->second.empty()) files_.erase(it);
    }

private:
    std::mutex lock_;
    std::map<FileKey, std::vector<Open>> files_;
    uint64_t next_ = 0;
};

namespace {

// Normalising the path lets different spellings of one owner share a table. Tables are never
// removed and sit behind unique_ptr, so the raw pointers kept in tickets stay valid while the map
// grows.
OpenFileTable& table_for(const std::filesystem::path& owner) {
    static std::mutex lock;
    static auto* tables = new std::map<std::string, std::unique_ptr<OpenFileTable>>;  // never destroyed
    std::lock_guard<std::mutex> g(lock);
    auto& t = (*tables)[owner.lexically_normal().string()];
    if (!t) t = std::make_unique<OpenFileTable>();
    return *t;
}

}  // namespace

// Gives up its own open before taking over the other's. Clearing o.table_ leaves one ticket
// responsible for the entry.
OpenTicket& OpenTicket::operator=(OpenTicket&& o) noexcept {
    if (this != &o) {
        release();
        table_ = o.table_;
        key_ = o.key_;
        id_ = o.id_;
        o.table_ = nullptr;
    }
    return *this;
}

// Can be repeated: with table_ null there is nothing left to remove.
void OpenTicket::release() {
    if (table_) table_->remove(key_, id_);
    table_ = nullptr;
}

DWORD open_shared(const std::filesystem::path& owner, const FileKey& key, DWORD uses, DWORD share,
                  OpenTicket& ticket) {
    // An open that neither reads, writes nor deletes (attributes only) takes no part in sharing.
    if ((uses & kShareAll) == 0) {
        // Assigning an empty ticket also releases whatever the caller's ticket held before.
        ticket = OpenTicket();
        return 0;
    }
    OpenFileTable& t = table_for(owner);
    uint64_t id = 0;
    // On a conflict the caller's ticket stays as it was.
    if (DWORD e = t.add(key, uses, share, id)) return e;
    ticket = OpenTicket(&t, key, id);
    return 0;
}

DWORD check_shared(const std::filesystem::path& owner, const FileKey& key, DWORD uses) {
    return table_for(owner).check(key, uses);
}

// The body runs before the members are destroyed, so the file is closed before its ticket goes.
FileObject::~FileObject() {
    if (fd >= 0) ::close(fd);
}

}  // namespace rwd::base::files

// What the file calls share: host error mapping, the attributes and times this layer keeps, the
// per-machine table of open files that share modes are checked against, and the file object behind a
// file HANDLE.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "base/errors.h"
#include "base/files.h"
#include "base/handle_table.h"

namespace rwd::base::files {

// The Win32 error for a host errno.
DWORD error_from_errno(int e);

// Copies `s` with its NUL when it fits: the length without the NUL; else the size needed with it.
inline DWORD copy_out(const std::string& s, DWORD size, LPSTR buffer) {
    if (!buffer || size < s.size() + 1) return static_cast<DWORD>(s.size() + 1);
    std::memcpy(buffer, s.c_str(), s.size() + 1);
    return static_cast<DWORD>(s.size());
}

template <class T>
T fail(DWORD code, T result) {
    SetLastError(code);
    return result;
}

// A host file reached by an open descriptor (fd >= 0) or by its path.
struct FileRef {
    int fd = -1;
    const char* path = nullptr;
};

// The attribute bits kept in the extended attribute user.rwd.attributes.
constexpr DWORD kStoredAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
// The bits SetFileAttributes and CreateFile accept.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | kStoredAttributes | FILE_ATTRIBUTE_NORMAL;

inline bool read_only(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// The attributes of a file as the layer reports them (NORMAL when nothing else is set).
DWORD attributes_of(FileRef f, const struct stat& st);
// Sets READONLY (the write mode bits) and the stored bits to exactly those in `attrs`. Returns 0 or
// the Win32 error (ERROR_NOT_SUPPORTED when the file system refuses extended attributes).
DWORD store_attributes(FileRef f, const struct stat& st, DWORD attrs);
// Sets only the stored bits (HIDDEN, SYSTEM, ARCHIVE); removes the extended attribute when none.
DWORD store_extra_attributes(FileRef f, DWORD extra);

FILETIME to_filetime(const struct timespec& ts);
struct timespec from_filetime(const FILETIME& ft);
FILETIME creation_time(FileRef f, const struct stat& st);
// Keeps a creation time given by SetFileTime (the host cannot set a birth time).
DWORD store_creation_time(FileRef f, const FILETIME& ft);

// ---- share modes --------------------------------------------------------------------------------

// The kinds of access share modes speak about; the same bits as FILE_SHARE_READ, _WRITE and _DELETE.
constexpr DWORD kUseRead = FILE_SHARE_READ;
constexpr DWORD kUseWrite = FILE_SHARE_WRITE;
constexpr DWORD kUseDelete = FILE_SHARE_DELETE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Which of read, write and delete a desired access (GENERIC_* or specific rights) asks for.
DWORD uses_of(DWORD desired_access);

struct FileKey {
    dev_t dev = 0;
    ino_t ino = 0;
    auto operator<=>(const FileKey&) const = default;
};
inline FileKey key_of(const struct stat& st) { return FileKey{st.st_dev, st.st_ino}; }

// The open files of one machine (or host folder) and what each open allows others. A later issue
// keeps it in the machine's run/ folder so that the processes of a machine see each other's opens.
class OpenFileTable;

// One registered open; releases it when destroyed.
class OpenTicket {
public:
    OpenTicket() = default;
    OpenTicket(OpenFileTable* table, FileKey key, uint64_t id) : table_(table), key_(key), id_(id) {}
    OpenTicket(OpenTicket&& o) noexcept { *this = std::move(o); }
    OpenTicket& operator=(OpenTicket&& o) noexcept;
    OpenTicket(const OpenTicket&) = delete;
    OpenTicket& operator=(const OpenTicket&) = delete;
    ~OpenTicket() { release(); }
    void release();

private:
    OpenFileTable* table_ = nullptr;
    FileKey key_;
    uint64_t id_ = 0;
};

// Registers an open of the file `key` belonging to `owner` with `uses` (kUse* bits) that lets others
// share `share`. ERROR_SHARING_VIOLATION when it conflicts with an open already there.
DWORD open_shared(const std::filesystem::path& owner, const FileKey& key, DWORD uses, DWORD share,
                  OpenTicket& ticket);
// Whether an operation with `uses` (and sharing everything) would conflict: 0 or
// ERROR_SHARING_VIOLATION. DeleteFile and MoveFile ask this with kUseDelete.
DWORD check_shared(const std::filesystem::path& owner, const FileKey& key, DWORD uses);

// ---- the file object ----------------------------------------------------------------------------

// The capacity of the simulated drive that holds a host path (its machine's drive_capacity), if the
// machine sets one: the drive's host folder and its bytes.
struct DriveCapacity {
    std::filesystem::path root;
    uint64_t capacity = 0;
};
std::optional<DriveCapacity> drive_capacity_of(const std::filesystem::path& host);
// What the files below a drive's host folder hold, in bytes.
uint64_t bytes_used(const std::filesystem::path& root);
// ERROR_DISK_FULL when `growth` more bytes would pass the capacity of the drive holding `host`, else 0.
DWORD check_room(const std::filesystem::path& host, uint64_t growth, uint64_t freed = 0);

class FileObject : public KernelObject {
public:
    ~FileObject() override;
    int fd = -1;
    bool can_read = false;
    bool can_write = false;
    bool can_write_attributes = false;
    std::filesystem::path host;
    OpenTicket ticket;
};

}  // namespace rwd::base::files

// Attributes by name, folders, copy, move and delete.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/path_layer.h"
#include "files_internal.h"

using namespace rwd::base;
using namespace rwd::base::files;

namespace {

// Resolves `name` and insists that it exists (ERROR_FILE_NOT_FOUND otherwise), with its host status.
std::optional<ResolvedPath> existing(LPCSTR name, struct stat& st) {
    // Fills `st` only when a path is returned. On nullopt the callers return at once without
    // touching the last error, so each failure must have set it by then.
    if (!name) return fail(ERROR_INVALID_PARAMETER, std::optional<ResolvedPath>());
    auto r = resolve_path(name);
    if (!r) return std::nullopt;
    if (!r->exists) return fail(ERROR_FILE_NOT_FOUND, std::optional<ResolvedPath>());
    if (::stat(r->host.c_str(), &st) != 0) return fail(error_from_errno(errno), std::optional<ResolvedPath>());
    return r;
}

// Inode numbers are unique only within one file system, so the device has to match too.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Closes its descriptor on every return path. It must not be copied: both copies would close the
// same number.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

extern "C" DWORD GetFileAttributes(LPCSTR name) {
    struct stat st;
    auto r = existing(name, st);
    if (!r) return INVALID_FILE_ATTRIBUTES;
    // FileRef only borrows the path pointer, so `r` has to stay alive for the whole call.
    return attributes_of(FileRef{-1, r->host.c_str()}, st);
}

extern "C" BOOL GetFileAttributesEx(LPCSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
    if (level != GetFileExInfoStandard || !info) return fail(ERROR_INVALID_PARAMETER, FALSE);
    struct stat st;
    auto r = existing(name, st);
    if (!r) return FALSE;
    FileRef ref{-1, r->host.c_str()};
    auto* d = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
    d->dwFileAttributes = attributes_of(ref, st);
    d->ftCreationTime = creation_time(ref, st);
    d->ftLastAccessTime = to_filetime(st.st_atim);
    d->ftLastWriteTime = to_filetime(st.st_mtim);
    // A folder reports size 0, not the host's size for its directory entry. The 64-bit size is
    // then split in two: 5 GiB, 0x140000000, gives high 1 and low 0x40000000.
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    d->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    d->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    return TRUE;
}

extern "C" BOOL SetFileAttributes(LPCSTR name, DWORD attrs) {
    // One unknown bit rejects the whole call before the path is looked at. DIRECTORY is let
    // through here and masked off below, so a caller can hand back a folder's attributes with that
    // bit still in them.
    if (attrs & ~(kSettableAttributes | FILE_ATTRIBUTE_DIRECTORY)) return fail(ERROR_INVALID_PARAMETER, FALSE);
    struct stat st;
    auto r = existing(name, st);
    if (!r) return FALSE;
    if (DWORD e = store_attributes(FileRef{-1, r->host.c_str()}, st, attrs & kSettableAttributes)) return fail(e, FALSE);
    return TRUE;
}

extern "C" BOOL CreateDirectory(LPCSTR name, LPSECURITY_ATTRIBUTES) {
    if (!name) return fail(ERROR_INVALID_PARAMETER, FALSE);
    auto r = resolve_path(name);
    if (!r) return FALSE;
    if (r->exists) return fail(ERROR_ALREADY_EXISTS, FALSE);
    if (::mkdir(r->host.c_str(), 0777) != 0) {
        // mkdir makes one level only, so ENOENT means that a parent folder is missing, which
        // callers expect as a path error.
        return fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : error_from_errno(errno), FALSE);
    }
    return TRUE;
}

extern "C" BOOL RemoveDirectory(LPCSTR name) {
    struct stat st;
    auto r = existing(name, st);
    if (!r) return FALSE;
    if (r->at_root()) return fail(ERROR_ACCESS_DENIED, FALSE);
    if (!S_ISDIR(st.st_mode)) return fail(ERROR_DIRECTORY, FALSE);
    if (read_only(st)) return fail(ERROR_ACCESS_DENIED, FALSE);
    // The process's current directory is in use.
    if (auto cwd = resolve_path(current_directory_name()); cwd && cwd->exists) {
        struct stat cst;
        // Compared by device and inode, so another spelling of the current directory is caught as
        // well.
        if (::stat(cwd->host.c_str(), &cst) == 0 && same_file(st, cst)) return fail(ERROR_SHARING_VIOLATION, FALSE);
    }
    if (::rmdir(r->host.c_str()) != 0) {
        // POSIX lets rmdir report a folder with entries as either ENOTEMPTY or EEXIST.
        return fail(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : error_from_errno(errno), FALSE);
    }
    return TRUE;
}

extern "C" BOOL DeleteFile(LPCSTR name) {
    struct stat st;
    auto r = existing(name, st);
    if (!r) return FALSE;
    // The read-only test has to be made here: unlink asks for write permission on the containing
    // folder, not on the file, and would remove a read-only file.
    if (S_ISDIR(st.st_mode) || read_only(st)) return fail(ERROR_ACCESS_DENIED, FALSE);
    // Refused with a sharing violation while an open that does not share delete is registered for
    // the file.
    if (DWORD e = check_shared(r->owner, key_of(st), kUseDelete)) return fail(e, FALSE);
    if (::unlink(r->host.c_str()) != 0) return fail(error_from_errno(errno), FALSE);
    return TRUE;
}

extern "C" BOOL CopyFile(LPCSTR from, LPCSTR to, BOOL fail_if_exists) {
    struct stat sst;
    auto src = existing(from, sst);
    if (!src) return FALSE;
    if (S_ISDIR(sst.st_mode)) return fail(ERROR_ACCESS_DENIED, FALSE);
    if (!to) return fail(ERROR_INVALID_PARAMETER, FALSE);
    auto dst = resolve_path(to);
    if (!dst) return FALSE;
    if (dst->exists) {
        if (fail_if_exists) return fail(ERROR_FILE_EXISTS, FALSE);
        struct stat dst_st;
        if (::stat(dst->host.c_str(), &dst_st) != 0) return fail(error_from_errno(errno), FALSE);
        if (S_ISDIR(dst_st.st_mode) || read_only(dst_st)) return fail(ERROR_ACCESS_DENIED, FALSE);
    }

    Fd in;
    in.fd = open_resolved(*src, O_RDONLY);
    // Takes the status again from the descriptor, so the key, size, times and mode used below
    // belong to the file actually opened, even if the name was replaced after the first look.
    if (in.fd < 0 || ::fstat(in.fd, &sst) != 0) return fail(error_from_errno(errno), FALSE);
    OpenTicket reading;
    // Others may read the source during the copy but not write it. Taken before the destination is
    // opened, so a conflict here creates nothing.
    if (DWORD e = open_shared(src->owner, key_of(sst), kUseRead, FILE_SHARE_READ, reading)) return fail(e, FALSE);

    const bool created = !dst->exists;
    Fd out;
    // O_TRUNC is left out on purpose: an existing destination must keep its data until the share
    // and room checks have passed. O_EXCL makes the host refuse a file that appeared after
    // resolve_path.
    int oflags = O_WRONLY | O_CLOEXEC | O_CREAT | (fail_if_exists ? O_EXCL : 0);
    out.fd = open_resolved(*dst, oflags, 0666);
    if (out.fd < 0) {
        if (errno == EEXIST) return fail(ERROR_FILE_EXISTS, FALSE);
        return fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : error_from_errno(errno), FALSE);
    }
    // Gives up the copy, removing the destination only if this call created it. The code is worked
    // out before unlink runs, so unlink cannot disturb errno first.
    auto undo = [&](DWORD code) {
        if (created) ::unlink(dst->host.c_str());
        return fail(code, FALSE);
    };
    struct stat dst_st;
    if (::fstat(out.fd, &dst_st) != 0) return undo(error_from_errno(errno));
    if (!created && read_only(dst_st)) return fail(ERROR_ACCESS_DENIED, FALSE);
    OpenTicket writing;
    // Shares nothing while writing. Copying a file onto itself stops here, before the truncation,
    // because the source was registered above as sharing only reads.
    if (DWORD e = open_shared(dst->owner, key_of(dst_st), kUseWrite, 0, writing)) {
        return created ? undo(e) : fail(e, FALSE);
    }
    // A drive with a capacity: a copy that would pass it leaves no partial destination (and an
    // existing one as it was).
    if (DWORD e = check_room(dst->host, static_cast<uint64_t>(sst.st_size), created ? 0 : static_cast<uint64_t>(dst_st.st_size)))
        return created ? undo(e) : fail(e, FALSE);
    // The old size was counted as freed in the check above: a 12 MB source over a 10 MB file asks
    // for 12 MB with 10 MB given back.
    if (!created && ::ftruncate(out.fd, 0) != 0) return undo(error_from_errno(errno));

    std::vector<char> buffer(64 * 1024);
    for (;;) {
        ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // EIO is mapped on each side of the loop because errno alone does not tell a read
            // fault from a write fault.
            return undo(errno == EIO ? ERROR_READ_FAULT : error_from_errno(errno));
        }
        if (n == 0) break;
        // write may take less than it was given: of 65536 bytes read, 40000 may go first, and the
        // next turn sends the remaining 25536 from offset 40000.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out.fd, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return undo(errno == EIO ? ERROR_WRITE_FAULT : error_from_errno(errno));
            }
            done += w;
        }
    }

    // The last write time and the attributes go with the data; the mode (and so READONLY) comes last.
    struct timespec times[2];
    // tv_sec is ignored with UTIME_NOW. The times are set after the last write, since each write
    // would move the modification time again.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1] = sst.st_mtim;
    if (::futimens(out.fd, times) != 0) return undo(error_from_errno(errno));
    DWORD extra = attributes_of(FileRef{in.fd, nullptr}, sst) & kStoredAttributes;
    if (DWORD e = store_extra_attributes(FileRef{out.fd, nullptr}, extra)) return undo(e);
    // User extended attributes need write permission on the file, so a read-only mode set earlier
    // could make the step above fail. The mask drops the file type bits from st_mode.
    if (::fchmod(out.fd, sst.st_mode & 07777) != 0) return undo(error_from_errno(errno));
    return TRUE;
}

extern "C" BOOL MoveFile(LPCSTR from, LPCSTR to) {
    struct stat sst;
    auto src = existing(from, sst);
    if (!src) return FALSE;
    if (src->at_root()) return fail(ERROR_ACCESS_DENIED, FALSE);
    if (!to) return fail(ERROR_INVALID_PARAMETER, FALSE);
    auto dst = resolve_path(to);
    if (!dst) return FALSE;

    std::filesystem::path target = dst->host;
    if (dst->exists) {
        struct stat dst_st;
        if (::stat(dst->host.c_str(), &dst_st) != 0) return fail(error_from_errno(errno), FALSE);
        // An existing destination is accepted only when it is the source itself, as when just the
        // case of a name changes.
        if (!same_file(sst, dst_st) || dst->at_root()) return fail(ERROR_ALREADY_EXISTS, FALSE);
        // The same file under another spelling: rename it to the spelling given.
        target = dst->parent / dst->name.components.back();
        // Already spelled that way, so there is nothing to do; RENAME_NOREPLACE would report the
        // name as existing.
        if (target == src->host) return TRUE;
    }
    if (S_ISDIR(sst.st_mode)) {
        auto below = target.lexically_relative(src->host);
        // A folder cannot move below itself. From /d/a, the target /d/a/b is "b" relative to it
        // and is refused, while /d/ab is "../ab" and passes.
        if (!below.empty() && *below.begin() != "..") return fail(ERROR_ACCESS_DENIED, FALSE);
    } else if (DWORD e = check_shared(src->owner, key_of(sst), kUseDelete)) {
        return fail(e, FALSE);
    }
    // RENAME_NOREPLACE makes the host check and rename in one step, so a file created at the
    // target since resolve_path is not overwritten.
    if (::renameat2(AT_FDCWD, src->host.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EINVAL) {
            // A file system without RENAME_NOREPLACE: the target was checked above.
            if (::rename(src->host.c_str(), target.c_str()) == 0) return TRUE;
        }
        if (errno == EEXIST || errno == ENOTEMPTY) return fail(ERROR_ALREADY_EXISTS, FALSE);
        return fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : error_from_errno(errno), FALSE);
    }
    return TRUE;
}

// CreateFile and the calls on file handles.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/path_layer.h"
#include "files_internal.h"

using namespace rwd::base;
using namespace rwd::base::files;

namespace {

// Other flags are refused. Of these only write-through changes how the file is opened; the two
// access hints are accepted without effect.
constexpr DWORD kHonouredFlags = FILE_FLAG_WRITE_THROUGH | FILE_FLAG_RANDOM_ACCESS | FILE_FLAG_SEQUENTIAL_SCAN;

// Sets the last error, so callers just return their failure value. The shared pointer keeps the
// file open for the whole call even if the handle is closed meanwhile.
std::shared_ptr<FileObject> file_of(HANDLE h) {
    auto f = lookup_handle_as<FileObject>(h);
    if (!f) SetLastError(ERROR_INVALID_HANDLE);
    return f;
}

HANDLE fail_handle(DWORD code) {
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

// Checks the arguments, resolves the name, opens the host file, registers the sharing, and only
// then truncates or changes attributes. The handle is made last, so a failure on the way leaves
// none behind.
extern "C" HANDLE CreateFile(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                             DWORD flags_and_attributes, HANDLE template_file) {
    if (!name) return fail_handle(ERROR_INVALID_PARAMETER);
    if (template_file) return fail_handle(ERROR_NOT_SUPPORTED);
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return fail_handle(ERROR_INVALID_PARAMETER);
    // The low half carries attributes and the high half flags: 0x80000080 splits into 0x80 and
    // 0x80000000. An unknown bit in either half is an error, not ignored.
    const DWORD attrs = flags_and_attributes & 0x0000FFFFu;
    const DWORD flags = flags_and_attributes & 0xFFFF0000u;
    if ((attrs & ~kSettableAttributes) || (flags & ~kHonouredFlags) || (share & ~kShareAll)) {
        return fail_handle(ERROR_INVALID_PARAMETER);
    }
    const DWORD uses = uses_of(access);
    // Truncating demands write access from the caller; CREATE_ALWAYS does not.
    if (disposition == TRUNCATE_EXISTING && !(uses & kUseWrite)) return fail_handle(ERROR_INVALID_PARAMETER);

    auto r = resolve_path(name);
    if (!r) return INVALID_HANDLE_VALUE;
    if (r->at_root()) return fail_handle(ERROR_ACCESS_DENIED);

    struct stat st;
    bool existed = r->exists;
    if (existed) {
        if (::stat(r->host.c_str(), &st) != 0) return fail_handle(error_from_errno(errno));
        // Tested before the folder check, so CREATE_NEW over a folder says that the name exists.
        if (disposition == CREATE_NEW) return fail_handle(ERROR_FILE_EXISTS);
        if (S_ISDIR(st.st_mode)) return fail_handle(ERROR_ACCESS_DENIED);
    } else if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
        return fail_handle(ERROR_FILE_NOT_FOUND);
    }
    // Comes after the existence checks: "dir\" naming a folder is denied access, and a missing
    // name that had to exist is "not found".
    if (r->name.trailing_separator) return fail_handle(ERROR_INVALID_NAME);

    const bool overwrite = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    const bool need_read = (uses & kUseRead) != 0;
    // ftruncate needs a writable descriptor even when the caller asked only to read. can_write
    // below follows the request instead, so WriteFile still refuses such a handle.
    const bool need_write = (uses & kUseWrite) != 0 || (existed && overwrite);
    int oflags = O_CLOEXEC | (need_read && need_write ? O_RDWR : need_write ? O_WRONLY : O_RDONLY);
    if (flags & FILE_FLAG_WRITE_THROUGH) oflags |= O_DSYNC;
    // With append as the only write right, the host puts each write at the end of the file,
    // wherever the pointer stands.
    if ((access & FILE_APPEND_DATA) && !(access & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL))) oflags |= O_APPEND;

    int fd = -1;
    bool created = false;
    if (!existed) {
        // The mode does not limit the descriptor that creates the file, so a new read-only file
        // can still be filled through this handle.
        const mode_t mode = (attrs & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
        // O_EXCL makes success prove that this call made the file, which undo relies on before it
        // deletes anything.
        fd = open_resolved(*r, oflags | O_CREAT | O_EXCL, mode);
        if (fd >= 0) {
            created = true;
        } else if (errno == EEXIST) {
            // Made by someone else in between: carry on as over an existing file.
            if (disposition == CREATE_NEW) return fail_handle(ERROR_FILE_EXISTS);
            existed = true;
        } else {
            // While creating, ENOENT means that the folder is missing, not the file.
            return fail_handle(errno == ENOENT ? ERROR_PATH_NOT_FOUND : error_from_errno(errno));
        }
    }
    if (!created) {
        // Opened without O_TRUNC, because the sharing check has yet to allow the overwrite.
        fd = open_resolved(*r, oflags);
        if (fd < 0) return fail_handle(error_from_errno(errno));
    }

    auto file = std::make_shared<FileObject>();
    file->fd = fd;  // closed by the object from here on
    file->host = r->host;
    // Removes the file only if this call created it. The descriptor needs no close here, as `file`
    // closes it when it goes out of scope.
    auto undo = [&](DWORD code) {
        if (created) ::unlink(r->host.c_str());
        return fail_handle(code);
    };
    // Looks at the opened file itself, since the name may have come to mean another one since the
    // first stat. The sharing key must belong to this descriptor.
    if (::fstat(fd, &st) != 0) return undo(error_from_errno(errno));
    if (S_ISDIR(st.st_mode)) return undo(ERROR_ACCESS_DENIED);
    // Checked here because the host lets root write in spite of the mode. A file just created is
    // exempt, or a new read-only file could not be written by its creator.
    if (!created && need_write && read_only(st)) return undo(ERROR_ACCESS_DENIED);
    if (DWORD e = open_shared(r->owner, key_of(st), uses, share, file->ticket)) return undo(e);

    // Comes after the sharing check, so a refused open leaves the contents alone.
    if (existed && overwrite && ::ftruncate(fd, 0) != 0) return undo(error_from_errno(errno));
    if (created) {
        // The creation mode already took care of read-only; just the other attributes remain to be
        // stored.
        if (DWORD e = store_extra_attributes(FileRef{fd, nullptr}, attrs)) return undo(e);
    } else if (disposition == CREATE_ALWAYS) {
        // Replaces the attributes of the existing file. The other dispositions leave them as they
        // are.
        if (DWORD e = store_attributes(FileRef{fd, nullptr}, st, attrs)) return undo(e);
    }

    file->can_read = need_read;
    file->can_write = (uses & kUseWrite) != 0;
    file->can_write_attributes = file->can_write || (access & FILE_WRITE_ATTRIBUTES) != 0;
    HANDLE h = insert_handle(file);
    // ERROR_ALREADY_EXISTS comes with a valid handle here: it tells the caller that the file was
    // there before, not that the call failed.
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                         : ERROR_SUCCESS);
    return h;
}

// Goes on reading until `count` bytes have arrived or the file ends. The end of the file is no
// error: the call returns TRUE with fewer bytes, or 0.
extern "C" BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD count, LPDWORD done_out, LPOVERLAPPED overlapped) {
    if (done_out) *done_out = 0;
    if (overlapped) return fail(ERROR_INVALID_PARAMETER, FALSE);
    auto f = file_of(h);
    if (!f) return FALSE;
    if (!f->can_read) return fail(ERROR_ACCESS_DENIED, FALSE);
    if (count && !buffer) return fail(ERROR_NOACCESS, FALSE);
    DWORD done = 0;
    while (done < count) {
        ssize_t n = ::read(f->fd, static_cast<char*>(buffer) + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes read before the error are in the buffer, so their number is reported along
            // with the failure.
            if (done_out) *done_out = done;
            return fail(errno == EIO ? ERROR_READ_FAULT : error_from_errno(errno), FALSE);
        }
        if (n == 0) break;
        done += static_cast<DWORD>(n);
    }
    if (done_out) *done_out = done;
    return TRUE;
}

// Repeats partial writes until all bytes are out. After an error `done_out` tells how many were
// written before it.
extern "C" BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD count, LPDWORD done_out, LPOVERLAPPED overlapped) {
    if (done_out) *done_out = 0;
    if (overlapped) return fail(ERROR_INVALID_PARAMETER, FALSE);
    auto f = file_of(h);
    if (!f) return FALSE;
    if (!f->can_write) return fail(ERROR_ACCESS_DENIED, FALSE);
    if (count && !buffer) return fail(ERROR_NOACCESS, FALSE);
    {
        // A drive with a capacity: a write that would pass it writes nothing.
        struct stat st {};
        const off_t at = ::lseek(f->fd, 0, SEEK_CUR);
        // When there is no position or size to be had, as with a pipe, the capacity check is left
        // out.
        if (at >= 0 && ::fstat(f->fd, &st) == 0) {
            const uint64_t end = static_cast<uint64_t>(at) + count;
            const uint64_t size = static_cast<uint64_t>(st.st_size);
            // Only bytes beyond the present end need room: writing 20 at position 90 of a 100-byte
            // file asks for 10. Overwriting inside the file also skips the costly walk of the
            // drive.
            if (end > size)
                if (DWORD e = check_room(f->host, end - size)) return fail(e, FALSE);
        }
    }
    DWORD done = 0;
    while (done < count) {
        ssize_t n = ::write(f->fd, static_cast<const char*>(buffer) + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done_out) *done_out = done;
            return fail(errno == EIO ? ERROR_WRITE_FAULT : error_from_errno(errno), FALSE);
        }
        done += static_cast<DWORD>(n);
    }
    if (done_out) *done_out = done;
    return TRUE;
}

// Works out the target first and moves only after all checks, so a refused call leaves the
// position alone.
extern "C" DWORD SetFilePointer(HANDLE h, LONG distance, PLONG distance_high, DWORD method) {
    auto f = file_of(h);
    if (!f) return INVALID_SET_FILE_POINTER;
    // With a high part the low part is taken as unsigned: high -1 and low -16 join to
    // 0xFFFFFFFFFFFFFFF0, which is -16. Without one, `distance` keeps its own sign.
    int64_t move = distance_high
                       ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distance_high)) << 32) |
                                              static_cast<uint32_t>(distance))
                       : static_cast<int64_t>(distance);
    int64_t base = 0;
    switch (method) {
        case FILE_BEGIN:
            break;
        case FILE_CURRENT: {
            off_t cur = ::lseek(f->fd, 0, SEEK_CUR);
            if (cur < 0) return fail(error_from_errno(errno), INVALID_SET_FILE_POINTER);
            base = cur;
            break;
        }
        case FILE_END: {
            struct stat st;
            if (::fstat(f->fd, &st) != 0) return fail(error_from_errno(errno), INVALID_SET_FILE_POINTER);
            base = st.st_size;
            break;
        }
        default:
            return fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    }
    // Keeps the sum from overflowing. A negative move needs no such test, because `base` is never
    // below 0.
    if ((move > 0 && base > INT64_MAX - move)) return fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    int64_t target = base + move;
    if (target < 0) return fail(ERROR_NEGATIVE_SEEK, INVALID_SET_FILE_POINTER);
    // Without distance_high the caller could not learn the upper half, so positions beyond 32 bits
    // are refused.
    if (!distance_high && target > 0xFFFFFFFFll) return fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    if (::lseek(f->fd, static_cast<off_t>(target), SEEK_SET) < 0) {
        return fail(error_from_errno(errno), INVALID_SET_FILE_POINTER);
    }
    if (distance_high) *distance_high = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
    // The low half of a valid position can equal INVALID_SET_FILE_POINTER; the cleared error tells
    // the two apart.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(static_cast<uint64_t>(target) & 0xFFFFFFFFu);
}

// Makes the current position the end of the file: what lies after it is cut off, and a position
// beyond the old end extends the file with zeros.
extern "C" BOOL SetEndOfFile(HANDLE h) {
    auto f = file_of(h);
    if (!f) return FALSE;
    if (!f->can_write) return fail(ERROR_ACCESS_DENIED, FALSE);
    off_t cur = ::lseek(f->fd, 0, SEEK_CUR);
    if (cur < 0 || ::ftruncate(f->fd, cur) != 0) return fail(error_from_errno(errno), FALSE);
    return TRUE;
}

// A file of 4 GiB and 5 bytes gives 1 in `high` and returns 5. The error is cleared because a
// valid low half can equal INVALID_FILE_SIZE.
extern "C" DWORD GetFileSize(HANDLE h, LPDWORD high) {
    auto f = file_of(h);
    if (!f) return INVALID_FILE_SIZE;
    struct stat st;
    if (::fstat(f->fd, &st) != 0) return fail(error_from_errno(errno), INVALID_FILE_SIZE);
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (high) *high = static_cast<DWORD>(size >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

// Each output may be null. The creation time may come from the stored attribute, the other two
// come from the host file.
extern "C" BOOL GetFileTime(HANDLE h, LPFILETIME creation, LPFILETIME access, LPFILETIME write) {
    auto f = file_of(h);
    if (!f) return FALSE;
    struct stat st;
    if (::fstat(f->fd, &st) != 0) return fail(error_from_errno(errno), FALSE);
    if (creation) *creation = creation_time(FileRef{f->fd, nullptr}, st);
    if (access) *access = to_filetime(st.st_atim);
    if (write) *write = to_filetime(st.st_mtim);
    return TRUE;
}

// A null pointer leaves that time unchanged. The right to write data or attributes is enough.
extern "C" BOOL SetFileTime(HANDLE h, const FILETIME* creation, const FILETIME* access, const FILETIME* write) {
    auto f = file_of(h);
    if (!f) return FALSE;
    if (!f->can_write_attributes) return fail(ERROR_ACCESS_DENIED, FALSE);
    if (access || write) {
        struct timespec times[2];
        // UTIME_OMIT tells futimens to leave that time alone; it stays in place unless the caller
        // gave a value.
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_nsec = UTIME_OMIT;
        if (access) times[0] = from_filetime(*access);
        if (write) times[1] = from_filetime(*write);
        if (::futimens(f->fd, times) != 0) return fail(error_from_errno(errno), FALSE);
    }
    if (creation) {
        // futimens cannot set a creation time, so it goes into the extended attribute. If that
        // fails, the other times have already been changed.
        if (DWORD e = store_creation_time(FileRef{f->fd, nullptr}, *creation)) return fail(e, FALSE);
    }
    return TRUE;
}

// Waits in fsync until the host has passed the data to the device. A handle opened only for
// reading is refused.
extern "C" BOOL FlushFileBuffers(HANDLE h) {
    auto f = file_of(h);
    if (!f) return FALSE;
    if (!f->can_write) return fail(ERROR_ACCESS_DENIED, FALSE);
    if (::fsync(f->fd) != 0) return fail(error_from_errno(errno), FALSE);
    return TRUE;
}

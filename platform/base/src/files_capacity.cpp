// Drive capacities of the simulated machines (the machine setting drive_capacity): the free space
// GetDiskFreeSpaceEx answers and the room writes are checked against.
#include <sys/statvfs.h>

#include "base/path_layer.h"
#include "files_internal.h"
#include "site/site.h"

namespace rwd::base::files {

namespace fs = std::filesystem;

// Finds the first machine with capacities whose folder holds `host`, and returns the folder to
// measure with its limit. No value means no limit applies, which is also the answer when the
// current site cannot be had.
std::optional<DriveCapacity> drive_capacity_of(const fs::path& host) {
    std::shared_ptr<const site::Site> s;
    try {
        s = site::current_site();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const std::string text = host.lexically_normal().string();
    for (const auto& m : s->machines()) {
        if (m.drive_capacity.empty()) continue;
        const std::string root = m.fs().lexically_normal().string();
        // The '/' test keeps a sibling with a longer name out: for the root "/s/m1" the path
        // "/s/m10/c" shares the prefix but is not inside.
        if (text.size() <= root.size() || text.compare(0, root.size(), root) != 0 || text[root.size()] != '/') {
            // The machine folder itself belongs to "/" on UnixWare; for other kinds it lies above
            // the drives, so no drive can be picked.
            if (text == root && m.kind == site::Kind::UnixWare) {
                if (auto c = m.capacity_of("/")) return DriveCapacity{m.fs(), *c};
            }
            continue;
        }
        if (m.kind == site::Kind::UnixWare) {
            if (auto c = m.capacity_of("/")) return DriveCapacity{m.fs(), *c};
            return std::nullopt;
        }
        // Elsewhere the first folder below the machine is the drive: "/s/m1/c/tmp/x" under "/s/m1"
        // leaves "c/tmp/x" and so the drive "c".
        const std::string rest = text.substr(root.size() + 1);
        const std::string drive = rest.substr(0, rest.find('/'));
        if (auto c = m.capacity_of(drive)) return DriveCapacity{m.fs() / drive, *c};
        return std::nullopt;
    }
    return std::nullopt;
}

// Walks the whole tree on every call and caches nothing, so the cost grows with the number of
// files. Symbolic links are not counted, and a missing root gives 0.
uint64_t bytes_used(const fs::path& root) {
    uint64_t used = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code e2;
        if (it->is_regular_file(e2) && !it->is_symlink(e2)) used += it->file_size(e2);
    }
    return used;
}

// `freed` is what the same operation gives back. With a capacity of 100, 90 used, 20 more and 15
// freed, the result is 95 and fits; reaching the capacity exactly fits too.
DWORD check_room(const fs::path& host, uint64_t growth, uint64_t freed) {
    if (growth == 0) return ERROR_SUCCESS;
    const auto cap = drive_capacity_of(host);
    if (!cap) return ERROR_SUCCESS;
    const uint64_t used = bytes_used(cap->root);
    // The min keeps the unsigned subtraction from wrapping when more is said to be freed than was
    // counted.
    const uint64_t after = used - std::min(used, freed) + growth;
    return after > cap->capacity ? ERROR_DISK_FULL : ERROR_SUCCESS;
}

}  // namespace rwd::base::files

using namespace rwd::base::files;

extern "C" BOOL GetDiskFreeSpaceEx(LPCSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                                   PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
    const std::string dir = lpDirectoryName && *lpDirectoryName ? lpDirectoryName : rwd::base::current_directory();
    auto r = rwd::base::resolve_path(dir);
    if (!r) return FALSE;
    if (!r->exists) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    uint64_t total = 0, free = 0;
    if (auto cap = drive_capacity_of(r->host)) {
        total = cap->capacity;
        const uint64_t used = bytes_used(cap->root);
        // Files may already exceed the configured capacity; free space then reads 0 instead of
        // wrapping.
        free = used >= total ? 0 : total - used;
    } else {
        struct statvfs st {};
        if (::statvfs(r->root.c_str(), &st) != 0) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return FALSE;
        }
        total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
        // f_bavail leaves out the blocks reserved for root, so free can be smaller than total less
        // used.
        free = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    }
    if (lpFreeBytesAvailableToCaller) lpFreeBytesAvailableToCaller->QuadPart = free;
    if (lpTotalNumberOfBytes) lpTotalNumberOfBytes->QuadPart = total;
    if (lpTotalNumberOfFreeBytes) lpTotalNumberOfFreeBytes->QuadPart = free;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

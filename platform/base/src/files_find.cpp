// FindFirstFile, FindNextFile and FindClose.
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/path_layer.h"
#include "base/text_case.h"
#include "files_internal.h"

using namespace rwd::base;
using namespace rwd::base::files;

namespace {

// A snapshot of one search. FindFirstFile fills `entries` and FindNextFile only moves `next`, so
// later changes to the folder do not show. The lock guards `next` when threads share a handle.
class FindObject : public KernelObject {
public:
    std::mutex lock;
    std::vector<WIN32_FIND_DATA> entries;
    size_t next = 0;
};

// The length of the UTF-8 sequence at s[i] (1 for a stray byte).
size_t char_length(std::string_view s, size_t i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    // The leading bits give the length: 0xC3 starts with 110 and announces two bytes. A
    // continuation byte in this place counts as one.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the name counts as a single byte, so the caller never steps
    // past the end.
    if (i + n > s.size()) return 1;
    for (size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

// '*' matches any run of characters, '?' exactly one character; everything else itself.
bool glob(std::string_view p, std::string_view s) {
    // Only the latest '*' is remembered, and on a mismatch it takes one more character. For "*ab"
    // and "aab" the first try fails at the second 'a'; the star then swallows one 'a' and the rest
    // matches.
    size_t pi = 0, si = 0;
    size_t star_p = std::string_view::npos, star_s = 0;
    while (si < s.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star_p = ++pi;
            star_s = si;
        } else if (pi < p.size() && p[pi] == '?') {
            ++pi;
            si += char_length(s, si);
        } else if (pi < p.size() && p[pi] == s[si]) {
            ++pi;
            ++si;
        } else if (star_p != std::string_view::npos) {
            // Steps over a whole character, so that a '?' after the star does not begin inside a
            // UTF-8 sequence.
            star_s += char_length(s, star_s);
            si = star_s;
            pi = star_p;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    // The name is used up; what is left of the pattern may only have been stars.
    return pi == p.size();
}

// Without case, both sides are put in upper case first. "read.*" fails as a pattern against
// "read", then loses its last two characters and matches.
bool matches(const std::string& pattern, std::string_view name, bool no_case) {
    std::string p = no_case ? rwd::upper_case(pattern) : pattern;
    std::string n = no_case ? rwd::upper_case(name) : std::string(name);
    if (glob(p, n)) return true;
    // "x.*" also matches what "x" matches, so that "*.*" finds names without a dot.
    return p.size() >= 2 && p.compare(p.size() - 2, 2, ".*") == 0 && glob(std::string_view(p).substr(0, p.size() - 2), n);
}

bool has_wildcards(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// The find data of the host file `path` under `name`; false when it cannot be read or named.
bool make_entry(const std::filesystem::path& path, std::string_view name, WIN32_FIND_DATA& d) {
    // The name must leave room for the terminator, which the memset below supplies.
    if (name.size() >= MAX_PATH) return false;
    struct stat st;
    // Follows symbolic links, so a link without a target gives no entry.
    if (::stat(path.c_str(), &st) != 0) return false;
    std::memset(&d, 0, sizeof d);
    FileRef ref{-1, path.c_str()};
    d.dwFileAttributes = attributes_of(ref, st);
    d.ftCreationTime = creation_time(ref, st);
    d.ftLastAccessTime = to_filetime(st.st_atim);
    d.ftLastWriteTime = to_filetime(st.st_mtim);
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    d.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    d.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    std::memcpy(d.cFileName, name.data(), name.size());
    return true;
}

}  // namespace

// Collects all results before it returns; the handle exists only when there is at least one. An
// empty result is reported as ERROR_FILE_NOT_FOUND.
extern "C" HANDLE FindFirstFile(LPCSTR name, LPWIN32_FIND_DATA data) {
    if (!name || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto r = resolve_path(name, FinalName::Pattern);
    if (!r) return INVALID_HANDLE_VALUE;
    const std::string& pattern = r->final_name;
    if (r->at_root() || pattern.empty() || r->name.trailing_separator) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }

    auto search = std::make_shared<FindObject>();
    if (!has_wildcards(pattern)) {
        // A plain name finds that one entry, under its name as stored.
        auto exact = resolve_path(name);
        if (!exact) return INVALID_HANDLE_VALUE;
        WIN32_FIND_DATA d;
        // A name that does not exist leaves the list empty and ends in the common "not found"
        // below.
        if (exact->exists && make_entry(exact->host, exact->final_name, d)) search->entries.push_back(d);
    } else {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(r->parent.c_str())) {
            while (dirent* e = ::readdir(dir)) {
                std::string_view n = e->d_name;
                if (n == "." || n == "..") continue;
                if (matches(pattern, n, r->no_case)) names.emplace_back(n);
            }
            ::closedir(dir);
        } else {
            SetLastError(error_from_errno(errno));
            return INVALID_HANDLE_VALUE;
        }
        // readdir promises no order. Names that differ only in case are ordered by their bytes, so
        // the result does not depend on the host folder.
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            int c = rwd::compare_no_case(a, b);
            return c != 0 ? c < 0 : a < b;
        });
        // "." and ".." come first, except in a root folder (where ".." could not climb).
        if (r->parent != r->root) {
            WIN32_FIND_DATA d;
            // Both must match the pattern like other names: "*" finds them, "a*" does not.
            if (matches(pattern, ".", r->no_case) && make_entry(r->parent, ".", d)) search->entries.push_back(d);
            if (matches(pattern, "..", r->no_case) && make_entry(r->parent.parent_path(), "..", d)) {
                search->entries.push_back(d);
            }
        }
        for (const std::string& n : names) {
            WIN32_FIND_DATA d;
            // A file that vanished since the listing is left out without failing the search.
            if (make_entry(r->parent / n, n, d)) search->entries.push_back(d);
        }
    }
    if (search->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = search->entries[0];
    // Entry 0 has just been handed out, so FindNextFile goes on with the second.
    search->next = 1;
    SetLastError(ERROR_SUCCESS);
    return insert_handle(search);
}

extern "C" BOOL FindNextFile(HANDLE h, LPWIN32_FIND_DATA data) {
    auto search = lookup_handle_as<FindObject>(h);
    if (!search) return fail(ERROR_INVALID_HANDLE, FALSE);
    if (!data) return fail(ERROR_INVALID_PARAMETER, FALSE);
    std::lock_guard<std::mutex> g(search->lock);
    // `next` stays put at the end, so further calls give the same answer.
    if (search->next >= search->entries.size()) return fail(ERROR_NO_MORE_FILES, FALSE);
    *data = search->entries[search->next++];
    return TRUE;
}

extern "C" BOOL FindClose(HANDLE h) {
    // The type is checked first, so that this call cannot close a handle of another kind. The
    // removal can still fail when another thread closed the handle in between.
    if (!lookup_handle_as<FindObject>(h)) return fail(ERROR_INVALID_HANDLE, FALSE);
    if (!remove_handle(h)) return fail(ERROR_INVALID_HANDLE, FALSE);
    return TRUE;
}

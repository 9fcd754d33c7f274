// File versions: the version block of any file, read from its compiled resources without loading it.
#include <cstring>
#include <string>

#include "base/errors.h"
#include "base/path_layer.h"
#include "base/version.h"
#include "resource_internal.h"

namespace f = rwd::resfmt;
namespace res = rwd::base::res;

namespace {

// The version resource of a file (the one named VS_VERSION_INFO, else the first), checked.
struct VersionData {
    // The span below points into an entry of this set, so holding the set here keeps the bytes
    // alive while a caller reads them.
    std::shared_ptr<const res::Set> set;
    std::span<const uint8_t> data;
};

std::optional<VersionData> version_of(LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    std::optional<std::filesystem::path> host = rwd::base::host_path_for(name);
    if (!host) return std::nullopt;
    res::Found found = res::set_in_file(*host);
    if (!found.set) {
        SetLastError(found.error);
        return std::nullopt;
    }
    const f::Entry* e = res::find_entry(*found.set, {f::kVersion, {}}, {VS_VERSION_INFO, {}}, 0);
    if (!e) {
        for (const f::Entry& c : found.set->entries)
            if (c.type.id == f::kVersion) {
                e = &c;
                break;
            }
    }
    if (!e) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return std::nullopt;
    }
    if (!res::check_version_tree(e->data)) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return std::nullopt;
    }
    return VersionData{found.set, e->data};
}

// Rounds up to a multiple of 4: 13 becomes 16, and 16 stays 16. Offsets count from the start of
// the block, so the padding does not depend on where the caller's buffer lies.
size_t align4(size_t v) { return (v + 3) & ~size_t{3}; }

// All positions are offsets into the block. When children is at or past end, the node has no
// children.
struct Node {
    size_t at = 0, end = 0;
    size_t value = 0;
    uint16_t value_len = 0;
    size_t children = 0;
    std::string_view key;
};

// A node of a block (sound: GetFileVersionInfo checked the tree it copied).
Node node_at(std::span<const uint8_t> b, size_t at) {
    Node n;
    n.at = at;
    n.end = at + f::get16(b, at);
    n.value_len = f::get16(b, at + 2);
    const char* key = reinterpret_cast<const char*>(b.data() + at + 6);
    n.key = std::string_view(key, strnlen(key, n.end - at - 6));
    // The key view leaves out its NUL, so 1 is added back. A 15-character key in the node at 0
    // ends at 22, which puts the value at 24; with a value_len of 52 the children begin at 76.
    // check_node walks the tree by the same sums, so the two must change together.
    n.value = align4(at + 6 + n.key.size() + 1);
    n.children = align4(n.value + n.value_len);
    return n;
}

// Folds only ASCII a to z; other bytes have to match exactly.
bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

extern "C" DWORD GetFileVersionInfoSize(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (lpdwHandle) *lpdwHandle = 0;
    std::optional<VersionData> v = version_of(lptstrFilename);
    if (!v) return 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(v->data.size());
}

// The second parameter is ignored. version_of runs again here, so dwLen is compared with the block
// found now, not with a size reported earlier.
extern "C" BOOL GetFileVersionInfo(LPCSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
    if (!lpData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::optional<VersionData> v = version_of(lptstrFilename);
    if (!v) return FALSE;
    if (dwLen < v->data.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpData, v->data.data(), v->data.size());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The result points into pBlock, so it lasts only as long as the caller keeps that buffer.
extern "C" BOOL VerQueryValue(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
    if (!pBlock || !lpSubBlock || !lplpBuffer || !puLen) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto* base = static_cast<const uint8_t*>(pBlock);
    // The caller passes no length, so the size comes from the block's own first two bytes.
    std::span<const uint8_t> b(base, f::get16(std::span<const uint8_t>(base, 2), 0));
    if (b.size() < 6) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Node n = node_at(b, 0);
    std::string_view path(lpSubBlock);
    size_t i = 0;
    while (i < path.size()) {
        // Leading, doubled and trailing separators are skipped, so a path of separators alone
        // stays at the root.
        if (path[i] == '\\') {
            ++i;
            continue;
        }
        size_t j = path.find('\\', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        i = j;
        bool found = false;
        // Direct children only, and the first match wins. Assigning n changes the bounds of this
        // loop, hence the immediate break.
        for (size_t c = n.children; c < n.end; c = align4(c + f::get16(b, c))) {
            Node child = node_at(b, c);
            if (same_key(child.key, part)) {
                n = child;
                found = true;
                break;
            }
        }
        if (!found) {
            SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
            return FALSE;
        }
    }
    // Only the root is refused for an empty value; a named node without one succeeds with length
    // 0.
    if (n.at == 0 && n.value_len == 0) {  // "\\" without fixed info
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    *lplpBuffer = const_cast<uint8_t*>(base + n.value);
    *puLen = n.value_len;
    return TRUE;
}

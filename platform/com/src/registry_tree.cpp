// Small registry helpers shared by the registrar and the registration helpers.
#include "runtime_internal.h"

#include <vector>

namespace rwd::com::detail {

namespace {
// Closes its handle on each return path. delete_key_tree also closes by hand and nulls `h`, which
// keeps the destructor from closing the same handle twice.
struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};
}  // namespace

// Recurses because RegDeleteKey refuses a key that still has subkeys. A failure part way returns
// at once, and what was deleted until then stays deleted.
LONG delete_key_tree(HKEY root, const std::string& path) {
    Key k;
    LONG rc = RegOpenKeyEx(root, path.c_str(), 0, KEY_READ, &k.h);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<std::string> children;
    // The names are collected before any delete, since removing subkeys during the enumeration
    // would shift the indexes and skip some.
    for (DWORD i = 0;; ++i) {
        char name[1024];
        DWORD cch = sizeof name;
        rc = RegEnumKeyEx(k.h, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) return rc;
        children.emplace_back(name, cch);
    }
    for (const auto& c : children) {
        rc = delete_key_tree(root, path + "\\" + c);
        // A child that vanished since the listing is as good as deleted.
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return rc;
    }
    // Windows keeps a deleted key around until its last handle is closed, so this one is released
    // first.
    RegCloseKey(k.h);
    k.h = nullptr;
    return RegDeleteKey(root, path.c_str());
}

bool key_exists(HKEY root, const std::string& path) {
    Key k;
    return RegOpenKeyEx(root, path.c_str(), 0, KEY_QUERY_VALUE, &k.h) == ERROR_SUCCESS;
}

bool key_is_empty(HKEY root, const std::string& path) {
    Key k;
    // A key that cannot be opened is reported as not empty.
    if (RegOpenKeyEx(root, path.c_str(), 0, KEY_READ, &k.h) != ERROR_SUCCESS) return false;
    DWORD subkeys = 0, values = 0;
    if (RegQueryInfoKey(k.h, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                        nullptr) != ERROR_SUCCESS)
        return false;
    return subkeys == 0 && values == 0;
}

std::optional<StoredValue> read_value(HKEY root, const std::string& path, const std::string& name) {
    Key k;
    if (RegOpenKeyEx(root, path.c_str(), 0, KEY_QUERY_VALUE, &k.h) != ERROR_SUCCESS) return std::nullopt;
    StoredValue v;
    DWORD size = 0;
    // This call passes no buffer and just asks for the size.
    if (RegQueryValueEx(k.h, name.c_str(), nullptr, &v.type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    // One byte more than stored, so that a text's added terminator is never counted as data.
    v.bytes.assign(size + 1, '\0');
    DWORD cb = size + 1;
    if (RegQueryValueEx(k.h, name.c_str(), nullptr, &v.type, reinterpret_cast<BYTE*>(v.bytes.data()), &cb) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // `cb` now holds the bytes really read: "Ada" stored with its terminator is read into 5 bytes
    // and cut back to 4, so the terminator remains part of `bytes`.
    v.bytes.resize(cb);
    return v;
}

// Stores `bytes` exactly as given, so a text must bring its own terminator, as write_text does.
LONG write_value(HKEY root, const std::string& path, const std::string& name, DWORD type, const std::string& bytes) {
    Key k;
    LONG rc = RegCreateKeyEx(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k.h, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    return RegSetValueEx(k.h, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                         static_cast<DWORD>(bytes.size()));
}

LONG write_text(HKEY root, const std::string& path, const std::string& name, const std::string& text) {
    // "Ada" is stored as 4 bytes. Appending the literal "\0" instead would add nothing, because it
    // reads as empty text.
    return write_value(root, path, name, REG_SZ, text + std::string(1, '\0'));
}

// A missing key or value comes back as an error code, not as success.
LONG delete_value(HKEY root, const std::string& path, const std::string& name) {
    Key k;
    LONG rc = RegOpenKeyEx(root, path.c_str(), 0, KEY_SET_VALUE, &k.h);
    if (rc != ERROR_SUCCESS) return rc;
    return RegDeleteValue(k.h, name.c_str());
}

}  // namespace rwd::com::detail

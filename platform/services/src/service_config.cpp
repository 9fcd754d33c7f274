/*
 * Maps a ServiceConfig to and from the values of one registry key per service, under kServicesKey
 * of the local machine. Reading fills in defaults for values that are missing or of the wrong
 * kind, so a sparse key still gives a complete record. Writing creates the key or updates it in
 * place, and removes the optional values that the record leaves empty. Lists of names travel as
 * REG_MULTI_SZ data, which join_multi builds and multi takes apart.
 */
#include "service_config.h"

#include <cstring>

#include "base/text_case.h"
#include "registry/registry.h"
#include "scm_common.h"

namespace rwd::services {
namespace {

std::optional<std::string> read_text(HKEY key, const char* name, DWORD* type_out = nullptr) {
    DWORD type = 0, size = 0;
    // The first query asks only for the size, and the second fetches the data. A value of size
    // zero skips the second query and gives an empty string, which differs from nullopt for a
    // missing value.
    if (RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    std::string data(size, '\0');
    if (size && RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS)
        return std::nullopt;
    data.resize(size);
    if (type_out) *type_out = type;
    // Stored strings normally carry their terminating NUL, which would otherwise count as part of
    // the text. In a REG_MULTI_SZ the NULs separate the items, so they stay for multi() to use.
    if (type != REG_MULTI_SZ)
        while (!data.empty() && data.back() == '\0') data.pop_back();
    return data;
}

DWORD read_dword(HKEY key, const char* name, DWORD fallback) {
    DWORD v = 0, type = 0, size = sizeof v;
    // A value longer than four bytes does not fit the buffer, so the query fails and the fallback
    // is used, as it is for a value of another type.
    if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return fallback;
    return v;
}

// Works within the size of the data, unlike split_multi, so a last item without its NUL is still
// taken: "a\0b" gives {"a", "b"}. An empty item ends the list.
std::vector<std::string> multi(const std::string& data) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < data.size()) {
        const size_t end = data.find('\0', at);
        const std::string item = data.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (item.empty()) break;
        out.push_back(item);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

LONG set_text(HKEY key, const char* name, DWORD type, const std::string& text) {
    std::string data = text;
    // The NUL is added here for single strings; REG_MULTI_SZ text must arrive with all its
    // terminators, as join_multi makes it.
    if (type != REG_MULTI_SZ) data += '\0';
    return RegSetValueEx(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
}

LONG set_dword(HKEY key, const char* name, DWORD v) {
    return RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

// Deletes depth first, because RegDeleteKey does not remove a key that still has subkeys. If a
// child cannot be deleted, the loop stops.
LONG delete_tree(HKEY parent, const std::string& name) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyEx(parent, name.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (rc != ERROR_SUCCESS) return rc;
    for (;;) {
        char sub[512];
        // Index 0 is asked for each time, since every deletion moves the remaining subkeys down; a
        // rising index would skip some of them.
        if (RegEnumKey(key, 0, sub, sizeof sub) != ERROR_SUCCESS) break;
        rc = delete_tree(key, sub);
        if (rc != ERROR_SUCCESS) break;
    }
    RegCloseKey(key);
    return RegDeleteKey(parent, name.c_str());
}

}  // namespace

std::vector<std::string> split_multi(const char* list) {
    std::vector<std::string> out;
    if (!list) return out;
    // Each step passes one string and its NUL, and an empty string ends the walk. The caller's
    // list must therefore end in two NULs, or in a single one when it is empty.
    for (const char* p = list; *p; p += std::strlen(p) + 1) out.emplace_back(p);
    return out;
}

// {"a", "b"} gives the five bytes "a\0b\0\0"; no items give a single NUL.
std::string join_multi(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items) out += s + '\0';
    out += '\0';
    return out;
}

// A service's key under the services key.
static std::string service_key(const std::string& name) {
    std::string key = kServicesKey;
    key += '\\';
    key += name;
    return key;
}

std::optional<ServiceConfig> read_service(const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, service_key(name).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return std::nullopt;
    ServiceConfig c;
    c.name = name;
    // The key's own spelling: look it up among the parent's subkeys.
    HKEY parent = nullptr;
    // Registry names ignore case, so the caller's `name` may be spelled differently from the key.
    // If the parent cannot be opened or has no match, the caller's spelling stays.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_READ, &parent) == ERROR_SUCCESS) {
        char sub[512];
        for (DWORD i = 0; RegEnumKey(parent, i, sub, sizeof sub) == ERROR_SUCCESS; ++i) {
            if (rwd::compare_no_case(sub, name) == 0) {
                c.name = sub;
                break;
            }
        }
        RegCloseKey(parent);
    }
    c.type = read_dword(key, "Type", 0x10);
    c.start = read_dword(key, "Start", 3);
    c.error_control = read_dword(key, "ErrorControl", 1);
    c.tag = read_dword(key, "Tag", 0);
    c.image_path = read_text(key, "ImagePath").value_or("");
    // The fallback is the key's spelling, so this has to come after the lookup above.
    c.display_name = read_text(key, "DisplayName").value_or(c.name);
    c.group = read_text(key, "Group").value_or("");
    c.object_name = read_text(key, "ObjectName").value_or("");
    c.depend_on_service = multi(read_text(key, "DependOnService").value_or(""));
    c.depend_on_group = multi(read_text(key, "DependOnGroup").value_or(""));
    RegCloseKey(key);
    return c;
}

DWORD write_service(const ServiceConfig& c) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyEx(HKEY_LOCAL_MACHINE, service_key(c.name).c_str(), 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    // Keeps the first error but lets the later writes run, so a failed call may leave the key
    // partly updated.
    auto check = [&](LONG r) {
        if (rc == ERROR_SUCCESS) rc = r;
    };
    check(set_dword(key, "Type", c.type));
    check(set_dword(key, "Start", c.start));
    check(set_dword(key, "ErrorControl", c.error_control));
    check(set_text(key, "ImagePath", REG_EXPAND_SZ, c.image_path));
    check(set_text(key, "DisplayName", REG_SZ, c.display_name));
    // An empty group or dependency list deletes the stored value, so an update leaves no old one
    // behind. The result is ignored because the value may not have been there.
    if (!c.group.empty()) check(set_text(key, "Group", REG_SZ, c.group));
    else RegDeleteValue(key, "Group");
    if (!c.depend_on_service.empty()) check(set_text(key, "DependOnService", REG_MULTI_SZ, join_multi(c.depend_on_service)));
    else RegDeleteValue(key, "DependOnService");
    if (!c.depend_on_group.empty()) check(set_text(key, "DependOnGroup", REG_MULTI_SZ, join_multi(c.depend_on_group)));
    else RegDeleteValue(key, "DependOnGroup");
    // Only types with bit 0x10 or 0x20 set get an account, and an empty one is stored as
    // "LocalSystem".
    if (c.type & 0x30) check(set_text(key, "ObjectName", REG_SZ, c.object_name.empty() ? "LocalSystem" : c.object_name));
    RegCloseKey(key);
    return static_cast<DWORD>(rc);
}

DWORD delete_service_key(const std::string& name) {
    HKEY parent = nullptr;
    LONG rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_ALL_ACCESS, &parent);
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    rc = delete_tree(parent, name);
    RegCloseKey(parent);
    return static_cast<DWORD>(rc);
}

std::vector<std::string> service_names() {
    std::vector<std::string> out;
    HKEY parent = nullptr;
    // A services key that cannot be opened gives the same empty list as one without services.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_READ, &parent) != ERROR_SUCCESS) return out;
    char sub[512];
    for (DWORD i = 0; RegEnumKey(parent, i, sub, sizeof sub) == ERROR_SUCCESS; ++i) out.emplace_back(sub);
    RegCloseKey(parent);
    return out;
}

}  // namespace rwd::services

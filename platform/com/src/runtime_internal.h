// What the apartment, activation and registration sources share inside the library.
#pragma once

#include "base/types.h"

#include <string>

namespace rwd::com::detail {

// Releases the class objects registered by thread `thread_id` (its apartment is ending).
void revoke_thread_registrations(DWORD thread_id);

// The default value of HKCR\<subkey> (or of its value `name`) as UTF-8: false when the key or value
// is missing or not a string.
bool read_classes_text(const std::string& subkey, const char* name, std::string* out);

}  // namespace rwd::com::detail

#include "registry/registry.h"

#include <optional>

namespace rwd::com::detail {

// Deletes `path` below `root` with every key under it, leaves first. ERROR_FILE_NOT_FOUND when absent.
LONG delete_key_tree(HKEY root, const std::string& path);
// Whether the key exists.
bool key_exists(HKEY root, const std::string& path);
// Whether the key has neither subkeys nor values (false when it cannot be read).
bool key_is_empty(HKEY root, const std::string& path);

struct StoredValue {
    DWORD type = 0;
    std::string bytes;
};
// The value `name` of the key ("" the default value), or nothing when it or the key is missing.
std::optional<StoredValue> read_value(HKEY root, const std::string& path, const std::string& name);
// Creates the key as needed and stores the value.
LONG write_value(HKEY root, const std::string& path, const std::string& name, DWORD type, const std::string& bytes);
LONG write_text(HKEY root, const std::string& path, const std::string& name, const std::string& text);
LONG delete_value(HKEY root, const std::string& path, const std::string& name);

}  // namespace rwd::com::detail

// Key handles: what an HKEY stands for, the registry's own handle table and the resolution of the
// predefined roots.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store.h"

namespace rwd::registry::detail {

// The user the process acts as, in the case given and upper-cased (the form rights are kept by).
struct UserNames {
    std::string user;
    std::string uuser;
};
std::shared_ptr<const UserNames> current_user_names();

struct Key {
    std::shared_ptr<Store> store;  // the machine the key was opened on
    std::shared_ptr<const UserNames> who;
    // A merged HKEY_CLASSES_ROOT view: upath and path are relative to the two Classes keys
    // ("" for the root, else "\A\B"), upper-cased and as given.
    bool classes = false;
    // A predefined root or a RegConnectRegistry root: it has every access, and the user's rights on the
    // key are checked at each call instead of at the open.
    bool root = false;
    int64_t id = 0;     // plain keys
    std::string upath;  // plain keys: the full upper-cased path, e.g. "HKEY_LOCAL_MACHINE\SOFTWARE"
    std::string path;   // classes views only
    REGSAM granted = 0;
};

// A predefined root or an open key; ERROR_INVALID_HANDLE for anything else.
LONG resolve(HKEY h, std::shared_ptr<Key>* out);
HKEY insert_key(std::shared_ptr<Key> key);
bool is_predefined(HKEY h);

// The store of the machine this process runs on.
LONG local_store(std::shared_ptr<Store>* out);
// A root key of a store: HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CURRENT_USER or HKEY_CLASSES_ROOT.
LONG root_key(const std::shared_ptr<Store>& store, HKEY which, std::shared_ptr<Key>* out);

// Checks a subkey argument: NULL and "" give ""; a leading "\" or an empty name inside is
// ERROR_BAD_PATHNAME; one trailing "\" is dropped.
LONG normalize_subkey(const char* subkey, std::string_view* out);
std::vector<std::string_view> split_names(std::string_view path);  // "" gives none

// The two parts of a classes view below rel_upath: [0] the user's, [1] the machine's.
struct Parts {
    int64_t id[2] = {0, 0};
    int rights[2] = {kFull, kFull};
};
inline constexpr std::string_view kMachineClasses = "HKEY_LOCAL_MACHINE\\SOFTWARE\\CLASSES";
std::string user_classes(const UserNames& who);
LONG class_parts(Conn& c, const UserNames& who, std::string_view rel_upath, Parts* p);

}  // namespace rwd::registry::detail

// What the registry offers beyond the Win32 API: the operators' rights settings, root names, the
// current user and the per-machine store itself. Used by rwdreg, rwdsite and tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "registry/registry.h"
#include "site/site.h"

namespace rwd::registry {

// A user's rights on a key. Every key gives Full to every user unless set otherwise; a new key takes
// the settings of its parent.
enum class Access { None, Read, Full };

std::string_view access_name(Access a);                 // "none", "read", "full"
bool parse_access(std::string_view text, Access* out);  // case-insensitive

// Sets USER's rights on `subkey` of `key` (a predefined root or an open key; "" for the key itself)
// and on every key below it. This is the operators' setting: it needs no rights of its own.
LONG set_key_access(HKEY key, const char* subkey, std::string_view user, Access access);
LONG get_key_access(HKEY key, const char* subkey, std::string_view user, Access* access);

// The user the process acts as: $RWD_USER, else the login name. HKEY_CURRENT_USER is
// HKEY_USERS\<this name>.
std::string current_user();

// A mark of the registry of the machine this process runs on, as it is now: two equal marks mean that
// nothing was written to it between them, by this process or by any other. False when no mark can be
// given (a write is under way, or the store keeps no count): what is read then must not be kept.
// For readers that keep what they read (the class look-ups of activation).
struct ChangeMark {
    uint64_t store = 0;   // the store's own number, new whenever its count is made anew
    uint64_t writes = 0;  // the writes it has had
    bool operator==(const ChangeMark&) const = default;
};
bool change_mark(ChangeMark* out);

namespace testing {
// While set to a non-zero code, GetUserName fails with it (0: it works again); for the "no logon
// name" cases. Process-wide.
void fail_user_name(DWORD error);
}  // namespace testing

// "HKEY_LOCAL_MACHINE\A\B" or "HKLM\A\B" (any case) into the root and the rest ("" for the root alone).
// HKEY_CLASSES_ROOT/HKCR, HKEY_CURRENT_USER/HKCU, HKEY_LOCAL_MACHINE/HKLM and HKEY_USERS/HKU.
bool split_key_path(std::string_view path, HKEY* root, std::string* subkey);
// "HKEY_LOCAL_MACHINE" and so on; "" for anything that is not one of the four roots.
std::string_view root_name(HKEY root);

// The machine's store file, <root>/registry.db.
std::filesystem::path registry_file(const rwd::site::Machine& machine);
// Opens the machine's registry, creating and seeding it (with the keys its kind has) when it does not
// exist yet. ERROR_SUCCESS, or ERROR_CANTOPEN when the store cannot be opened.
LONG open_machine_registry(const rwd::site::Machine& machine);

// A short text for the Win32 codes the registry returns ("the key or value was not found").
std::string error_text(LONG code);

}  // namespace rwd::registry

/*
 * Keeps each user's rights on registry keys, translates root names and error codes, and answers
 * who the current user is. Setting and reading rights take the same path: the subkey text is
 * normalized, the handle resolved to a Key, that key's store locked and its connection taken, and
 * the key turned into upper-cased stored paths that are then handled one by one. The change mark
 * takes the same kind of lock, on the local machine's store. GetUserName stands apart at the end,
 * with a process-wide failure switch for tests.
 */
#include "registry/admin.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/text_case.h"
#include "keys.h"

namespace rwd::registry {
namespace {

using namespace detail;

struct RootName {
    HKEY root;
    std::string_view name;
    std::string_view short_name;
};
// Read in both directions: split_key_path goes from either spelling to the handle, root_name from
// the handle to the long spelling.
const RootName kRoots[] = {
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", "HKCR"},
    {HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "HKCU"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "HKLM"},
    {HKEY_USERS, "HKEY_USERS", "HKU"},
};

// The keys that `subkey` of `key` names in the store: one for a plain key, the existing parts for a
// classes view.
LONG target_keys(Conn& c, const Key& k, std::string_view rel, std::vector<std::string>* upaths) {
    if (!k.classes) {
        std::string up = k.upath;
        if (!rel.empty()) up += "\\" + rwd::upper_case(rel);
        int64_t id;
        int rights;
        // Only the key's existence matters here; the rights found for the handle's own user are
        // not looked at.
        LONG rc = find_key(c, up, k.who->uuser, &id, &rights);
        if (rc != ERROR_SUCCESS) return rc;
        upaths->push_back(up);
        return ERROR_SUCCESS;
    }
    // In a classes view the path is relative to a base, so it is built with its leading backslash:
    // an empty upath and rel "Foo" give "\FOO", appended to each base below.
    std::string rel_up = k.upath;
    if (!rel.empty()) rel_up += "\\" + rwd::upper_case(rel);
    // A class may exist under the user's classes, the machine's, or both. Absence from one is no
    // error, but any other failure ends the search.
    for (std::string base : {user_classes(*k.who), std::string(kMachineClasses)}) {
        int64_t id;
        int rights;
        LONG rc = find_key(c, base + rel_up, k.who->uuser, &id, &rights);
        if (rc == ERROR_SUCCESS) upaths->push_back(base + rel_up);
        else if (rc != ERROR_FILE_NOT_FOUND) return rc;
    }
    return upaths->empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

}  // namespace

std::string_view access_name(Access a) {
    switch (a) {
        case Access::None: return "none";
        case Access::Read: return "read";
        case Access::Full: return "full";
    }
    // Reached only by a value outside the enumeration.
    return "full";
}

bool parse_access(std::string_view text, Access* out) {
    for (Access a : {Access::None, Access::Read, Access::Full}) {
        if (rwd::equal_no_case(text, access_name(a))) {
            *out = a;
            return true;
        }
    }
    return false;
}

// Applies one setting to the whole tree below each stored path, all in one transaction, so a
// classes key present in both places changes in both or in neither. User names also serve as key
// names under HKEY_USERS, where a backslash would separate two names.
LONG set_key_access(HKEY key, const char* subkey, std::string_view user, Access access) {
    if (user.empty() || user.find('\\') != std::string_view::npos) return ERROR_INVALID_PARAMETER;
    std::string_view rel;
    if (LONG rc = normalize_subkey(subkey, &rel); rc != ERROR_SUCCESS) return rc;
    std::shared_ptr<Key> k;
    if (LONG rc = resolve(key, &k); rc != ERROR_SUCCESS) return rc;
    std::string uuser = rwd::upper_case(user);
    std::lock_guard<std::mutex> g(k->store->mu);
    Conn* c = k->store->conn();
    if (!c) return ERROR_REGISTRY_IO_FAILED;
    // Begun before the paths are looked up, so that lookup and change belong to the same
    // transaction. The returns before commit() leave without committing.
    WriteTxn txn(*c);
    if (LONG rc = txn.begun(); rc != ERROR_SUCCESS) return rc;
    std::vector<std::string> upaths;
    if (LONG rc = target_keys(*c, *k, rel, &upaths); rc != ERROR_SUCCESS) return rc;
    for (const std::string& up : upaths) {
        // Full is every key's default: it is kept as no setting at all.
        Use q(*c, access == Access::Full ? kClearAccessTree : kSetAccessTree);
        q.bind(1, up).bind(2, uuser);
        // The clearing statement has only two parameters. The setting one also takes the name as
        // the caller spelled it and the rights, which can only be read or none here.
        if (access != Access::Full) q.bind(3, user).bind(4, static_cast<int64_t>(access == Access::Read ? kRead : kNone));
        if (q.step() != SQLITE_DONE) return ERROR_REGISTRY_IO_FAILED;
    }
    return txn.commit();
}

// Looks each path up again for the user asked about, since target_keys searched as the handle's
// own user.
LONG get_key_access(HKEY key, const char* subkey, std::string_view user, Access* access) {
    if (!access) return ERROR_INVALID_PARAMETER;
    std::string_view rel;
    if (LONG rc = normalize_subkey(subkey, &rel); rc != ERROR_SUCCESS) return rc;
    std::shared_ptr<Key> k;
    if (LONG rc = resolve(key, &k); rc != ERROR_SUCCESS) return rc;
    std::string uuser = rwd::upper_case(user);
    std::lock_guard<std::mutex> g(k->store->mu);
    Conn* c = k->store->conn();
    if (!c) return ERROR_REGISTRY_IO_FAILED;
    std::vector<std::string> upaths;
    if (LONG rc = target_keys(*c, *k, rel, &upaths); rc != ERROR_SUCCESS) return rc;
    int strictest = kFull;
    for (const std::string& up : upaths) {
        int64_t id;
        int rights;
        if (LONG rc = find_key(*c, up, uuser, &id, &rights); rc != ERROR_SUCCESS) return rc;
        // Where both classes keys exist the lower rights win: full on one and read on the other
        // give read. This needs kNone < kRead < kFull.
        strictest = std::min(strictest, rights);
    }
    *access = strictest == kNone ? Access::None : strictest == kRead ? Access::Read : Access::Full;
    return ERROR_SUCCESS;
}

std::string current_user() { return current_user_names()->user; }

bool change_mark(ChangeMark* out) {
    std::shared_ptr<Store> store;
    if (local_store(&store) != ERROR_SUCCESS) return false;
    std::lock_guard<std::mutex> g(store->mu);
    Conn* c = store->conn();
    // The tests run left to right, so a store without a connection or a write counter yields false
    // before mark() is called.
    return c && c->writes && c->writes->mark(&out->store, &out->writes);
}

// "HKLM\A\B" splits at position 4 into HKEY_LOCAL_MACHINE and "A\B". With no known root the
// outputs stay untouched.
bool split_key_path(std::string_view path, HKEY* root, std::string* subkey) {
    size_t pos = path.find('\\');
    std::string_view first = path.substr(0, pos);
    for (const RootName& r : kRoots) {
        if (rwd::equal_no_case(first, r.name) || rwd::equal_no_case(first, r.short_name)) {
            *root = r.root;
            *subkey = pos == std::string_view::npos ? std::string() : std::string(path.substr(pos + 1));
            return true;
        }
    }
    return false;
}

std::string_view root_name(HKEY root) {
    for (const RootName& r : kRoots) {
        if (r.root == root) return r.name;
    }
    return {};
}

std::filesystem::path registry_file(const rwd::site::Machine& machine) { return machine.root / "registry.db"; }

LONG open_machine_registry(const rwd::site::Machine& machine) {
    LONG rc = ERROR_SUCCESS;
    return Store::get(machine, &rc) ? ERROR_SUCCESS : rc;
}

std::string error_text(LONG code) {
    const char* text = nullptr;
    switch (code) {
        case ERROR_SUCCESS: text = "the operation completed"; break;
        case ERROR_FILE_NOT_FOUND: text = "the key or value was not found"; break;
        case ERROR_ACCESS_DENIED: text = "access is denied"; break;
        case ERROR_INVALID_HANDLE: text = "the key handle is not valid here"; break;
        case ERROR_INVALID_DATA: text = "the data is not valid"; break;
        case ERROR_BAD_NETPATH: text = "the machine cannot be reached"; break;
        case ERROR_INVALID_PARAMETER: text = "an argument is not valid"; break;
        case ERROR_BAD_PATHNAME: text = "the key path is not valid"; break;
        case ERROR_MORE_DATA: text = "more data is available"; break;
        case ERROR_NO_MORE_ITEMS: text = "no more items"; break;
        case ERROR_CANTOPEN: text = "the machine's registry cannot be opened"; break;
        case ERROR_REGISTRY_IO_FAILED: text = "the registry store failed"; break;
        case ERROR_KEY_DELETED: text = "the key has been deleted"; break;
        default: break;
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s (error %ld)", text ? text : "the registry call failed", static_cast<long>(code));
    return buf;
}

}  // namespace rwd::registry

namespace {
// Atomic because a test may set it while other threads call GetUserName; zero means no forced
// failure.
std::atomic<DWORD> g_user_name_failure{0};
}  // namespace

namespace rwd::registry::testing {
void fail_user_name(DWORD error) { g_user_name_failure = error; }
}  // namespace rwd::registry::testing

BOOL GetUserName(LPSTR lpBuffer, LPDWORD pcbBuffer) {
    if (DWORD failure = g_user_name_failure.load()) {
        SetLastError(failure);
        return FALSE;
    }
    if (!pcbBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string name = rwd::registry::current_user();
    const DWORD needed = static_cast<DWORD>(name.size() + 1);
    // The size counts the terminator: "ann" needs 4, so a buffer of 3 fails and reports 4. A NULL
    // buffer is thus a way to ask for the size.
    if (!lpBuffer || *pcbBuffer < needed) {
        *pcbBuffer = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpBuffer, name.c_str(), needed);
    *pcbBuffer = needed;
    return TRUE;
}

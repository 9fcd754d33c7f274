/*
 * Maps HKEY values to Key objects and opens the predefined roots. resolve splits two paths: a
 * predefined root gets a fresh Key from local_store and root_key, while another value is looked up
 * in a process-wide table that insert_key fills and RegCloseKey empties. The local store and the
 * user names are cached and looked up again when the environment variables they depend on change.
 * The path helpers check and split subkey arguments and find the two halves of a merged classes
 * view. The table and the store cache each have their own mutex.
 */
#include "keys.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "base/text_case.h"

namespace rwd::registry::detail {
namespace {

std::string login_name() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no limit to report, so a fixed size stands in.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name &&
        *found->pw_name) {
        // pw_name points into buf, so the name has to be copied into the returned string before
        // buf goes.
        return found->pw_name;
    }
    for (const char* var : {"USER", "LOGNAME"}) {
        const char* v = std::getenv(var);
        if (v && *v) return v;
    }
    return "user";
}

struct KeyTable {
    std::mutex mu;
    std::unordered_map<uintptr_t, std::shared_ptr<Key>> map;
    // Handle values start at 0x10000 and go up by 4: 0x10000, 0x10004, 0x10008. The counter does
    // not go back on a close, so a stale handle fails the lookup instead of reaching a newer key.
    uintptr_t next = 0x10000;
};
KeyTable& table() {
    static auto* t = new KeyTable;  // lives until exit: keys may be closed from exit handlers
    return *t;
}

struct LocalCache {
    std::mutex mu;
    bool valid = false;
    bool site_set = false, machine_set = false;
    std::string site_env, machine_env;
    std::shared_ptr<Store> store;
};
LocalCache& local_cache() {
    static auto* c = new LocalCache;
    return *c;
}

// Unset and set-but-empty count as different: a null now matches only when the variable was unset
// at the time of caching, whatever was holds.
bool same_env(const char* now, bool was_set, const std::string& was) {
    return now ? (was_set && was == now) : !was_set;
}

}  // namespace

std::shared_ptr<const UserNames> current_user_names() {
    // Recomputed when $RWD_USER changes (tests switch users within a process).
    thread_local std::string last_env;
    thread_local bool last_set = false;
    thread_local std::shared_ptr<const UserNames> cached;
    const char* env = std::getenv("RWD_USER");
    // An empty RWD_USER counts as unset and falls back to the login name.
    if (env && !*env) env = nullptr;
    if (cached && same_env(env, last_set, last_env)) return cached;
    auto names = std::make_shared<UserNames>();
    names->user = env ? std::string(env) : login_name();
    names->uuser = rwd::upper_case(names->user);
    last_set = env != nullptr;
    last_env = env ? env : "";
    cached = names;
    return cached;
}

// A range test, so it also accepts roots that root_key does not serve; HKEY_DYN_DATA passes here
// and then gets ERROR_INVALID_HANDLE from resolve.
bool is_predefined(HKEY h) {
    auto v = reinterpret_cast<uintptr_t>(h);
    return v >= reinterpret_cast<uintptr_t>(HKEY_CLASSES_ROOT) && v <= reinterpret_cast<uintptr_t>(HKEY_DYN_DATA);
}

HKEY insert_key(std::shared_ptr<Key> key) {
    KeyTable& t = table();
    std::lock_guard<std::mutex> g(t.mu);
    uintptr_t v = t.next;
    t.next += 4;
    t.map.emplace(v, std::move(key));
    return reinterpret_cast<HKEY>(v);
}

LONG local_store(std::shared_ptr<Store>* out) {
    const char* site = std::getenv("RWD_SITE");
    const char* machine = std::getenv("RWD_MACHINE");
    LocalCache& c = local_cache();
    // Held through Store::get as well, so threads that find the cache stale wait for one lookup
    // instead of each doing their own.
    std::lock_guard<std::mutex> g(c.mu);
    if (c.valid && same_env(site, c.site_set, c.site_env) && same_env(machine, c.machine_set, c.machine_env)) {
        *out = c.store;
        return ERROR_SUCCESS;
    }
    rwd::site::Machine m;
    try {
        m = rwd::site::current_machine();
    } catch (const std::exception&) {
        return ERROR_CANTOPEN;
    }
    LONG rc = ERROR_SUCCESS;
    auto store = Store::get(m, &rc);
    // A failure leaves the cache as it was, so the next call tries again.
    if (!store) return rc;
    c.valid = true;
    c.site_set = site != nullptr;
    c.site_env = site ? site : "";
    c.machine_set = machine != nullptr;
    c.machine_env = machine ? machine : "";
    c.store = store;
    *out = store;
    return ERROR_SUCCESS;
}

LONG root_key(const std::shared_ptr<Store>& store, HKEY which, std::shared_ptr<Key>* out) {
    auto k = std::make_shared<Key>();
    k->store = store;
    k->who = current_user_names();
    k->root = true;
    k->granted = KEY_ALL_ACCESS;
    if (which == HKEY_LOCAL_MACHINE) {
        k->id = kMachineRootId;
        k->upath = kMachineRootPath;
    } else if (which == HKEY_USERS) {
        k->id = kUsersRootId;
        k->upath = kUsersRootPath;
    } else if (which == HKEY_CURRENT_USER) {
        // The name becomes one component of the path under HKEY_USERS; a backslash in it would
        // address a deeper key.
        if (k->who->user.empty() || k->who->user.find('\\') != std::string::npos) return ERROR_INVALID_PARAMETER;
        LONG rc = ERROR_SUCCESS;
        std::lock_guard<std::mutex> g(store->mu);
        k->id = store->user_key(k->who->user, k->who->uuser, &rc);
        if (!k->id) return rc;
        k->upath = std::string(kUsersRootPath) + "\\" + k->who->uuser;
    } else if (which == HKEY_CLASSES_ROOT) {
        k->classes = true;
    } else {
        return ERROR_INVALID_HANDLE;
    }
    *out = std::move(k);
    return ERROR_SUCCESS;
}

// The caller gets shared ownership, taken under the table's lock, so a RegCloseKey on another
// thread cannot destroy the Key while it is in use. A predefined root is built anew at each call
// and so follows a change of user or machine.
LONG resolve(HKEY h, std::shared_ptr<Key>* out) {
    if (is_predefined(h)) {
        std::shared_ptr<Store> store;
        LONG rc = local_store(&store);
        if (rc != ERROR_SUCCESS) return rc;
        return root_key(store, h, out);
    }
    KeyTable& t = table();
    std::lock_guard<std::mutex> g(t.mu);
    auto it = t.map.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.map.end()) return ERROR_INVALID_HANDLE;
    *out = it->second;
    return ERROR_SUCCESS;
}

LONG normalize_subkey(const char* subkey, std::string_view* out) {
    std::string_view v = subkey ? std::string_view(subkey) : std::string_view();
    // Only one backslash goes: "A\" becomes "A", while "A\\" still ends in one and is refused
    // below. A lone "\" becomes empty here, which the v.empty() test below refuses, since NULL and
    // "" have returned by then. The result points into the caller's text and lives no longer than
    // it.
    if (!v.empty() && v.back() == '\\') v.remove_suffix(1);
    if (!subkey || !*subkey) {
        *out = {};
        return ERROR_SUCCESS;
    }
    if (v.empty() || v.front() == '\\' || v.back() == '\\' || v.find("\\\\") != std::string_view::npos) {
        return ERROR_BAD_PATHNAME;
    }
    *out = v;
    return ERROR_SUCCESS;
}

std::vector<std::string_view> split_names(std::string_view path) {
    std::vector<std::string_view> names;
    if (path.empty()) return names;
    size_t start = 0;
    while (true) {
        size_t pos = path.find('\\', start);
        // "A\B" gives "A" and "B". The pieces are views into path, and an empty name would be
        // kept, so callers pass a path that normalize_subkey has accepted or one of the same form.
        names.push_back(path.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return names;
}

std::string user_classes(const UserNames& who) {
    return std::string(kUsersRootPath) + "\\" + who.uuser + "\\SOFTWARE\\CLASSES";
}

// rel_upath is "" or starts with a backslash, since it is appended directly to both Classes paths.
LONG class_parts(Conn& c, const UserNames& who, std::string_view rel_upath, Parts* p) {
    // Both parts with one statement.
    const std::string user = user_classes(who) + std::string(rel_upath);
    const std::string machine = std::string(kMachineClasses) + std::string(rel_upath);
    // A part without a row keeps id 0, which marks it as absent; its rights keep what the caller
    // had in them.
    p->id[0] = p->id[1] = 0;
    Use q(c, kClassParts);
    q.bind(1, user).bind(2, machine).bind(3, who.uuser);
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
        // The third column tells the halves apart, so the rows may come in either order.
        const int i = q.i64(2) ? 0 : 1;
        p->id[i] = q.i64(0);
        p->rights[i] = static_cast<int>(q.i64(1));
    }
    return rc == SQLITE_DONE ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
}

}  // namespace rwd::registry::detail

extern "C" LONG RegCloseKey(HKEY hKey) {
    using namespace rwd::registry::detail;
    if (is_predefined(hKey)) return ERROR_SUCCESS;
    // Locals are destroyed in reverse order: declared before the guard, this outlives it, and the
    // Key's destructor runs with the mutex free.
    std::shared_ptr<Key> dropped;  // released outside the table's lock
    KeyTable& t = table();
    std::lock_guard<std::mutex> g(t.mu);
    auto it = t.map.find(reinterpret_cast<uintptr_t>(hKey));
    if (it == t.map.end()) return ERROR_INVALID_HANDLE;
    dropped = std::move(it->second);
    t.map.erase(it);
    return ERROR_SUCCESS;
}

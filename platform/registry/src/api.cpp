// The Win32 registry functions over the store.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "base/path_layer.h"
#include "base/text_case.h"
#include "keys.h"
#include "registry/registry.h"
#include "site/site.h"

namespace rwd::registry::detail {
namespace {

// One shared bit with this mask is enough for check_rights to refuse a user who may only read.
// KEY_READ has none of these bits, so a plain read open still passes.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

// Generic and maximum rights become key rights.
REGSAM map_sam(REGSAM sam, int rights) {
    // The generic bits only add specific rights here and are themselves removed in the return, so
    // a caller may mix them with key rights. GENERIC_READ | KEY_SET_VALUE comes out as KEY_READ |
    // KEY_SET_VALUE.
    if (sam & GENERIC_READ) sam |= KEY_READ;
    if (sam & GENERIC_WRITE) sam |= KEY_WRITE;
    if (sam & GENERIC_EXECUTE) sam |= KEY_EXECUTE;
    if (sam & GENERIC_ALL) sam |= KEY_ALL_ACCESS;
    // This bit asks for whatever the user can have, so it follows the rights found in the store. A
    // kRead user gets KEY_READ, which check_rights then accepts.
    if (sam & MAXIMUM_ALLOWED) sam |= rights == kFull ? KEY_ALL_ACCESS : KEY_READ;
    // What is left is stored as the key's granted mask and compared bit by bit later, so bits that
    // are not rights on a key, such as the two WOW64 view flags, must not stay in it.
    return sam & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED | KEY_WOW64_32KEY |
                   KEY_WOW64_64KEY);
}

// Expects a mask that has been through map_sam, since a leftover GENERIC_WRITE would not overlap
// kWriteRights. A kNone user is refused even with an empty mask. A kRead user asking KEY_READ |
// KEY_SET_VALUE is refused as a whole, not cut down to the readable part.
LONG check_rights(int rights, REGSAM mapped) {
    if (rights == kNone) return ERROR_ACCESS_DENIED;
    if (rights == kRead && (mapped & kWriteRights)) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

// These are the types for which put_data adds a closing zero byte when the buffer has room.
bool is_string_type(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Follows the size protocol of the value calls: *lpcbData holds the buffer's size on entry and the
// data's size on return. With a null lpData only the size is reported, as a success. For 6 bytes
// of data and a buffer of 4, the buffer stays untouched, *lpcbData becomes 6 and the result is
// ERROR_MORE_DATA.
LONG put_data(DWORD type, std::string_view data, LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpcbData) return ERROR_SUCCESS;
    DWORD size = static_cast<DWORD>(data.size());
    if (lpData) {
        if (*lpcbData < size) {
            *lpcbData = size;
            return ERROR_MORE_DATA;
        }
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (size) std::memcpy(lpData, data.data(), size);
        // The extra zero is a courtesy that the reported size leaves out. Three stored bytes in a
        // buffer of 10 set lpData[3] to 0 and report 3, while a buffer of exactly 3 gets no
        // terminator and still succeeds.
        if (is_string_type(type) && *lpcbData > size) lpData[size] = 0;
    }
    *lpcbData = size;
    return ERROR_SUCCESS;
}

// *cch counts the terminator on entry but not on return: "Run" needs *cch to be at least 4 and
// sets it to 3. When the name does not fit, *cch is left as it was, so unlike put_data the caller
// does not learn the needed size. Both pointers must be valid.
LONG put_name(std::string_view name, LPSTR buf, LPDWORD cch) {
    if (name.size() + 1 > *cch) return ERROR_MORE_DATA;
    std::memcpy(buf, name.data(), name.size());
    buf[name.size()] = 0;
    *cch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Splits the 64-bit time into the two halves of a FILETIME: 0x01BB000012345678 gives low
// 0x12345678 and high 0x01BB0000. A null ft means the caller does not want the time.
void put_time(int64_t t, PFILETIME ft) {
    if (!ft) return;
    ft->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(t) & 0xFFFFFFFFu);
    ft->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(t) >> 32);
}

// A predefined or connected root: the user's rights on the key itself, at each call.
LONG root_check(Conn& c, const Key& k, bool write) {
    // Other keys had their rights settled in granted when they were opened, so only roots are
    // looked up again. Classes views pass too, because their rights belong to the parts and are
    // checked where those are found.
    if (!k.root || k.classes) return ERROR_SUCCESS;
    int rights = kFull;
    LONG rc = key_rights(c, k.id, k.who->uuser, &rights);
    if (rc != ERROR_SUCCESS) return rc;
    // Reading needs anything above kNone, while writing needs kFull.
    if (rights == kNone || (write && rights != kFull)) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

// Where a key that did not answer went: ERROR_KEY_DELETED when it is gone, else `otherwise`.
LONG missing(Conn& c, const Key& k, LONG otherwise) {
    // A classes view has no single id to look up; its callers tell a vanished key from the parts
    // instead.
    if (k.classes) return otherwise;
    int rights;
    // Only the return code matters here, the rights are discarded. Any failure of the lookup
    // replaces `otherwise`, so passing ERROR_SUCCESS turns this function into a plain test that
    // the key still exists, as RegSetValueEx does.
    LONG rc = key_rights(c, k.id, k.who->uuser, &rights);
    return rc == ERROR_SUCCESS ? otherwise : rc;
}

// Only rel is upper-cased, so base must already be in upper case. An empty base with "Software"
// gives "\SOFTWARE", so every non-empty path built from an empty base starts with a backslash. An
// empty rel returns base unchanged, without a trailing backslash.
std::string join_upper(std::string_view base, std::string_view rel) {
    std::string out(base);
    if (!rel.empty()) {
        out += '\\';
        out += rwd::upper_case(rel);
    }
    return out;
}

// One row of the merged subkey list. uname is the upper-cased name that decides whether two parts
// hold the same subkey, while name keeps the stored spelling for the caller.
struct SubkeyEntry {
    std::string name, uname, klass;
    int64_t written = 0;
};
// One row of the merged value list. data holds raw bytes that may include zeros, so its size() is
// the length, not the first terminator.
struct ValueEntry {
    std::string name, uname;
    DWORD type = 0;
    std::string data;
};

// The merged view: the user's part wins over the machine's for a name both have. Subkeys in
// upper-cased order, values: the user's in creation order, then the machine's.
LONG merged_subkeys(Conn& c, const Parts& p, std::vector<SubkeyEntry>* out) {
    // Keyed by the upper-cased name, the map both finds duplicates and gives the sorted order that
    // an enumeration index counts in.
    std::map<std::string, SubkeyEntry> all;
    for (int i = 0; i < 2; ++i) {
        if (!p.id[i]) continue;
        Use q(c, kListKeys);
        q.bind(1, p.id[i]);
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) {
            std::string uname(q.text(1));
            // Part 0 is read first, so its entry stays and the later one is dropped whole, with
            // its class and time.
            if (all.count(uname)) continue;
            all.emplace(uname, SubkeyEntry{std::string(q.text(0)), uname, std::string(q.text(2)), q.i64(3)});
        }
        // A listing that broke off is an error. Returning the rows read so far would make an
        // enumeration end early and look complete.
        if (rc != SQLITE_DONE) return ERROR_REGISTRY_IO_FAILED;
    }
    for (auto& [u, e] : all) out->push_back(std::move(e));
    return ERROR_SUCCESS;
}

// The set only spots duplicates; the order comes from the rows as they are read, part 0 first. If
// the user's part has A and B and the machine's has B and C, the result is A, the user's B, then
// C.
LONG merged_values(Conn& c, const Parts& p, std::vector<ValueEntry>* out) {
    std::set<std::string> seen;
    for (int i = 0; i < 2; ++i) {
        if (!p.id[i]) continue;
        Use q(c, kListValues);
        q.bind(1, p.id[i]);
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) {
            std::string uname(q.text(1));
            if (!seen.insert(uname).second) continue;
            out->push_back(ValueEntry{std::string(q.text(0)), uname, static_cast<DWORD>(q.i64(2)), std::string(q.blob(3))});
        }
        if (rc != SQLITE_DONE) return ERROR_REGISTRY_IO_FAILED;
    }
    return ERROR_SUCCESS;
}

// Looks the parts up afresh for a handle that is already open. Neither part found means that the
// key was deleted since, except for the view's root (empty upath), which may have no parts and
// then simply lists nothing.
LONG view_parts(Conn& c, const Key& k, Parts* p) {
    LONG rc = class_parts(c, *k.who, k.upath, p);
    if (rc != ERROR_SUCCESS) return rc;
    if (!p->id[0] && !p->id[1] && !k.upath.empty()) return ERROR_KEY_DELETED;
    return ERROR_SUCCESS;
}

// Opens rel below parent into k (under the store's lock).
LONG open_in(Conn& c, const Key& parent, std::string_view rel, REGSAM sam, Key* k) {
    // k is filled in step by step and is not yet in the handle table, so on failure the caller can
    // just drop it. The new key shares the parent's store and user.
    k->store = parent.store;
    k->who = parent.who;
    if (parent.classes) {
        k->classes = true;
        // Both paths are set before the lookup on purpose: when this returns ERROR_FILE_NOT_FOUND,
        // RegCreateKeyEx goes on to read k->path to build the missing key. upath serves lookups,
        // and path keeps the caller's spelling for names that get created.
        k->upath = join_upper(parent.upath, rel);
        k->path = parent.path;
        if (!rel.empty()) {
            k->path += '\\';
            k->path += rel;
        }
        Parts p;
        LONG rc = class_parts(c, *k->who, k->upath, &p);
        if (rc != ERROR_SUCCESS) return rc;
        // With an empty rel the parent itself was asked for, so its absence means it was deleted.
        // Otherwise the subkey just does not exist.
        if (!p.id[0] && !p.id[1] && !k->upath.empty()) return rel.empty() ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
        // The stricter of the two parts' rights.
        int rights = kFull;
        // kFull on the user's part and kRead on the machine's gives kRead, so a write open is
        // refused. The view's root without parts keeps kFull.
        for (int i = 0; i < 2; ++i) {
            if (p.id[i]) rights = std::min(rights, p.rights[i]);
        }
        REGSAM mapped = map_sam(sam, rights);
        if ((rc = check_rights(rights, mapped)) != ERROR_SUCCESS) return rc;
        k->granted = mapped;
        return ERROR_SUCCESS;
    }
    int rights = kFull;
    LONG rc;
    if (rel.empty()) {
        // Reopens the same key under a new handle. The rights are read again from the store, so
        // the new handle does not inherit the parent's granted mask.
        k->id = parent.id;
        k->upath = parent.upath;
        rc = key_rights(c, parent.id, k->who->uuser, &rights);
    } else {
        k->upath = join_upper(parent.upath, rel);
        rc = find_key(c, k->upath, k->who->uuser, &k->id, &rights);
        // The path may be missing because the parent itself was deleted; missing() then turns the
        // answer into ERROR_KEY_DELETED.
        if (rc == ERROR_FILE_NOT_FOUND) rc = missing(c, parent, ERROR_FILE_NOT_FOUND);
    }
    if (rc != ERROR_SUCCESS) return rc;
    REGSAM mapped = map_sam(sam, rights);
    if ((rc = check_rights(rights, mapped)) != ERROR_SUCCESS) return rc;
    k->granted = mapped;
    return ERROR_SUCCESS;
}

// Deletes one key after the checks (under a write transaction).
LONG check_deletable(Conn& c, int64_t id, int rights) {
    // The two fixed roots can never be deleted, whatever the user's rights. Any other key needs
    // kFull on itself.
    if (id == kMachineRootId || id == kUsersRootId || rights != kFull) return ERROR_ACCESS_DENIED;
    Use q(c, kHasChildren);
    q.bind(1, id);
    int rc = q.step();
    if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;  // NT refuses a key that has subkeys so
    return rc == SQLITE_DONE ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
}

// Removes the key with its values and access rows, then stamps the parent's write time. It checks
// neither rights nor subkeys, so check_deletable must have passed first. It must run in the
// caller's write transaction, because a failure halfway returns with some rows already deleted.
LONG delete_one(Conn& c, int64_t id) {
    int64_t parent = 0;
    {
        Use q(c, kKeyInfo);
        q.bind(1, id);
        if (q.step() != SQLITE_ROW) return ERROR_KEY_DELETED;
        // The parent's id has to be read now, since the row that holds it is gone after the loop
        // below.
        parent = q.i64(2);
    }
    for (StmtId s : {kDeleteKeyValues, kDeleteKeyAccess, kDeleteKey}) {
        Use q(c, s);
        q.bind(1, id);
        if (q.step() != SQLITE_DONE) return ERROR_REGISTRY_IO_FAILED;
    }
    Use t(c, kTouchKey);
    t.bind(1, parent).bind(2, now_filetime());
    return t.step() == SQLITE_DONE ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
}

// The machine part of a classes view, created when missing (under a write transaction).
LONG machine_part_for_write(Conn& c, const Key& k, int64_t* id) {
    // The view's path is relative to Classes, so the two leading names are put in front. A path of
    // "\.txt\ShellNew" loses its first backslash and gives SOFTWARE, Classes, .txt, ShellNew. The
    // names are views into k.path, which must stay unchanged until create_path returns.
    std::vector<std::string_view> names = {"SOFTWARE", "Classes"};
    for (auto n : split_names(std::string_view(k.path).substr(k.path.empty() ? 0 : 1))) names.push_back(n);
    CreateResult r;
    LONG rc = create_path(c, kMachineRootId, kMachineRootPath, names, k.who->uuser, "", true, &r);
    if (rc != ERROR_SUCCESS) return rc;
    // The key may have existed already with lesser rights for this user. The caller then returns
    // without committing.
    if (r.rights != kFull) return ERROR_ACCESS_DENIED;
    *id = r.id;
    return ERROR_SUCCESS;
}

// Declares k, guard and c in the caller's scope and returns from the caller on failure, so it can
// be used once per scope and only where a LONG is returned. The store's lock is held until that
// scope ends. k is declared before guard and so is destroyed after it, which keeps the store and
// its mutex alive while the lock is released.
#define RWD_KEY_PROLOGUE(h)                                  \
    std::shared_ptr<Key> k;                                  \
    if (LONG rc0 = resolve(h, &k); rc0 != ERROR_SUCCESS)     \
        return rc0;                                          \
    std::lock_guard<std::mutex> guard(k->store->mu);         \
    Conn* cp = k->store->conn();                             \
    if (!cp) return ERROR_REGISTRY_IO_FAILED;                \
    Conn& c = *cp

// Every bit of need must be present. Roots pass here because their rights are looked up in the
// store at each call instead, by root_check or within the query itself.
bool granted(const Key& k, REGSAM need) { return k.root || (k.granted & need) == need; }

}  // namespace
}  // namespace rwd::registry::detail

using namespace rwd::registry::detail;

// The result handle is cleared before anything else can fail, so a caller never keeps a stale one.
// The inner block releases the store's lock before insert_key puts the finished key in the handle
// table.
extern "C" LONG RegOpenKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::string_view rel;
    if (LONG rc = normalize_subkey(lpSubKey, &rel); rc != ERROR_SUCCESS) return rc;
    auto nk = std::make_shared<Key>();
    {
        RWD_KEY_PROLOGUE(hKey);
        if (LONG rc = open_in(c, *k, rel, samDesired, nk.get()); rc != ERROR_SUCCESS) return rc;
    }
    *phkResult = insert_key(std::move(nk));
    return ERROR_SUCCESS;
}

// Takes one of three ways: an empty subkey only reopens the handle's key, a classes view opens the
// key or creates it in the machine's part, and an ordinary key goes through create_path in a write
// transaction. The handle and the disposition are filled in only after the commit.
extern "C" LONG RegCreateKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                               const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    // Any other option is refused rather than ignored, so a caller asking for a volatile key gets
    // an error and not a permanent key.
    if (dwOptions & ~(REG_OPTION_BACKUP_RESTORE | REG_OPTION_OPEN_LINK)) return ERROR_INVALID_PARAMETER;
    std::string_view rel;
    if (LONG rc = normalize_subkey(lpSubKey, &rel); rc != ERROR_SUCCESS) return rc;
    std::string_view klass = lpClass ? std::string_view(lpClass) : std::string_view();
    auto nk = std::make_shared<Key>();
    DWORD disposition = REG_OPENED_EXISTING_KEY;
    {
        RWD_KEY_PROLOGUE(hKey);
        if (rel.empty()) {
            if (LONG rc = open_in(c, *k, rel, samDesired, nk.get()); rc != ERROR_SUCCESS) return rc;
        } else if (k->classes) {
            // Opening is tried first, so a key that exists in either part needs neither a write
            // transaction nor the right to create subkeys.
            LONG rc = open_in(c, *k, rel, samDesired, nk.get());
            if (rc == ERROR_FILE_NOT_FOUND) {
                // Missing from both parts: created in the machine's.
                if (!granted(*k, KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
                WriteTxn txn(c);
                if ((rc = txn.begun()) != ERROR_SUCCESS) return rc;
                std::vector<std::string_view> names = {"SOFTWARE", "Classes"};
                // open_in left the full path here before it reported the key missing. The names
                // below are views into this copy, so it must outlive create_path.
                std::string full = nk->path;
                for (auto n : split_names(std::string_view(full).substr(full.empty() ? 0 : 1))) names.push_back(n);
                CreateResult r;
                rc = create_path(c, kMachineRootId, kMachineRootPath, names, k->who->uuser, klass, true, &r);
                if (rc != ERROR_SUCCESS) return rc;
                REGSAM mapped = map_sam(samDesired, r.rights);
                // Checked before the commit, so that a call refused the access it asked for
                // returns without having committed the new key.
                if ((rc = check_rights(r.rights, mapped)) != ERROR_SUCCESS) return rc;
                if ((rc = txn.commit()) != ERROR_SUCCESS) return rc;
                nk->granted = mapped;
                // The open above ran before the write transaction began, so another process may
                // have created the key in between. create_path's own answer decides, not the
                // earlier miss.
                disposition = r.created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
            } else if (rc != ERROR_SUCCESS) {
                return rc;
            }
        } else {
            WriteTxn txn(c);
            LONG rc = txn.begun();
            if (rc != ERROR_SUCCESS) return rc;
            CreateResult r;
            // The right to create is passed on as a flag rather than tested here, so a handle
            // without it is not turned away before create_path has looked at the path.
            rc = create_path(c, k->id, k->upath, split_names(rel), k->who->uuser, klass, granted(*k, KEY_CREATE_SUB_KEY),
                             &r);
            if (rc != ERROR_SUCCESS) return rc;
            REGSAM mapped = map_sam(samDesired, r.rights);
            if ((rc = check_rights(r.rights, mapped)) != ERROR_SUCCESS) return rc;
            if ((rc = txn.commit()) != ERROR_SUCCESS) return rc;
            nk->store = k->store;
            nk->who = k->who;
            nk->id = r.id;
            nk->upath = r.upath;
            nk->granted = mapped;
            disposition = r.created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        }
    }
    *phkResult = insert_key(std::move(nk));
    if (lpdwDisposition) *lpdwDisposition = disposition;
    return ERROR_SUCCESS;
}

// Finds the value by its upper-cased name, where a null name means the same as an empty one. Each
// of the three kinds of key has its own statement, and each must tell a missing value
// (ERROR_FILE_NOT_FOUND) from a key that is gone (ERROR_KEY_DELETED). The type is stored before
// put_data runs, so the caller gets it even with ERROR_MORE_DATA.
extern "C" LONG RegQueryValueEx(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                                LPDWORD lpcbData) {
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    std::string uname = rwd::upper_case(lpValueName ? std::string_view(lpValueName) : std::string_view());
    RWD_KEY_PROLOGUE(hKey);
    if (!granted(*k, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    // One statement, so one read transaction, whatever the key: it sees every change committed
    // before it, by this process or another.
    if (k->classes) {
        // The two parts of the merged view and their values: the user's wins.
        const std::string user = user_classes(*k->who) + k->upath;
        // Plain concatenation is enough, since a non-empty upath brings its own leading backslash.
        const std::string machine = std::string(kMachineClasses) + k->upath;
        Use q(c, kReadClassValue);
        q.bind(1, user).bind(2, machine).bind(3, uname);
        // The user's part comes first (the statement's order): the first part with the value gives it.
        bool any_part = false;
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) {
            // A part that exists gives a row even without the value, with a null type. That is how
            // an existing key that lacks the value is told from a key with no parts left.
            any_part = true;
            if (q.null(0)) continue;  // this part lacks the value
            const DWORD type = static_cast<DWORD>(q.i64(0));
            if (lpType) *lpType = type;
            return put_data(type, q.blob(1), lpData, lpcbData);
        }
        if (rc != SQLITE_DONE) return ERROR_REGISTRY_IO_FAILED;
        // The view's root has no parts of its own to lose; any other view key without one is gone.
        return any_part || k->upath.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    }
    if (!k->root) {
        Use q(c, kReadValue);
        q.bind(1, k->id).bind(2, uname);
        bool key_there = false;
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) {
            // The statement also returns a row for the key itself, marked by a null type. If the
            // rows end without it, the key has been deleted.
            if (q.null(0)) {  // the key's own row
                key_there = true;
                continue;
            }
            const DWORD type = static_cast<DWORD>(q.i64(0));
            if (lpType) *lpType = type;
            return put_data(type, q.blob(1), lpData, lpcbData);
        }
        if (rc != SQLITE_DONE) return ERROR_REGISTRY_IO_FAILED;
        return key_there ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    }
    // A predefined or connected root checks the user's rights on the key at each call.
    Use q(c, kReadRootValue);
    // The user's rights come back in column 0 of the same row as the value, so no separate
    // root_check is needed and both are seen in the same state.
    q.bind(1, k->id).bind(2, k->who->uuser).bind(3, uname);
    const int rc = q.step();
    if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
    if (rc != SQLITE_ROW) return ERROR_REGISTRY_IO_FAILED;
    // Reading needs no more than kRead, so only kNone is refused.
    if (static_cast<int>(q.i64(0)) == kNone) return ERROR_ACCESS_DENIED;
    if (q.null(1)) return ERROR_FILE_NOT_FOUND;
    const DWORD type = static_cast<DWORD>(q.i64(1));
    if (lpType) *lpType = type;
    return put_data(type, q.blob(2), lpData, lpcbData);
}

// A write through a classes view goes to the machine's part, which is created when missing; a
// user's value of the same name still wins when the view is read. Other keys are written in place.
// Each step runs only if the one before succeeded, so the commit is reached only when all went
// well.
extern "C" LONG RegSetValueEx(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    // A null pointer with a zero count is accepted and stores an empty value.
    if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
    std::string_view name = lpValueName ? std::string_view(lpValueName) : std::string_view();
    RWD_KEY_PROLOGUE(hKey);
    if (!granted(*k, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    WriteTxn txn(c);
    LONG rc = txn.begun();
    if (rc != ERROR_SUCCESS) return rc;
    int64_t id = k->id;
    if (k->classes) {
        rc = machine_part_for_write(c, *k, &id);
    } else {
        // A root needs kFull at the time of the call. For other keys missing() serves as a test of
        // existence, so that no value is written under the id of a deleted key.
        rc = k->root ? root_check(c, *k, true) : missing(c, *k, ERROR_SUCCESS);
    }
    if (rc == ERROR_SUCCESS) rc = set_value(c, id, name, dwType, lpData, cbData);
    if (rc == ERROR_SUCCESS) rc = txn.commit();
    return rc;
}

extern "C" LONG RegDeleteValue(HKEY hKey, LPCSTR lpValueName) {
    std::string uname = rwd::upper_case(lpValueName ? std::string_view(lpValueName) : std::string_view());
    RWD_KEY_PROLOGUE(hKey);
    if (!granted(*k, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    WriteTxn txn(c);
    LONG rc = txn.begun();
    if (rc != ERROR_SUCCESS) return rc;
    // The second id stays 0 and is skipped for an ordinary key, so one loop below serves both
    // kinds.
    int64_t ids[2] = {k->id, 0};
    Parts p;
    if (k->classes) {
        // Removed from each part that has it, so that the merged view no longer shows it.
        if ((rc = view_parts(c, *k, &p)) != ERROR_SUCCESS) return rc;
        ids[0] = p.id[0];
        ids[1] = p.id[1];
        // Every part that exists needs kFull, even one that lacks the value, and all are checked
        // before the first delete.
        for (int i = 0; i < 2; ++i) {
            if (ids[i] && p.rights[i] != kFull) return ERROR_ACCESS_DENIED;
        }
    } else if ((rc = root_check(c, *k, true)) != ERROR_SUCCESS) {
        return rc;
    }
    bool deleted = false;
    for (int64_t id : ids) {
        if (!id) continue;
        Use q(c, kDeleteValue);
        q.bind(1, id).bind(2, uname);
        if (q.step() != SQLITE_DONE) return ERROR_REGISTRY_IO_FAILED;
        // sqlite3_changes reports on the latest write of the connection, so it must be read before
        // kTouchKey runs and changes the count. Only a key that really lost a value gets a new
        // write time.
        if (sqlite3_changes(c.db) > 0) {
            deleted = true;
            Use t(c, kTouchKey);
            t.bind(1, id).bind(2, now_filetime());
            if (t.step() != SQLITE_DONE) return ERROR_REGISTRY_IO_FAILED;
        }
    }
    // Nothing was changed, so there is nothing to commit. The answer says whether the value or the
    // key itself is missing.
    if (!deleted) return missing(c, *k, ERROR_FILE_NOT_FOUND);
    return txn.commit();
}

// A null subkey is an error, while an empty one names the handle's own key, which a root refuses.
// The handle's granted mask is not consulted: what counts is the user's kFull right in the store
// on the key to be deleted.
extern "C" LONG RegDeleteKey(HKEY hKey, LPCSTR lpSubKey) {
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    std::string_view rel;
    if (LONG rc = normalize_subkey(lpSubKey, &rel); rc != ERROR_SUCCESS) return rc;
    RWD_KEY_PROLOGUE(hKey);
    if (k->root && rel.empty()) return ERROR_ACCESS_DENIED;
    WriteTxn txn(c);
    LONG rc = txn.begun();
    if (rc != ERROR_SUCCESS) return rc;
    if (k->classes) {
        Parts p;
        if ((rc = class_parts(c, *k->who, join_upper(k->upath, rel), &p)) != ERROR_SUCCESS) return rc;
        if (!p.id[0] && !p.id[1]) return rel.empty() ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
        // Both parts are checked before either is deleted. A subkey in just one part therefore
        // keeps the whole view key.
        for (int i = 0; i < 2; ++i) {
            if (p.id[i] && (rc = check_deletable(c, p.id[i], p.rights[i])) != ERROR_SUCCESS) return rc;
        }
        for (int i = 0; i < 2; ++i) {
            if (p.id[i] && (rc = delete_one(c, p.id[i])) != ERROR_SUCCESS) return rc;
        }
        return txn.commit();
    }
    int64_t id = k->id;
    int rights = kFull;
    if (rel.empty()) {
        rc = key_rights(c, id, k->who->uuser, &rights);
    } else {
        // On success this replaces id and rights with those of the subkey, which the shared checks
        // below then use.
        rc = find_key(c, join_upper(k->upath, rel), k->who->uuser, &id, &rights);
        if (rc == ERROR_FILE_NOT_FOUND) rc = missing(c, *k, ERROR_FILE_NOT_FOUND);
    }
    if (rc == ERROR_SUCCESS) rc = check_deletable(c, id, rights);
    if (rc == ERROR_SUCCESS) rc = delete_one(c, id);
    if (rc == ERROR_SUCCESS) rc = txn.commit();
    return rc;
}

// Each call works out its answer from the store's present state, and nothing is remembered between
// calls. In a merged view of A, B and C, deleting A after reading index 0 moves C to index 1, so a
// caller going on from there skips B.
extern "C" LONG RegEnumKeyEx(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                             LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (!lpName || !lpcchName || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
    RWD_KEY_PROLOGUE(hKey);
    if (!granted(*k, KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    SubkeyEntry e;
    if (k->classes) {
        Parts p;
        std::vector<SubkeyEntry> all;
        if (LONG rc = view_parts(c, *k, &p); rc != ERROR_SUCCESS) return rc;
        if (LONG rc = merged_subkeys(c, p, &all); rc != ERROR_SUCCESS) return rc;
        if (dwIndex >= all.size()) return ERROR_NO_MORE_ITEMS;
        e = std::move(all[dwIndex]);
    } else {
        if (LONG rc = root_check(c, *k, false); rc != ERROR_SUCCESS) return rc;
        Use q(c, kEnumKey);
        q.bind(1, k->id).bind(2, static_cast<int64_t>(dwIndex));
        int rc = q.step();
        // No row means either that the index is past the last subkey or that the key was deleted,
        // and missing() decides which.
        if (rc == SQLITE_DONE) return missing(c, *k, ERROR_NO_MORE_ITEMS);
        if (rc != SQLITE_ROW) return ERROR_REGISTRY_IO_FAILED;
        e.name = q.text(0);
        e.klass = q.text(1);
        e.written = q.i64(2);
    }
    if (LONG rc = put_name(e.name, lpName, lpcchName); rc != ERROR_SUCCESS) return rc;
    // If the class does not fit, the call fails although the name has already been written.
    // Without a class buffer, lpcchClass just receives the length.
    if (lpClass) {
        if (LONG rc = put_name(e.klass, lpClass, lpcchClass); rc != ERROR_SUCCESS) return rc;
    } else if (lpcchClass) {
        *lpcchClass = static_cast<DWORD>(e.klass.size());
    }
    put_time(e.written, lpftLastWriteTime);
    return ERROR_SUCCESS;
}

// The length goes to a local copy, so the caller gets only the terminated name. A cchName of 4
// holds names of up to 3 characters.
extern "C" LONG RegEnumKey(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
    DWORD cch = cchName;
    return RegEnumKeyEx(hKey, dwIndex, lpName, &cch, nullptr, nullptr, nullptr, nullptr);
}

extern "C" LONG RegEnumValue(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                             LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    RWD_KEY_PROLOGUE(hKey);
    if (!granted(*k, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    // Both branches hand over their value here, so they fail alike. If the name does not fit, type
    // and data are left alone. If only the data does not fit, the name, the type and the needed
    // size have already been written when ERROR_MORE_DATA is returned.
    auto deliver = [&](std::string_view name, DWORD type, std::string_view data) -> LONG {
        if (LONG rc = put_name(name, lpValueName, lpcchValueName); rc != ERROR_SUCCESS) return rc;
        if (lpType) *lpType = type;
        return put_data(type, data, lpData, lpcbData);
    };
    if (k->classes) {
        Parts p;
        std::vector<ValueEntry> all;
        if (LONG rc = view_parts(c, *k, &p); rc != ERROR_SUCCESS) return rc;
        if (LONG rc = merged_values(c, p, &all); rc != ERROR_SUCCESS) return rc;
        if (dwIndex >= all.size()) return ERROR_NO_MORE_ITEMS;
        return deliver(all[dwIndex].name, all[dwIndex].type, all[dwIndex].data);
    }
    if (LONG rc = root_check(c, *k, false); rc != ERROR_SUCCESS) return rc;
    Use q(c, kEnumValue);
    q.bind(1, k->id).bind(2, static_cast<int64_t>(dwIndex));
    int rc = q.step();
    if (rc == SQLITE_DONE) return missing(c, *k, ERROR_NO_MORE_ITEMS);
    if (rc != SQLITE_ROW) return ERROR_REGISTRY_IO_FAILED;
    return deliver(q.text(0), static_cast<DWORD>(q.i64(1)), q.blob(2));
}

// Gathers all figures first and writes the outputs at the end, so a failed lookup leaves them
// untouched. For a classes view the counts and maxima come from the merged lists, while other keys
// use the store's own statistics statements.
extern "C" LONG RegQueryInfoKey(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                                LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                                PFILETIME lpftLastWriteTime) {
    if (lpClass && !lpcchClass) return ERROR_INVALID_PARAMETER;
    RWD_KEY_PROLOGUE(hKey);
    if (!granted(*k, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    std::string klass;
    int64_t written = 0;
    DWORD subkeys = 0, max_subkey = 0, max_class = 0, values = 0, max_value_name = 0, max_value = 0;
    if (k->classes) {
        Parts p;
        std::vector<SubkeyEntry> sk;
        std::vector<ValueEntry> vals;
        if (LONG rc = view_parts(c, *k, &p); rc != ERROR_SUCCESS) return rc;
        if (LONG rc = merged_subkeys(c, p, &sk); rc != ERROR_SUCCESS) return rc;
        if (LONG rc = merged_values(c, p, &vals); rc != ERROR_SUCCESS) return rc;
        // Runs from part 1 down to part 0, so part 1's class is taken unless it is empty, and the
        // write time is the later of the two.
        for (int i = 1; i >= 0; --i) {
            if (!p.id[i]) continue;
            Use q(c, kKeyInfo);
            q.bind(1, p.id[i]);
            if (q.step() == SQLITE_ROW) {
                if (klass.empty()) klass = q.text(0);
                written = std::max(written, q.i64(1));
            }
        }
        // Counted after merging, so a name in both parts counts once: A and B with B and C make 3.
        subkeys = static_cast<DWORD>(sk.size());
        for (auto& e : sk) {
            max_subkey = std::max(max_subkey, static_cast<DWORD>(e.name.size()));
            max_class = std::max(max_class, static_cast<DWORD>(e.klass.size()));
        }
        values = static_cast<DWORD>(vals.size());
        for (auto& v : vals) {
            max_value_name = std::max(max_value_name, static_cast<DWORD>(v.name.size()));
            max_value = std::max(max_value, static_cast<DWORD>(v.data.size()));
        }
    } else {
        if (LONG rc = root_check(c, *k, false); rc != ERROR_SUCCESS) return rc;
        {
            Use q(c, kKeyInfo);
            q.bind(1, k->id);
            int rc = q.step();
            if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
            if (rc != SQLITE_ROW) return ERROR_REGISTRY_IO_FAILED;
            klass = q.text(0);
            written = q.i64(1);
        }
        {
            Use q(c, kKeyStats);
            q.bind(1, k->id);
            if (q.step() != SQLITE_ROW) return ERROR_REGISTRY_IO_FAILED;
            subkeys = static_cast<DWORD>(q.i64(0));
            max_subkey = static_cast<DWORD>(q.i64(1));
            max_class = static_cast<DWORD>(q.i64(2));
        }
        {
            Use q(c, kValueStats);
            q.bind(1, k->id);
            if (q.step() != SQLITE_ROW) return ERROR_REGISTRY_IO_FAILED;
            values = static_cast<DWORD>(q.i64(0));
            max_value_name = static_cast<DWORD>(q.i64(1));
            max_value = static_cast<DWORD>(q.i64(2));
        }
    }
    if (lpClass) {
        // The length stored on failure leaves out the terminator: a class of 3 characters needs a
        // buffer of 4 but reports 3, so the caller must add one before trying again. None of the
        // later outputs is written in this case.
        if (klass.size() + 1 > *lpcchClass) {
            *lpcchClass = static_cast<DWORD>(klass.size());
            return ERROR_MORE_DATA;
        }
        std::memcpy(lpClass, klass.data(), klass.size());
        lpClass[klass.size()] = 0;
    }
    if (lpcchClass) *lpcchClass = static_cast<DWORD>(klass.size());
    if (lpcSubKeys) *lpcSubKeys = subkeys;
    // The name lengths leave out the terminator as well, so a buffer for RegEnumKeyEx or
    // RegEnumValue must be one larger than the maximum given here.
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = max_subkey;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = max_class;
    if (lpcValues) *lpcValues = values;
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = max_value_name;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = max_value;
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    put_time(written, lpftLastWriteTime);
    return ERROR_SUCCESS;
}

extern "C" LONG RegConnectRegistry(LPCSTR lpMachineName, HKEY hKey, PHKEY phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::string_view name = rwd::site::strip_backslashes(lpMachineName ? std::string_view(lpMachineName) : "");
    std::shared_ptr<Store> local;
    // A failure is not returned at once, because the local store is needed only for an empty name
    // or this machine's own name. A named remote machine can still be tried without it.
    LONG rc = local_store(&local);
    std::shared_ptr<Key> k;
    if (name.empty() || (rc == ERROR_SUCCESS && rwd::site::same_machine_name(name, local->machine_name()))) {
        if (rc != ERROR_SUCCESS) return rc;
        if (hKey != HKEY_LOCAL_MACHINE && hKey != HKEY_USERS && hKey != HKEY_CURRENT_USER &&
            hKey != HKEY_CLASSES_ROOT) {
            return ERROR_INVALID_HANDLE;
        }
        if ((rc = root_key(local, hKey, &k)) != ERROR_SUCCESS) return rc;
    } else {
        rwd::site::Machine m;
        // Exceptions must not leave a function with C linkage, so a failure to load the site is
        // reported as a network path error.
        try {
            auto site = rwd::site::current_site();
            const rwd::site::Machine* found = site->find(name);
            if (!found) return ERROR_BAD_NETPATH;
            // Copied because found points into the site object, which is released at the end of
            // this block.
            m = *found;
        } catch (const std::exception&) {
            return ERROR_BAD_NETPATH;
        }
        if (m.kind == rwd::site::Kind::NetWare || m.kind == rwd::site::Kind::UnixWare) return ERROR_BAD_NETPATH;
        // A remote machine offers only these two roots, against four on the local one. This is
        // tested before reachability, so a wrong root is reported even when the machine is down.
        if (hKey != HKEY_LOCAL_MACHINE && hKey != HKEY_USERS) return ERROR_INVALID_HANDLE;
        if (!m.is_reachable()) return ERROR_BAD_NETPATH;
        // Another machine's registry is an administrator's (the session's rights, its reach).
        if (const DWORD e = rwd::base::check_admin(m))
            return e == ERROR_ACCESS_DENIED || e == ERROR_LOGON_FAILURE ? ERROR_ACCESS_DENIED : static_cast<LONG>(e);
        auto store = Store::get(m, &rc);
        if (!store) return ERROR_BAD_NETPATH;
        if ((rc = root_key(store, hKey, &k)) != ERROR_SUCCESS) return rc;
    }
    *phkResult = insert_key(std::move(k));
    return ERROR_SUCCESS;
}

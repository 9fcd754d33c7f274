// One machine's registry store: the SQLite database <machine root>/registry.db and this process's
// connection to it with its prepared statements.
//
// Tables: keys (one row per key, with its full upper-cased path so that an open is one lookup), vals
// (one row per value, keyed by key and upper-cased name, with a sequence number for the creation
// order), access (rights per key and upper-cased user; no row means full) and meta.
// Every API call is its own transaction: a read is one statement (SQLite's implicit transaction, which
// sees everything committed before it), a write runs between BEGIN IMMEDIATE and COMMIT. A value read
// is one statement whatever the key (a plain key, a root, a part of the merged classes view).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "registry/registry.h"
#include "site/site.h"

namespace rwd::registry::detail {

enum Rights : int { kNone = 0, kRead = 1, kFull = 2 };

inline constexpr int64_t kMachineRootId = 1;
inline constexpr int64_t kUsersRootId = 2;
inline constexpr std::string_view kMachineRootPath = "HKEY_LOCAL_MACHINE";
inline constexpr std::string_view kUsersRootPath = "HKEY_USERS";

enum StmtId {
    kFindKey,         // upath, uuser -> id, rights
    kKeyRights,       // id, uuser -> rights (no row: key gone)
    kKeyInfo,         // id -> class, written, parent
    kGetValue,        // key, uname -> type, data
    kSetValue,        // key, uname, name, type, data
    kDeleteValue,     // key, uname
    kTouchKey,        // id, written
    kEnumKey,         // parent, index -> name, class, written
    kEnumValue,       // key, index -> name, type, data
    kListKeys,        // parent -> name, uname, class, written
    kListValues,      // key -> name, uname, type, data
    kKeyStats,        // parent -> count, max name, max class
    kValueStats,      // key -> count, max name, max data
    kInsertKey,       // parent, name, uname, upath, class, written
    kInheritAccess,   // from key, to key
    kHasChildren,     // parent
    kDeleteKeyValues, // key
    kDeleteKeyAccess, // key
    kDeleteKey,       // id
    kSetAccessTree,   // upath, uuser, user, rights
    kClearAccessTree, // upath, uuser
    kClassParts,      // user part upath, machine part upath, uuser -> id, rights, is the user part
    kReadValue,       // key, uname -> type, data; and NULL, NULL while the key is there
    kReadRootValue,   // key, uuser, uname -> the user's rights, type, data (the same rows)
    kReadClassValue,  // user part upath, machine part upath, uname -> type, data, is the user part (user first)
    kBegin,
    kCommit,
    kRollback,
    kStmtCount
};

// The count of the store's writes, shared by every process that opens it (<root>/registry.changes,
// mapped): `begun` goes up before a write transaction can commit, `ended` once it is over (committed
// or rolled back). While the two are equal no write is under way and `ended` names what a reader
// sees. `store` is a random number given by the first process that makes the file, so that a store
// made again in the same place never shows the counts of an earlier one.
struct WriteCount {
    uint64_t store;
    uint64_t begun;
    uint64_t ended;

    void begin() { __atomic_add_fetch(&begun, 1, __ATOMIC_SEQ_CST); }
    void end() { __atomic_add_fetch(&ended, 1, __ATOMIC_SEQ_CST); }
    // False while a write is under way.
    bool mark(uint64_t* id, uint64_t* writes) const {
        const uint64_t e = __atomic_load_n(&ended, __ATOMIC_SEQ_CST);
        if (__atomic_load_n(&begun, __ATOMIC_SEQ_CST) != e) return false;
        *id = __atomic_load_n(&store, __ATOMIC_SEQ_CST);
        *writes = e;
        return *id != 0;
    }
};

// The connection of this process. A forked child never uses its parent's connection: it opens its
// own on first use (the inherited one is left alone, as SQLite requires).
struct Conn {
    sqlite3* db = nullptr;
    sqlite3_stmt* st[kStmtCount] = {};
    unsigned generation = 0;
    WriteCount* writes = nullptr;  // nullptr when the count cannot be kept (writes work without it)
};

class Store {
public:
    // The store of a machine, opened (created and seeded on first use) once per process.
    static std::shared_ptr<Store> get(const rwd::site::Machine& machine, LONG* error);
    ~Store();

    const std::string& machine_name() const { return machine_.name; }
    rwd::site::Kind kind() const { return machine_.kind; }

    // Held for each API call's work on this store.
    std::mutex mu;
    // This process's connection (under mu); nullptr when it cannot be opened.
    Conn* conn();

    // HKEY_USERS\<user>'s key id, created on first use (under mu). 0 on failure.
    int64_t user_key(const std::string& user, const std::string& uuser, LONG* error);

private:
    explicit Store(const rwd::site::Machine& machine);
    LONG open_conn();

    rwd::site::Machine machine_;
    std::filesystem::path file_;
    std::unique_ptr<Conn> conn_;
    std::string cached_uuser_;
    int64_t cached_user_id_ = 0;
};

// A statement in use: reset when it goes out of scope, so that no read transaction stays open after an
// API call. Text and blobs are bound without copying: they must outlive the Use.
class Use {
public:
    Use(Conn& c, StmtId id) : s_(c.st[id]) {}
    ~Use() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    Use& bind(int i, int64_t v) {
        sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    Use& bind(int i, std::string_view t) {
        sqlite3_bind_text(s_, i, t.data() ? t.data() : "", static_cast<int>(t.size()), SQLITE_STATIC);
        return *this;
    }
    Use& bind_blob(int i, const void* p, size_t n) {
        if (n == 0) sqlite3_bind_zeroblob(s_, i, 0);
        else sqlite3_bind_blob(s_, i, p, static_cast<int>(n), SQLITE_STATIC);
        return *this;
    }
    int step() { return sqlite3_step(s_); }
    bool null(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
    int64_t i64(int col) const { return sqlite3_column_int64(s_, col); }
    std::string_view text(int col) const {
        const char* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
        return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(s_, col))) : std::string_view();
    }
    std::string_view blob(int col) const {
        const char* p = static_cast<const char*>(sqlite3_column_blob(s_, col));
        return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(s_, col))) : std::string_view();
    }

private:
    sqlite3_stmt* s_;
};

// BEGIN IMMEDIATE on construction (waiting for other writers up to the busy time-out); ROLLBACK on
// destruction unless committed.
class WriteTxn {
public:
    explicit WriteTxn(Conn& c);
    ~WriteTxn();
    LONG begun() const { return begun_ ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED; }
    LONG commit();

private:
    Conn& c_;
    bool begun_ = false;
    bool done_ = false;
};

// Current time as FILETIME ticks (100 ns since 1601).
int64_t now_filetime();

// Key-level operations (under the store's mutex, inside a transaction where they write).
// find_key: ERROR_SUCCESS with id and the user's rights, ERROR_FILE_NOT_FOUND, or an I/O error.
LONG find_key(Conn& c, std::string_view upath, std::string_view uuser, int64_t* id, int* rights);
// key_rights: ERROR_SUCCESS, ERROR_KEY_DELETED when the key is gone.
LONG key_rights(Conn& c, int64_t id, std::string_view uuser, int* rights);

// Opens or creates base + names. base_may_create: whether a key may be created right below base
// (the handle's KEY_CREATE_SUB_KEY). New keys take their parent's rights; the last one gets klass.
struct CreateResult {
    int64_t id = 0;
    int rights = kFull;
    bool created = false;
    std::string upath;
};
LONG create_path(Conn& c, int64_t base_id, std::string_view base_upath, const std::vector<std::string_view>& names,
                 std::string_view uuser, std::string_view klass, bool base_may_create, CreateResult* out);

LONG set_value(Conn& c, int64_t key, std::string_view name, DWORD type, const void* data, size_t size);

}  // namespace rwd::registry::detail

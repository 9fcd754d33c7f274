/*
 * Keeps a machine's registry tree in SQLite: opens the database, makes its tables and starting
 * keys, and finds, creates and writes keys and values in it. A caller gets a shared store, locks
 * its mutex, asks it for the connection and passes that to the free functions, which run
 * statements prepared at opening. Names are matched through upper-cased copies, with the spelling
 * given at creation kept beside them. The functions that write leave the transaction to their
 * caller, so a WriteTxn has to surround them for a failure part way to be undone as a whole.
 */
#include "store.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>

#include "base/store_modes.h"
#include "base/text_case.h"

namespace rwd::registry::detail {
namespace {

// Other processes may hold the write lock for a moment; SQLite waits for it this long.
constexpr int kBusyTimeoutMs = 30000;

// Bumped in every forked child, so that stores open a connection of their own there.
std::atomic<unsigned> g_generation{1};
// Runs in the child right after fork(). A store there still holds the old number, so conn() sees
// the mismatch and the destructor leaves the inherited connection open.
void on_fork_child() { g_generation.fetch_add(1); }
// The variable exists for its initializer, which registers the handler while the program's static
// objects are set up.
const bool g_atfork_installed = [] {
    pthread_atfork(nullptr, nullptr, on_fork_child);
    return true;
}();

// Ids 1 and 2 must agree with kMachineRootId and kUsersRootId; parent 0 is no key's id, so it
// marks the roots. AUTOINCREMENT never gives a deleted key's id to a new key, so an id still held
// by someone cannot come to mean another key. IF NOT EXISTS and OR IGNORE let two processes that
// both find a new file run this one after the other.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  uname TEXT NOT NULL,"
    "  upath TEXT NOT NULL UNIQUE,"
    "  class TEXT NOT NULL DEFAULT '',"
    "  written INTEGER NOT NULL DEFAULT 0);"
    "CREATE UNIQUE INDEX IF NOT EXISTS keys_children ON keys(parent, uname);"
    "CREATE TABLE IF NOT EXISTS vals("
    "  key INTEGER NOT NULL,"
    "  uname TEXT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  seq INTEGER NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  PRIMARY KEY(key, uname)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS vals_order ON vals(key, seq);"
    "CREATE TABLE IF NOT EXISTS access("
    "  key INTEGER NOT NULL,"
    "  uuser TEXT NOT NULL,"
    "  user TEXT NOT NULL,"
    "  rights INTEGER NOT NULL,"
    "  PRIMARY KEY(key, uuser)) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO keys(id, parent, name, uname, upath) VALUES"
    "  (1, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),"
    "  (2, 0, 'HKEY_USERS', 'HKEY_USERS', 'HKEY_USERS');";

const char* const kSql[kStmtCount] = {
    /* kFindKey */
    "SELECT k.id, COALESCE(a.rights, 2) FROM keys k LEFT JOIN access a ON a.key = k.id AND a.uuser = ?2 "
    "WHERE k.upath = ?1",
    /* kKeyRights */
    "SELECT COALESCE((SELECT rights FROM access WHERE key = ?1 AND uuser = ?2), 2) FROM keys WHERE id = ?1",
    /* kKeyInfo */ "SELECT class, written, parent FROM keys WHERE id = ?1",
    /* kGetValue */ "SELECT type, data FROM vals WHERE key = ?1 AND uname = ?2",
    /* kSetValue */
    "INSERT INTO vals(key, uname, name, seq, type, data) VALUES(?1, ?2, ?3, "
    "(SELECT COALESCE(MAX(seq), 0) + 1 FROM vals WHERE key = ?1), ?4, ?5) "
    "ON CONFLICT(key, uname) DO UPDATE SET type = excluded.type, data = excluded.data",
    /* kDeleteValue */ "DELETE FROM vals WHERE key = ?1 AND uname = ?2",
    /* kTouchKey */ "UPDATE keys SET written = ?2 WHERE id = ?1",
    /* kEnumKey */ "SELECT name, class, written FROM keys WHERE parent = ?1 ORDER BY uname LIMIT 1 OFFSET ?2",
    /* kEnumValue */ "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY seq LIMIT 1 OFFSET ?2",
    /* kListKeys */ "SELECT name, uname, class, written FROM keys WHERE parent = ?1 ORDER BY uname",
    /* kListValues */ "SELECT name, uname, type, data FROM vals WHERE key = ?1 ORDER BY seq",
    /* kKeyStats */
    "SELECT COUNT(*), COALESCE(MAX(length(CAST(name AS BLOB))), 0), COALESCE(MAX(length(CAST(class AS BLOB))), 0) "
    "FROM keys WHERE parent = ?1",
    /* kValueStats */
    "SELECT COUNT(*), COALESCE(MAX(length(CAST(name AS BLOB))), 0), COALESCE(MAX(length(data)), 0) "
    "FROM vals WHERE key = ?1",
    /* kInsertKey */ "INSERT INTO keys(parent, name, uname, upath, class, written) VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
    /* kInheritAccess */
    "INSERT INTO access(key, uuser, user, rights) SELECT ?2, uuser, user, rights FROM access WHERE key = ?1",
    /* kHasChildren */ "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1",
    /* kDeleteKeyValues */ "DELETE FROM vals WHERE key = ?1",
    /* kDeleteKeyAccess */ "DELETE FROM access WHERE key = ?1",
    /* kDeleteKey */ "DELETE FROM keys WHERE id = ?1",
    /* kSetAccessTree */
    "INSERT OR REPLACE INTO access(key, uuser, user, rights) SELECT id, ?2, ?3, ?4 FROM keys "
    "WHERE upath = ?1 OR (upath >= ?1 || '\\' AND upath < ?1 || ']')",
    /* kClearAccessTree */
    "DELETE FROM access WHERE uuser = ?2 AND key IN (SELECT id FROM keys "
    "WHERE upath = ?1 OR (upath >= ?1 || '\\' AND upath < ?1 || ']'))",
    // The two parts of a classes view are two point look-ups (an IN list would build a table per call).
    /* kClassParts */
    "SELECT k.id, COALESCE(a.rights, 2), 1 FROM keys k LEFT JOIN access a ON a.key = k.id AND a.uuser = ?3 "
    "WHERE k.upath = ?1 UNION ALL "
    "SELECT k.id, COALESCE(a.rights, 2), 0 FROM keys k LEFT JOIN access a ON a.key = k.id AND a.uuser = ?3 "
    "WHERE k.upath = ?2",
    // The value's row, and a row for the key itself: a reader that has the value stops at its row, so
    // that a value that is there costs one look-up.
    /* kReadValue */
    "SELECT type, data FROM vals WHERE key = ?1 AND uname = ?2 UNION ALL SELECT NULL, NULL FROM keys WHERE id = ?1",
    /* kReadRootValue */
    "SELECT COALESCE((SELECT rights FROM access WHERE key = ?1 AND uuser = ?2), 2), v.type, v.data "
    "FROM keys k LEFT JOIN vals v ON v.key = k.id AND v.uname = ?3 WHERE k.id = ?1",
    /* kReadClassValue */
    "SELECT v.type, v.data, 1 FROM keys k LEFT JOIN vals v ON v.key = k.id AND v.uname = ?3 WHERE k.upath = ?1 "
    "UNION ALL "
    "SELECT v.type, v.data, 0 FROM keys k LEFT JOIN vals v ON v.key = k.id AND v.uname = ?3 WHERE k.upath = ?2 "
    "ORDER BY 3 DESC",
    /* kBegin */ "BEGIN IMMEDIATE",
    /* kCommit */ "COMMIT",
    /* kRollback */ "ROLLBACK",
};

// For statements that return no rows. The result is taken from the step, and the reset at once
// leaves the statement ready for its next run.
bool step_done(sqlite3_stmt* s) {
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc == SQLITE_DONE;
}

// Registry text is stored with its closing zero counted in the size: "AB" becomes three bytes.
std::string sz(std::string_view text) {
    std::string s(text);
    s.push_back('\0');
    return s;
}

// The keys a new machine gets, by kind. Only the Windows kinds have any.
struct Seed {
    // Key names below HKEY_LOCAL_MACHINE, outermost first. The views do not own their text;
    // seeds_for fills them from string literals, which outlive the list.
    std::vector<std::string_view> path;
    std::string name;
    DWORD type;
    // The raw bytes as stored, closing zeros included.
    std::string data;
};

// Several entries may name the same path: create_path makes the key for the first and finds it
// again for the others. For other kinds the list is empty and the store starts with its two roots
// alone.
std::vector<Seed> seeds_for(const rwd::site::Machine& m) {
    using rwd::site::Kind;
    std::vector<Seed> out;
    const std::vector<std::string_view> env = {"SYSTEM", "CurrentControlSet", "Control", "Session Manager",
                                               "Environment"};
    const std::vector<std::string_view> bios = {"HARDWARE", "DESCRIPTION", "System"};
    // Two strings and the list's closing zero.
    const std::string bios_text = sz("RWD BIOS - 1") + sz("Rackwarden simulated BIOS 1.00") + std::string(1, '\0');
    if (m.kind == Kind::WinNT) {
        const std::vector<std::string_view> nt = {"SOFTWARE", "Microsoft", "Windows NT", "CurrentVersion"};
        out.push_back({nt, "SystemRoot", REG_SZ, sz("C:\\WINNT")});
        out.push_back({nt, "CurrentBuildNumber", REG_SZ, sz(std::to_string(m.build))});
        // Without a service pack the value is left out, so a query finds no value instead of an
        // empty text.
        if (!m.service_pack.empty()) out.push_back({nt, "CSDVersion", REG_SZ, sz(m.service_pack)});
        // Stored with the %...% reference unexpanded, which is what REG_EXPAND_SZ tells the
        // reader.
        out.push_back({env, "Path", REG_EXPAND_SZ, sz("%SystemRoot%\\system32;%SystemRoot%")});
        out.push_back({env, "windir", REG_EXPAND_SZ, sz("%SystemRoot%")});
        out.push_back({bios, "SystemBiosVersion", REG_MULTI_SZ, bios_text});
    } else if (m.kind == Kind::Win9x) {
        const std::vector<std::string_view> w9x = {"SOFTWARE", "Microsoft", "Windows", "CurrentVersion"};
        out.push_back({w9x, "SystemRoot", REG_SZ, sz("C:\\WINDOWS")});
        out.push_back({env, "Path", REG_EXPAND_SZ, sz("C:\\WINDOWS;C:\\WINDOWS\\COMMAND")});
        out.push_back({env, "windir", REG_EXPAND_SZ, sz("C:\\WINDOWS")});
        out.push_back({bios, "SystemBiosVersion", REG_MULTI_SZ, bios_text});
    }
    return out;
}

// Prepares its own statement because it first runs before the connection's statements exist. In a
// new database the meta table is missing, so preparing fails and an error comes back; open_conn
// treats that as not seeded.
LONG is_seeded(Conn& c, bool* seeded) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(c.db, "SELECT 1 FROM meta WHERE name = 'seeded'", -1, &s, nullptr) != SQLITE_OK) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    int rc = sqlite3_step(s);
    sqlite3_finalize(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return ERROR_REGISTRY_IO_FAILED;
    *seeded = rc == SQLITE_ROW;
    return ERROR_SUCCESS;
}

// The store's write count beside it, made (zeroed, with a store number) by the first process that
// opens it; nullptr when it cannot be opened or mapped.
WriteCount* map_write_count(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    void* p = MAP_FAILED;
    // The file is extended when it is too short and otherwise left as it is, so counts already
    // there survive. The added bytes read as zero, and two processes extending it together set the
    // same size.
    if (::fstat(fd, &st) == 0 &&
        (st.st_size >= static_cast<off_t>(sizeof(WriteCount)) || ::ftruncate(fd, sizeof(WriteCount)) == 0))
        p = ::mmap(nullptr, sizeof(WriteCount), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    // The mapping stays valid although the descriptor is closed by now.
    if (p == MAP_FAILED) return nullptr;
    auto* w = static_cast<WriteCount*>(p);
    std::random_device rd;
    // Zero stands for "no number yet" in the file, so a random zero is drawn again.
    uint64_t id = 0;
    while (id == 0) id = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    uint64_t none = 0;
    // Stores the number if the field is still zero. When several processes get here together one
    // of them wins, and the others, like every later opener, leave its number in place.
    __atomic_compare_exchange_n(&w->store, &none, id, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return w;
}

// Also takes a connection that is only partly set up: finalizing a null statement does nothing,
// and the count may be unmapped. The statements go before the connection they belong to.
void close_conn(Conn& c) {
    for (auto* s : c.st) sqlite3_finalize(s);
    sqlite3_close_v2(c.db);
    if (c.writes) ::munmap(c.writes, sizeof(WriteCount));
    c.writes = nullptr;
}

// Guards the map and is held while a store is being opened, so two threads asking for the same
// machine cannot both open it.
std::mutex& stores_mutex() {
    static std::mutex m;
    return m;
}
// To be used with stores_mutex() held. The map is never destroyed, so static destructors at exit
// do not close the stores it holds.
std::map<std::string, std::shared_ptr<Store>>& stores() {
    static auto* m = new std::map<std::string, std::shared_ptr<Store>>;  // lives until exit
    return *m;
}

}  // namespace

// Dividing nanoseconds by 100 gives ticks since 1970; the constant is the number of ticks from
// 1601 to 1970. One second after the Unix epoch gives 10000000 + 116444736000000000 =
// 116444736010000000.
int64_t now_filetime() {
    using namespace std::chrono;
    auto since_unix = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    return since_unix + 116444736000000000LL;
}

// Only records where things are; get() does the opening, so that it can report an error.
Store::Store(const rwd::site::Machine& machine) : machine_(machine), file_(machine.root / "registry.db") {}

Store::~Store() {
    // A connection inherited from the parent process is never closed by the child.
    if (conn_ && conn_->generation == g_generation.load()) close_conn(*conn_);
}

// Stores are found by normalized root, so "sites/./a" and "sites/a" share one. *error is written
// on failure only. A store that failed to open is not kept, so the next call tries again.
std::shared_ptr<Store> Store::get(const rwd::site::Machine& machine, LONG* error) {
    std::string key = machine.root.lexically_normal().string();
    std::lock_guard<std::mutex> g(stores_mutex());
    auto& map = stores();
    auto it = map.find(key);
    if (it != map.end()) return it->second;
    std::shared_ptr<Store> s(new Store(machine));
    // Declared after s, so that on failure the mutex is unlocked before the store that contains it
    // is destroyed.
    std::lock_guard<std::mutex> sg(s->mu);
    LONG rc = s->open_conn();
    if (rc != ERROR_SUCCESS) {
        *error = rc;
        return nullptr;
    }
    map.emplace(key, s);
    return s;
}

// After a fork the counter is one higher than the connection's number, for example 2 against 1,
// and a new connection is opened. If that fails conn_ is empty, and the next call tries again.
Conn* Store::conn() {
    if (!conn_ || conn_->generation != g_generation.load()) {
        if (conn_ && conn_->generation != g_generation.load()) conn_.release();  // the parent's: left alone
        if (open_conn() != ERROR_SUCCESS) return nullptr;
    }
    return conn_.get();
}

// The order matters: the tables must exist before the statements can be prepared, and seeding uses
// those statements. conn_ is set at the very end, so a half-opened connection is never handed out.
LONG Store::open_conn() {
    std::error_code ec;
    // A missing machine folder is an error; it is not created here.
    if (!std::filesystem::is_directory(machine_.root, ec)) return ERROR_CANTOPEN;
    // The store and its folder are the owner's only, also when an older site made them readable.
    if (!rwd::base::tighten_store(file_)) return ERROR_CANTOPEN;
    auto c = std::make_unique<Conn>();
    c->generation = g_generation.load();
    // NOMUTEX leaves out SQLite's own locking of the connection, so use of it has to be serialized
    // by the store's mutex.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(file_.c_str(), &c->db, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it has to be closed.
        sqlite3_close_v2(c->db);
        return ERROR_CANTOPEN;
    }
    c->writes = map_write_count(machine_.root / "registry.changes");
    auto fail = [&] {
        close_conn(*c);
        return static_cast<LONG>(ERROR_CANTOPEN);
    };
    // Set before the first statement that may meet another process's lock.
    sqlite3_busy_timeout(c->db, kBusyTimeoutMs);
    // Switching to WAL needs a moment alone with the file; the busy handler covers it.
    if (sqlite3_exec(c->db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
    // In WAL mode NORMAL keeps every committed transaction across a process crash; only a host
    // crash can lose the last ones.
    if (sqlite3_exec(c->db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();

    bool seeded = false;
    if (is_seeded(*c, &seeded) != ERROR_SUCCESS || !seeded) {
        // Written out by hand because WriteTxn needs prepared statements, which cannot exist
        // before the tables do.
        if (sqlite3_exec(c->db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
        if (c->writes) c->writes->begin();
        const bool made = sqlite3_exec(c->db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK &&
                          sqlite3_exec(c->db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!made) sqlite3_exec(c->db, "ROLLBACK", nullptr, nullptr, nullptr);
        // Counted after the commit or rollback, so equal counts never hide a write still under
        // way.
        if (c->writes) c->writes->end();
        if (!made) return fail();
    }
    for (int i = 0; i < kStmtCount; ++i) {
        if (sqlite3_prepare_v3(c->db, kSql[i], -1, SQLITE_PREPARE_PERSISTENT, &c->st[i], nullptr) != SQLITE_OK) {
            return fail();
        }
    }
    if (!seeded) {
        WriteTxn txn(*c);
        if (txn.begun() != ERROR_SUCCESS) return fail();
        // Asked again under the write lock: another process may have seeded the store since the
        // first look, and seeding twice would overwrite values changed since.
        if (is_seeded(*c, &seeded) != ERROR_SUCCESS) return fail();
        if (!seeded) {
            for (const Seed& s : seeds_for(machine_)) {
                CreateResult key;
                if (create_path(*c, kMachineRootId, kMachineRootPath, s.path, "", "", true, &key) != ERROR_SUCCESS ||
                    set_value(*c, key.id, s.name, s.type, s.data.data(), s.data.size()) != ERROR_SUCCESS) {
                    return fail();
                }
            }
            // Part of the same transaction as the seeds, so the mark is never seen without them.
            if (sqlite3_exec(c->db, "INSERT INTO meta(name, value) VALUES('seeded', '1')", nullptr, nullptr,
                             nullptr) != SQLITE_OK) {
                return fail();
            }
        }
        if (txn.commit() != ERROR_SUCCESS) return fail();
    }
    conn_ = std::move(c);
    // The remembered user belongs to the previous connection; user_key looks it up afresh.
    cached_uuser_.clear();
    cached_user_id_ = 0;
    return ERROR_SUCCESS;
}

// uuser must be the upper-cased form of user: the search uses uuser, while create_path upper-cases
// user itself, and the two paths have to agree. For "Ann" both give HKEY_USERS\ANN. *error is
// written only when 0 is returned.
int64_t Store::user_key(const std::string& user, const std::string& uuser, LONG* error) {
    Conn* c = conn();
    if (!c) {
        *error = ERROR_REGISTRY_IO_FAILED;
        return 0;
    }
    std::string upath = std::string(kUsersRootPath) + "\\" + uuser;
    int64_t id = 0;
    int rights = kFull;
    if (uuser == cached_uuser_ && cached_user_id_ != 0) {
        // Still there? (Another process may have deleted the profile.)
        if (key_rights(*c, cached_user_id_, uuser, &rights) == ERROR_SUCCESS) return cached_user_id_;
    }
    LONG rc = find_key(*c, upath, uuser, &id, &rights);
    if (rc == ERROR_FILE_NOT_FOUND) {
        // Another process may create the key between the search above and this lock. create_path
        // searches again inside the transaction and then returns the existing key.
        WriteTxn txn(*c);
        rc = txn.begun();
        CreateResult r;
        if (rc == ERROR_SUCCESS) rc = create_path(*c, kUsersRootId, kUsersRootPath, {user}, uuser, "", true, &r);
        if (rc == ERROR_SUCCESS) rc = txn.commit();
        id = r.id;
    }
    if (rc != ERROR_SUCCESS) {
        *error = rc;
        return 0;
    }
    // Remembered after the commit has succeeded, so the id of a rolled-back key is never cached.
    cached_uuser_ = uuser;
    cached_user_id_ = id;
    return id;
}

WriteTxn::WriteTxn(Conn& c) : c_(c) {
    begun_ = step_done(c.st[kBegin]);
    // Counted once the write lock is held and before anything can be committed. If BEGIN failed,
    // neither count moves.
    if (begun_ && c.writes) c.writes->begin();
}

// The count is closed last, after the commit or rollback. After commit() a write therefore still
// shows as under way until this object is gone, so it should not outlive its work.
WriteTxn::~WriteTxn() {
    if (begun_ && !done_) step_done(c_.st[kRollback]);
    if (begun_ && c_.writes) c_.writes->end();
}

LONG WriteTxn::commit() {
    if (!begun_) return ERROR_REGISTRY_IO_FAILED;
    if (!step_done(c_.st[kCommit])) return ERROR_REGISTRY_IO_FAILED;  // the destructor rolls back
    done_ = true;
    return ERROR_SUCCESS;
}

// id and rights are written only when the key is found; create_path relies on that while it tries
// one path after another.
LONG find_key(Conn& c, std::string_view upath, std::string_view uuser, int64_t* id, int* rights) {
    Use q(c, kFindKey);
    q.bind(1, upath).bind(2, uuser);
    int rc = q.step();
    if (rc == SQLITE_ROW) {
        *id = q.i64(0);
        *rights = static_cast<int>(q.i64(1));
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : ERROR_REGISTRY_IO_FAILED;
}

// The statement selects from keys, so a key without an access row still yields a row, with kFull.
// No row at all means that the key itself is gone.
LONG key_rights(Conn& c, int64_t id, std::string_view uuser, int* rights) {
    Use q(c, kKeyRights);
    q.bind(1, id).bind(2, uuser);
    int rc = q.step();
    if (rc == SQLITE_ROW) {
        *rights = static_cast<int>(q.i64(0));
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : ERROR_REGISTRY_IO_FAILED;
}

// With base HKEY_LOCAL_MACHINE and names Software, Microsoft, the paths tried are
// HKEY_LOCAL_MACHINE\SOFTWARE\MICROSOFT, then HKEY_LOCAL_MACHINE\SOFTWARE. If the second exists,
// deepest is 0 and just Microsoft is inserted below it. An error may come after some keys were
// inserted; the caller's transaction has to undo them.
LONG create_path(Conn& c, int64_t base_id, std::string_view base_upath, const std::vector<std::string_view>& names,
                 std::string_view uuser, std::string_view klass, bool base_may_create, CreateResult* out) {
    std::vector<std::string> upaths;
    std::vector<std::string> unames;
    std::string up(base_upath);
    for (auto n : names) {
        unames.push_back(rwd::upper_case(n));
        up += '\\';
        up += unames.back();
        upaths.push_back(up);
    }
    // The deepest key that exists already.
    int deepest = static_cast<int>(names.size()) - 1;
    int64_t id = base_id;
    int rights = kFull;
    // Searching from the deep end opens an existing key with one look-up, however long its path.
    for (; deepest >= 0; --deepest) {
        LONG rc = find_key(c, upaths[deepest], uuser, &id, &rights);
        if (rc == ERROR_SUCCESS) break;
        if (rc != ERROR_FILE_NOT_FOUND) return rc;
    }
    // None of the names exists, or there are none; the base must still be there, since it may have
    // been deleted meanwhile.
    if (deepest < 0) {
        id = base_id;
        LONG rc = key_rights(c, base_id, uuser, &rights);
        if (rc != ERROR_SUCCESS) return rc;
    }
    out->upath = deepest < 0 ? std::string(base_upath) : upaths[deepest];
    // Nothing is left to create. With no names both sides are -1 and the base itself is returned.
    if (deepest == static_cast<int>(names.size()) - 1) {
        out->id = id;
        out->rights = rights;
        out->created = false;
        return ERROR_SUCCESS;
    }
    // The user needs full rights on the deepest existing key. base_may_create counts only when
    // that key is the base, as the new key then goes right below it.
    if (rights != kFull || (deepest < 0 && !base_may_create)) return ERROR_ACCESS_DENIED;
    int64_t now = now_filetime();
    // Each pass inserts one key, which becomes the parent for the next. The inner blocks reset
    // every statement before it is bound again.
    for (size_t i = static_cast<size_t>(deepest + 1); i < names.size(); ++i) {
        {
            Use ins(c, kInsertKey);
            ins.bind(1, id).bind(2, names[i]).bind(3, unames[i]).bind(4, upaths[i]);
            // Keys made on the way to the last one get an empty class.
            ins.bind(5, i + 1 == names.size() ? klass : std::string_view()).bind(6, now);
            if (ins.step() != SQLITE_DONE) return ERROR_REGISTRY_IO_FAILED;
        }
        // Read straight after the insert, as the connection remembers just the latest row id.
        int64_t child = sqlite3_last_insert_rowid(c.db);
        {
            Use inh(c, kInheritAccess);
            inh.bind(1, id).bind(2, child);
            if (inh.step() != SQLITE_DONE) return ERROR_REGISTRY_IO_FAILED;
        }
        {
            // A new subkey counts as a change to its parent, so the parent's time moves too.
            Use t(c, kTouchKey);
            t.bind(1, id).bind(2, now);
            if (t.step() != SQLITE_DONE) return ERROR_REGISTRY_IO_FAILED;
        }
        id = child;
    }
    out->id = id;
    // The parent had to be kFull and its access rows were copied, so the new key is kFull for this
    // user as well.
    out->rights = kFull;
    out->created = true;
    out->upath = upaths.back();
    return ERROR_SUCCESS;
}

// Writing "path" where "Path" exists updates that row, since both are matched as PATH. A size of 0
// is stored as an empty blob, so data may then be null. The key's time is updated in a second
// statement, so both belong in one transaction.
LONG set_value(Conn& c, int64_t key, std::string_view name, DWORD type, const void* data, size_t size) {
    std::string uname = rwd::upper_case(name);
    {
        Use q(c, kSetValue);
        q.bind(1, key).bind(2, uname).bind(3, name).bind(4, static_cast<int64_t>(type)).bind_blob(5, data, size);
        if (q.step() != SQLITE_DONE) return ERROR_REGISTRY_IO_FAILED;
    }
    Use t(c, kTouchKey);
    t.bind(1, key).bind(2, now_filetime());
    return t.step() == SQLITE_DONE ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
}

}  // namespace rwd::registry::detail

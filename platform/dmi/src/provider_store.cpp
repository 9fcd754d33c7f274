// The provider's SQLite store: the schema, the prepared statements (every value bound as a
// parameter), loading the whole database into the model and writing each change.
//
// Tables: meta (schema version, next component id), components, languages (the added language
// mappings with their MIF text), groups (with the next row id), attributes (definitions with their
// MIF default value and their place in the key list), enum_items, rows (one per row of a group, by a
// row id that gives the order) and cells (one per known value of a row).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "base/store_modes.h"
#include "provider_internal.h"

namespace rwd::dmi::provider::detail {
namespace {

// Stored in meta under "schema" when a database is made. open() compares it for equality and
// refuses any other number, older or newer, with no migration step. A change to kSchema therefore
// needs a new number here, or old files would be taken for the new layout.
constexpr int64_t kSchemaVersion = 1;

// No foreign keys tie the tables together, so deletes must clear each child table themselves and
// load() skips rows whose parent is missing. The seq columns keep the model's list order, which
// the ids do not give. key_pos is 0 or less for an attribute outside the key, and its three
// default_ columns are the ones that may be NULL, meaning there is no default.
constexpr const char kSchema[] = R"sql(
CREATE TABLE meta(name TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE components(id INTEGER PRIMARY KEY, name TEXT NOT NULL, description TEXT NOT NULL,
    pragma TEXT NOT NULL, language TEXT NOT NULL);
CREATE TABLE languages(comp INTEGER NOT NULL, seq INTEGER NOT NULL, language TEXT NOT NULL,
    mif BLOB NOT NULL, PRIMARY KEY(comp, seq));
CREATE TABLE groups(comp INTEGER NOT NULL, id INTEGER NOT NULL, seq INTEGER NOT NULL, name TEXT NOT NULL,
    class TEXT NOT NULL, description TEXT NOT NULL, pragma TEXT NOT NULL, next_row INTEGER NOT NULL,
    PRIMARY KEY(comp, id));
CREATE TABLE attributes(comp INTEGER NOT NULL, grp INTEGER NOT NULL, id INTEGER NOT NULL, seq INTEGER NOT NULL,
    name TEXT NOT NULL, description TEXT NOT NULL, type INTEGER NOT NULL, max_size INTEGER NOT NULL,
    access INTEGER NOT NULL, storage INTEGER NOT NULL, source INTEGER NOT NULL, path TEXT NOT NULL,
    is_enum INTEGER NOT NULL, enum_name TEXT NOT NULL, key_pos INTEGER NOT NULL,
    default_type INTEGER, default_bits INTEGER, default_bytes BLOB, PRIMARY KEY(comp, grp, id));
CREATE TABLE enum_items(comp INTEGER NOT NULL, grp INTEGER NOT NULL, attr INTEGER NOT NULL, seq INTEGER NOT NULL,
    value INTEGER NOT NULL, text TEXT NOT NULL, PRIMARY KEY(comp, grp, attr, seq));
CREATE TABLE rows(comp INTEGER NOT NULL, grp INTEGER NOT NULL, row INTEGER NOT NULL,
    PRIMARY KEY(comp, grp, row)) WITHOUT ROWID;
CREATE TABLE cells(comp INTEGER NOT NULL, grp INTEGER NOT NULL, row INTEGER NOT NULL, attr INTEGER NOT NULL,
    type INTEGER NOT NULL, bits INTEGER NOT NULL, bytes BLOB NOT NULL,
    PRIMARY KEY(comp, grp, row, attr)) WITHOUT ROWID;
)sql";

}  // namespace

// Each value is an index into both kSql and stmts_, so an entry added or moved here must be added
// or moved in kSql too. The lists beside the names give the values in parameter order, starting at
// ?1.
enum Store::Stmt : int {
    kBegin,
    kCommit,
    kRollback,
    kPutMeta,  // name, value
    kLoadMeta,
    kLoadComponents,
    kLoadLanguages,
    kLoadGroups,
    kLoadAttributes,
    kLoadEnums,
    kLoadRows,
    kLoadCells,
    kInsComponent,  // id, name, description, pragma, language
    kInsLanguage,   // comp, seq, language, mif
    kInsGroup,      // comp, id, seq, name, class, description, pragma, next_row
    kInsAttribute,  // comp, grp, id, seq, name, description, type, max_size, access, storage, source, path,
                    // is_enum, enum_name, key_pos, default_type, default_bits, default_bytes
    kInsEnum,       // comp, grp, attr, seq, value, text
    kInsRow,        // comp, grp, row
    kPutCell,       // comp, grp, row, attr, type, bits, bytes
    kDelCell,       // comp, grp, row, attr
    kDelComponent,  // comp
    kDelCompLanguages,
    kDelCompGroups,
    kDelCompAttributes,
    kDelCompEnums,
    kDelCompRows,
    kDelCompCells,
    kDelGroup,  // comp, grp
    kDelGroupAttributes,
    kDelGroupEnums,
    kDelGroupRows,
    kDelGroupCells,
    kDelLanguage,  // comp, language
    kDelRow,       // comp, grp, row
    kDelRowCells,
    kPutNextRow,  // next_row, comp, grp
    kPutAccess,   // access, comp, grp, id
    kStmtCount
};

namespace {

// Neighbouring literals without a comma join into one statement, as with the attribute SELECT. The
// order of the columns is a contract with load(), which reads them by number.
constexpr const char* kSql[] = {
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "INSERT INTO meta(name, value) VALUES(?1, ?2) ON CONFLICT(name) DO UPDATE SET value = excluded.value",
    "SELECT name, value FROM meta",
    "SELECT id, name, description, pragma, language FROM components ORDER BY id",
    "SELECT comp, language, mif, seq FROM languages ORDER BY comp, seq",
    "SELECT comp, id, seq, name, class, description, pragma, next_row FROM groups ORDER BY comp, seq",
    "SELECT comp, grp, id, name, description, type, max_size, access, storage, source, path, is_enum, enum_name,"
    " key_pos, default_type, default_bits, default_bytes FROM attributes ORDER BY comp, grp, seq",
    "SELECT comp, grp, attr, value, text FROM enum_items ORDER BY comp, grp, attr, seq",
    "SELECT comp, grp, row FROM rows ORDER BY comp, grp, row",
    "SELECT comp, grp, row, attr, type, bits, bytes FROM cells",
    "INSERT INTO components(id, name, description, pragma, language) VALUES(?1, ?2, ?3, ?4, ?5)",
    "INSERT INTO languages(comp, seq, language, mif) VALUES(?1, ?2, ?3, ?4)",
    "INSERT INTO groups(comp, id, seq, name, class, description, pragma, next_row)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
    "INSERT INTO attributes(comp, grp, id, seq, name, description, type, max_size, access, storage, source, path,"
    " is_enum, enum_name, key_pos, default_type, default_bits, default_bytes)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)",
    "INSERT INTO enum_items(comp, grp, attr, seq, value, text) VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
    "INSERT INTO rows(comp, grp, row) VALUES(?1, ?2, ?3)",
    "INSERT INTO cells(comp, grp, row, attr, type, bits, bytes) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)"
    " ON CONFLICT(comp, grp, row, attr) DO UPDATE SET type = excluded.type, bits = excluded.bits,"
    " bytes = excluded.bytes",
    "DELETE FROM cells WHERE comp = ?1 AND grp = ?2 AND row = ?3 AND attr = ?4",
    "DELETE FROM components WHERE id = ?1",
    "DELETE FROM languages WHERE comp = ?1",
    "DELETE FROM groups WHERE comp = ?1",
    "DELETE FROM attributes WHERE comp = ?1",
    "DELETE FROM enum_items WHERE comp = ?1",
    "DELETE FROM rows WHERE comp = ?1",
    "DELETE FROM cells WHERE comp = ?1",
    "DELETE FROM groups WHERE comp = ?1 AND id = ?2",
    "DELETE FROM attributes WHERE comp = ?1 AND grp = ?2",
    "DELETE FROM enum_items WHERE comp = ?1 AND grp = ?2",
    "DELETE FROM rows WHERE comp = ?1 AND grp = ?2",
    "DELETE FROM cells WHERE comp = ?1 AND grp = ?2",
    "DELETE FROM languages WHERE comp = ?1 AND language = ?2",
    "DELETE FROM rows WHERE comp = ?1 AND grp = ?2 AND row = ?3",
    "DELETE FROM cells WHERE comp = ?1 AND grp = ?2 AND row = ?3",
    "UPDATE groups SET next_row = ?1 WHERE comp = ?2 AND id = ?3",
    "UPDATE attributes SET access = ?1 WHERE comp = ?2 AND grp = ?3 AND id = ?4",
};
// Catches a forgotten entry or a lost comma, but not two entries in the wrong order: those would
// compile and run the wrong SQL.
static_assert(std::size(kSql) == Store::kStmtCount);

// A statement in use; reset (and its bindings cleared) when it goes out of scope. Text and blobs
// are bound without copying, so they must outlive the Use.
class Use {
public:
    // Takes a statement owned by Store, which finalizes it in its destructor. One statement can
    // serve one Use at a time, since a second would share its bindings and its cursor.
    explicit Use(sqlite3_stmt* s) : s_(s) {}
    // The reset ends the statement's run, so a read left halfway does not stay open. It keeps the
    // bindings, hence the separate clear, which drops pointers to text that may be about to die.
    ~Use() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    // A copy would reset the statement a second time, possibly while someone else is stepping it.
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    // Parameters count from 1, while the result columns read below count from 0. Returning *this
    // lets the binds be chained.
    Use& bind(int i, int64_t v) {
        sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    Use& text(int i, std::string_view t) {
        // A default string_view has a null data pointer, and SQLite binds a null pointer as SQL
        // NULL, which the NOT NULL columns refuse. The empty literal makes it an empty text
        // instead.
        sqlite3_bind_text(s_, i, t.data() ? t.data() : "", static_cast<int>(t.size()), SQLITE_STATIC);
        return *this;
    }
    Use& blob(int i, std::string_view b) {
        // Same concern as for text: an empty view may have a null pointer, so a blob of length 0
        // is bound explicitly and stays distinct from NULL.
        if (b.empty()) sqlite3_bind_zeroblob(s_, i, 0);
        else sqlite3_bind_blob(s_, i, b.data(), static_cast<int>(b.size()), SQLITE_STATIC);
        return *this;
    }
    Use& null(int i) {
        sqlite3_bind_null(s_, i);
        return *this;
    }
    int step() { return sqlite3_step(s_); }
    // True when the statement ran to its end without giving a row, so it suits writes and
    // transaction commands. A DELETE or UPDATE that matches nothing also counts as done.
    bool done() { return step() == SQLITE_DONE; }
    int64_t i64(int col) const { return sqlite3_column_int64(s_, col); }
    // Ask before reading the same column with another accessor: a type conversion made by that
    // read leaves the reported type undefined.
    bool is_null(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
    // The text is fetched before its length, because fetching may convert the value and change its
    // size. Using the length keeps embedded zero bytes, and NULL becomes an empty string.
    std::string str(int col) const {
        const char* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, col))) : std::string();
    }
    // SQLite returns a null pointer for a blob of length 0 as well as for NULL, so both come back
    // as an empty string. Callers that must tell them apart use is_null().
    std::string bytes(int col) const {
        const char* p = static_cast<const char*>(sqlite3_column_blob(s_, col));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, col))) : std::string();
    }

private:
    sqlite3_stmt* s_;
};

// Drops the result code, which is enough where one failure is handled like another. Where a busy
// database needs its own status, open() calls SQLite directly.
bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// SQLite can leave the handle null when it has no memory for it. The message belongs to the latest
// call on the connection, so it must be copied before another call replaces it.
std::string last_error(sqlite3* db) { return db ? sqlite3_errmsg(db) : "cannot open the database"; }

}  // namespace

// The statements go first, because sqlite3_close_v2 keeps a connection alive until its last
// statement is finalized, and the exclusive lock would live on with it. Entries never prepared are
// null, which sqlite3_finalize ignores.
Store::~Store() {
    for (auto* s : stmts_) sqlite3_finalize(s);
    if (db_) sqlite3_close_v2(db_);
}

// Opens or creates the database in a fixed order: lock, journal mode, then one transaction for
// schema, statements and version. DMIERR_SP_INACTIVE reports a file that is held or whose access
// could not be tightened; DMIERR_DATABASE_CORRUPT covers most other failures. After a failure, the
// handle and the statements prepared so far stay in the object for the destructor. The error
// pointer may be null.
DmiErrorStatus Store::open(const std::filesystem::path& file, std::string* error) {
    auto fail = [&](DmiErrorStatus status, const std::string& why) {
        if (error) *error = file.string() + ": " + why;
        return status;
    };
    // The database and its folder are the owner's only, also when an older site made them readable.
    if (!rwd::base::tighten_store(file)) return fail(DMIERR_SP_INACTIVE, std::strerror(errno));
    // NOMUTEX turns off SQLite's own lock on the connection, so callers must keep two threads from
    // using this Store at once.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK)
        return fail(DMIERR_DATABASE_CORRUPT, last_error(db_));
    // No waiting for another holder: a second provider on the same database is refused at once.
    sqlite3_busy_timeout(db_, 0);
    // The provider is the database's only user: held exclusively from the first transaction until
    // it closes, which also keeps the write-ahead log's index in this process.
    if (!exec(db_, "PRAGMA locking_mode=EXCLUSIVE")) return fail(DMIERR_DATABASE_CORRUPT, last_error(db_));
    // A trial transaction that takes the lock now, so that a second holder is found before
    // anything is changed. The raw code is kept to tell a busy file from a damaged one.
    int rc = sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
        return fail(DMIERR_SP_INACTIVE, "another provider holds the database");
    if (rc != SQLITE_OK) return fail(DMIERR_DATABASE_CORRUPT, last_error(db_));
    // SQLite cannot switch to WAL inside a transaction, so the trial one must end first. In
    // exclusive locking mode the file lock stays held after it.
    exec(db_, "ROLLBACK");
    // In WAL mode a commit survives the process being killed; synchronous NORMAL leaves only a
    // crash of the host able to lose the last commits.
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode=WAL", -1, &s, nullptr) != SQLITE_OK)
            return fail(DMIERR_DATABASE_CORRUPT, last_error(db_));
        rc = sqlite3_step(s);
        const std::string mode = rc == SQLITE_ROW && sqlite3_column_text(s, 0)
                                     ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0))
                                     : "";
        // Finalizing frees the column text, which is why mode was copied into a string first.
        sqlite3_finalize(s);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            return fail(DMIERR_SP_INACTIVE, "another provider holds the database");
        if (mode != "wal") return fail(DMIERR_DATABASE_CORRUPT, "cannot use a write-ahead log: " + last_error(db_));
    }
    // Must come before the next BEGIN, as SQLite does not change this setting inside a
    // transaction.
    if (!exec(db_, "PRAGMA synchronous=NORMAL")) return fail(DMIERR_DATABASE_CORRUPT, last_error(db_));

    // Everything up to the COMMIT is one transaction. If creation stops halfway, the rollback
    // leaves no tables behind, and the next open starts again as for a new file instead of meeting
    // half a schema.
    if (!exec(db_, "BEGIN EXCLUSIVE")) return fail(DMIERR_SP_INACTIVE, last_error(db_));
    bool has_meta = false;
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'meta'", -1,
                               &s, nullptr) != SQLITE_OK) {
            // Saved before the ROLLBACK, which would replace the connection's message with its own
            // result. The same order is kept in the failure paths below.
            const std::string why = last_error(db_);
            exec(db_, "ROLLBACK");
            return fail(DMIERR_DATABASE_CORRUPT, why);
        }
        has_meta = sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int64(s, 0) > 0;
        sqlite3_finalize(s);
    }
    if (!has_meta) {
        // A new database; a file that holds other tables is not one of ours.
        sqlite3_stmt* s = nullptr;
        // Counts everything in sqlite_master, so an index or a view also marks the file as
        // foreign. A newly created file gives 0.
        int64_t tables = 0;
        if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_master", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            tables = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        if (tables > 0) {
            exec(db_, "ROLLBACK");
            return fail(DMIERR_DATABASE_CORRUPT, "not a service provider database");
        }
        // Must run before the statements are prepared, because preparing one checks that its
        // tables and columns exist.
        if (!exec(db_, kSchema)) {
            const std::string why = last_error(db_);
            exec(db_, "ROLLBACK");
            return fail(DMIERR_DATABASE_CORRUPT, why);
        }
        created_ = true;
    }
    // Filled with nulls first, so that if preparing number 5 fails, the destructor finds 0 to 4 to
    // finalize and nulls after them.
    stmts_.assign(kStmtCount, nullptr);
    for (int i = 0; i < kStmtCount; ++i) {
        // The persistent flag tells SQLite that the statement will be kept for long and reused, so
        // it avoids its small pool of short-lived memory.
        if (sqlite3_prepare_v3(db_, kSql[i], -1, SQLITE_PREPARE_PERSISTENT, &stmts_[i], nullptr) != SQLITE_OK) {
            const std::string why = last_error(db_);
            exec(db_, "ROLLBACK");
            return fail(DMIERR_DATABASE_CORRUPT, why);
        }
    }
    if (created_) {
        Use q(st(kPutMeta));
        q.text(1, "schema").bind(2, kSchemaVersion);
        bool ok = q.done();
        if (ok) {
            Use n(st(kPutMeta));
            // Component ids start at 1 in a new database. load() reads this counter back, and
            // put_next_component() moves it on.
            n.text(1, "next_component").bind(2, 1);
            ok = n.done();
        }
        if (!ok) {
            const std::string why = last_error(db_);
            exec(db_, "ROLLBACK");
            return fail(DMIERR_DATABASE_CORRUPT, why);
        }
    } else {
        // Stays 0 when meta has no "schema" row, which then fails the comparison like any other
        // wrong version.
        int64_t version = 0;
        Use q(st(kLoadMeta));
        while (q.step() == SQLITE_ROW)
            if (q.str(0) == "schema") version = q.i64(1);
        if (version != kSchemaVersion) {
            exec(db_, "ROLLBACK");
            return fail(DMIERR_DATABASE_CORRUPT,
                        "schema version " + std::to_string(version) + ", expected " + std::to_string(kSchemaVersion));
        }
    }
    if (!exec(db_, "COMMIT")) {
        const std::string why = last_error(db_);
        exec(db_, "ROLLBACK");
        return fail(DMIERR_DATABASE_CORRUPT, why);
    }
    return DMIERR_NO_ERROR;
}

// Fills the model parents first: components, then languages and groups, then attributes, then enum
// items and rows, then cells, and at last the key index. Each stage looks up what an earlier one
// built, so the order matters. On an error the map is left partly filled, and the caller should
// not use it. next_component keeps its old value when meta has no such row.
DmiErrorStatus Store::load(std::map<DmiId, std::unique_ptr<ComponentDef>>& components, DmiId& next_component) {
    components.clear();
    {
        Use q(st(kLoadMeta));
        int rc;
        // The loop ends on the last row or on an error alike. Only the check for SQLITE_DONE after
        // it stops a broken read from passing for a short table.
        while ((rc = q.step()) == SQLITE_ROW)
            if (q.str(0) == "next_component") next_component = static_cast<DmiId>(q.i64(1));
        if (rc != SQLITE_DONE) return DMIERR_DATABASE_CORRUPT;
    }
    {
        Use q(st(kLoadComponents));
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) {
            auto c = std::make_unique<ComponentDef>();
            c->id = static_cast<DmiId>(q.i64(0));
            c->name = q.str(1);
            c->description = q.str(2);
            c->pragma = q.str(3);
            c->language = q.str(4);
            components.emplace(c->id, std::move(c));
        }
        if (rc != SQLITE_DONE) return DMIERR_DATABASE_CORRUPT;
    }
    auto comp = [&](int64_t id) -> ComponentDef* {
        auto it = components.find(static_cast<DmiId>(id));
        return it == components.end() ? nullptr : it->second.get();
    };
    {
        Use q(st(kLoadLanguages));
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) {
            ComponentDef* c = comp(q.i64(0));
            if (!c) continue;
            Translation t;
            t.language = q.str(1);
            t.mif = q.bytes(2);
            t.seq = q.i64(3);
            // The mapping is stored as its MIF text and parsed again here, so text that the parser
            // rejects makes the whole load fail. The raw text stays in t.mif, which
            // insert_translation() writes.
            auto parsed = mif::parse(t.mif, mif::Mode::Language);
            if (!parsed.ok()) return DMIERR_DATABASE_CORRUPT;
            t.texts = std::make_shared<const mif::Component>(std::move(*parsed.component));
            c->translations.push_back(std::move(t));
        }
        if (rc != SQLITE_DONE) return DMIERR_DATABASE_CORRUPT;
    }
    // Borrowed pointers for lookup by component and group id. The groups are owned through
    // unique_ptr, so they stay in place when a component's list grows and moves its elements.
    std::map<std::pair<int64_t, int64_t>, GroupDef*> groups;
    {
        Use q(st(kLoadGroups));
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) {
            ComponentDef* c = comp(q.i64(0));
            if (!c) continue;
            auto g = std::make_unique<GroupDef>();
            g->id = static_cast<DmiId>(q.i64(1));
            g->seq = q.i64(2);
            g->name = q.str(3);
            g->class_name = q.str(4);
            g->description = q.str(5);
            g->pragma = q.str(6);
            g->next_row = q.i64(7);
            // Taken before the move below, which leaves g null.
            groups[{q.i64(0), q.i64(1)}] = g.get();
            c->groups.push_back(std::move(g));
        }
        if (rc != SQLITE_DONE) return DMIERR_DATABASE_CORRUPT;
    }
    auto group = [&](int64_t c, int64_t g) -> GroupDef* {
        auto it = groups.find({c, g});
        return it == groups.end() ? nullptr : it->second;
    };
    {
        Use q(st(kLoadAttributes));
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) {
            GroupDef* g = group(q.i64(0), q.i64(1));
            if (!g) continue;
            AttrDef a;
            a.id = static_cast<DmiId>(q.i64(2));
            a.name = q.str(3);
            a.description = q.str(4);
            a.type = static_cast<DmiDataType>(q.i64(5));
            a.max_size = static_cast<DmiUnsigned>(q.i64(6));
            a.access = static_cast<DmiAccessMode>(q.i64(7));
            a.storage = static_cast<DmiStorageType>(q.i64(8));
            a.source = static_cast<mif::ValueSource>(q.i64(9));
            a.path = q.str(10);
            a.is_enum = q.i64(11) != 0;
            a.enum_name = q.str(12);
            a.key_pos = static_cast<int>(q.i64(13));
            // The type column alone decides whether there is a default. One with empty bytes still
            // has a type, so it comes back as a value and not as none.
            if (!q.is_null(14)) {
                Value v;
                v.type = static_cast<DmiDataType>(q.i64(14));
                v.bits = static_cast<uint64_t>(q.i64(15));
                v.bytes = q.bytes(16);
                a.default_value = std::move(v);
            }
            // Recorded before the push, so the size is the position the attribute is about to get:
            // the third one gets 2. Enum items and cells are placed through this index.
            g->index[a.id] = g->attrs.size();
            g->attrs.push_back(std::move(a));
        }
        if (rc != SQLITE_DONE) return DMIERR_DATABASE_CORRUPT;
    }
    // Rebuilds the key list from the stored places. If attributes 0, 1 and 2 have key_pos 2, 0 and
    // 1, the pairs are (2,0) and (1,2). Sorted, they give keys {2, 0}: attribute 2 first, then
    // attribute 0, with attribute 1 left out.
    for (auto& [ids, g] : groups) {
        std::vector<std::pair<int, size_t>> keys;
        for (size_t i = 0; i < g->attrs.size(); ++i)
            if (g->attrs[i].key_pos > 0) keys.emplace_back(g->attrs[i].key_pos, i);
        std::sort(keys.begin(), keys.end());
        for (auto& [pos, i] : keys) g->keys.push_back(i);
    }
    {
        Use q(st(kLoadEnums));
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) {
            GroupDef* g = group(q.i64(0), q.i64(1));
            if (!g) continue;
            auto it = g->index.find(static_cast<DmiId>(q.i64(2)));
            if (it == g->index.end()) continue;
            g->attrs[it->second].items.push_back(mif::EnumItem{static_cast<DmiInteger>(q.i64(3)), q.str(4)});
        }
        if (rc != SQLITE_DONE) return DMIERR_DATABASE_CORRUPT;
    }
    {
        Use q(st(kLoadRows));
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) {
            GroupDef* g = group(q.i64(0), q.i64(1));
            if (!g) continue;
            // Creates the row with one empty cell for each attribute, which is why the attributes
            // must be complete by now. A cell without a stored value stays empty, meaning unknown.
            g->rows[q.i64(2)].cells.resize(g->attrs.size());
        }
        if (rc != SQLITE_DONE) return DMIERR_DATABASE_CORRUPT;
    }
    {
        Use q(st(kLoadCells));
        int rc;
        while ((rc = q.step()) == SQLITE_ROW) {
            GroupDef* g = group(q.i64(0), q.i64(1));
            if (!g) continue;
            // The cells come in no set order, since each finds its place by row id and attribute
            // id. One whose row or attribute is missing is skipped.
            auto row = g->rows.find(q.i64(2));
            auto at = g->index.find(static_cast<DmiId>(q.i64(3)));
            if (row == g->rows.end() || at == g->index.end()) continue;
            Value v;
            v.type = static_cast<DmiDataType>(q.i64(4));
            v.bits = static_cast<uint64_t>(q.i64(5));
            v.bytes = q.bytes(6);
            row->second.cells[at->second] = std::move(v);
        }
        if (rc != SQLITE_DONE) return DMIERR_DATABASE_CORRUPT;
    }
    // Waits until the cells are in, because the key text is made from the row. If two rows gave
    // the same text, the one visited last would keep the entry.
    for (auto& [ids, g] : groups) {
        if (!g->keyed()) continue;
        for (const auto& [id, row] : g->rows) g->by_key[key_text(*g, row)] = id;
    }
    return DMIERR_NO_ERROR;
}

// The write methods below start no transaction themselves. Without begin() each statement commits
// alone, and a failure midway through, say, insert_group() would leave part of it stored.
// IMMEDIATE takes the write lock here instead of at the first write. Transactions do not nest: a
// second begin() fails.
DmiErrorStatus Store::begin() { return Use(st(kBegin)).done() ? DMIERR_NO_ERROR : DMIERR_DATABASE_CORRUPT; }

// A failed COMMIT can leave the transaction open, so the caller still has to call rollback().
DmiErrorStatus Store::commit() { return Use(st(kCommit)).done() ? DMIERR_NO_ERROR : DMIERR_DATABASE_CORRUPT; }

void Store::rollback() {
    // Some errors, such as a full disk, make SQLite roll back by itself. Autocommit is then on
    // again and a further ROLLBACK would be an error, so it is skipped. This also makes a call
    // without a transaction do nothing.
    if (!sqlite3_get_autocommit(db_)) Use(st(kRollback)).done();
}

// Binds the integers to ?1, ?2 and so on in list order, so it suits statements that take only
// integers and return no rows. Deleting or updating something that is not there counts as success.
DmiErrorStatus Store::run(int stmt, std::initializer_list<int64_t> ints) {
    Use q(st(stmt));
    int i = 1;
    for (int64_t v : ints) q.bind(i++, v);
    return q.done() ? DMIERR_NO_ERROR : DMIERR_DATABASE_CORRUPT;
}

DmiErrorStatus Store::put_next_component(DmiId next) {
    Use q(st(kPutMeta));
    q.text(1, "next_component").bind(2, next);
    return q.done() ? DMIERR_NO_ERROR : DMIERR_DATABASE_CORRUPT;
}

// Writes the component and everything below it, stopping at the first failure, with what was
// written before left to the caller's rollback. The status tests here and below take any nonzero
// value as an error. An id already in use breaks the primary key and comes back as
// DMIERR_DATABASE_CORRUPT.
DmiErrorStatus Store::insert_component(const ComponentDef& c) {
    {
        Use q(st(kInsComponent));
        q.bind(1, c.id).text(2, c.name).text(3, c.description).text(4, c.pragma).text(5, c.language);
        if (!q.done()) return DMIERR_DATABASE_CORRUPT;
    }
    for (const Translation& t : c.translations)
        if (auto st = insert_translation(c.id, t.seq, t)) return st;
    for (const auto& g : c.groups)
        if (auto st = insert_group(c.id, *g)) return st;
    return DMIERR_NO_ERROR;
}

// Nothing cascades in this schema, so each table with a comp column gets its own DELETE. A new
// table of that kind needs one here as well, and in delete_group() if it has a grp column.
DmiErrorStatus Store::delete_component(DmiId comp) {
    for (int s : {kDelComponent, kDelCompLanguages, kDelCompGroups, kDelCompAttributes, kDelCompEnums, kDelCompRows,
                  kDelCompCells})
        if (auto st = run(s, {comp})) return st;
    return DMIERR_NO_ERROR;
}

DmiErrorStatus Store::insert_group(DmiId comp, const GroupDef& g) {
    {
        Use q(st(kInsGroup));
        q.bind(1, comp).bind(2, g.id).bind(3, g.seq).text(4, g.name).text(5, g.class_name).text(6, g.description);
        q.text(7, g.pragma).bind(8, g.next_row);
        if (!q.done()) return DMIERR_DATABASE_CORRUPT;
    }
    // Numbered from the position in the list, not from the id: attributes with ids 10, 5 and 7 get
    // seq 1, 2 and 3, and load() returns them in that order. Enum items are numbered the same way
    // within each attribute.
    int64_t seq = 0;
    for (const AttrDef& a : g.attrs) {
        {
            Use q(st(kInsAttribute));
            q.bind(1, comp).bind(2, g.id).bind(3, a.id).bind(4, ++seq).text(5, a.name).text(6, a.description);
            q.bind(7, a.type).bind(8, a.max_size).bind(9, a.access).bind(10, a.storage);
            q.bind(11, static_cast<int64_t>(a.source)).text(12, a.path).bind(13, a.is_enum ? 1 : 0);
            q.text(14, a.enum_name).bind(15, a.key_pos);
            if (a.default_value) {
                // SQLite integers are signed, so the 64 bits are stored as they are and cast back
                // on loading. With all bits set the column holds -1, which load() turns into the
                // same unsigned value again.
                q.bind(16, a.default_value->type).bind(17, static_cast<int64_t>(a.default_value->bits));
                q.blob(18, a.default_value->bytes);
            } else {
                q.null(16).null(17).null(18);
            }
            if (!q.done()) return DMIERR_DATABASE_CORRUPT;
        }
        int64_t item_seq = 0;
        for (const mif::EnumItem& e : a.items) {
            Use q(st(kInsEnum));
            q.bind(1, comp).bind(2, g.id).bind(3, a.id).bind(4, ++item_seq).bind(5, e.value).text(6, e.text);
            if (!q.done()) return DMIERR_DATABASE_CORRUPT;
        }
    }
    for (const auto& [id, row] : g.rows)
        if (auto st = insert_row(comp, g, id, row)) return st;
    return DMIERR_NO_ERROR;
}

DmiErrorStatus Store::delete_group(DmiId comp, DmiId group) {
    for (int s : {kDelGroup, kDelGroupAttributes, kDelGroupEnums, kDelGroupRows, kDelGroupCells})
        if (auto st = run(s, {comp, group})) return st;
    return DMIERR_NO_ERROR;
}

// The place comes in as seq, not from t.seq. It must be free within the component, since (comp,
// seq) is the primary key and a repeated one fails.
DmiErrorStatus Store::insert_translation(DmiId comp, int64_t seq, const Translation& t) {
    Use q(st(kInsLanguage));
    q.bind(1, comp).bind(2, seq).text(3, t.language).blob(4, t.mif);
    return q.done() ? DMIERR_NO_ERROR : DMIERR_DATABASE_CORRUPT;
}

// Compares the language text exactly, including case. When nothing matches, the result is still
// DMIERR_NO_ERROR.
DmiErrorStatus Store::delete_translation(DmiId comp, std::string_view language) {
    Use q(st(kDelLanguage));
    q.bind(1, comp).text(2, language);
    return q.done() ? DMIERR_NO_ERROR : DMIERR_DATABASE_CORRUPT;
}

DmiErrorStatus Store::insert_row(DmiId comp, const GroupDef& g, int64_t row_id, const Row& row) {
    if (auto st = run(kInsRow, {comp, g.id, row_id})) return st;
    // Cell i belongs to attribute i of the group, and the attribute's id is what gets stored.
    // Empty cells are not written, so a row with 3 of 5 values known takes one entry in rows and
    // three in cells.
    for (size_t i = 0; i < row.cells.size() && i < g.attrs.size(); ++i)
        if (row.cells[i])
            if (auto st = put_cell(comp, g.id, row_id, g.attrs[i].id, row.cells[i])) return st;
    return DMIERR_NO_ERROR;
}

DmiErrorStatus Store::delete_row(DmiId comp, DmiId group, int64_t row_id) {
    // Both deletes are needed. Cells left behind would be skipped on loading, but would show up
    // again in a later row with the same id.
    if (auto st = run(kDelRow, {comp, group, row_id})) return st;
    return run(kDelRowCells, {comp, group, row_id});
}

// The new value goes first because the UPDATE has it as ?1 and the ids after it; put_access() does
// the same. Swapped arguments would still compile, as all of them are integers.
DmiErrorStatus Store::put_next_row(DmiId comp, DmiId group, int64_t next) {
    return run(kPutNextRow, {next, comp, group});
}

// An empty value removes the stored cell, since a missing entry is how the table says unknown.
// Otherwise the statement inserts the cell or overwrites the old one, so callers need not know
// whether it was there. It does not check that the row exists in rows.
DmiErrorStatus Store::put_cell(DmiId comp, DmiId group, int64_t row_id, DmiId attr, const std::optional<Value>& v) {
    if (!v) return run(kDelCell, {comp, group, row_id, attr});
    Use q(st(kPutCell));
    q.bind(1, comp).bind(2, group).bind(3, row_id).bind(4, attr).bind(5, v->type);
    q.bind(6, static_cast<int64_t>(v->bits)).blob(7, v->bytes);
    return q.done() ? DMIERR_NO_ERROR : DMIERR_DATABASE_CORRUPT;
}

// Changes the access column alone. The definition's other columns and the stored values stay as
// they are.
DmiErrorStatus Store::put_access(DmiId comp, DmiId group, DmiId attr, DmiAccessMode access) {
    return run(kPutAccess, {access, comp, group, attr});
}

}  // namespace rwd::dmi::provider::detail

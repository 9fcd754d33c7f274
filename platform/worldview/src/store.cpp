// The repository's SQLite store (schema in the README).
#include "worldview/store.h"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/rpc.h"
#include "base/store_modes.h"
#include "base/text_case.h"

namespace rwd::worldview {

namespace {

constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS classes (name TEXT NOT NULL, uname TEXT PRIMARY KEY, parent TEXT);
CREATE TABLE IF NOT EXISTS attributes (class TEXT NOT NULL, name TEXT NOT NULL, uname TEXT NOT NULL,
  type INTEGER NOT NULL, dflt BLOB, PRIMARY KEY (class, uname));
CREATE TABLE IF NOT EXISTS objects (seq INTEGER PRIMARY KEY AUTOINCREMENT, uuid BLOB NOT NULL UNIQUE,
  class TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS objects_class ON objects (class, seq);
CREATE TABLE IF NOT EXISTS vals (object INTEGER NOT NULL, attribute TEXT NOT NULL, type INTEGER NOT NULL,
  bytes BLOB NOT NULL, ukey BLOB, PRIMARY KEY (object, attribute));
CREATE INDEX IF NOT EXISTS vals_lookup ON vals (attribute, bytes);
)";

// After the key column is there (a store made before it gets it on open): the texts by their
// upper-cased form, for the lookups without case.
constexpr const char* kTextIndex = "CREATE INDEX IF NOT EXISTS vals_text ON vals (attribute, ukey) WHERE ukey IS NOT NULL";

// The statements every call runs (its savepoint, a query's select), prepared once per store and kept
// by their text.
class KeptStatements {
public:
    KeptStatements() = default;
    KeptStatements(const KeptStatements&) = delete;
    KeptStatements& operator=(const KeptStatements&) = delete;
    ~KeptStatements() {
        for (auto& [sql, s] : kept_) sqlite3_finalize(s);
    }
    // Ready to bind and step; null when it does not prepare.
    sqlite3_stmt* get(sqlite3* db, const std::string& sql) {
        auto it = kept_.find(sql);
        if (it != kept_.end()) return it->second;
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
            sqlite3_finalize(s);
            return nullptr;
        }
        return kept_[sql] = s;
    }

private:
    std::map<std::string, sqlite3_stmt*> kept_;
};

// One prepared statement for the length of a call (or a kept one, reset for its next use at the end).
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) == SQLITE_OK; }
    Stmt(KeptStatements& kept, sqlite3* db, const std::string& sql) : s_(kept.get(db, sql)), kept_(true) { ok_ = s_ != nullptr; }
    ~Stmt() {
        if (!kept_) sqlite3_finalize(s_);
        else if (s_) reset();
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    bool ok() const { return ok_; }
    Stmt& text(int i, std::string_view v) {
        sqlite3_bind_text(s_, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& blob(int i, const void* p, size_t n) {
        sqlite3_bind_blob(s_, i, n ? p : "", int(n), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& integer(int i, int64_t v) {
        sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    Stmt& null(int i) {
        sqlite3_bind_null(s_, i);
        return *this;
    }
    int step() { return sqlite3_step(s_); }
    bool done() { return step() == SQLITE_DONE; }
    std::string col_text(int i) {
        const unsigned char* t = sqlite3_column_text(s_, i);
        return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(s_, i))) : std::string();
    }
    std::string col_blob(int i) {
        const void* b = sqlite3_column_blob(s_, i);
        return b ? std::string(static_cast<const char*>(b), size_t(sqlite3_column_bytes(s_, i))) : std::string();
    }
    // The column's bytes, valid until the next step.
    std::string_view col_view(int i) {
        const void* b = sqlite3_column_blob(s_, i);
        return b ? std::string_view(static_cast<const char*>(b), size_t(sqlite3_column_bytes(s_, i))) : std::string_view();
    }
    bool col_null(int i) { return sqlite3_column_type(s_, i) == SQLITE_NULL; }
    int64_t col_int(int i) { return sqlite3_column_int64(s_, i); }
    // For the statement's next use with new bindings.
    void reset() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }

private:
    sqlite3_stmt* s_ = nullptr;
    bool ok_ = false;
    bool kept_ = false;
};

struct ClassRow {
    std::string name;
    std::string parent;  // upper-cased, empty for none
    std::vector<Attribute> own;
};

bool valid_type(int t) { return t == kText || t == kInt || t == kUuid; }

size_t size_for(int type) { return type == kInt ? 4 : type == kUuid ? 16 : 0; }

// 0, or the detail code of a value that does not fit its attribute.
int check_value(const Attribute& a, const Value& v) {
    if (v.null) return 0;
    if (v.type != a.type) return 8;
    if (a.type == kText) return v.bytes.size() > kMaxText ? 9 : 0;
    return v.bytes.size() == size_for(a.type) ? 0 : 8;
}

bool equal_values(const Value& a, const Value& b) {
    if (a.null || b.null) return false;
    if (a.type == kText && b.type == kText) return equal_no_case(a.bytes, b.bytes);
    return a.type == b.type && a.bytes == b.bytes;
}

}  // namespace

Value Value::integer(int32_t v) {
    Value r{kInt, false, std::string(4, '\0')};
    std::memcpy(r.bytes.data(), &v, 4);
    return r;
}

Value Value::uuid(const Uuid& u) { return Value{kUuid, false, std::string(reinterpret_cast<const char*>(u.data()), 16)}; }

int32_t Value::as_int() const {
    int32_t v = 0;
    if (bytes.size() == 4) std::memcpy(&v, bytes.data(), 4);
    return v;
}

Uuid Value::as_uuid() const {
    Uuid u{};
    if (bytes.size() == 16) std::memcpy(u.data(), bytes.data(), 16);
    return u;
}

const Value* Object::find(std::string_view name) const {
    for (const Field& f : fields)
        if (equal_no_case(f.name, name)) return &f.value;
    return nullptr;
}

const std::vector<Attribute>& base_attributes() {
    static const std::vector<Attribute> base = {{"uuid", kUuid},   {"name", kText},    {"label", kText},
                                                {"class_name", kText}, {"address", kText}, {"address_type", kInt}};
    return base;
}

// The write-ahead log's checkpoints, off the calls' path: a thread of its own, with a connection of its
// own to the same file, copies the log into the database (and makes the syncs that takes) once a
// commit leaves the log at kPages or more, as SQLite's own checkpoint after such a commit would, so
// that no call waits for it. The store's last close still checkpoints what remains.
class Checkpointer {
public:
    static constexpr int kPages = 1000;  // SQLite's own threshold
    static constexpr int kLongest = 16 * kPages;  // the log's bound under writes that never pause
    // False when its connection cannot be opened (the caller keeps SQLite's own checkpoints then).
    bool start(const char* file) {
        if (sqlite3_open_v2(file, &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
            return false;
        }
        sqlite3_busy_timeout(db_, 2000);
        // A connection opens the log at its first read: until then its checkpoints find no log and
        // copy nothing (the log would grow for as long as the store is open).
        if (sqlite3_exec(db_, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
            return false;
        }
        thread_ = std::thread([this] { run(); });
        return true;
    }
    void stop() {
        if (!db_) return;
        {
            std::lock_guard<std::mutex> l(lock_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    // From the writing connection's commit (its log hook), with the pages the log holds: a checkpoint
    // is due once kPages have come since the last one copied the log (or since the log began again),
    // as SQLite's own after a commit; not after every commit while the log stays that long.
    void committed(int pages) {
        written_.store(true, std::memory_order_relaxed);
        const int copied = copied_.load(std::memory_order_relaxed);
        if (pages < kPages || (pages >= copied && pages - copied < kPages)) return;
        {
            std::lock_guard<std::mutex> l(lock_);
            due_ = true;
        }
        wake_.notify_one();
    }

private:
    // How long the writes must pause before the frames a checkpoint did not reach are copied too, so
    // that the next write begins the log again instead of growing it.
    static constexpr std::chrono::milliseconds kQuiet{50};
    void run() {
        std::unique_lock<std::mutex> l(lock_);
        bool behind = false;  // frames came after the last checkpoint began
        for (;;) {
            if (behind) wake_.wait_for(l, kQuiet, [this] { return due_ || stop_; });
            else wake_.wait(l, [this] { return due_ || stop_; });
            if (stop_) return;
            // Without a due checkpoint: a pause of kQuiet, unless writes came during it.
            if (!due_ && written_.exchange(false, std::memory_order_relaxed)) continue;
            due_ = false;
            written_.store(false, std::memory_order_relaxed);
            l.unlock();
            int log = -1, copied = -1;
            const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
            if (rc == SQLITE_OK && log >= 0) copied_.store(log, std::memory_order_relaxed);
            l.lock();
            behind = written_.load(std::memory_order_relaxed) || rc != SQLITE_OK || copied < log;
        }
    }
    sqlite3* db_ = nullptr;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool due_ = false, stop_ = false;
    std::atomic<bool> written_{false};  // a commit since the last checkpoint began
    std::atomic<int> copied_{0};        // the log's pages when the last checkpoint began
};

struct Store::Impl {
    KeptStatements kept;  // finalized after the close below: the connection goes with its last statement
    sqlite3* db = nullptr;
    Checkpointer checkpointer;
    ~Impl() {
        checkpointer.stop();
        if (db) sqlite3_close_v2(db);
    }
    // The log's checkpoints on the checkpointer's thread (SQLite's own after a commit when it cannot start).
    void checkpoint_apart(const char* file) {
        if (!checkpointer.start(file)) return;
        sqlite3_wal_hook(
            db,
            [](void* me, sqlite3* own, const char* name, int pages) {
                // Under writes that never pause the log could only grow (it begins again at a write
                // that finds it copied whole): past kLongest pages this connection copies the rest
                // itself, as SQLite's own checkpoint after a commit would.
                if (pages >= Checkpointer::kLongest)
                    sqlite3_wal_checkpoint_v2(own, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
                else
                    static_cast<Checkpointer*>(me)->committed(pages);
                return SQLITE_OK;
            },
            &checkpointer);
    }
    bool exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    // What every object of one class starts with: its attributes with their defaults, and their
    // upper-cased names (as the vals rows hold them).
    struct Shape {
        std::string name;
        std::vector<Field> fields;
        std::vector<std::string> upper;
        std::vector<size_t> uuid_at, class_at;  // the fields uuid and class_name (given by the object)
    };
    // What a query of one class needs: the class known, its attributes, it and its subclasses.
    struct Selectable {
        bool known = false;
        std::vector<Attribute> attributes;
        std::set<std::string> classes;
    };
    // The class definitions, read once and kept until a definition changes (define_class,
    // remove_class, a rolled-back transaction), with what the queries made of them so far.
    struct ClassesRead {
        std::map<std::string, ClassRow> rows;
        std::map<std::string, Selectable> selectable;  // by upper-cased class
        std::map<std::string, Shape> shapes;           // by upper-cased class
    };
    std::optional<ClassesRead> classes_read;
    const std::map<std::string, ClassRow>& load_classes() {
        if (!classes_read) classes_read = ClassesRead{read_classes(), {}, {}};
        return classes_read->rows;
    }
    // The definitions' derived parts, for `cls` when it is the kept definitions (null otherwise).
    ClassesRead* kept_for(const std::map<std::string, ClassRow>& cls) {
        return classes_read && &classes_read->rows == &cls ? &*classes_read : nullptr;
    }
    std::map<std::string, ClassRow> read_classes() {
        std::map<std::string, ClassRow> out;
        {
            Stmt s(db, "SELECT uname, name, parent FROM classes");
            while (s.ok() && s.step() == SQLITE_ROW) out[s.col_text(0)] = ClassRow{s.col_text(1), s.col_text(2), {}};
        }
        Stmt a(db, "SELECT class, name, type FROM attributes ORDER BY rowid");
        while (a.ok() && a.step() == SQLITE_ROW) {
            auto it = out.find(a.col_text(0));
            if (it != out.end()) it->second.own.push_back({a.col_text(1), int(a.col_int(2))});
        }
        return out;
    }

    static bool all_attributes(const std::map<std::string, ClassRow>& cls, const std::string& uname,
                               std::vector<Attribute>* out) {
        std::vector<const ClassRow*> chain;
        std::string at = uname;
        while (!at.empty()) {
            auto it = cls.find(at);
            if (it == cls.end() || chain.size() > cls.size()) return false;
            chain.push_back(&it->second);
            at = it->second.parent;
        }
        *out = base_attributes();
        for (auto c = chain.rbegin(); c != chain.rend(); ++c)
            for (const Attribute& a : (*c)->own) out->push_back(a);
        return true;
    }

    // The class and every class below it, upper-cased.
    static std::set<std::string> with_subclasses(const std::map<std::string, ClassRow>& cls, const std::string& uname) {
        std::set<std::string> out{uname};
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& [u, row] : cls)
                if (!row.parent.empty() && out.count(row.parent) && out.insert(u).second) grew = true;
        }
        return out;
    }

    const Shape& shape_of(const std::map<std::string, ClassRow>& cls, const std::string& uclass,
                          std::map<std::string, Shape>* shapes) {
        auto found = shapes->find(uclass);
        if (found != shapes->end()) return found->second;
        Shape& sh = (*shapes)[uclass];
        auto it = cls.find(uclass);
        sh.name = it == cls.end() ? uclass : it->second.name;
        std::vector<Attribute> attrs;
        all_attributes(cls, uclass, &attrs);
        for (const Attribute& a : attrs) {
            Value v;
            v.type = a.type;
            if (a.type == kText) v.null = false;                       // texts default to ""
            if (equal_no_case(a.name, "address_type")) v = Value::integer(0);
            if (equal_no_case(a.name, "uuid")) sh.uuid_at.push_back(sh.fields.size());
            if (equal_no_case(a.name, "class_name")) sh.class_at.push_back(sh.fields.size());
            sh.fields.push_back({a.name, v});
            sh.upper.push_back(upper_case(a.name));
        }
        return sh;
    }

    // A criterion that only objects holding its value in a vals row can meet: not a base attribute
    // kept elsewhere or given by default (uuid, class_name, address_type), not null, not an empty
    // text (the default of texts). Its attribute upper-cased and the key its rows are found by.
    struct Narrowing {
        const Field* field = nullptr;
        bool text = false;
        std::string attribute, key;
    };
    static Narrowing narrowing(const std::vector<Attribute>& attrs, const Field& c) {
        Narrowing n;
        if (c.value.null || equal_no_case(c.name, "uuid") || equal_no_case(c.name, "class_name") ||
            equal_no_case(c.name, "address_type"))
            return n;
        const Attribute* a = nullptr;
        for (const Attribute& x : attrs)
            if (equal_no_case(x.name, c.name)) a = &x;
        if (!a || a->type != c.value.type) return n;  // such a criterion meets no object; the scan says so
        if (c.value.type == kText && c.value.bytes.empty()) return n;
        n.field = &c;
        n.text = c.value.type == kText;
        n.attribute = upper_case(a->name);
        n.key = n.text ? upper_case(c.value.bytes) : c.value.bytes;
        return n;
    }
    // Of the criteria that narrow, the one whose value the fewest rows hold (counted up to a bound:
    // a value held by that many is as good as any other that common).
    Narrowing narrowest(const std::vector<Attribute>& attrs, const std::vector<Field>& criteria) {
        constexpr int64_t kBound = 64;
        Narrowing best;
        int64_t fewest = kBound + 1;
        // One criterion that narrows is the one to take: its rows need no count.
        size_t narrowing_ones = 0;
        for (const Field& c : criteria)
            if (narrowing(attrs, c).field && ++narrowing_ones > 1) break;
        for (const Field& c : criteria) {
            Narrowing n = narrowing(attrs, c);
            if (!n.field) continue;
            if (narrowing_ones == 1) return n;
            Stmt count(kept, db,
                       n.text ? "SELECT count(*) FROM (SELECT 1 FROM vals WHERE attribute = ? AND ukey = ? LIMIT 65)"
                              : "SELECT count(*) FROM (SELECT 1 FROM vals WHERE attribute = ? AND bytes = ? LIMIT 65)");
            count.text(1, n.attribute).blob(2, n.key.data(), n.key.size());
            const int64_t held = count.step() == SQLITE_ROW ? count.col_int(0) : kBound + 1;
            if (held < fewest || !best.field) {
                fewest = held;
                best = std::move(n);
            }
            if (fewest == 0) break;
        }
        return best;
    }

    // Objects of a set of classes matching the criteria, in creation order.
    int select(const std::map<std::string, ClassRow>& cls, std::string_view class_name,
               const std::vector<Field>& criteria, std::vector<Object>* rows) {
        rows->clear();
        return select(cls, class_name, criteria, [rows](Object&& o) {
            rows->push_back(std::move(o));
            return true;
        });
    }
    // The same, each row handed to `each` as it is read; `each` answering false ends the read (answer
    // WV_E_CURSORS).
    int select(const std::map<std::string, ClassRow>& cls, std::string_view class_name,
               const std::vector<Field>& criteria, const std::function<bool(Object&&)>& each) {
        const std::string u = upper_case(class_name);
        if (!cls.count(u)) return 2;
        ClassesRead* kept_classes = kept_for(cls);
        Selectable made;
        Selectable* sel = kept_classes ? &kept_classes->selectable[u] : &made;
        if (!sel->known) {
            if (!all_attributes(cls, u, &sel->attributes)) return 2;
            sel->classes = with_subclasses(cls, u);
            sel->known = true;
        }
        const std::vector<Attribute>& attrs = sel->attributes;
        for (const Field& c : criteria) {
            bool known = false;
            for (const Attribute& a : attrs) known = known || equal_no_case(a.name, c.name);
            if (!known) return 7;
        }
        const std::set<std::string>& set = sel->classes;
        // A criterion on uuid narrows the scan to one object.
        const Field* by_uuid = nullptr;
        for (const Field& c : criteria)
            if (equal_no_case(c.name, "uuid") && c.value.type == kUuid && !c.value.null) by_uuid = &c;
        // Otherwise a criterion on a stored value narrows it to the objects holding that value (the
        // value indexes): of those, the one that holds the fewest objects. Otherwise to the objects of
        // the class and its subclasses (the class index), not the store. One statement gives the
        // objects with their values, in creation order; the criteria are then compared in full.
        const Narrowing by_value = by_uuid ? Narrowing{} : narrowest(attrs, criteria);
        std::string sql =
            "SELECT o.seq, o.uuid, o.class, v.attribute, v.type, v.bytes FROM objects o LEFT JOIN vals v ON v.object = o.seq ";
        if (by_uuid) {
            sql += "WHERE o.uuid = ? ORDER BY o.seq";
        } else if (by_value.field) {
            sql += std::string("WHERE o.seq IN (SELECT object FROM vals WHERE attribute = ? AND ") +
                   (by_value.text ? "ukey = ?" : "bytes = ?") + ") ORDER BY o.seq";
        } else {
            sql += "WHERE o.class IN (";
            for (size_t i = 0; i < set.size(); ++i) sql += i ? ", ?" : "?";
            sql += ") ORDER BY o.seq";
        }
        Stmt s(kept, db, sql);
        if (by_uuid) {
            s.blob(1, by_uuid->value.bytes.data(), by_uuid->value.bytes.size());
        } else if (by_value.field) {
            s.text(1, by_value.attribute).blob(2, by_value.key.data(), by_value.key.size());
        } else {
            int i = 0;
            for (const std::string& c : set) s.text(++i, c);
        }
        std::map<std::string, Shape> made_shapes;
        std::map<std::string, Shape>& shapes = kept_classes ? kept_classes->shapes : made_shapes;
        // The class of the last object read and its shape: objects of one class follow each other.
        std::string last_class;
        const Shape* last_shape = nullptr;
        Object o;
        const Shape* shape = nullptr;
        bool taken = true;
        auto finish = [&] {
            if (!shape) return;
            // The fields the object itself gives, set where they are (no value made and moved).
            auto given = [](Value& v, int type, std::string_view bytes) {
                v.type = type;
                v.null = false;
                v.bytes.assign(bytes.data(), bytes.size());
            };
            for (size_t i : shape->uuid_at)
                given(o.fields[i].value, kUuid, {reinterpret_cast<const char*>(o.uuid.data()), o.uuid.size()});
            for (size_t i : shape->class_at) given(o.fields[i].value, kText, o.class_name);
            bool match = true;
            for (const Field& c : criteria) {
                const Value* v = o.find(c.name);
                if (!v || !equal_values(*v, c.value)) match = false;
            }
            if (match && taken) taken = each(std::move(o));
            o = Object();
            shape = nullptr;
        };
        while (taken && s.ok() && s.step() == SQLITE_ROW) {
            const int64_t seq = s.col_int(0);
            if (!shape || seq != o.seq) {
                finish();
                const std::string_view oc = s.col_view(2);
                if (!last_shape || oc != last_class) {
                    const std::string c(oc);
                    if (!set.count(c)) continue;
                    last_shape = &shape_of(cls, c, &shapes);
                    last_class = c;
                }
                shape = last_shape;
                o.seq = seq;
                const std::string_view blob = s.col_view(1);
                if (blob.size() == 16) std::memcpy(o.uuid.data(), blob.data(), 16);
                o.class_name = shape->name;
                o.fields = shape->fields;
            }
            if (s.col_null(3)) continue;  // an object without values
            const std::string_view an = s.col_view(3);
            // A class's attribute names differ without case: one field at most is this row's.
            for (size_t i = 0; i < shape->upper.size(); ++i)
                if (shape->upper[i] == an) {
                    Value& v = o.fields[i].value;
                    v.type = int(s.col_int(4));
                    v.null = false;
                    const std::string_view bytes = s.col_view(5);
                    v.bytes.assign(bytes.data(), bytes.size());
                    break;
                }
        }
        finish();
        return taken ? 0 : 12;
    }

    // Whether another object of exactly this class holds the name: the objects whose name has the
    // same upper-cased form (the text index), then compared.
    bool name_taken(const std::string& uclass, const std::string& name, int64_t except) {
        Stmt s(kept, db,
               "SELECT o.seq, v.bytes FROM vals v JOIN objects o ON o.seq = v.object "
               "WHERE v.attribute = 'NAME' AND v.ukey = ? AND o.class = ?");
        const std::string key = upper_case(name);
        s.blob(1, key.data(), key.size()).text(2, uclass);
        while (s.ok() && s.step() == SQLITE_ROW)
            if (s.col_int(0) != except && equal_no_case(s.col_blob(1), name)) return true;
        return false;
    }

    bool put_value(int64_t seq, const std::string& attr, const Value& v) {
        if (v.null) {
            Stmt d(kept, db, "DELETE FROM vals WHERE object = ? AND attribute = ?");
            d.integer(1, seq).text(2, upper_case(attr));
            return d.done();
        }
        Stmt s(kept, db, "INSERT OR REPLACE INTO vals (object, attribute, type, bytes, ukey) VALUES (?, ?, ?, ?, ?)");
        s.integer(1, seq).text(2, upper_case(attr)).integer(3, v.type).blob(4, v.bytes.data(), v.bytes.size());
        if (v.type == kText) {
            const std::string key = upper_case(v.bytes);
            s.blob(5, key.data(), key.size());
        } else {
            s.null(5);
        }
        return s.done();
    }

    // A store made before the texts had their key: the column added and filled, in one transaction.
    bool add_text_keys() {
        {
            Stmt has(db, "SELECT 1 FROM pragma_table_info('vals') WHERE name = 'ukey'");
            if (!has.ok()) return false;
            if (has.step() == SQLITE_ROW) return true;
        }
        if (!exec("BEGIN IMMEDIATE")) return false;
        bool ok = exec("ALTER TABLE vals ADD COLUMN ukey BLOB");
        std::vector<std::pair<int64_t, std::string>> texts;
        if (ok) {
            Stmt r(db, "SELECT rowid, bytes FROM vals WHERE type = 0");
            while (r.ok() && r.step() == SQLITE_ROW) texts.emplace_back(r.col_int(0), upper_case(r.col_blob(1)));
            ok = r.ok();
        }
        for (const auto& [row, key] : texts) {
            if (!ok) break;
            Stmt u(kept, db, "UPDATE vals SET ukey = ? WHERE rowid = ?");
            ok = u.blob(1, key.data(), key.size()).integer(2, row).done();
        }
        if (ok && exec("COMMIT")) return true;
        exec("ROLLBACK");
        return false;
    }
};

// A savepoint around one write: nested inside a seed's transaction, a transaction of its own otherwise.
class Savepoint {
public:
    Savepoint(sqlite3* db, KeptStatements& kept) : db_(db), kept_(kept) { ok_ = run("SAVEPOINT w"); }
    ~Savepoint() {
        if (ok_ && !done_) {
            run("ROLLBACK TO w");
            run("RELEASE w");
        }
    }
    bool ok() const { return ok_; }
    // 0 when committed; 61 when the store could not commit.
    int release(int answer) {
        if (answer != 0) return answer;
        if (!run("RELEASE w")) return 61;
        done_ = true;
        return 0;
    }

private:
    bool run(const char* sql) {
        Stmt s(kept_, db_, sql);
        return s.ok() && s.done();
    }
    sqlite3* db_;
    KeptStatements& kept_;
    bool ok_ = false;
    bool done_ = false;
};

Store::~Store() = default;

std::unique_ptr<Store> Store::open(const std::filesystem::path& file, std::string* error) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<Store> {
        if (error) *error = file.string() + ": " + why;
        return nullptr;
    };
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail(ec.message());
    if (!rwd::base::tighten_store(file)) return fail(std::strerror(errno));
    std::unique_ptr<Store> st(new Store);
    st->impl_ = std::make_unique<Impl>();
    Impl& m = *st->impl_;
    if (sqlite3_open_v2(file.c_str(), &m.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        return fail(m.db ? sqlite3_errmsg(m.db) : "cannot open");
    sqlite3_busy_timeout(m.db, 2000);
    if (!m.exec("PRAGMA journal_mode=WAL") || !m.exec("PRAGMA synchronous=NORMAL") || !m.exec(kSchema) ||
        !m.add_text_keys() || !m.exec(kTextIndex))
        return fail(sqlite3_errmsg(m.db));
    m.checkpoint_apart(file.c_str());
    return st;
}

bool Store::begin() { return impl_->exec("SAVEPOINT seed"); }
bool Store::commit() { return impl_->exec("RELEASE seed"); }
void Store::rollback() {
    impl_->classes_read.reset();
    impl_->exec("ROLLBACK TO seed");
    impl_->exec("RELEASE seed");
}

int Store::define_class(std::string_view name, std::string_view parent, const std::vector<Attribute>& attributes) {
    Impl& m = *impl_;
    if (name.empty() || name.size() > kMaxName) return 9;
    Savepoint sp(m.db, m.kept);
    if (!sp.ok()) return 61;
    auto cls = m.load_classes();
    m.classes_read.reset();  // read again after this call, whatever it changed
    const std::string u = upper_case(name);
    if (cls.count(u)) return 42;
    const std::string up = upper_case(parent);
    if (!up.empty() && !cls.count(up)) return 2;
    std::vector<Attribute> inherited = base_attributes();
    if (!up.empty()) Impl::all_attributes(cls, up, &inherited);
    std::set<std::string> seen;
    for (const Attribute& a : inherited) seen.insert(upper_case(a.name));
    for (const Attribute& a : attributes) {
        if (a.name.empty() || a.name.size() > kMaxName) return 9;
        if (!valid_type(a.type)) return 8;
        if (!seen.insert(upper_case(a.name)).second) return 10;
    }
    Stmt c(m.db, "INSERT INTO classes (name, uname, parent) VALUES (?, ?, ?)");
    c.text(1, name).text(2, u);
    if (up.empty()) c.null(3); else c.text(3, up);
    if (!c.done()) return 61;
    for (const Attribute& a : attributes) {
        Stmt s(m.db, "INSERT INTO attributes (class, name, uname, type, dflt) VALUES (?, ?, ?, ?, NULL)");
        s.text(1, u).text(2, a.name).text(3, upper_case(a.name)).integer(4, a.type);
        if (!s.done()) return 61;
    }
    return sp.release(0);
}

int Store::remove_class(std::string_view name, std::vector<Change>* changes) {
    Impl& m = *impl_;
    Savepoint sp(m.db, m.kept);
    if (!sp.ok()) return 61;
    auto cls = m.load_classes();
    m.classes_read.reset();  // read again after this call, whatever it changed
    const std::string u = upper_case(name);
    if (!cls.count(u)) return 2;
    for (const auto& [k, row] : cls)
        if (row.parent == u) return 10;
    std::vector<Change> made;
    {
        Stmt s(m.db, "SELECT uuid FROM objects WHERE class = ? ORDER BY seq");
        s.text(1, u);
        while (s.ok() && s.step() == SQLITE_ROW) {
            Change c{0, cls[u].name, {}};
            const std::string b = s.col_blob(0);
            if (b.size() == 16) std::memcpy(c.uuid.data(), b.data(), 16);
            made.push_back(c);
        }
    }
    Stmt v(m.db, "DELETE FROM vals WHERE object IN (SELECT seq FROM objects WHERE class = ?)");
    Stmt o(m.db, "DELETE FROM objects WHERE class = ?");
    Stmt a(m.db, "DELETE FROM attributes WHERE class = ?");
    Stmt c(m.db, "DELETE FROM classes WHERE uname = ?");
    if (!v.text(1, u).done() || !o.text(1, u).done() || !a.text(1, u).done() || !c.text(1, u).done()) return 61;
    int r = sp.release(0);
    if (r == 0 && changes) changes->insert(changes->end(), made.begin(), made.end());
    return r;
}

std::vector<ClassInfo> Store::classes() {
    auto cls = impl_->load_classes();
    std::vector<ClassInfo> out;
    for (auto& [u, row] : cls) {
        std::string parent;
        if (!row.parent.empty() && cls.count(row.parent)) parent = cls[row.parent].name;
        out.push_back({row.name, parent, row.own});
    }
    return out;
}

std::string Store::class_name(std::string_view name) {
    const auto& cls = impl_->load_classes();
    auto it = cls.find(upper_case(name));
    return it == cls.end() ? std::string() : it->second.name;
}

bool Store::class_attributes(std::string_view name, std::vector<Attribute>* out) {
    return Impl::all_attributes(impl_->load_classes(), upper_case(name), out);
}

int Store::create(std::string_view class_name, const std::vector<Field>& record, Uuid* made, int* detail,
                  std::vector<Change>* changes) {
    Impl& m = *impl_;
    auto refuse = [&](int d) {
        if (detail) *detail = d;
        return 29;
    };
    Savepoint sp(m.db, m.kept);
    if (!sp.ok()) return 61;
    const auto& cls = m.load_classes();
    const std::string u = upper_case(class_name);
    std::vector<Attribute> attrs;
    if (!cls.count(u) || !Impl::all_attributes(cls, u, &attrs)) return refuse(2);
    Uuid id{};
    bool have_id = false;
    std::string name;
    for (const Field& f : record) {
        const Attribute* a = nullptr;
        for (const Attribute& x : attrs)
            if (equal_no_case(x.name, f.name)) a = &x;
        if (!a) return refuse(7);
        if (equal_no_case(a->name, "class_name")) return refuse(13);
        if (int d = check_value(*a, f.value)) return refuse(d);
        if (equal_no_case(a->name, "uuid") && !f.value.null) {
            id = f.value.as_uuid();
            have_id = true;
        }
        if (equal_no_case(a->name, "name") && !f.value.null) name = f.value.bytes;
    }
    if (!have_id) {
        UUID g;
        if (UuidCreate(&g) == RPC_S_UUID_NO_ADDRESS) return refuse(13);
        std::memcpy(id.data(), &g, 16);
    }
    {
        Stmt s(m.kept, m.db, "SELECT 1 FROM objects WHERE uuid = ?");
        s.blob(1, id.data(), 16);
        if (s.step() == SQLITE_ROW) return 42;
    }
    if (!name.empty() && m.name_taken(u, name, -1)) return 42;
    Stmt ins(m.kept, m.db, "INSERT INTO objects (uuid, class) VALUES (?, ?)");
    ins.blob(1, id.data(), 16).text(2, u);
    if (!ins.done()) return 61;
    const int64_t seq = sqlite3_last_insert_rowid(m.db);
    for (const Field& f : record) {
        if (equal_no_case(f.name, "uuid")) continue;
        if (!m.put_value(seq, f.name, f.value)) return 61;
    }
    int r = sp.release(0);
    if (r == 0) {
        if (made) *made = id;
        if (changes) changes->push_back({2, cls.at(u).name, id});
    }
    return r;
}

int Store::query(std::string_view class_name, const std::vector<Field>& criteria, std::vector<Object>* rows) {
    rows->clear();
    return query(class_name, criteria, [rows](Object&& o) {
        rows->push_back(std::move(o));
        return true;
    });
}

int Store::query(std::string_view class_name, const std::vector<Field>& criteria,
                 const std::function<bool(Object&&)>& each) {
    Impl& m = *impl_;
    // The rows come from one statement, whose read transaction makes them one snapshot of the store
    // (a transaction around it would only cost two statements more: a read takes its lock at its first
    // step either way). What runs before it only reads the class definitions, which only this store's
    // own calls change, and counts rows to choose the narrowest criterion.
    const auto& cls = m.load_classes();
    return m.select(cls, class_name, criteria, each);
}

int Store::update(std::string_view class_name, const std::vector<Field>& criteria, const std::vector<Field>& record,
                  int* count, std::vector<Change>* changes) {
    Impl& m = *impl_;
    Savepoint sp(m.db, m.kept);
    if (!sp.ok()) return 61;
    const auto& cls = m.load_classes();
    std::vector<Object> rows;
    if (int r = m.select(cls, class_name, criteria, &rows)) return r;
    for (const Field& f : record)
        if (equal_no_case(f.name, "class_name") || equal_no_case(f.name, "uuid")) return 10;
    std::vector<Change> made;
    for (const Object& o : rows) {
        std::vector<Attribute> attrs;
        Impl::all_attributes(cls, upper_case(o.class_name), &attrs);
        for (const Field& f : record) {
            const Attribute* a = nullptr;
            for (const Attribute& x : attrs)
                if (equal_no_case(x.name, f.name)) a = &x;
            if (!a) return 7;
            if (int d = check_value(*a, f.value)) return d;
            if (equal_no_case(a->name, "name") && !f.value.null && !f.value.bytes.empty() &&
                m.name_taken(upper_case(o.class_name), f.value.bytes, o.seq))
                return 42;
            if (!m.put_value(o.seq, a->name, f.value)) return 61;
        }
        made.push_back({1, o.class_name, o.uuid});
    }
    if (rows.empty()) return 15;
    int r = sp.release(0);
    if (r == 0) {
        if (count) *count = int(rows.size());
        if (changes) changes->insert(changes->end(), made.begin(), made.end());
    }
    return r;
}

int Store::remove(std::string_view class_name, const std::vector<Field>& criteria, int* count,
                  std::vector<Change>* changes) {
    Impl& m = *impl_;
    Savepoint sp(m.db, m.kept);
    if (!sp.ok()) return 61;
    const auto& cls = m.load_classes();
    std::vector<Object> rows;
    if (int r = m.select(cls, class_name, criteria, &rows)) return r;
    for (const Object& o : rows) {
        Stmt v(m.kept, m.db, "DELETE FROM vals WHERE object = ?");
        Stmt d(m.kept, m.db, "DELETE FROM objects WHERE seq = ?");
        if (!v.integer(1, o.seq).done() || !d.integer(1, o.seq).done()) return 61;
    }
    int r = sp.release(0);
    if (r == 0) {
        if (count) *count = int(rows.size());
        if (changes)
            for (const Object& o : rows) changes->push_back({0, o.class_name, o.uuid});
    }
    return r;
}

// The text form is the GUID's: the first three fields are little-endian integers in the 16 bytes.
constexpr size_t kTextOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

std::string uuid_text(const Uuid& u) {
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        const uint8_t b = u[kTextOrder[i]];
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

bool parse_uuid(std::string_view t, Uuid* out) {
    if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
    if (t.size() != 36) return false;
    Uuid u{};
    size_t k = 0;
    for (size_t i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (t[i] != '-') return false;
            continue;
        }
        auto nib = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int a = nib(t[i]), b = nib(t[i + 1]);
        if (a < 0 || b < 0) return false;
        u[kTextOrder[k++]] = uint8_t(a * 16 + b);
        ++i;
    }
    *out = u;
    return true;
}

}  // namespace rwd::worldview

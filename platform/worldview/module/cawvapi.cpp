// CAWVAPI.so: the WorldView API over the repository's client core (see worldview/wvapi.h). Every
// handle lives in one table of this module, numbered from 1 and never reused in the process.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "base/module.h"
#include "base/text_case.h"
#include "registry/registry.h"
#include "ui/message.h"
#include "ui/window.h"
#include "worldview/client.h"
#include "worldview/wvapi.h"

namespace {

namespace wv = rwd::worldview;
using wv::Field;
using wv::Value;
using wv::wire::Message;
using wv::wire::Op;

// The bound holds for each connection's own queue, so a context with two connections may have up
// to 8192 notifications waiting.
constexpr size_t kMaxQueued = 4096;  // notifications waiting in a context before delivery
constexpr int kTextRoom = 256;       // a text column's room in a row buffer, its zero included

// The handle of a notification comes from the same counter as the others, but the entry lives in
// its Context's map and not in g_table. It is therefore looked up through the context.
struct Notification {
    int kind;
    std::string class_name;
    wv::Uuid uuid;
    std::string repository;
};

// Owns the notifications of all its connections. One stays until the caller releases it, its post
// fails, a full queue pushes it out or the context is closed.
struct Context {
    std::string app_id;
    bool use_default = false;
    std::map<WVHANDLE, Notification> notifications;  // handed out and not yet released
};

// Refers to its context by handle, not by pointer, so a context that is gone shows as a failed
// lookup. The client is shared so that a call in progress keeps it alive while another thread
// disconnects.
struct Connection {
    WVHANDLE context = 0;
    std::shared_ptr<wv::Client> client;
    // The detail of the last create answered with WV_E_CREATE. A later create that succeeds does
    // not clear it; 0 means none was refused so far.
    int last_detail = 0;
    // The window and message count only while `delivering` is true; WvApiStopDelivery leaves them
    // set.
    HWND window = nullptr;
    UINT message = 0;
    bool delivering = false;
    std::deque<WVHANDLE> queued;  // notifications waiting for delivery, in order
};

// Serves as a record and as a criteria list alike. `capacity` is the count asked for when it was
// made, and set_field refuses a field past it.
struct Record {
    size_t capacity;
    std::vector<Field> fields;
};

struct Column {
    std::string name;
    int type;
    int value_offset;
    int null_offset;
};

// The library's side of a query. `remote` is the daemon's number for the cursor, `count` the rows
// of the whole result and not of the page held.
struct Cursor {
    WVHANDLE connection;
    uint32_t remote = 0;
    int mode = 0;
    uint32_t count = 0;
    // The page being handed out; rows[0] is the query's row `first`. A new page replaces a page handed
    // out entirely, so that a walk holds one page, not every row it has passed.
    std::vector<wv::Object> rows;
    uint32_t first = 0;
    // Counted over the whole result, as `first` is; the row's place in the page is next - first.
    uint32_t next = 0;             // the next row to hand out
    WVHANDLE row = 0;              // the current row (and its values), until the next fetch
    std::vector<WVHANDLE> values;
    std::vector<Column> columns;
    std::vector<unsigned char> buffer;
};

// Owns the object moved out of the cursor's page, so the row stays readable when a new page
// replaces the old one.
struct Row {
    wv::Object object;
    WVHANDLE cursor = 0;  // whose fetch handed it out
};

struct ValueRef {
    Value value;
};

using Entry = std::variant<Context, Connection, Record, Cursor, Row, ValueRef>;

using Table = std::map<WVHANDLE, Entry>;

// Guards the table, the handle counter, the spare nodes and everything inside the entries. It is
// let go before a request goes to the daemon, and entries are looked up again afterwards because
// they may have gone meanwhile.
std::recursive_mutex g_lock;
Table g_table;
// Starts at 1, so 0 is never a handle and can stand for "no criteria" or "no current row".
WVHANDLE g_next = 1;
// Nodes of rows and values let go, taken again by the next handles: a walk's row and its values come
// and go at every fetch, without allocating theirs each time.
std::vector<Table::node_type> g_spare;
constexpr size_t kSpareNodes = 16;

// Null both for an unknown handle and for one of another kind, so a cursor passed as a record
// gives WV_E_HANDLE. The pointer holds only while g_lock is held and the entry is in the table;
// adding other entries does not move it.
template <class T>
T* get(WVHANDLE h) {
    auto it = g_table.find(h);
    return it == g_table.end() ? nullptr : std::get_if<T>(&it->second);
}

// Handles only grow: a new one goes at the table's end.
WVHANDLE add(Entry e) {
    const WVHANDLE h = g_next++;
    if (g_spare.empty()) {
        g_table.emplace_hint(g_table.end(), h, std::move(e));
        return h;
    }
    Table::node_type n = std::move(g_spare.back());
    g_spare.pop_back();
    // A node out of the map may be given a new key, which is what lets an old row's node carry a
    // new handle.
    n.key() = h;
    n.mapped() = std::move(e);
    g_table.insert(g_table.end(), std::move(n));
    return h;
}

// Takes a row's or a value's handle out of the table; what it held goes at once, its node is kept.
void drop(WVHANDLE h) {
    auto it = g_table.find(h);
    if (it == g_table.end()) return;
    Table::node_type n = g_table.extract(it);
    // With 16 nodes kept already, this one is freed on return together with what it held.
    if (g_spare.size() >= kSpareNodes) return;
    // Frees the row's object or the value's bytes now; otherwise a spare node would hold them
    // until its next use.
    n.mapped().emplace<ValueRef>();
    g_spare.push_back(std::move(n));
}

// Records and criteria lists share one shape: a bounded list of typed values.
int set_field(WVHANDLE list, const char* name, int type, int size, const void* value) {
    Record* r = get<Record>(list);
    if (!r) return WV_E_HANDLE;
    if (!name || !*name || std::strlen(name) > wv::kMaxName || r->fields.size() >= r->capacity) return WV_E_ARGUMENT;
    if (size < 0 || (size > 0 && !value)) return WV_E_ARGUMENT;
    // Integers are exactly 4 bytes and UUIDs exactly 16; a text may have 0 to 255 bytes, its zero
    // not counted.
    if ((type == WV_INT && size != 4) || (type == WV_UUID && size != 16) || (type == WV_TEXT && size > 255) ||
        (type != WV_TEXT && type != WV_INT && type != WV_UUID))
        return WV_E_ARGUMENT;
    r->fields.push_back({name, Value{type, false, std::string(static_cast<const char*>(value), size_t(size))}});
    return WV_OK;
}

int new_list(WVHANDLE* out, int count, int most) {
    if (!out || count < 1 || count > most) return WV_E_ARGUMENT;
    std::lock_guard<std::recursive_mutex> l(g_lock);
    *out = add(Record{size_t(count), {}});
    return WV_OK;
}

// `is_kind` keeps a handle of another kind from being erased here: a cursor or connection has more
// to undo than its table entry. The caller's handle is zeroed only on success.
int free_handle(WVHANDLE* h, bool (*is_kind)(const Entry&)) {
    if (!h) return WV_E_ARGUMENT;
    std::lock_guard<std::recursive_mutex> l(g_lock);
    auto it = g_table.find(*h);
    if (it == g_table.end() || !is_kind(it->second)) return WV_E_HANDLE;
    g_table.erase(it);
    *h = 0;
    return WV_OK;
}

// A call on a connection: the client outside the table's lock, since the call may wait.
int remote(WVHANDLE connection, Message request, Message* reply) {
    std::shared_ptr<wv::Client> client;
    {
        std::lock_guard<std::recursive_mutex> l(g_lock);
        Connection* c = get<Connection>(connection);
        if (!c) return WV_E_HANDLE;
        // The copy keeps the client alive when another thread disconnects during the call. The
        // lock ends here because arrived needs it too, and a long wait would hold up notifications
        // and every other call.
        client = c->client;
    }
    if (client->call(std::move(request), reply) != 0) return WV_E_BROKEN;
    return WV_OK;
}

// A call on a connection whose answer nobody needs: sent without waiting for the reply.
int post_remote(WVHANDLE connection, Message request) {
    std::shared_ptr<wv::Client> client;
    {
        std::lock_guard<std::recursive_mutex> l(g_lock);
        Connection* c = get<Connection>(connection);
        if (!c) return WV_E_HANDLE;
        client = c->client;
    }
    return client->post(std::move(request)) != 0 ? WV_E_BROKEN : WV_OK;
}

// Handle 0 leaves the list empty, which as criteria matches every object of the class. The fields
// are copied under the caller's lock, so the list may be changed or freed while the request is
// under way.
int list_fields(WVHANDLE h, std::vector<Field>* out) {
    if (h == 0) return WV_OK;
    Record* r = get<Record>(h);
    if (!r) return WV_E_HANDLE;
    *out = r->fields;
    return WV_OK;
}

// After this the row's handle and all value handles read from it answer WV_E_HANDLE. It does
// nothing when no row is current, so it may be called before the first fetch.
void drop_row(Cursor& c) {
    for (WVHANDLE v : c.values) drop(v);
    c.values.clear();
    if (c.row) drop(c.row);
    c.row = 0;
}

// Posts one notification to the connection's window; a window that is gone: released here.
void post(Connection& c, WVHANDLE n) {
    Context* ctx = get<Context>(c.context);
    auto it = ctx ? ctx->notifications.find(n) : decltype(ctx->notifications.end()){};
    // `ctx` must be tested first: without a context `it` is an empty iterator that may not be
    // compared.
    if (!ctx || it == ctx->notifications.end()) return;
    // Once posted, the handle belongs to the window's code, which reads and then releases it. When
    // the post fails nobody would learn the handle, so the entry is erased.
    if (!::PostMessage(c.window, c.message, WPARAM(it->second.kind), LPARAM(n))) ctx->notifications.erase(it);
}

// The reader thread's delivery of one notification to a connection.
void arrived(WVHANDLE connection, const Message& m) {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    Connection* c = get<Connection>(connection);
    Context* ctx = c ? get<Context>(c->context) : nullptr;
    // The connection may be out of the table while its client still has a notification in hand;
    // that one is ignored. Handles are not reused, so it cannot reach another connection.
    if (!ctx) return;
    const WVHANDLE n = g_next++;
    ctx->notifications[n] = Notification{m.kind, m.class_name, m.uuid, m.text};
    // A connection that delivers has an empty queue, since WvApiDeliverToWindow drains it under
    // the same lock. Posting directly therefore keeps the order.
    if (c->delivering) {
        post(*c, n);
        return;
    }
    c->queued.push_back(n);
    // The oldest go when too many wait.
    while (c->queued.size() > kMaxQueued) {
        // The 4097th waiting notification pushes out the first. Both the entry and its place in
        // the queue go, so the queue holds no handle without an entry.
        ctx->notifications.erase(c->queued.front());
        c->queued.pop_front();
    }
}

// Works in two steps: under the lock the connection and its cursors leave the table, then the
// client is silenced and closed without the lock. An unknown handle is ignored, so a second call
// for the same one does nothing.
void disconnect(WVHANDLE h) {
    std::shared_ptr<wv::Client> client;
    {
        std::lock_guard<std::recursive_mutex> l(g_lock);
        Connection* c = get<Connection>(h);
        if (!c) return;
        client = c->client;
        // The connection's cursors go with it.
        for (auto it = g_table.begin(); it != g_table.end();) {
            Cursor* cur = std::get_if<Cursor>(&it->second);
            if (cur && cur->connection == h) {
                // Must come before the step to the next entry. The cursor's row and values have
                // higher handles and may be the very next entries, so an iterator taken earlier
                // could point to one removed here.
                drop_row(*cur);
                it = g_table.erase(g_table.find(it->first));
            } else {
                ++it;
            }
        }
        g_table.erase(h);
    }
    // Outside the lock, because the notification handler takes it in arrived.
    client->on_notify(nullptr);
    client->close();
}

// `out` must have room for WV_NAME_BUFFER bytes. A name of 35 bytes is cut to 30 and a zero.
void copy_name(char* out, const std::string& s) {
    const size_t n = std::min<size_t>(s.size(), WV_NAME_BUFFER - 1);
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
}

}  // namespace

extern "C" {

#define WV_EXPORT __attribute__((visibility("default")))

WV_EXPORT int WvApiOpen(const char* appId, WVHANDLE* context, int reserved) {
    if (!appId || !context || !*appId || std::strlen(appId) > 31 || reserved != 0) return WV_E_ARGUMENT;
    std::lock_guard<std::recursive_mutex> l(g_lock);
    *context = add(Context{appId, false, {}});
    return WV_OK;
}

WV_EXPORT int WvApiClose(WVHANDLE* context) {
    if (!context) return WV_E_ARGUMENT;
    // The handles are gathered first, since disconnect removes entries from the table walked here
    // and closes each client without the lock.
    std::vector<WVHANDLE> conns;
    {
        std::lock_guard<std::recursive_mutex> l(g_lock);
        if (!get<Context>(*context)) return WV_E_HANDLE;
        for (auto& [h, e] : g_table)
            if (auto* c = std::get_if<Connection>(&e); c && c->context == *context) conns.push_back(h);
    }
    for (WVHANDLE h : conns) disconnect(h);
    std::lock_guard<std::recursive_mutex> l(g_lock);
    // The context goes last, and with it every notification not yet released.
    g_table.erase(*context);
    *context = 0;
    return WV_OK;
}

WV_EXPORT int WvApiConnect(WVHANDLE context, const char* server, WVHANDLE* connection) {
    if (!server || !connection) return WV_E_ARGUMENT;
    std::string app;
    {
        std::lock_guard<std::recursive_mutex> l(g_lock);
        Context* ctx = get<Context>(context);
        if (!ctx) return WV_E_HANDLE;
        // Copied so that the lock is not held while the connection is made, which may take long.
        app = ctx->app_id;
    }
    std::shared_ptr<wv::Client> client;
    const int r = wv::Client::connect(server, app, &client);
    if (r != 0) return r;
    std::lock_guard<std::recursive_mutex> l(g_lock);
    if (!get<Context>(context)) return WV_E_HANDLE;  // closed meanwhile
    // The entry must exist before the handler is set, as arrived looks it up by `h`. The lock
    // covers both steps, so a notification arriving at once waits until the caller's handle is
    // written.
    const WVHANDLE h = add(Connection{context, client, 0, nullptr, 0, false, {}});
    // The handler keeps the number and no pointer, so one that runs after the disconnect finds
    // nothing and returns.
    client->on_notify([h](const Message& m) { arrived(h, m); });
    *connection = h;
    return WV_OK;
}

WV_EXPORT int WvApiDisconnect(WVHANDLE* connection) {
    if (!connection) return WV_E_ARGUMENT;
    {
        std::lock_guard<std::recursive_mutex> l(g_lock);
        if (!get<Connection>(*connection)) return WV_E_HANDLE;
    }
    disconnect(*connection);
    *connection = 0;
    return WV_OK;
}

// Returns the detail itself and not WV_OK; 0 means that no create was refused on this connection.
// A size of 0 with a null `text` asks for the number alone.
WV_EXPORT int WvApiCreateError(WVHANDLE connection, char* text, int size, int* native) {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    Connection* c = get<Connection>(connection);
    if (!c) return WV_E_HANDLE;
    if (!native || (size > 0 && !text)) return WV_E_ARGUMENT;
    const int d = c->last_detail;
    const char* why = d == 2 ? "unknown class" : d == 7 ? "unknown attribute" : d == 8 ? "wrong type or size"
                      : d == 9 ? "value too long" : d == 13 ? "refused" : "no refused create";
    if (size > 0) {
        // With size 8, "unknown class" is cut to the 7 bytes "unknown" and a zero.
        const size_t n = std::min<size_t>(std::strlen(why), size_t(size - 1));
        std::memcpy(text, why, n);
        text[n] = '\0';
    }
    *native = d;
    return d;
}

WV_EXPORT int WvApiSelectDefault(WVHANDLE context, int which) {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    Context* ctx = get<Context>(context);
    if (!ctx) return WV_E_HANDLE;
    if (which != 1) return WV_E_ARGUMENT;
    ctx->use_default = true;
    return WV_OK;
}

WV_EXPORT int WvApiDefaultName(WVHANDLE context, char* name) {
    {
        std::lock_guard<std::recursive_mutex> l(g_lock);
        if (!get<Context>(context)) return WV_E_HANDLE;
    }
    if (!name) return WV_E_ARGUMENT;
    // The stand-in's own configuration: HKLM\SOFTWARE\WorldView\Repository, Default (REG_SZ).
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\WorldView\\Repository", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return WV_E_NO_SERVER;
    char buf[512] = {};
    // One byte less than the buffer, which is zeroed, so the text ends in a zero even when the
    // registry value has none.
    DWORD type = 0, size = sizeof buf - 1;
    const LONG r = RegQueryValueEx(key, "Default", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_SZ) return WV_E_NO_SERVER;
    const size_t n = std::strlen(buf);
    if (n == 0) return WV_E_NO_SERVER;
    // The caller's buffer has 30 bytes: a name of 29 fits with its zero, one of 30 does not.
    if (n > 29) {
        name[0] = '\0';
        return WV_E_TOO_LONG;
    }
    std::memcpy(name, buf, n + 1);
    return WV_OK;
}

WV_EXPORT int WvApiRemoveClass(WVHANDLE connection, const char* className) {
    if (!className) return WV_E_ARGUMENT;
    Message rq, rp;
    rq.op = Op::RemoveClass;
    rq.class_name = className;
    if (int r = remote(connection, rq, &rp)) return r;
    return rp.answer;
}

WV_EXPORT int WvApiNewRecord(WVHANDLE* record, int count) { return new_list(record, count, 64); }

WV_EXPORT int WvApiSetAttr(WVHANDLE record, const char* name, int type, int size, const void* value, int reserved) {
    // The handle is checked before the other arguments, so a bad handle with a bad value answers
    // WV_E_HANDLE. The lock stays held through set_field, which relies on it.
    std::lock_guard<std::recursive_mutex> l(g_lock);
    if (!get<Record>(record)) return WV_E_HANDLE;
    if (reserved != 0) return WV_E_ARGUMENT;
    return set_field(record, name, type, size, value);
}

WV_EXPORT int WvApiFreeRecord(WVHANDLE* record) {
    return free_handle(record, [](const Entry& e) { return std::holds_alternative<Record>(e); });
}

WV_EXPORT int WvApiCreate(WVHANDLE connection, const char* className, WVHANDLE record) {
    if (!className) return WV_E_ARGUMENT;
    Message rq, rp;
    rq.op = Op::Create;
    rq.class_name = className;
    {
        std::lock_guard<std::recursive_mutex> l(g_lock);
        if (!get<Connection>(connection)) return WV_E_HANDLE;
        // Needed although list_fields looks up the record too: that one takes handle 0 for an
        // empty list, and a create must name a record.
        if (!get<Record>(record)) return WV_E_HANDLE;
        list_fields(record, &rq.record);
    }
    if (int r = remote(connection, rq, &rp)) return r;
    std::lock_guard<std::recursive_mutex> l(g_lock);
    // The connection is looked up again, because it may have been closed while the call waited.
    // Only a refusal with a detail is remembered, for WvApiCreateError.
    if (Connection* c = get<Connection>(connection); c && rp.answer == WV_E_CREATE) c->last_detail = rp.detail;
    return rp.answer;
}

WV_EXPORT int WvApiNewCriteria(WVHANDLE* list, int count) { return new_list(list, count, 16); }

WV_EXPORT int WvApiAddCriterion(WVHANDLE list, const char* name, int type, int size, const void* value, int op,
                                int join) {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    if (!get<Record>(list)) return WV_E_HANDLE;
    if (op != 0 || join != 1) return WV_E_ARGUMENT;
    return set_field(list, name, type, size, value);
}

WV_EXPORT int WvApiFreeCriteria(WVHANDLE* list) { return WvApiFreeRecord(list); }

WV_EXPORT int WvApiDelete(WVHANDLE connection, const char* className, WVHANDLE criteria, int* count) {
    if (!className || !count) return WV_E_ARGUMENT;
    Message rq, rp;
    rq.op = Op::Delete;
    rq.class_name = className;
    {
        std::lock_guard<std::recursive_mutex> l(g_lock);
        if (int r = list_fields(criteria, &rq.criteria)) return r;
    }
    if (int r = remote(connection, rq, &rp)) return r;
    // The caller's count is left untouched when the call fails.
    if (rp.answer == 0) *count = int(rp.count);
    return rp.answer;
}

WV_EXPORT int WvApiUpdate(WVHANDLE connection, const char* className, WVHANDLE criteria, WVHANDLE record) {
    if (!className) return WV_E_ARGUMENT;
    Message rq, rp;
    rq.op = Op::Update;
    rq.class_name = className;
    {
        std::lock_guard<std::recursive_mutex> l(g_lock);
        if (int r = list_fields(criteria, &rq.criteria)) return r;
        // Criteria 0 means every object, but record 0 is an error, so the record is checked apart
        // from list_fields.
        if (!get<Record>(record)) return WV_E_HANDLE;
        list_fields(record, &rq.record);
    }
    if (int r = remote(connection, rq, &rp)) return r;
    return rp.answer;
}

// Asks the daemon first and makes the local cursor only from a successful reply. *rows is the size
// of the whole result, while the reply may bring just the first page or no rows yet.
WV_EXPORT int WvApiQuery(WVHANDLE connection, const char* className, WVHANDLE criteria, const char* columns, int mode,
                         WVHANDLE* cursor, int* rows, int reserved, void** rowBuffer) {
    if (!className || !cursor || !rows || reserved != 0 || (mode != 0 && mode != 10)) return WV_E_ARGUMENT;
    if (mode == 10 && (!columns || !*columns || !rowBuffer)) return WV_E_ARGUMENT;
    Message rq, rp;
    rq.op = Op::Query;
    rq.class_name = className;
    rq.text = columns ? columns : "";
    {
        std::lock_guard<std::recursive_mutex> l(g_lock);
        if (int r = list_fields(criteria, &rq.criteria)) return r;
    }
    if (int r = remote(connection, rq, &rp)) return r;
    if (rp.answer != 0) return rp.answer;
    Cursor c;
    c.connection = connection;
    c.remote = rp.cursor;
    c.mode = mode;
    c.count = rp.count;
    // The first page, when the daemon sent it with the reply.
    c.rows = std::move(rp.rows);
    // The row buffer: per column its null byte, then its value (texts with room for 255 bytes and a zero).
    int at = 0;
    // The reply's record lists the columns with their types. For a text and then an integer, the
    // text has its null byte at 0 and its value from 1, the integer its null byte at 257 and its
    // value at 258, 262 bytes in all. Values are not aligned, so a reader should copy them out.
    for (const Field& f : rp.record) {
        const int room = f.value.type == WV_TEXT ? kTextRoom : f.value.type == WV_INT ? 4 : 16;
        c.columns.push_back({f.name, f.value.type, at + 1, at});
        at += 1 + room;
    }
    c.buffer.assign(size_t(at), 0);
    std::lock_guard<std::recursive_mutex> l(g_lock);
    // A disconnect during the call has already removed the connection's cursors; one added now
    // would have no connection to go with.
    if (!get<Connection>(connection)) return WV_E_HANDLE;
    const WVHANDLE h = add(std::move(c));
    *cursor = h;
    *rows = int(rp.count);
    // Taken from the entry in the table. The buffer is not resized later, so the address stays the
    // same until the cursor goes, and each fetch overwrites its contents.
    if (mode == 10) *rowBuffer = get<Cursor>(h)->buffer.data();
    return WV_OK;
}

WV_EXPORT int WvApiCloseCursor(WVHANDLE* cursor) {
    if (!cursor) return WV_E_ARGUMENT;
    WVHANDLE conn;
    uint32_t id;
    {
        std::lock_guard<std::recursive_mutex> l(g_lock);
        Cursor* c = get<Cursor>(*cursor);
        if (!c) return WV_E_HANDLE;
        conn = c->connection;
        id = c->remote;
        // The row and its values go first, while the cursor still lists their handles.
        drop_row(*c);
        g_table.erase(*cursor);
        *cursor = 0;
    }
    // Nobody waits for the close: the daemon serves the connection's frames in order, so the next query
    // on it finds the cursor's slot free.
    Message rq;
    rq.op = Op::CloseCursor;
    rq.cursor = id;
    // The result is ignored: the local cursor is gone already, so a broken connection leaves the
    // caller nothing to do.
    post_remote(conn, rq);
    return WV_OK;
}

WV_EXPORT int WvApiColumn(WVHANDLE cursor, const char* column, const unsigned char** rowBuffer, int* valueOffset,
                          int* nullOffset) {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    Cursor* c = get<Cursor>(cursor);
    if (!c) return WV_E_HANDLE;
    if (!column || !rowBuffer || !valueOffset || !nullOffset) return WV_E_ARGUMENT;
    // Without a current row the buffer holds no values, so before the first fetch and after the
    // last row this is refused.
    if (c->mode != 10 || c->row == 0) return WV_E_ARGUMENT;
    for (const Column& col : c->columns)
        if (rwd::equal_no_case(col.name, column)) {
            *rowBuffer = c->buffer.data();
            *valueOffset = col.value_offset;
            *nullOffset = col.null_offset;
            return WV_OK;
        }
    return WV_E_ATTRIBUTE;
}

namespace {

// Hands out the cursor's next row, which its page holds (the table's lock held).
int hand_out(Cursor& c, WVHANDLE cursor, WVHANDLE* row, void** rowBuffer) {
    // A row is handed out once: the cursor keeps no copy of it.
    wv::Object& o = c.rows[c.next++ - c.first];
    if (c.mode == 10) {
        // Clears the row before, so that a shorter text ends in a zero and no old null byte stays
        // set.
        std::fill(c.buffer.begin(), c.buffer.end(), 0);
        for (const Column& col : c.columns) {
            const Value* v = o.find(col.name);
            // A column the object does not have is shown as null, with its null byte 1 and its
            // value left zero.
            if (!v || v->null) {
                c.buffer[size_t(col.null_offset)] = 1;
                continue;
            }
            // A text gets at most 255 of its 256 bytes, so the last one remains zero.
            const size_t room = col.type == WV_TEXT ? kTextRoom - 1 : v->bytes.size();
            std::memcpy(&c.buffer[size_t(col.value_offset)], v->bytes.data(), std::min(room, v->bytes.size()));
        }
        if (rowBuffer) *rowBuffer = c.buffer.data();
    }
    // The row gets a handle in mode 10 too, even when the caller asked for none: WvApiColumn takes
    // it as the sign of a current row.
    c.row = add(Row{std::move(o), cursor});
    if (row) *row = c.row;
    // `next` has moved on already: with 3 rows, handing out the third makes it 3 and answers
    // WV_LAST_ROW.
    return c.next >= c.count ? WV_LAST_ROW : WV_OK;
}

}  // namespace

// Serves from the page held when it can and asks the daemon for the next page otherwise. In mode 0
// `row` is required; in mode 10 the buffer can serve alone.
WV_EXPORT int WvApiFetch(WVHANDLE cursor, WVHANDLE* row, void** rowBuffer) {
    WVHANDLE conn;
    uint32_t id, start;
    {
        std::lock_guard<std::recursive_mutex> l(g_lock);
        Cursor* c = get<Cursor>(cursor);
        if (!c) return WV_E_HANDLE;
        if (!row && c->mode == 0) return WV_E_ARGUMENT;
        // Before the check for the end, so the fetch that answers WV_E_NONE also releases the last
        // row and its values.
        drop_row(*c);
        if (c->next >= c->count) return WV_E_NONE;
        conn = c->connection;
        id = c->remote;
        // The first row not held here. With first 0 and 512 rows it is 512: rows up to 511 come
        // from the page, the next one needs a request. If the query's reply brought no rows it is
        // 0.
        start = c->first + uint32_t(c->rows.size());
        if (c->next < start) return hand_out(*c, cursor, row, rowBuffer);
    }
    // The next page of the query's rows.
    Message rq, rp;
    rq.op = Op::Fetch;
    rq.cursor = id;
    rq.start = start;
    // `next` has not moved, so after a failure here a later fetch asks for the same page again.
    if (int r = remote(conn, rq, &rp)) return r;
    if (rp.answer != 0) return rp.answer;
    std::lock_guard<std::recursive_mutex> l(g_lock);
    Cursor* c = get<Cursor>(cursor);
    if (!c) return WV_E_HANDLE;
    // hand_out takes a row from the page without checking, so an empty page must end here whatever
    // `count` says.
    if (rp.rows.empty()) return WV_E_NONE;
    if (c->next >= c->first + c->rows.size()) {
        // The old page's size is added before the swap: from first 0 with 512 rows, the new
        // rows[0] is the query's row 512.
        c->first += uint32_t(c->rows.size());
        c->rows.swap(rp.rows);
    } else {
        for (auto& o : rp.rows) c->rows.push_back(std::move(o));
    }
    return hand_out(*c, cursor, row, rowBuffer);
}

// Each successful call makes a new value handle with its own copy of the value. *type is set also
// when the value is null or too large, so the caller can tell what it is.
WV_EXPORT int WvApiRowAttr(WVHANDLE row, const char* name, int* type, int* size, WVHANDLE* value) {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    Row* r = get<Row>(row);
    if (!r) return WV_E_HANDLE;
    if (!name || !type || !size || !value) return WV_E_ARGUMENT;
    const Value* v = r->object.find(name);
    if (!v) return WV_E_ATTRIBUTE;
    *type = v->type;
    if (v->null) return WV_E_NULL;
    const int need = int(v->bytes.size());
    // A text of 12 bytes with *size 8 answers WV_E_TOO_LONG and sets *size to 12, without making a
    // handle. The zero is not counted, so WvApiCopyText needs a size of 13 for the whole text.
    if (need > *size) {
        *size = need;
        return WV_E_TOO_LONG;
    }
    *size = need;
    const WVHANDLE h = add(ValueRef{*v});
    // The value lives until the cursor's next fetch.
    if (Cursor* c = get<Cursor>(r->cursor); c && c->row == row) c->values.push_back(h);
    *value = h;
    return WV_OK;
}

WV_EXPORT int WvApiCopyText(WVHANDLE value, int size, char* buffer) {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    ValueRef* v = get<ValueRef>(value);
    if (!v) return WV_E_HANDLE;
    if (!buffer || size < 1) return WV_E_ARGUMENT;
    // A longer text is cut without an error: size 5 gives 4 bytes and a zero, and the answer is
    // still WV_OK.
    const size_t n = std::min<size_t>(v->value.bytes.size(), size_t(size - 1));
    std::memcpy(buffer, v->value.bytes.data(), n);
    buffer[n] = '\0';
    return WV_OK;
}

WV_EXPORT int WvApiCopyUuid(WVHANDLE value, unsigned char* uuid) {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    ValueRef* v = get<ValueRef>(value);
    if (!v) return WV_E_HANDLE;
    if (!uuid) return WV_E_ARGUMENT;
    if (v->value.type != WV_UUID || v->value.bytes.size() != 16) return WV_E_TYPE;
    std::memcpy(uuid, v->value.bytes.data(), 16);
    return WV_OK;
}

WV_EXPORT int WvApiCopyInt(WVHANDLE value, int* out) {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    ValueRef* v = get<ValueRef>(value);
    if (!v) return WV_E_HANDLE;
    if (!out) return WV_E_ARGUMENT;
    if (v->value.type != WV_INT) return WV_E_TYPE;
    *out = v->value.as_int();
    return WV_OK;
}

WV_EXPORT int WvApiSubscribe(WVHANDLE connection, int kind) {
    if (kind < 0 || kind > 2) {
        // A bad kind is refused without asking the daemon, but a bad handle still takes
        // precedence, as in the calls that do ask.
        std::lock_guard<std::recursive_mutex> l(g_lock);
        return get<Connection>(connection) ? WV_E_ARGUMENT : WV_E_HANDLE;
    }
    Message rq, rp;
    rq.op = Op::Subscribe;
    rq.kind = kind;
    if (int r = remote(connection, rq, &rp)) return r;
    return rp.answer;
}

WV_EXPORT int WvApiUnsubscribe(WVHANDLE connection, int kind) {
    Message rq, rp;
    rq.op = Op::Unsubscribe;
    rq.kind = kind;
    if (int r = remote(connection, rq, &rp)) return r;
    return rp.answer;
}

// Changes only this library's state: the subscriptions stay, and arrived queues what comes until
// WvApiDeliverToWindow is called again. Notifications already posted keep their handles.
WV_EXPORT int WvApiStopDelivery(WVHANDLE connection) {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    Connection* c = get<Connection>(connection);
    if (!c) return WV_E_HANDLE;
    c->delivering = false;
    return WV_OK;
}

// Reading does not release: the handle can be read again until WvApiReleaseNotification or the
// context's close.
WV_EXPORT int WvApiReadNotification(WVHANDLE context, WVHANDLE notification, char* className, unsigned char* uuid,
                                    char* repository) {
    std::lock_guard<std::recursive_mutex> l(g_lock);
    Context* ctx = get<Context>(context);
    if (!ctx) return WV_E_HANDLE;
    auto it = ctx->notifications.find(notification);
    if (it == ctx->notifications.end()) return WV_E_HANDLE;
    if (!className || !uuid || !repository) return WV_E_ARGUMENT;
    copy_name(className, it->second.class_name);
    std::memcpy(uuid, it->second.uuid.data(), 16);
    copy_name(repository, it->second.repository);
    return WV_OK;
}

WV_EXPORT int WvApiReleaseNotification(WVHANDLE context, WVHANDLE* notification) {
    if (!notification) return WV_E_ARGUMENT;
    std::lock_guard<std::recursive_mutex> l(g_lock);
    Context* ctx = get<Context>(context);
    if (!ctx || !ctx->notifications.erase(*notification)) return WV_E_HANDLE;
    *notification = 0;
    return WV_OK;
}

// The window is checked before the daemon is asked, and the connection's state changes only once
// the daemon has agreed, so a refusal leaves an earlier delivery as it was.
WV_EXPORT int WvApiDeliverToWindow(WVHANDLE connection, HWND window, UINT message) {
    {
        std::lock_guard<std::recursive_mutex> l(g_lock);
        if (!get<Connection>(connection)) return WV_E_HANDLE;
        if (!::IsWindow(window)) return WV_E_ARGUMENT;
    }
    // The daemon hears of it, so that a test can refuse it.
    Message rq, rp;
    rq.op = Op::Deliver;
    if (int r = remote(connection, rq, &rp)) return r;
    if (rp.answer != 0) return rp.answer;
    std::lock_guard<std::recursive_mutex> l(g_lock);
    Connection* c = get<Connection>(connection);
    if (!c) return WV_E_HANDLE;
    c->window = window;
    c->message = message;
    // Set under the lock that also covers the loop below, so a notification arriving now waits in
    // arrived and cannot overtake the queued ones.
    c->delivering = true;
    // What waited in the library goes out first, in order.
    while (!c->queued.empty()) {
        post(*c, c->queued.front());
        c->queued.pop_front();
    }
    return WV_OK;
}

// Makes each entry of WV_API_CALLS a pair such as {1, "WvApiOpen"}, so the ordinals and names come
// from the one list in wvapi.h.
#define WV_ORDINAL_ENTRY(Number, Name) {Number, #Name},
// `extern` is needed, since a const at this level would otherwise be private to the module's
// source. The entry {0, nullptr} ends the table.
WV_EXPORT extern const RWD_ORDINAL_EXPORT RwdOrdinalExports[] = {WV_API_CALLS(WV_ORDINAL_ENTRY){0, nullptr}};
#undef WV_ORDINAL_ENTRY

}  // extern "C"

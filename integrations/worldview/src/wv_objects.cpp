// RwdTngServ's repository connection and object model.
#include "wv_objects.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "base/module.h"
#include "base/resource.h"
#include "base/rpc.h"
#include "base/text_case.h"
#include "registry/registry.h"

namespace {

// The pointers stay null until WvBindApi has run, and Wv() hands the table out without a lock, so
// the binding has to be done before a thread makes a repository call.
WvApi g_api;
std::once_flag g_bound;
bool g_ok = false;
std::mutex g_log_lock;
std::function<void(const std::string&)> g_log;

constexpr const char* kAppId = "RWD_V_1_1";

// A fresh UUID; false (with 29 as the caller's answer) only for the generator's 1739.
bool NewUuid(unsigned char* out) {
    UUID u;
    // Other answers count as success; a UUID that is only unique on this machine is accepted too.
    if (UuidCreate(&u) == RPC_S_UUID_NO_ADDRESS) return false;
    std::memcpy(out, &u, 16);
    return true;
}

// The copy of a text attribute of a row: 0 and the text; the API's answer otherwise.
int RowText(WVHANDLE row, const char* name, std::string* out) {
    // size goes in as 256 and is read again after the call. The buffer is made from that value
    // plus one zeroed byte, since the assignment from buf.data() stops at the first zero. On a
    // failed answer *out keeps its earlier text.
    int type = 0, size = 256;
    WVHANDLE v = 0;
    const int r = Wv().WvApiRowAttr(row, name, &type, &size, &v);
    if (r != 0) return r;
    std::vector<char> buf(size_t(size) + 1);
    Wv().WvApiCopyText(v, size + 1, buf.data());
    *out = buf.data();
    return 0;
}

}  // namespace

bool WvBindApi() {
    // The binding is tried once per process: a missing DLL or entry leaves g_ok false, and later
    // calls return that same result without trying again.
    std::call_once(g_bound, [] {
        HMODULE m = LoadLibrary("CAWVAPI.dll");
        if (!m) return;
        bool all = true;
// Entries are looked up by ordinal, not by name, so each Number in WV_API_CALLS has to match the
// DLL's export table. A missing entry does not end the loop; it only turns the overall result
// false.
#define WV_API_BIND(Number, Name)                                                                            \
    g_api.Name = reinterpret_cast<decltype(g_api.Name)>(                                                     \
        reinterpret_cast<void*>(GetProcAddress(m, MAKEINTRESOURCE(Number))));                                 \
    all = all && g_api.Name;
        WV_API_CALLS(WV_API_BIND)
#undef WV_API_BIND
        g_ok = all;
    });
    return g_ok;
}

const WvApi& Wv() { return g_api; }

// An empty function turns logging off. WvLog holds the same lock while it calls the function, so
// once this returns the previous one is no longer running.
void WvSetLog(std::function<void(const std::string&)> log) {
    std::lock_guard<std::mutex> l(g_log_lock);
    g_log = std::move(log);
}

// The function runs with g_log_lock held, which keeps lines of different threads apart. It must
// not call WvLog itself, because the mutex is not recursive.
void WvLog(const std::string& line) {
    std::lock_guard<std::mutex> l(g_log_lock);
    if (g_log) g_log(line);
}

// ---- CWvRepository ----

bool CWvRepository::GetRepositoryServer(std::string* server) {
    // True with an empty name means that nothing is configured and Connect takes the default
    // server; false means that a value is there but was refused.
    server->clear();
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kWvRepositoryKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return true;
    // The read may fill at most 256 of the 257 zeroed bytes, so a value stored without its
    // terminator still ends inside the buffer.
    char buf[257] = {};
    DWORD type = 0, size = 256;
    const LONG r = RegQueryValueEx(key, "SQLServer", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    if (r == ERROR_FILE_NOT_FOUND) return true;
    if (r != ERROR_SUCCESS || type != REG_SZ) {
        WvLog("refused setting SQLServer: " + std::string(r == ERROR_MORE_DATA ? "longer than 256 bytes" : "not a REG_SZ value"));
        return false;
    }
    const std::string s(buf, strnlen(buf, sizeof buf));
    // The connect call takes the name in a buffer of 30 characters: a longer one is refused, not cut.
    if (s.size() > 29) {
        WvLog("refused setting SQLServer: '" + s + "' is longer than 29 bytes");
        return false;
    }
    *server = s;
    return true;
}

// Opens the context, settles the server name, then connects. The subscription flags and the window
// are cleared first, so a later reconnect repeats only what was asked for after this call.
int CWvRepository::Connect() {
    std::lock_guard<std::mutex> l(m_lock);
    for (bool& k : m_kinds) k = false;
    m_window = nullptr;
    m_lostLogged = 0;
    int r = Wv().WvApiOpen(kAppId, &m_context, 0);
    if (r != 0) return r;
    std::string server;
    if (!GetRepositoryServer(&server)) {
        Wv().WvApiClose(&m_context);
        return WV_E_ARGUMENT;
    }
    const bool from_default = server.empty();
    if (from_default) {
        Wv().WvApiSelectDefault(m_context, 1);
        char name[30] = {};
        r = Wv().WvApiDefaultName(m_context, name);
        if (r != 0) {
            Wv().WvApiClose(&m_context);
            return r;
        }
        server = name;
    }
    // Kept for ReconnectLocked, which goes back to the same server without reading the registry or
    // the default again.
    m_server = server;
    WVHANDLE connection = 0;
    r = Wv().WvApiConnect(m_context, m_server.c_str(), &connection);
    m_connection = connection;
    // After a failed connect to a configured server the context stays open; Disconnect with
    // closeContext closes it.
    if (r != 0 && from_default) Wv().WvApiClose(&m_context);
    return r;
}

void CWvRepository::Disconnect(bool closeContext) {
    std::lock_guard<std::mutex> l(m_lock);
    if (closeContext && m_context) Wv().WvApiClose(&m_context);
    // With m_connection at 0, a thread that reports its old handle afterwards gets 0 from
    // Reconnect instead of opening a new connection behind the disconnect.
    WVHANDLE connection = m_connection.exchange(0);
    if (connection) Wv().WvApiDisconnect(&connection);
    for (WVHANDLE lost : m_lost) Wv().WvApiDisconnect(&lost);
    m_lost.clear();
    for (bool& k : m_kinds) k = false;
    m_window = nullptr;
}

// A broken connection is made again and the call repeated once. The kind is recorded only after
// success, so ReconnectLocked repeats just the subscriptions that really existed. ReconnectLocked
// is called directly because m_lock is already held.
int CWvRepository::Subscribe(int kind) {
    std::lock_guard<std::mutex> l(m_lock);
    int r = Wv().WvApiSubscribe(m_connection, kind);
    if (r == WV_E_BROKEN && ReconnectLocked(m_connection)) r = Wv().WvApiSubscribe(m_connection, kind);
    if (r == 0 && kind >= 0 && kind <= 2) m_kinds[kind] = true;
    return r;
}

void CWvRepository::Unsubscribe(int kind) {
    std::lock_guard<std::mutex> l(m_lock);
    Wv().WvApiUnsubscribe(m_connection, kind);
    // Cleared whatever the call answered, so that a later reconnect does not bring the
    // subscription back.
    if (kind >= 0 && kind <= 2) m_kinds[kind] = false;
}

int CWvRepository::DeliverToWindow(HWND window, UINT message) {
    std::lock_guard<std::mutex> l(m_lock);
    int r = Wv().WvApiDeliverToWindow(m_connection, window, message);
    if (r == WV_E_BROKEN && ReconnectLocked(m_connection)) r = Wv().WvApiDeliverToWindow(m_connection, window, message);
    // Window and message are remembered only once the repository accepted them; ReconnectLocked
    // uses them to set up delivery on a new connection.
    if (r == 0) {
        m_window = window;
        m_message = message;
    }
    return r;
}

void CWvRepository::StopDelivery() {
    std::lock_guard<std::mutex> l(m_lock);
    Wv().WvApiStopDelivery(m_connection);
    // A null window tells ReconnectLocked that there is no delivery to set up again.
    m_window = nullptr;
}

// The caller passes the handle that failed it, so that many threads meeting one loss make one new
// connection. If two threads hold handle 7 and the first has replaced it with 9, the second's
// Reconnect(7) finds 9 in place and just gets it back. 0 means no connection could be had.
WVHANDLE CWvRepository::Reconnect(WVHANDLE broken) {
    std::lock_guard<std::mutex> l(m_lock);
    return ReconnectLocked(broken);
}

// Needs m_lock held. The new connection gets its subscriptions and window delivery before it is
// stored in m_connection, so other threads see either the old handle or a fully set up new one.
WVHANDLE CWvRepository::ReconnectLocked(WVHANDLE broken) {
    const WVHANDLE now = m_connection;
    if (now != broken) return now;  // made again by another thread already, or disconnected (0)
    if (!now || !m_context) return 0;
    WVHANDLE fresh = 0;
    // Each later call runs only while r is 0 and sets step along with it, so after a failure step
    // names the call that failed.
    const char* step = "connect";
    int r = Wv().WvApiConnect(m_context, m_server.c_str(), &fresh);
    for (int kind : {WV_CREATED, WV_UPDATED, WV_DELETED})
        if (r == 0 && m_kinds[kind]) r = Wv().WvApiSubscribe(fresh, kind), step = "subscribe";
    if (r == 0 && m_window) r = Wv().WvApiDeliverToWindow(fresh, m_window, m_message), step = "delivery";
    if (r != 0) {
        if (fresh) Wv().WvApiDisconnect(&fresh);
        // Every probe that meets the loss comes through here; one line is logged for each lost
        // handle, not one for each try.
        if (m_lostLogged != broken) {
            m_lostLogged = broken;
            WvLog("repository " + m_server + ": the connection was lost; " + step + " on a new one answered " +
                  std::to_string(r));
        }
        return 0;
    }
    // The lost handle stays open (answering 5) until the disconnect, so that a thread still holding it
    // meets the loss and takes the new connection, not an unknown handle.
    m_lost.push_back(broken);
    m_connection = fresh;
    WvLog("repository " + m_server + ": the connection was lost; connected again");
    return fresh;
}

// ---- CWvObject ----

int CWvObject::Create(WVHANDLE connection, const std::string& className, const std::string& name,
                      const std::string& label, const unsigned char* uuid) {
    // The record takes up to three attributes: uuid, name and label, the last two only when not
    // empty. A caller's uuid is used as given, which lets the migration carry an old view's
    // identity over. When the object already exists, m_uuid holds the UUID tried here and not the
    // existing object's, so callers go on with FindByName.
    WVHANDLE record = 0;
    m_lastResult = Wv().WvApiNewRecord(&record, 3);
    if (m_lastResult != 0) return m_lastResult;
    m_className = className;
    if (uuid) std::memcpy(m_uuid, uuid, 16);
    else if (!NewUuid(m_uuid)) {
        Wv().WvApiFreeRecord(&record);
        return m_lastResult = WV_E_CREATE;
    }
    m_lastResult = Wv().WvApiSetAttr(record, "uuid", WV_UUID, 16, m_uuid, 0);
    if (m_lastResult == 0 && !name.empty())
        m_lastResult = Wv().WvApiSetAttr(record, "name", WV_TEXT, int(name.size()), name.data(), 0);
    if (m_lastResult == 0 && !label.empty())
        m_lastResult = Wv().WvApiSetAttr(record, "label", WV_TEXT, int(label.size()), label.data(), 0);
    if (m_lastResult != 0) {
        // An object without the name asked for would be taken for another one (two servers filed as one).
        Wv().WvApiFreeRecord(&record);
        return m_lastResult;
    }
    m_lastResult = Wv().WvApiCreate(connection, className.c_str(), record);
    // The general create failure is replaced by what WvApiCreateError returns, and that is the
    // answer callers compare, for example with WV_E_EXISTS.
    if (m_lastResult == WV_E_CREATE) {
        char text[1024];
        int native = 0;
        m_lastResult = Wv().WvApiCreateError(connection, text, sizeof text, &native);
    } else {
        m_name = name;
    }
    Wv().WvApiFreeRecord(&record);
    return m_lastResult;
}

// Fills the object from a row and stops at the first required attribute that fails, leaving its
// name in m_failedAttribute for the class thread's log line. Attributes read before the failure
// keep their new values.
int CWvObject::ReadRow(WVHANDLE row) {
    m_failedAttribute = nullptr;
    RowText(row, "address", &m_address);  // its answer is not examined
    if ((m_lastResult = RowText(row, "name", &m_name)) != 0) return m_failedAttribute = "name", m_lastResult;
    int type = 0, size = 4;
    WVHANDLE v = 0;
    if ((m_lastResult = Wv().WvApiRowAttr(row, "address_type", &type, &size, &v)) != 0)
        return m_failedAttribute = "address_type", m_lastResult;
    Wv().WvApiCopyInt(v, &m_addressType);
    // size is passed by address and may have been changed by the call before, so it is set again
    // for the 16 bytes of a UUID.
    size = 16;
    // Set ahead of both calls, since either reading or copying the UUID can fail; it is cleared
    // only after class_name has been read as well.
    m_failedAttribute = "uuid";
    if ((m_lastResult = Wv().WvApiRowAttr(row, "uuid", &type, &size, &v)) != 0) return m_lastResult;
    if ((m_lastResult = Wv().WvApiCopyUuid(v, m_uuid)) != 0) return m_lastResult;
    m_failedAttribute = "class_name";
    if ((m_lastResult = RowText(row, "class_name", &m_className)) == 0) m_failedAttribute = nullptr;
    return m_lastResult;
}

int CWvObject::QueryRetrying(WVHANDLE connection, const std::string& className, WVHANDLE criteria,
                             const char* columns, int mode, WVHANDLE* cursor, int* rows, void** buffer) {
    // There is no limit on the tries: the calling thread, with any lock it holds, waits here until
    // the repository gives an answer other than these two.
    for (;;) {
        const int r = Wv().WvApiQuery(connection, className.c_str(), criteria, columns, mode, cursor, rows, 0, buffer);
        if (r != WV_E_LOCKED && r != WV_E_CURSORS) return r;
        Sleep(kWvBusyRetryMs);
    }
}

WVHANDLE CWvObject::FetchByUuid(WVHANDLE connection, const unsigned char* uuid, const std::string& className,
                                WVHANDLE* cursor) {
    *cursor = 0;
    // On success the cursor stays open, because the caller still has to read the row; callers
    // close it afterwards, and also after a failed fetch. When 0 is returned, m_lastResult holds
    // the failed call's answer.
    WVHANDLE criteria = 0;
    if ((m_lastResult = Wv().WvApiNewCriteria(&criteria, 1)) != 0) return 0;
    Wv().WvApiAddCriterion(criteria, "uuid", WV_UUID, 16, uuid, 0, 1);
    int rows = 0;
    m_lastResult = QueryRetrying(connection, className, criteria, nullptr, 0, cursor, &rows, nullptr);
    Wv().WvApiFreeCriteria(&criteria);
    if (m_lastResult != 0) return 0;
    WVHANDLE row = 0;
    const int f = Wv().WvApiFetch(*cursor, &row, nullptr);
    // WV_LAST_ROW also delivers a row, so it counts as success here as it does in the other fetch
    // loops.
    if (f != 0 && f != WV_LAST_ROW) {
        m_lastResult = f;
        return 0;
    }
    return row;
}

int CWvObject::Load(WVHANDLE connection, const unsigned char* uuid, const std::string& className) {
    WVHANDLE cursor = 0;
    const WVHANDLE row = FetchByUuid(connection, uuid, className, &cursor);
    int r;
    // An object that is not there is reported as WV_E_NO_ROW, apart from real failures. The probe
    // relies on this: a Unispace link whose object is gone makes it create the Unispace again
    // instead of giving up.
    if (row) r = ReadRow(row);
    else r = m_lastResult == 0 || m_lastResult == WV_E_NONE ? WV_E_NO_ROW : m_lastResult;
    if (cursor) Wv().WvApiCloseCursor(&cursor);
    return m_lastResult = r;
}

// Takes the first match and loads it into this object, UUID included. On false, m_lastResult tells
// the cases apart: 0 or WV_E_NONE means no such object, other values mean the lookup failed and
// say nothing about whether it exists.
bool CWvObject::FindByName(WVHANDLE connection, const std::string& className, const std::string& name) {
    WVHANDLE criteria = 0, cursor = 0;
    if ((m_lastResult = Wv().WvApiNewCriteria(&criteria, 1)) != 0) return false;
    // A name the criterion cannot hold finds nothing (never the class's first object).
    if ((m_lastResult = Wv().WvApiAddCriterion(criteria, "name", WV_TEXT, int(name.size()), name.data(), 0, 1)) != 0) {
        Wv().WvApiFreeCriteria(&criteria);
        return false;
    }
    int rows = 0;
    m_lastResult = QueryRetrying(connection, className, criteria, nullptr, 0, &cursor, &rows, nullptr);
    Wv().WvApiFreeCriteria(&criteria);
    bool found = false;
    if (m_lastResult == 0 && rows > 0) {
        WVHANDLE row = 0;
        const int f = Wv().WvApiFetch(cursor, &row, nullptr);
        if (f == 0 || f == WV_LAST_ROW) {
            found = ReadRow(row) == 0;
            // Later reads and updates use m_className as the class to query, so it is set to the
            // class in which the object was found.
            if (found) m_className = className;
        } else {
            m_lastResult = f;
        }
    }
    if (cursor) Wv().WvApiCloseCursor(&cursor);
    return found;
}

// Reads from the repository on each call, not from the loaded fields; m_uuid and m_className must
// already name the object.
bool CWvObject::GetTextAttribute(WVHANDLE connection, const std::string& attribute, std::string* value) {
    WVHANDLE cursor = 0;
    const WVHANDLE row = FetchByUuid(connection, m_uuid, m_className, &cursor);
    bool ok = false;
    if (row) ok = (m_lastResult = RowText(row, attribute.c_str(), value)) == 0;
    if (cursor) Wv().WvApiCloseCursor(&cursor);
    return ok;
}

bool CWvObject::GetUuidAttribute(WVHANDLE connection, const std::string& attribute, unsigned char* uuid) {
    WVHANDLE cursor = 0;
    const WVHANDLE row = FetchByUuid(connection, m_uuid, m_className, &cursor);
    bool ok = false;
    if (row) {
        int type = 0, size = 16;
        WVHANDLE v = 0;
        m_lastResult = Wv().WvApiRowAttr(row, attribute.c_str(), &type, &size, &v);
        // The copy writes 16 bytes to the caller's array, so an attribute of another type is
        // refused before it.
        if (m_lastResult == 0 && type != WV_UUID) m_lastResult = WV_E_TYPE;
        ok = m_lastResult == 0 && (m_lastResult = Wv().WvApiCopyUuid(v, uuid)) == 0;
    }
    if (cursor) Wv().WvApiCloseCursor(&cursor);
    return ok;
}

namespace {

// Updates one attribute of the object of that UUID in its class.
int UpdateOne(WVHANDLE connection, const std::string& className, const unsigned char* uuid, const char* attribute,
              int type, int size, const void* value) {
    // The record carries just the one attribute, and the uuid criterion limits the update to a
    // single object. Both handles are freed on each path after they were made.
    WVHANDLE record = 0, criteria = 0;
    int r = Wv().WvApiNewRecord(&record, 1);
    if (r != 0) return r;
    Wv().WvApiSetAttr(record, attribute, type, size, value, 0);
    if ((r = Wv().WvApiNewCriteria(&criteria, 3)) == 0) {
        Wv().WvApiAddCriterion(criteria, "uuid", WV_UUID, 16, uuid, 0, 1);
        r = Wv().WvApiUpdate(connection, className.c_str(), criteria, record);
        Wv().WvApiFreeCriteria(&criteria);
    }
    Wv().WvApiFreeRecord(&record);
    return r;
}

}  // namespace

bool CWvObject::UpdateText(WVHANDLE connection, const std::string& attribute, const std::string& text) {
    m_lastResult = UpdateOne(connection, m_className, m_uuid, attribute.c_str(), WV_TEXT, int(text.size()), text.data());
    return m_lastResult == 0;
}

// Looks through the Inclusion links whose parent is this object; only m_uuid is needed, so the
// object need not be loaded. False with m_lastResult 0 means there is no such child, while another
// value means the lookup failed. Callers must check this before creating anything.
bool CWvObject::FindChild(WVHANDLE connection, const std::string& childClass, unsigned char* uuid) {
    WVHANDLE criteria = 0, cursor = 0;
    if ((m_lastResult = Wv().WvApiNewCriteria(&criteria, 1)) != 0) return false;
    Wv().WvApiAddCriterion(criteria, "parent_uuid", WV_UUID, 16, m_uuid, 0, 1);
    int rows = 0;
    void* buffer = nullptr;
    // Busy answers are retried here too: a busy lookup must not read as "no child".
    m_lastResult = QueryRetrying(connection, "Inclusion", criteria, "uuid,child_uuid,child_class", 10, &cursor,
                                 &rows, &buffer);
    Wv().WvApiFreeCriteria(&criteria);
    if (m_lastResult != 0) return false;
    bool found = false;
    for (int i = 0; i < rows; ++i) {
        WVHANDLE row = 0;
        const int f = Wv().WvApiFetch(cursor, &row, &buffer);
        if (f == WV_E_NONE) break;
        if (f != 0 && f != WV_LAST_ROW) {
            // A row that cannot be fetched is skipped; a broken connection fails the lookup.
            if (f == WV_E_BROKEN || f == WV_E_HANDLE) {
                m_lastResult = f;
                // A match from an earlier row is dropped, because a later row might have replaced
                // it; the caller then sees a failure and not a half-finished search.
                found = false;
                break;
            }
            continue;
        }
        // WvApiColumn returns a buffer and two offsets into it, one for the value and one for its
        // null marker; a non-zero marker byte means the column has no value.
        const unsigned char* buf = nullptr;
        int value = 0, null = 0;
        if (Wv().WvApiColumn(cursor, "child_uuid", &buf, &value, &null) != 0 || buf[null]) break;
        // Still a pointer into the row's buffer; the bytes are copied out before the next fetch.
        const unsigned char* child_uuid = buf + value;
        if (Wv().WvApiColumn(cursor, "child_class", &buf, &value, &null) != 0 || buf[null]) continue;
        if (rwd::equal_no_case(reinterpret_cast<const char*>(buf + value), childClass)) {
            std::memcpy(uuid, child_uuid, 16);
            found = true;  // the last match wins
        }
    }
    Wv().WvApiCloseCursor(&cursor);
    return found;
}

// Counts the matching links without fetching them. False can also mean a failed query, so callers
// look at m_lastResult. As that field is written here, the probes call this on their own copy of
// the shared business view.
bool CWvObject::HasLinkTo(WVHANDLE connection, const CWvObject& child) {
    WVHANDLE criteria = 0, cursor = 0;
    if ((m_lastResult = Wv().WvApiNewCriteria(&criteria, 2)) != 0) return false;
    Wv().WvApiAddCriterion(criteria, "parent_uuid", WV_UUID, 16, m_uuid, 0, 1);
    Wv().WvApiAddCriterion(criteria, "child_uuid", WV_UUID, 16, child.m_uuid, 0, 1);
    int rows = 0;
    m_lastResult = QueryRetrying(connection, "Inclusion", criteria, nullptr, 0, &cursor, &rows, nullptr);
    Wv().WvApiFreeCriteria(&criteria);
    if (cursor) Wv().WvApiCloseCursor(&cursor);
    return m_lastResult == 0 && rows > 0;
}

// Types 0 to 2 give net type 0 and type 4, the IPX one, gives 1. Anything else, such as 3, gives
// -1, for which the probe skips the presence test and files nothing.
int CWvObject::GetNetType() const {
    if (m_addressType >= 0 && m_addressType <= 2) return 0;
    if (m_addressType == 4) return 1;
    return -1;
}

// Rewrites m_address itself, once: "0000001A.00A0C9112233" becomes "0000001A00A0C9112233". The
// flag keeps a second call from removing a further dot. The probe calls this before its first log
// line, so its lines show the joined form.
std::string CWvObject::GetAddress() {
    if (m_addressType == 4 && !m_addressRewritten) {
        // An IPX address "network.node" goes to the probe as the network and node digits joined.
        const size_t dot = m_address.find('.');
        if (dot != std::string::npos) {
            char joined[512];
            std::snprintf(joined, sizeof joined, "%s%s", m_address.substr(0, dot).c_str(), m_address.substr(dot + 1).c_str());
            m_address = joined;
        }
        m_addressRewritten = true;
    }
    return m_address;
}

bool CWvObject::FindUnispace(WVHANDLE connection, CWvObject* unispace) {
    unsigned char child[16];
    if (!FindChild(connection, "Unispace", child)) return false;
    const int r = unispace->Load(connection, child, "Unispace");
    // Load leaves its answer in the other object; it is copied because the probe decides by the
    // network object's m_lastResult whether to create a Unispace or report a failure.
    m_lastResult = r;
    if (r != 0) return false;
    unispace->m_className = "Unispace";
    return true;
}

bool CWvObject::FindRwdObject(WVHANDLE connection, CWvObject* server) {
    // The Unispace object's own links are found by the UUID its link names: the object itself is not
    // read (one query less a server).
    CWvObject unispace;
    // Follows the links from network object to Unispace to server. False with m_lastResult 0 means
    // not filed yet, and only then does the probe go on to the presence test.
    if (!FindChild(connection, "Unispace", unispace.m_uuid)) return false;
    unsigned char child[16];
    if (!unispace.FindChild(connection, "Orvik_Rackwarden", child)) {
        // The second lookup ran on the local object, so its answer is brought over; otherwise a
        // failed query would look like a server not yet filed.
        m_lastResult = unispace.m_lastResult;
        return false;
    }
    m_lastResult = server->Load(connection, child, "Orvik_Rackwarden");
    if (m_lastResult != 0) return false;
    server->m_className = "Orvik_Rackwarden";
    return true;
}

// ---- CWvInclusion ----

bool CWvInclusion::Create(WVHANDLE connection, const CWvObject& parent, const CWvObject& child) {
    // Both ends need their UUID and class name set beforehand. FindChild picks children by the
    // child_class written here, so a link made with a wrong or empty class name would not be found
    // again.
    WVHANDLE record = 0;
    if ((m_lastResult = Wv().WvApiNewRecord(&record, 5)) != 0) return false;
    if (!NewUuid(m_uuid)) {
        Wv().WvApiFreeRecord(&record);
        m_lastResult = WV_E_CREATE;
        return false;
    }
    Wv().WvApiSetAttr(record, "uuid", WV_UUID, 16, m_uuid, 0);
    Wv().WvApiSetAttr(record, "parent_uuid", WV_UUID, 16, parent.m_uuid, 0);
    Wv().WvApiSetAttr(record, "child_uuid", WV_UUID, 16, child.m_uuid, 0);
    Wv().WvApiSetAttr(record, "parent_class", WV_TEXT, int(parent.m_className.size()), parent.m_className.data(), 0);
    Wv().WvApiSetAttr(record, "child_class", WV_TEXT, int(child.m_className.size()), child.m_className.data(), 0);
    m_lastResult = Wv().WvApiCreate(connection, "Inclusion", record);
    Wv().WvApiFreeRecord(&record);
    return m_lastResult == 0;
}

bool CWvInclusion::UpdateInteger(WVHANDLE connection, const std::string& attribute, int value) {
    m_lastResult = UpdateOne(connection, m_className, m_uuid, attribute.c_str(), WV_INT, 4, &value);
    return m_lastResult == 0;
}

// ---- CWvRwdObject ----

bool CWvRwdObject::Create(WVHANDLE connection, const std::string& rpcType, const std::string& transport,
                          const std::string& address, CWvObject* unispace) {
    // The link to the Unispace is made last. If a run ends before it, the server object exists but
    // FindRwdObject cannot reach it, so the next probe comes here again, is told that the object
    // exists and completes it.
    std::string label, cls, name;
    unsigned char uuid[16];
    if (!unispace->GetTextAttribute(connection, "label", &label) ||
        !unispace->GetTextAttribute(connection, "class_name", &cls) ||
        !unispace->GetTextAttribute(connection, "name", &name) || !unispace->GetUuidAttribute(connection, "uuid", uuid)) {
        m_lastResult = unispace->m_lastResult;
        return false;
    }
    unispace->m_className = cls;
    char my_name[600], my_label[600];
    // For a network object "web1" the Unispace is named "web1Unispace" and the server object
    // "RWD_web1Unispace". The existing object is found again by this name, so its form must not
    // change.
    std::snprintf(my_name, sizeof my_name, "%s_%s", "RWD", name.c_str());
    std::snprintf(my_label, sizeof my_label, "%s_%s", "RWD", label.c_str());
    const int r = CWvObject::Create(connection, "Orvik_Rackwarden", my_name, my_label);
    // True only when this call created the object; the probe then makes the business-view link
    // without looking for one first.
    m_made = r == 0;
    bool existed = false;
    if (r == WV_E_EXISTS) {
        // Filed before (perhaps only half): go on with the existing object and its UUID.
        if (!FindByName(connection, "Orvik_Rackwarden", my_name)) return false;
        existed = true;
    } else if (r != 0) {
        return false;
    }
    const std::pair<const char*, const std::string*> attrs[] = {
        {"RPC_type", &rpcType}, {"Network_type", &transport}, {"address", &address}};
    for (const auto& [attr, value] : attrs) {
        // An existing object is compared first and only differing values are written, so filing an
        // unchanged server again costs reads but no updates.
        if (existed) {
            std::string now;
            if (!GetTextAttribute(connection, attr, &now)) return false;
            if (now == *value) continue;
        }
        if (!UpdateText(connection, attr, *value)) return false;
    }
    if (existed) {
        // Only a link to this very object counts. If the Unispace names a different server object,
        // or none, a link is added below.
        unsigned char linked[16];
        if (unispace->FindChild(connection, "Orvik_Rackwarden", linked) && std::memcmp(linked, m_uuid, 16) == 0)
            return true;
        // A failed lookup must not pass for a missing link, or a second link could be made beside
        // an existing one.
        if (unispace->m_lastResult != 0) {
            m_lastResult = unispace->m_lastResult;
            return false;
        }
    }
    CWvInclusion link;
    const bool ok = link.Create(connection, *unispace, *this);
    m_lastResult = link.m_lastResult;
    return ok;
}

// ---- CWvBusinessView ----

void CWvBusinessView::MigrateOldBusinessView(WVHANDLE connection, const std::string& label) {
    // Turns objects of the old class into one BusinessView object. The first old view hands its
    // UUID to the new one, so its links stay valid; links of further old views are moved to it.
    // The spelling of kOld is the class name stored in the repository and has to stay exactly so.
    static const char* kOld = "RWD_Buisness_View";
    WVHANDLE criteria = 0, cursor = 0;
    if (Wv().WvApiNewCriteria(&criteria, 1) != 0) return;
    Wv().WvApiAddCriterion(criteria, "class_name", WV_TEXT, int(std::strlen(kOld)), kOld, 0, 1);
    int rows = 0;
    const int q = QueryRetrying(connection, kOld, criteria, nullptr, 0, &cursor, &rows, nullptr);
    Wv().WvApiFreeCriteria(&criteria);
    if (q != 0) return;
    struct Old {
        unsigned char uuid[16];
        std::string name, label;
    };
    // All rows are copied and the cursor closed before anything is deleted or created in the loop
    // below.
    std::vector<Old> old;
    bool complete = true;
    for (int i = 0; i < rows; ++i) {
        WVHANDLE row = 0;
        const int f = Wv().WvApiFetch(cursor, &row, nullptr);
        if (f != 0 && f != WV_LAST_ROW) {
            // An incomplete walk keeps the old class from being removed at the end, so the next
            // start can deal with what remains.
            complete = false;
            break;
        }
        int type = 0, size = 16;
        WVHANDLE v = 0;
        Old o{};
        if (Wv().WvApiRowAttr(row, "uuid", &type, &size, &v) != 0 || type != WV_UUID || Wv().WvApiCopyUuid(v, o.uuid) != 0) {
            complete = false;
            continue;
        }
        // Name and label serve only to restore the old object if its replacement cannot be
        // created.
        RowText(row, "name", &o.name);
        RowText(row, "label", &o.label);
        old.push_back(o);
    }
    Wv().WvApiCloseCursor(&cursor);
    // A view made already (a start whose migration failed made a fresh one) keeps its UUID; the old
    // objects' links then move to it.
    unsigned char kept_uuid[16];
    // With old views A and B and no new view, A is recreated under its own UUID and becomes the
    // kept one; B's links are then pointed at A and B is deleted.
    bool kept = false;
    if (!old.empty()) {
        CWvObject existing;
        if (existing.FindByName(connection, "BusinessView", "RWD_Business_View")) {
            std::memcpy(kept_uuid, existing.m_uuid, 16);
            kept = true;
        } else if (existing.m_lastResult != 0 && existing.m_lastResult != WV_E_NONE) {
            // It is unknown here whether a new view exists; going on could create a second one.
            return;
        }
    }
    for (const Old& o : old) {
        // Fresh criteria per object: class_name and its uuid.
        WVHANDLE c = 0;
        if (Wv().WvApiNewCriteria(&c, 2) != 0) return;
        Wv().WvApiAddCriterion(c, "class_name", WV_TEXT, int(std::strlen(kOld)), kOld, 0, 1);
        Wv().WvApiAddCriterion(c, "uuid", WV_UUID, 16, o.uuid, 0, 1);
        if (kept) {
            // A further old view: its links move to the kept one before it goes.
            WVHANDLE lc = 0, rec = 0;
            Wv().WvApiNewCriteria(&lc, 1);
            Wv().WvApiAddCriterion(lc, "parent_uuid", WV_UUID, 16, o.uuid, 0, 1);
            Wv().WvApiNewRecord(&rec, 2);
            Wv().WvApiSetAttr(rec, "parent_uuid", WV_UUID, 16, kept_uuid, 0);
            Wv().WvApiSetAttr(rec, "parent_class", WV_TEXT, 12, "BusinessView", 0);
            const int u = Wv().WvApiUpdate(connection, "Inclusion", lc, rec);
            Wv().WvApiFreeCriteria(&lc);
            Wv().WvApiFreeRecord(&rec);
            int count = 0;
            // WV_E_NONE from the update just means that the view had no links. After any other
            // failure the delete is not run, so the old view remains as the parent of its links.
            if ((u != 0 && u != WV_E_NONE) || Wv().WvApiDelete(connection, kOld, c, &count) != 0) complete = false;
            Wv().WvApiFreeCriteria(&c);
            continue;
        }
        int count = 0;
        // The old object goes first because the new view takes over its UUID.
        const int d = Wv().WvApiDelete(connection, kOld, c, &count);
        Wv().WvApiFreeCriteria(&c);
        if (d != 0) {
            complete = false;
            continue;
        }
        CWvObject view;
        const int r = view.Create(connection, "BusinessView", "RWD_Business_View", label, o.uuid);
        if (r != 0) {
            // The old object comes back as it was, so that nothing is lost; the next start tries again.
            WvLog("migration of the old business view failed: create answered " + std::to_string(r) +
                  "; the old view is restored");
            CWvObject back;
            back.Create(connection, kOld, o.name, o.label, o.uuid);
            return;
        }
        // Links keep naming the same UUID; their parent class becomes the new one.
        WVHANDLE lc = 0, rec = 0;
        Wv().WvApiNewCriteria(&lc, 1);
        Wv().WvApiAddCriterion(lc, "parent_uuid", WV_UUID, 16, o.uuid, 0, 1);
        Wv().WvApiNewRecord(&rec, 1);
        Wv().WvApiSetAttr(rec, "parent_class", WV_TEXT, 12, "BusinessView", 0);
        Wv().WvApiUpdate(connection, "Inclusion", lc, rec);
        Wv().WvApiFreeCriteria(&lc);
        Wv().WvApiFreeRecord(&rec);
        std::memcpy(kept_uuid, o.uuid, 16);
        kept = true;
    }
    // Reached with complete still true also when the old class was there but empty; the class is
    // then removed as well.
    if (complete) Wv().WvApiRemoveClass(connection, kOld);
}

// The migration runs first, so that a view it carried over is found by name below and no second
// one is made. Either way this object ends up with the view's UUID and class, which the probes
// need for their links.
bool CWvBusinessView::Setup(WVHANDLE connection, const std::string& label) {
    MigrateOldBusinessView(connection, label);
    if (FindByName(connection, "BusinessView", "RWD_Business_View")) return true;
    // Only a lookup that really found nothing may lead to a new view; after any other answer an
    // existing one could be duplicated.
    if (m_lastResult != 0 && m_lastResult != WV_E_NONE) return false;
    return CWvObject::Create(connection, "BusinessView", "RWD_Business_View", label) == 0;
}

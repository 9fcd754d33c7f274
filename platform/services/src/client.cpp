// The client side of the service control manager: handles, calls to a machine's rwdscm, and the
// layouts of the records the caller's buffers receive.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "scm_common.h"
#include "service_config.h"
#include "services/winsvc.h"
#include "wire.h"

namespace rwd::services {
namespace {

using wire::Message;
using wire::to_u32;
using wire::u32;

// One connection to a manager, shared through shared_ptr by the manager handle and the service
// handles opened from it. The descriptor closes when the last of these records, or the last call
// still using one, lets go, so closing the manager handle does not cut off its service handles.
struct Conn {
    int fd = -1;
    std::mutex lock;
    std::string buffer;
    ~Conn() {
        if (fd >= 0) ::close(fd);
    }
};

// What a handle value stands for: the connection to use and the id the manager gave the object.
// The flag separates manager handles from service handles, so that a call on the wrong sort ends
// in ERROR_INVALID_HANDLE before anything is sent.
struct Rec {
    std::shared_ptr<Conn> conn;
    uint32_t id = 0;
    bool manager = false;
};

// Allocated with new and not destroyed, like the table below, so that handles still work in code
// that runs while the process tears down its statics.
std::mutex& table_lock() {
    static auto* m = new std::mutex;
    return *m;
}
std::map<uintptr_t, Rec>& table() {
    static auto* t = new std::map<uintptr_t, Rec>;
    return *t;
}
uintptr_t& next_value() {
    static uintptr_t v = 0x5C000000;
    return v;
}

SC_HANDLE insert(Rec r) {
    std::lock_guard<std::mutex> g(table_lock());
    // The counter may be touched only under the table lock. The step comes before the use: the
    // first handle is 0x5C000004, the next 0x5C000008. Closing a handle does not give its value
    // back, so a stale one finds no entry.
    const uintptr_t v = (next_value() += 4);
    table()[v] = std::move(r);
    return reinterpret_cast<SC_HANDLE>(v);
}

// Returns a copy of the record, so that the caller's shared_ptr keeps the connection open even if
// another thread closes the handle during the call.
std::optional<Rec> lookup(SC_HANDLE h) {
    std::lock_guard<std::mutex> g(table_lock());
    auto it = table().find(reinterpret_cast<uintptr_t>(h));
    if (it == table().end()) return std::nullopt;
    return it->second;
}

// One call: the reply (its first field the error) or nothing when the manager has gone or has not
// answered within the call time-out (scm_call_timeout_ms()). A call that fails breaks the connection:
// a late reply would otherwise be taken for the next call's.
std::optional<Message> call(Conn& c, const Message& m) {
    // Held over both the send and the receive: threads using handles of one connection take turns,
    // and each reply meets its own request.
    std::lock_guard<std::mutex> g(c.lock);
    Message r;
    if (!wire::send(c.fd, m) || !wire::receive(c.fd, c.buffer, r) || r.empty()) {
        ::shutdown(c.fd, SHUT_RDWR);
        // The descriptor is shut down but stays open until the connection is destroyed, so its
        // number cannot be reused while another thread still holds it. Later calls on the handles
        // that share it fail as well.
        return std::nullopt;
    }
    return r;
}

BOOL fail(DWORD e) {
    SetLastError(e);
    return FALSE;
}

// A call on a handle; sets the last error. The reply on success.
std::optional<Message> on_handle(SC_HANDLE h, Message m, bool want_manager) {
    auto rec = lookup(h);
    if (!rec || rec->manager != want_manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    // The id goes in second place, behind the operation: {"dependents", "3"} is sent as
    // {"dependents", id, "3"}. The message must therefore hold at least its operation on entry.
    m.insert(m.begin() + 1, u32(rec->id));
    auto r = call(*rec->conn, m);
    if (!r) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return std::nullopt;
    }
    const DWORD e = to_u32((*r)[0]);
    if (e != ERROR_SUCCESS) {
        SetLastError(e);
        return std::nullopt;
    }
    SetLastError(ERROR_SUCCESS);
    return r;
}

// Reads seven consecutive fields from position `at`, in the order of the list below. Fields beyond
// the end of the reply become 0, so a short reply leaves no member unset.
void fill_status(const Message& r, size_t at, SERVICE_STATUS* s) {
    DWORD* f[] = {&s->dwServiceType, &s->dwCurrentState, &s->dwControlsAccepted, &s->dwWin32ExitCode,
                  &s->dwServiceSpecificExitCode, &s->dwCheckPoint, &s->dwWaitHint};
    for (size_t i = 0; i < 7; ++i) *f[i] = at + i < r.size() ? to_u32(r[at + i]) : 0;
}

SC_HANDLE open_service(SC_HANDLE manager, const char* op, Message args) {
    auto rec = lookup(manager);
    if (!rec || !rec->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Puts operation and manager id in front: the arguments {"spooler"} with the operation "open"
    // go out as {"open", id, "spooler"}.
    args.insert(args.begin(), {op, u32(rec->id)});
    auto r = call(*rec->conn, args);
    if (!r) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    const DWORD e = to_u32((*r)[0]);
    if (e != ERROR_SUCCESS || r->size() < 2) {
        // A reply that reports no error but brings no id cannot become a handle. It gets
        // ERROR_INVALID_PARAMETER, so that a null result does not come with a last error of
        // success.
        SetLastError(e ? e : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    // The service's record shares the manager's connection; no second one is opened.
    return insert(Rec{rec->conn, to_u32((*r)[1]), false});
}

std::string text_or_empty(LPCSTR s) { return s ? s : ""; }

}  // namespace
}  // namespace rwd::services

using namespace rwd::services;

extern "C" {

SC_HANDLE OpenSCManager(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD) {
    if (lpDatabaseName && *lpDatabaseName && std::strcmp(lpDatabaseName, "ServicesActive") != 0) {
        SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
        return nullptr;
    }
    CallTarget t;
    if (const DWORD e = call_target(lpMachineName, t)) {
        SetLastError(e);
        return nullptr;
    }
    // Calling on a local machine that is not NT is a missing function, whereas a remote target
    // that is unknown or not NT looks the same as one whose manager cannot be reached.
    if (t.local && t.me.kind != rwd::site::Kind::WinNT) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    if (!t.target || t.target->kind != rwd::site::Kind::WinNT) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    if (const DWORD e = remote_admin(t, RPC_S_SERVER_UNAVAILABLE)) {
        SetLastError(e);
        return nullptr;
    }
    // From here on the connection object owns the descriptor, so the early returns below close it
    // without further code.
    auto conn = std::make_shared<Conn>();
    conn->fd = connect_manager(*t.site, *t.target, t.local);
    if (conn->fd < 0) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    // The greeting carries no id because none exists yet; the second field of its reply is the id
    // that later calls on this handle send.
    auto r = call(*conn, {"hello"});
    if (!r || r->size() < 2 || to_u32((*r)[0]) != 0) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return insert(Rec{conn, to_u32((*r)[1]), true});
}

SC_HANDLE CreateService(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPCSTR lpDisplayName, DWORD, DWORD dwServiceType,
                        DWORD dwStartType, DWORD dwErrorControl, LPCSTR lpBinaryPathName, LPCSTR lpLoadOrderGroup,
                        LPDWORD lpdwTagId, LPCSTR lpDependencies, LPCSTR lpServiceStartName, LPCSTR) {
    if (!lpServiceName || !lpBinaryPathName) {
        SetLastError(lpServiceName ? ERROR_INVALID_PARAMETER : ERROR_INVALID_NAME);
        return nullptr;
    }
    std::string deps;
    // The list has NULs between its entries, and a std::string made straight from the pointer
    // would end at the first. Splitting and joining carries the further entries along.
    if (lpDependencies) deps = join_multi(split_multi(lpDependencies));
    SC_HANDLE h = open_service(hSCManager, "create",
                               {lpServiceName, text_or_empty(lpDisplayName), u32(dwServiceType), u32(dwStartType),
                                u32(dwErrorControl), lpBinaryPathName, text_or_empty(lpLoadOrderGroup), deps,
                                text_or_empty(lpServiceStartName)});
    if (h && lpdwTagId) *lpdwTagId = 0;
    return h;
}

SC_HANDLE OpenService(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD) {
    if (!lpServiceName) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    return open_service(hSCManager, "open", {lpServiceName});
}

BOOL StartService(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCSTR* lpServiceArgVectors) {
    Message m{"start"};
    for (DWORD i = 0; i < dwNumServiceArgs; ++i) {
        // A null argument, or a missing array with a count above 0, ends the call before anything
        // is sent.
        if (!lpServiceArgVectors || !lpServiceArgVectors[i]) return fail(ERROR_INVALID_PARAMETER);
        m.emplace_back(lpServiceArgVectors[i]);
    }
    return on_handle(hService, m, false) ? TRUE : FALSE;
}

BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
    if (!lpServiceStatus) return fail(ERROR_INVALID_PARAMETER);
    auto rec = lookup(hService);
    if (!rec || rec->manager) return fail(ERROR_INVALID_HANDLE);
    // Does its own call rather than going through on_handle, which drops the reply when the
    // manager reports an error; the status in that reply is wanted here.
    auto r = call(*rec->conn, {"control", u32(rec->id), u32(dwControl)});
    if (!r) return fail(RPC_S_SERVER_UNAVAILABLE);
    const DWORD e = to_u32((*r)[0]);
    // A full reply has 8 fields, the error and seven of status. The copy comes before the error is
    // tested, so that a caller whose control was refused still receives the status sent with the
    // refusal.
    if (r->size() >= 8) fill_status(*r, 1, lpServiceStatus);
    if (e != ERROR_SUCCESS) return fail(e);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus) {
    if (!lpServiceStatus) return fail(ERROR_INVALID_PARAMETER);
    auto r = on_handle(hService, {"status"}, false);
    if (!r) return FALSE;
    fill_status(*r, 1, lpServiceStatus);
    return TRUE;
}

BOOL QueryServiceConfig(SC_HANDLE hService, LPQUERY_SERVICE_CONFIG lpServiceConfig, DWORD cbBufSize,
                        LPDWORD pcbBytesNeeded) {
    if (!pcbBytesNeeded) return fail(ERROR_INVALID_PARAMETER);
    auto r = on_handle(hService, {"config"}, false);
    if (!r || r->size() < 10) return FALSE;
    const Message& f = *r;
    // The record, then its texts: image path, group, dependencies (a double-NUL list), account, display.
    const std::string texts[] = {f[4], f[5], f[7], f[8], f[9]};
    size_t need = sizeof(QUERY_SERVICE_CONFIG);
    // Each text needs a closing NUL except the dependencies, which bring their own; an empty list
    // still takes one. Texts of 5, 0, 0, 3 and 4 bytes need 6 + 1 + 0 + 4 + 5, plus 1 for the
    // empty list: 17 bytes behind the record.
    for (int i = 0; i < 5; ++i) need += texts[i].size() + (i == 2 ? 0 : 1);
    if (f[7].empty()) need += 1;
    *pcbBytesNeeded = static_cast<DWORD>(need);
    // The size has been stored by now, so a first call with a null buffer learns how much to
    // allocate.
    if (!lpServiceConfig || cbBufSize < need) return fail(ERROR_INSUFFICIENT_BUFFER);
    // The texts are packed into the caller's own buffer behind the record, and the record's
    // pointers lead there. They last as long as that buffer, and moving the bytes elsewhere leaves
    // them pointing at the old place.
    char* p = reinterpret_cast<char*>(lpServiceConfig) + sizeof(QUERY_SERVICE_CONFIG);
    LPSTR* slots[] = {&lpServiceConfig->lpBinaryPathName, &lpServiceConfig->lpLoadOrderGroup,
                      &lpServiceConfig->lpDependencies, &lpServiceConfig->lpServiceStartName,
                      &lpServiceConfig->lpDisplayName};
    for (int i = 0; i < 5; ++i) {
        *slots[i] = p;
        std::string t = texts[i];
        // Must match the extra byte counted above for an empty list, or the copy would use a
        // different size than was checked.
        if (i == 2 && t.empty()) t = std::string(1, '\0');
        std::memcpy(p, t.data(), t.size());
        p += t.size();
        if (i != 2) *p++ = '\0';
    }
    lpServiceConfig->dwServiceType = to_u32(f[1]);
    lpServiceConfig->dwStartType = to_u32(f[2]);
    lpServiceConfig->dwErrorControl = to_u32(f[3]);
    lpServiceConfig->dwTagId = to_u32(f[6]);
    return TRUE;
}

BOOL ChangeServiceConfig(SC_HANDLE hService, DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl,
                         LPCSTR lpBinaryPathName, LPCSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCSTR lpDependencies,
                         LPCSTR lpServiceStartName, LPCSTR, LPCSTR lpDisplayName) {
    // Keeps a null argument apart from an empty text: null is sent as "-", an empty text as "=",
    // and the text "-" itself as "=-".
    auto text = [](LPCSTR s) { return s ? "=" + std::string(s) : std::string("-"); };
    const std::string deps = lpDependencies ? "=" + join_multi(split_multi(lpDependencies)) : std::string("-");
    if (lpdwTagId) *lpdwTagId = 0;
    return on_handle(hService,
                     {"change", u32(dwServiceType), u32(dwStartType), u32(dwErrorControl), text(lpBinaryPathName),
                      text(lpLoadOrderGroup), deps, text(lpServiceStartName), text(lpDisplayName)},
                     false)
               ? TRUE
               : FALSE;
}

BOOL EnumDependentServices(SC_HANDLE hService, DWORD dwServiceState, LPENUM_SERVICE_STATUS lpServices,
                           DWORD cbBufSize, LPDWORD pcbBytesNeeded, LPDWORD lpServicesReturned) {
    if (!pcbBytesNeeded || !lpServicesReturned) return fail(ERROR_INVALID_PARAMETER);
    if (dwServiceState < SERVICE_ACTIVE || dwServiceState > SERVICE_STATE_ALL) return fail(ERROR_INVALID_PARAMETER);
    auto r = on_handle(hService, {"dependents", u32(dwServiceState)}, false);
    if (!r) return FALSE;
    // Behind the error field each service takes nine fields: name, display name and seven of
    // status. A reply of 19 fields gives (19 - 1) / 9 = 2 services.
    const size_t count = (r->size() - 1) / 9;
    size_t need = count * sizeof(ENUM_SERVICE_STATUS);
    for (size_t i = 0; i < count; ++i) need += (*r)[1 + i * 9].size() + 1 + (*r)[2 + i * 9].size() + 1;
    *lpServicesReturned = 0;
    *pcbBytesNeeded = static_cast<DWORD>(need);
    // All or nothing: when the buffer is too small no record is written, the count stays 0 and the
    // needed size is for the whole list.
    if (!lpServices || cbBufSize < need) return fail(ERROR_MORE_DATA);
    // The texts start behind the last record, so the records form a plain array at the front of
    // the buffer.
    char* p = reinterpret_cast<char*>(lpServices) + count * sizeof(ENUM_SERVICE_STATUS);
    for (size_t i = 0; i < count; ++i) {
        const std::string& name = (*r)[1 + i * 9];
        const std::string& display = (*r)[2 + i * 9];
        lpServices[i].lpServiceName = p;
        std::memcpy(p, name.c_str(), name.size() + 1);
        p += name.size() + 1;
        lpServices[i].lpDisplayName = p;
        std::memcpy(p, display.c_str(), display.size() + 1);
        p += display.size() + 1;
        fill_status(*r, 3 + i * 9, &lpServices[i].ServiceStatus);
    }
    *lpServicesReturned = static_cast<DWORD>(count);
    return TRUE;
}

BOOL DeleteService(SC_HANDLE hService) { return on_handle(hService, {"delete"}, false) ? TRUE : FALSE; }

BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
    std::optional<Rec> rec;
    {
        std::lock_guard<std::mutex> g(table_lock());
        auto it = table().find(reinterpret_cast<uintptr_t>(hSCObject));
        if (it == table().end()) return fail(ERROR_INVALID_HANDLE);
        // Taking the record out under the lock lets just one of two threads closing the same
        // handle succeed. The message to the manager follows after the lock is released, so a slow
        // answer does not block the other handles.
        rec = std::move(it->second);
        table().erase(it);
    }
    call(*rec->conn, {"close", u32(rec->id)});  // a manager that has gone has closed it already
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // extern "C"

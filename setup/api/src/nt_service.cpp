// Services and drivers on a named machine (see setup/nt_service.h).
#include "setup/nt_service.h"

#include <cstring>
#include <memory>

#include "base/errors.h"
#include "base/sync.h"
#include "base/text_case.h"
#include "setup/operations.h"

namespace {

// A service-manager handle closed on every path.
struct Handle {
    // Owned and closed once by the destructor, so two Handles must not hold the same value. Null
    // stands for a failed open. The methods below declare svc after scm, so the service is closed
    // before its manager.
    SC_HANDLE h = nullptr;
    explicit Handle(SC_HANDLE v) : h(v) {}
    ~Handle() {
        if (h) CloseServiceHandle(h);
    }
    explicit operator bool() const { return h != nullptr; }
};

// The service manager calls take null as the local machine; an empty name is turned into that.
const char* machine_or_null(LPCSTR m) { return m && *m ? m : nullptr; }

}  // namespace

CNTService::~CNTService() = default;

DWORD CNTService::GetDependentServices(LPCSTR machine, LPCSTR service, ENUM_SERVICE_STATUS* buffer, DWORD size) {
    // Full manager access is requested even for mere queries, here and in the other methods, so
    // the caller needs administrator rights on the target machine.
    Handle scm(OpenSCManager(machine_or_null(machine), nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm) return rwd::setup::kNoMachine;
    Handle svc(OpenService(scm.h, service, SERVICE_ENUMERATE_DEPENDENTS));
    if (!svc) return rwd::setup::kNoMachine;
    DWORD need = 0, count = 0;
    // A buffer too small for all dependents gives kNoMachine, not a partial count. The names in
    // the entries point into buffer, so it must outlive their use.
    if (!EnumDependentServices(svc.h, SERVICE_STATE_ALL, buffer, size, &need, &count)) return rwd::setup::kNoMachine;
    return count;
}

BOOL CNTService::IsServiceInstalled(LPCSTR machine, LPCSTR service) {
    Handle scm(OpenSCManager(machine_or_null(machine), nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm) return FALSE;
    Handle svc(OpenService(scm.h, service, SERVICE_ALL_ACCESS));
    // FALSE covers every failed open, a refusal of full access as well as a name that does not
    // exist.
    return svc ? TRUE : FALSE;
}

DWORD CNTService::GetServiceStatus(LPCSTR machine, LPCSTR service) {
    Handle scm(OpenSCManager(machine_or_null(machine), nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm) return GetLastError();
    Handle svc(OpenService(scm.h, service, SERVICE_ALL_ACCESS));
    // The error is read into the return value before the two Handles are destroyed, so closing
    // them cannot overwrite it.
    if (!svc) return GetLastError();
    SERVICE_STATUS st{};
    if (!QueryServiceStatus(svc.h, &st)) return GetLastError();
    return st.dwCurrentState;
}

DWORD CNTService::GetServiceConfig(LPCSTR machine, LPCSTR service, QUERY_SERVICE_CONFIG* config, DWORD size) {
    Handle scm(OpenSCManager(machine_or_null(machine), nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm) return GetLastError();
    Handle svc(OpenService(scm.h, service, SERVICE_ALL_ACCESS));
    if (!svc) return GetLastError();
    DWORD need = 0;
    // 0 is success, anything else a Win32 error. The text pointers in config point into the
    // caller's own buffer, so size must leave room for the strings behind the structure.
    return QueryServiceConfig(svc.h, config, size, &need) ? 0 : GetLastError();
}

std::string CNTService::GetServiceLocation(LPCSTR machine, LPCSTR service) {
    // Raw bytes, since the strings follow the structure; the alignment makes the cast valid. A
    // configuration over 2,048 bytes makes the query fail and the location come back empty.
    alignas(QUERY_SERVICE_CONFIG) char buf[2048];
    auto* c = reinterpret_cast<QUERY_SERVICE_CONFIG*>(buf);
    if (GetServiceConfig(machine, service, c, sizeof buf) != 0 || !c->lpBinaryPathName) return std::string();
    std::string path = c->lpBinaryPathName;
    if (path.rfind("\\??\\", 0) == 0) path.erase(0, 4);
    return path;
}

DWORD CNTService::StartNTService(LPCSTR machine, LPCSTR service, LPCSTR* args, DWORD count) {
    Handle scm(OpenSCManager(machine_or_null(machine), nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm) return GetLastError();
    Handle svc(OpenService(scm.h, service, SERVICE_ALL_ACCESS));
    if (!svc) return GetLastError();
    // Success means that the start was accepted; the service may still be starting. One that
    // already runs gives ERROR_SERVICE_ALREADY_RUNNING.
    return StartService(svc.h, count, args) ? 0 : GetLastError();
}

DWORD CNTService::StopService(LPCSTR machine, LPCSTR service) {
    Handle scm(OpenSCManager(machine_or_null(machine), nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm) return rwd::setup::kFailed512;
    Handle svc(OpenService(scm.h, service, SERVICE_ALL_ACCESS));
    if (!svc) return rwd::setup::kFailed512;
    // The active dependents first, each by this same procedure; the list sized from the manager's answer.
    DWORD need = 0, count = 0;
    // Called without a buffer just to learn the size: it fails and sets need when there are active
    // dependents, and leaves 0 when there are none.
    EnumDependentServices(svc.h, SERVICE_ACTIVE, nullptr, 0, &need, &count);
    if (need > 0) {
        std::unique_ptr<char[]> buf(new char[need]);
        auto* list = reinterpret_cast<ENUM_SERVICE_STATUS*>(buf.get());
        // The dependents' own results are dropped; one that keeps running makes Windows refuse the
        // stop request below, which ends in kFailed512. The names point into buf, which therefore
        // lives through the recursion.
        if (EnumDependentServices(svc.h, SERVICE_ACTIVE, list, need, &need, &count))
            for (DWORD i = 0; i < count; ++i) StopService(machine, list[i].lpServiceName);
    }
    SERVICE_STATUS st{};
    if (!QueryServiceStatus(svc.h, &st)) return rwd::setup::kFailed512;
    // Only a running service is sent the stop request and waited for. One already stopped passes
    // as kOk; a paused or pending one ends in kFailed512.
    if (st.dwCurrentState == SERVICE_RUNNING && ControlService(svc.h, SERVICE_CONTROL_STOP, &st)) {
        // At most 120 waits of 20 ms, about 2.4 seconds besides the queries, before the service
        // counts as not stopped.
        for (int waits = 0; st.dwCurrentState != SERVICE_STOPPED && waits < 120; ++waits) {
            Sleep(20);
            if (!QueryServiceStatus(svc.h, &st)) break;
        }
    }
    return st.dwCurrentState == SERVICE_STOPPED ? rwd::setup::kOk : rwd::setup::kFailed512;
}

DWORD CNTService::DeleteService(LPCSTR machine, LPCSTR service) {
    Handle scm(OpenSCManager(machine_or_null(machine), nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm) return rwd::setup::kFailed512;
    Handle svc(OpenService(scm.h, service, SERVICE_ALL_ACCESS));
    if (!svc) return rwd::setup::kFailed512;
    // The :: picks the Win32 function over this method of the same name. Windows only marks the
    // service; it goes once it is stopped and its open handles are closed.
    return ::DeleteService(svc.h) ? rwd::setup::kOk : rwd::setup::kFailed512;
}

DWORD CNTService::InstallService(LPCSTR machine, LPCSTR service, LPCSTR display, DWORD start, DWORD error_control,
                                 LPCSTR binary, LPCSTR group, LPCSTR dependencies, DWORD type) {
    std::string path = binary ? binary : "";
    if (path.size() >= 1024) return rwd::setup::kFailed512;
    // Unquoted, a path such as C:\Program Files\a.exe would be ambiguous at the space. The search
    // for a space comes first, so front() is never called on an empty path.
    if (path.find(' ') != std::string::npos && path.front() != '"') path = "\"" + path + "\"";
    Handle scm(OpenSCManager(machine_or_null(machine), nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm) return rwd::setup::kFailed512;
    {
        // A service of that name goes first; stopped before, so that it does not stay marked.
        Handle old(OpenService(scm.h, service, SERVICE_ALL_ACCESS));
        if (old) {
            // The block closes old before CreateService runs: while a handle is open, the deleted
            // service stays in the database and its name cannot be used again.
            StopService(machine, service);
            ::DeleteService(old.h);
        }
    }
    // The null account and password make it run as LocalSystem. dependencies must be null or a
    // list ending in two zeros, as as_list builds it.
    Handle created(CreateService(scm.h, service, display, SERVICE_ALL_ACCESS, type, start, error_control, path.c_str(),
                                 group && *group ? group : nullptr, nullptr, dependencies, nullptr, nullptr));
    return created ? rwd::setup::kOk : rwd::setup::kFailed512;
}

DWORD CNTService::GetDependencies(LPCSTR machine, LPCSTR service, std::vector<std::string>& out) {
    out.clear();
    alignas(QUERY_SERVICE_CONFIG) char buf[2048];
    auto* c = reinterpret_cast<QUERY_SERVICE_CONFIG*>(buf);
    if (GetServiceConfig(machine, service, c, sizeof buf) != 0) return 0;
    // The list is a run of zero-terminated names closed by an empty one: in "RPCSS\0Tcpip\0\0" p
    // moves on by 6 twice and then meets the final zero. The result is 0 both for no dependencies
    // and for an unreadable configuration.
    for (const char* p = c->lpDependencies; p && *p; p += std::strlen(p) + 1) out.emplace_back(p);
    return static_cast<DWORD>(out.size());
}

namespace {

// Two names "RPCSS" and "Tcpip" give 6 + 6 + 1 = 13 characters. No names give an empty string,
// which tells Windows to clear the dependencies, whereas null would leave them unchanged.
std::string as_list(const std::vector<std::string>& items) {
    std::string list;
    for (const std::string& s : items) list += s + '\0';
    list += '\0';
    return list;
}

}  // namespace

BOOL CNTService::RemoveServiceDependency(LPCSTR machine, LPCSTR service, LPCSTR dependency) {
    std::vector<std::string> deps;
    if (GetDependencies(machine, service, deps) == 0) return FALSE;
    std::vector<std::string> kept;
    for (const std::string& d : deps)
        if (rwd::compare_no_case(d, dependency) != 0) kept.push_back(d);
    const std::string list = as_list(kept);
    // The whole list is replaced; SERVICE_NO_CHANGE and null keep the other settings. A name that
    // was not in the list still rewrites it and can return TRUE.
    return ChangeServiceConfiguration(machine, service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr,
                                      nullptr, nullptr, list.c_str(), nullptr, nullptr, nullptr);
}

BOOL CNTService::AddServiceDependency(LPCSTR machine, LPCSTR service, LPCSTR dependency) {
    // An empty list receives the name too.
    std::vector<std::string> deps;
    GetDependencies(machine, service, deps);
    if (!IsServiceInstalled(machine, service)) return FALSE;
    std::vector<std::string> kept;
    for (const std::string& d : deps)
        if (rwd::compare_no_case(d, dependency) != 0) kept.push_back(d);
    // Earlier entries of the name were dropped above, without regard to case, so it appears once
    // and moves to the end. dependency must not be null.
    kept.emplace_back(dependency);
    const std::string list = as_list(kept);
    return ChangeServiceConfiguration(machine, service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr,
                                      nullptr, nullptr, list.c_str(), nullptr, nullptr, nullptr);
}

BOOL CNTService::ChangeServiceConfiguration(LPCSTR machine, LPCSTR service, DWORD type, DWORD start,
                                            DWORD error_control, LPCSTR binary, LPCSTR group, LPDWORD tag,
                                            LPCSTR dependencies, LPCSTR account, LPCSTR password, LPCSTR display) {
    Handle scm(OpenSCManager(machine_or_null(machine), nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm) return FALSE;
    Handle svc(OpenService(scm.h, service, SERVICE_ALL_ACCESS));
    if (!svc) return FALSE;
    return ChangeServiceConfig(svc.h, type, start, error_control, binary, group, tag, dependencies, account, password,
                               display);
}

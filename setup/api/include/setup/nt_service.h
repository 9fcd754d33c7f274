// Services and drivers on a named machine, over the machine's service control manager, and the
// service and driver entries of a script.
#pragma once

#include <string>
#include <vector>

#include "services/winsvc.h"
#include "setup/registry_access.h"

class CNTService : public CRegisteryAccess {
public:
    CNTService() = default;
    CNTService(const CNTService&) : CRegisteryAccess() {}
    CNTService& operator=(const CNTService&) { return *this; }
    ~CNTService() override;

    // The services that depend on it, in any state, into `buffer`: their number, or 0xFFFFFFFF when it
    // cannot be opened or the list does not fit.
    DWORD GetDependentServices(LPCSTR machine, LPCSTR service, ENUM_SERVICE_STATUS* buffer, DWORD size);
    BOOL IsServiceInstalled(LPCSTR machine, LPCSTR service);
    // The state (1 to 7), or the platform code when the service cannot be opened (1060 ...).
    DWORD GetServiceStatus(LPCSTR machine, LPCSTR service);
    // The binary path without a "\??\" prefix; empty on failure.
    std::string GetServiceLocation(LPCSTR machine, LPCSTR service);
    DWORD GetServiceConfig(LPCSTR machine, LPCSTR service, QUERY_SERVICE_CONFIG* config, DWORD size);
    // 0, or the code of the step that failed. The arguments reach ServiceMain after the name.
    static DWORD StartNTService(LPCSTR machine, LPCSTR service, LPCSTR* args, DWORD count);
    // Active dependents first, then one stop control, then up to 120 queries 20 ms apart (on the
    // process clock): 0 when it ends stopped, else 512. Not running: 0 when stopped, 512 otherwise.
    DWORD StopService(LPCSTR machine, LPCSTR service);
    DWORD DeleteService(LPCSTR machine, LPCSTR service);
    // Replaces a service of that name (stopped first, then deleted) with a new own-process service
    // (type 0x10 unless `type` says otherwise), the path quoted when it holds a blank: 0 or 512.
    DWORD InstallService(LPCSTR machine, LPCSTR service, LPCSTR display, DWORD start, DWORD error_control,
                         LPCSTR binary, LPCSTR group, LPCSTR dependencies, DWORD type = SERVICE_WIN32_OWN_PROCESS);
    BOOL RemoveServiceDependency(LPCSTR machine, LPCSTR service, LPCSTR dependency);
    BOOL AddServiceDependency(LPCSTR machine, LPCSTR service, LPCSTR dependency);
    DWORD GetDependencies(LPCSTR machine, LPCSTR service, std::vector<std::string>& out);
    BOOL ChangeServiceConfiguration(LPCSTR machine, LPCSTR service, DWORD type, DWORD start, DWORD error_control,
                                    LPCSTR binary, LPCSTR group, LPDWORD tag, LPCSTR dependencies, LPCSTR account,
                                    LPCSTR password, LPCSTR display);
};

// Installs or replaces one kernel driver on the local machine.
class CDriverInstaller : public CRegisteryAccess {
public:
    // `source` is the new file as reached from here; the result is 0, 512 or the platform's code, and
    // `installed_path` the path the manager has for it.
    DWORD Install(const std::string& name, const std::string& source, const std::string& file, DWORD start,
                  DWORD error_control, std::string& installed_path);
};

// The NTServices and NTDrivers entries of a script: install, start, stop, back up, uninstall.
#include <cstring>
#include <memory>

#include "base/files.h"
#include "base/version.h"
#include "registry/registry.h"
#include "setup/nt_service.h"
#include "setup/operations.h"
#include "setup/remote_path.h"

namespace rwd::setup {
namespace {

// Ends in a backslash so that a service name can be appended directly. Installing and uninstalling
// both build the key from it, so a change here leaves the keys of earlier installs behind.
constexpr const char* kEventSources = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\";

// The service manager may hold an image path in quotes (Install adds them when the path has a
// space), but the file functions need it plain. One enclosing pair is removed; the size check
// keeps a lone quote from counting as both ends.
std::string unquoted(std::string s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

// The file's version as four numbers, or false.
bool file_version(const std::string& file, uint64_t& out) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSize(file.c_str(), &handle);
    if (size == 0) return false;
    std::unique_ptr<char[]> data(new char[size]);
    if (!GetFileVersionInfo(file.c_str(), 0, size, data.get())) return false;
    // Will point into data, so the numbers must be copied out before the buffer goes.
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (!VerQueryValue(data.get(), "\\", reinterpret_cast<LPVOID*>(&info), &len) || !info) return false;
    out = (static_cast<uint64_t>(info->dwFileVersionMS) << 32) | info->dwFileVersionLS;
    return true;
}

// Whether the new driver file should replace the installed one: by version when both files have
// one, else when it is not older and of another size; a file whose facts cannot be read is replaced.
bool should_replace(const std::string& installed, const std::string& fresh) {
    uint64_t a = 0, b = 0;
    // Equal versions keep the installed file. If either file has no version, both numbers are
    // ignored and the dates and sizes decide.
    if (file_version(installed, a) && file_version(fresh, b)) return b > a;
    WIN32_FILE_ATTRIBUTE_DATA old_data{}, new_data{};
    if (!GetFileAttributesEx(installed.c_str(), GetFileExInfoStandard, &old_data) ||
        !GetFileAttributesEx(fresh.c_str(), GetFileExInfoStandard, &new_data))
        return true;
    const auto when = [](const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    // An equal time counts as not older, so a file with the same date but another size still
    // replaces the installed one.
    const bool not_older = when(new_data.ftLastWriteTime) >= when(old_data.ftLastWriteTime);
    const bool other_size = new_data.nFileSizeLow != old_data.nFileSizeLow || new_data.nFileSizeHigh != old_data.nFileSizeHigh;
    return not_older && other_size;
}

void register_event_source(const std::string& machine, const CServiceEntry& e, const std::string& binary) {
    const std::string key = kEventSources + e.service_name;
    const char* m = machine.empty() ? nullptr : machine.c_str();
    // Written with its terminator.
    if (CRegisteryAccess::SetRegisteryValue(m, HKEY_LOCAL_MACHINE, key.c_str(), "EventMessageFile", REG_EXPAND_SZ,
                                            reinterpret_cast<const BYTE*>(binary.c_str()),
                                            static_cast<DWORD>(binary.size() + 1))) {
        // Written once the message file is in place. A failure of either write is not reported, so
        // it does not change the result of the install.
        const DWORD seven = 7;
        CRegisteryAccess::SetRegisteryValue(m, HKEY_LOCAL_MACHINE, key.c_str(), "TypesSupported", REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&seven), sizeof seven);
    }
}

// Runs one on each entry of the given kind, in script order, and goes on after a failure. The last
// failure is returned: results 0, 5, 0, 7 give 7. With no matching entry the result is kOk.
template <class F>
DWORD over_entries(const CSetupScript& s, ServiceKind kind, F&& one) {
    DWORD result = kOk;
    for (const auto& e : s.services) {
        if (e->kind != kind) continue;
        const DWORD r = one(*e);
        if (r != kOk) result = r;
    }
    return result;
}

// Stops the services that depend on this one first, by recursion, then the service itself. A
// service that is not installed counts as stopped. The first dependent that fails ends the work
// with kNoMachine and this service is not asked to stop.
DWORD stop_entry(const std::string& machine, const std::string& name) {
    CNTService svc;
    const char* m = machine.empty() ? nullptr : machine.c_str();
    if (!svc.IsServiceInstalled(m, name.c_str())) return kOk;
    // Aligned because the bytes are read as an array of ENUM_SERVICE_STATUS.
    alignas(ENUM_SERVICE_STATUS) char buf[1800];
    auto* list = reinterpret_cast<ENUM_SERVICE_STATUS*>(buf);
    const DWORD count = svc.GetDependentServices(m, name.c_str(), list, sizeof buf);
    // The count and the failure code share one return value, so this test has to come before the
    // loop, which would otherwise take the code for a number of entries.
    if (count == kNoMachine) return kNoMachine;
    std::vector<std::string> dependents;
    for (DWORD i = 0; i < count; ++i) dependents.emplace_back(list[i].lpServiceName);
    for (const std::string& d : dependents)
        if (stop_entry(machine, d) != kOk) return kNoMachine;
    return svc.StopService(m, name.c_str());
}

}  // namespace

}  // namespace rwd::setup

// A driver that is already registered keeps its location and settings, and at most its file is
// renewed; start and error_control apply to a new one. installed_path is set as soon as the file's
// place is known, and the caller takes an empty one to mean that there is none.
DWORD CDriverInstaller::Install(const std::string& name, const std::string& source, const std::string& file,
                                DWORD start, DWORD error_control, std::string& installed_path) {
    using namespace rwd::setup;
    CNTService svc;
    const std::string location = unquoted(svc.GetServiceLocation(nullptr, name.c_str()));
    if (!location.empty()) {
        installed_path = location;
        if (should_replace(location, source)) {
            std::string root;
            // The registry changes in reboot.ini go in when an installed driver file is about to
            // be replaced. Without the root path or the script this step is skipped.
            if (read_text_value(nullptr, HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Rackwarden\\CI", "RWDRootPath", root)) {
                CSetupScript reboot;
                if (reboot.Load(root + "\\reboot.ini")) apply_reg_changes(reboot);
            }
            // CopyFile refuses to overwrite a read-only or hidden file, so the attributes are
            // cleared first.
            SetFileAttributes(location.c_str(), FILE_ATTRIBUTE_NORMAL);
            CopyFile(source.c_str(), location.c_str(), FALSE);
        }
        return kOk;
    }
    const std::string sys = GetSystemDirectoryA(nullptr);
    if (sys.empty()) return kFailed512;
    // The copy goes to the plain path; only the manager's image path is quoted.
    const std::string target = sys + "\\drivers\\" + file;
    // The result is not needed: the folder normally exists, and if it cannot be made the copy
    // below fails and reports it.
    CreateDirectory((sys + "\\drivers").c_str(), nullptr);
    if (!CopyFile(source.c_str(), target.c_str(), FALSE)) return GetLastError();
    installed_path = target;
    const std::string image = target.find(' ') != std::string::npos ? "\"" + target + "\"" : target;
    SC_HANDLE scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm) return kFailed512;
    SC_HANDLE h = CreateService(scm, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, start,
                                error_control, image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    // The error is read before the handles are closed, since closing them may change it.
    const DWORD rc = h ? kOk : GetLastError();
    if (h) CloseServiceHandle(h);
    CloseServiceHandle(scm);
    return rc;
}

namespace rwd::setup {

// The payload path is used in two forms: the machine's name with the path local to that machine
// for services, and the path as given for copying drivers.
DWORD install_service_entries(const CSetupScript& s, ServiceKind kind, const std::string& payload) {
    RemotePath where;
    const std::string machine = analyse_path(payload, where) == 0 ? where.machine : std::string();
    std::string local;
    if (local_path_of(payload, local) != kOk) local = payload;
    return over_entries(s, kind, [&](const CServiceEntry& e) -> DWORD {
        std::string binary = local + "\\" + e.binary;
        DWORD rc;
        // A copy for each entry, because the driver branch clears it.
        std::string event_machine = machine;
        if (kind == ServiceKind::Service) {
            CNTService svc;
            rc = svc.InstallService(machine.empty() ? nullptr : machine.c_str(), e.service_name.c_str(),
                                    e.display_name.c_str(), e.start_type, e.error_control, binary.c_str(),
                                    e.group.c_str(), e.dependencies.c_str());
        } else {
            // Drivers go on this machine, copied from the payload as reached from here.
            CDriverInstaller d;
            std::string installed;
            rc = d.Install(e.service_name, payload + "\\" + e.binary, e.binary, e.start_type, e.error_control, installed);
            if (!installed.empty()) binary = installed;
            // The driver file now lies on this machine, so its event source belongs here even when
            // the payload names another one.
            event_machine.clear();
        }
        if (rc != kFailed512) register_event_source(event_machine, e, binary);
        return rc;
    });
}

DWORD start_service_entries(const CSetupScript& s, ServiceKind kind, const std::string& machine) {
    return over_entries(s, kind, [&](const CServiceEntry& e) {
        return CNTService::StartNTService(machine.empty() ? nullptr : machine.c_str(), e.service_name.c_str(), nullptr, 0);
    });
}

DWORD stop_service_entries(const CSetupScript& s, ServiceKind kind, const std::string& machine) {
    return over_entries(s, kind, [&](const CServiceEntry& e) { return stop_entry(machine, e.service_name); });
}

// Copies under the file name from the script, whatever the installed file is called. The folder
// must exist, as CopyFile does not create it.
DWORD backup_service_entries(const CSetupScript& s, ServiceKind kind, const std::string& folder) {
    return over_entries(s, kind, [&](const CServiceEntry& e) -> DWORD {
        CNTService svc;
        const std::string path = unquoted(svc.GetServiceLocation(nullptr, e.service_name.c_str()));
        if (path.empty()) return kFailed512;
        return CopyFile(path.c_str(), (folder + "\\" + e.binary).c_str(), FALSE) ? kOk : kFailed512;
    });
}

DWORD uninstall_service_entries(const CSetupScript& s, ServiceKind kind) {
    return over_entries(s, kind, [&](const CServiceEntry& e) -> DWORD {
        CNTService svc;
        // Read before the service is deleted, because the path comes from its registration. If the
        // deletion fails, the event source and the file are both kept.
        const std::string path = unquoted(svc.GetServiceLocation(nullptr, e.service_name.c_str()));
        if (svc.DeleteService(nullptr, e.service_name.c_str()) != kOk) return kFailed512;
        CRegisteryAccess::DeleteRegistery(nullptr, HKEY_LOCAL_MACHINE, (kEventSources + e.service_name).c_str(), nullptr);
        if (!path.empty()) DeleteFile(path.c_str());
        return kOk;
    });
}

}  // namespace rwd::setup

// The flat exports over the C++ operations. Built twice: as TU_Api (TU_* names) and, with RWD_SRWD,
// as SRWD_Api (SRWD_* names).
#include <cstring>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/module.h"
#include "base/text_case.h"
#include "base/winsock.h"
#include "registry/registry.h"
#include "network/winnetwk.h"
#include "setup/files.h"
#include "setup/nt_service.h"
#include "setup/operations.h"
#include "setup/remote_path.h"
#include "setup/registry_access.h"
#include "setup/script.h"
#include "setup/tu_api.h"
#include "put.h"

namespace {

using namespace rwd::setup;


// True only when the read reports 0 and the DWORD it left is not zero. Since v starts at 0, a
// missing key, a failed read and a stored 0 all come out as false, and callers cannot tell them
// apart.
bool reg_dword_set(LPCSTR machine, LPCSTR key, LPCSTR value) {
    DWORD v = 0, size = sizeof v;
    return CRegisteryAccess::GetRegKeyValue(machine, HKEY_LOCAL_MACHINE, key, value, reinterpret_cast<BYTE*>(&v),
                                            &size) == 0 &&
           v != 0;
}

// Looks up the RWDRootPath value of the key, on this machine or through a remote registry
// connection, and hands the text to put. Up to two handles are open at once: base for the hive and
// k for the key below it.
bool read_root_path(LPCSTR machine, LPCSTR key, LPSTR output) {
    std::string text;
    // Opened for reading only: the folders are read by users without rights on the key.
    HKEY base = HKEY_LOCAL_MACHINE, k = nullptr;
    // With a null or empty machine no connection is made and base stays the predefined
    // HKEY_LOCAL_MACHINE.
    if (machine && *machine && RegConnectRegistry(machine, HKEY_LOCAL_MACHINE, &base) != ERROR_SUCCESS) return false;
    bool ok = false;
    if (RegOpenKeyEx(base, key, 0, KEY_READ, &k) == ERROR_SUCCESS) {
        char buf[1024];
        // One byte is kept back because registry text may be stored without its terminator: at
        // most 1023 bytes are read, so the zero written at buf[size] lands at index 1023 at the
        // latest.
        DWORD type = 0, size = sizeof buf - 1;
        if (RegQueryValueEx(k, "RWDRootPath", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS) {
            buf[size] = 0;
            ok = put(output, buf);
        }
        RegCloseKey(k);
    }
    // Only a handle that came from RegConnectRegistry is ours to close; the predefined one is left
    // alone.
    if (base != HKEY_LOCAL_MACHINE) RegCloseKey(base);
    // Reached with ok false when the key did not open, the value could not be read or put refused
    // the text; the caller then finds an empty string.
    if (!ok && output) output[0] = '\0';
    return ok;
}

// "NTServices" or "NTDrivers" (without case), or nothing.
std::optional<ServiceKind> kind_of(LPCSTR section) {
    // A null section counts as an unknown one, so callers can pass their argument on unchecked.
    if (!section) return std::nullopt;
    if (rwd::compare_no_case(section, "NTServices") == 0) return ServiceKind::Service;
    if (rwd::compare_no_case(section, "NTDrivers") == 0) return ServiceKind::Driver;
    return std::nullopt;
}

// Folds "" into null, so that both ways of saying "this machine" reach the service calls in one
// form.
const char* or_null(LPCSTR s) { return s && *s ? s : nullptr; }

// The machine that owns a path ("" for this machine's own paths), or false.
bool machine_of(LPCSTR path, std::string& machine) {
    // The machine argument is written only on success; a null path or one that analyse_path does
    // not accept leaves it as it was.
    RemotePath r;
    if (!path || analyse_path(path, r) != 0) return false;
    machine = r.machine;
    return true;
}

}  // namespace

extern "C" {

// An unknown section, a null script and a script that does not load all give kFailed256. A null
// folder is passed on as an empty text.
DWORD RWD_SETUP_FN(InstallDevice)(LPCSTR folder, LPCSTR script, LPCSTR section) {
    const auto kind = kind_of(section);
    CSetupScript s;
    if (!kind || !script || !s.Load(script)) return kFailed256;
    return install_service_entries(s, *kind, folder ? folder : "");
}

// The same checks and the same single failure code as InstallDevice, but the entries are started
// on the given machine; null becomes "".
DWORD RWD_SETUP_FN(StartDevice)(LPCSTR machine, LPCSTR script, LPCSTR section) {
    const auto kind = kind_of(section);
    CSetupScript s;
    if (!kind || !script || !s.Load(script)) return kFailed256;
    return start_service_entries(s, *kind, machine ? machine : "");
}

DWORD RWD_SETUP_FN(StopAllServices)(LPCSTR machine, LPCSTR script, LPCSTR section) {
    CSetupScript s;
    // The script is loaded before the section is looked at, so an unreadable script fails even for
    // a section that holds no services.
    if (!script || !s.Load(script)) return kFailed512;
    const auto kind = kind_of(section);
    // Any section other than the two service ones has nothing to stop and therefore succeeds.
    if (!kind) return kOk;
    return stop_service_entries(s, *kind, machine ? machine : "");
}

// The two codes tell the cases apart: kFailed256 means the script did not load, kFailed512 means
// the section is not a service one or the folder is null.
DWORD RWD_SETUP_FN(BackupInstalledComponents)(LPCSTR script, LPCSTR section, LPCSTR folder) {
    CSetupScript s;
    if (!script || !s.Load(script)) return kFailed256;
    const auto kind = kind_of(section);
    if (!kind || !folder) return kFailed512;
    return backup_service_entries(s, *kind, folder);
}

DWORD RWD_SETUP_FN(UnInstallComponents)(LPCSTR script, LPCSTR section) {
    CSetupScript s;
    if (!script || !s.Load(script)) return kFailed256;
    // Handled before kind_of, which knows only the service sections and would turn "COM/OCX" into
    // kFailed512. A null section skips this branch and ends there.
    if (section && rwd::compare_no_case(section, "COM/OCX") == 0) {
        // Unregistered now: each file of the script's folder loaded and its DllUnregisterServer called.
        DWORD result = kOk;
        // One entry that fails does not stop the loop: the rest still get their turn and result
        // remembers the failure.
        for (const auto& e : s.com_entries) {
            HMODULE m = LoadLibrary(rwd::setup::com_entry_path(s, e->file).c_str());
            using Unregister = HRESULT (*)();
            auto f = m ? reinterpret_cast<Unregister>(reinterpret_cast<void*>(GetProcAddress(m, "DllUnregisterServer")))
                       : nullptr;
            // f points into the loaded library, so the call has to come before FreeLibrary.
            if (f) f();
            if (m) FreeLibrary(m);
            // Covers both a library that did not load and one without the DllUnregisterServer
            // export, as f is null in either case.
            if (!f) result = kFailed256;
        }
        return result;
    }
    const auto kind = kind_of(section);
    if (!kind) return kFailed512;
    return uninstall_service_entries(s, *kind);
}

BOOL RWD_SETUP_FN(IsServiceInstalled)(LPCSTR machine, LPCSTR service) {
    CNTService svc;
    return service ? svc.IsServiceInstalled(or_null(machine), service) : FALSE;
}

DWORD RWD_SETUP_FN(RemoveService)(LPCSTR machine, LPCSTR service) {
    CNTService svc;
    return service ? svc.DeleteService(or_null(machine), service) : kFailed512;
}

// The path serves only to find the machine; nothing else of it is used. A null service gives
// ERROR_BAD_PATHNAME too, a Win32 code and not one of the kFailed values.
DWORD RWD_SETUP_FN(StartService)(LPCSTR path, LPCSTR service, LPCSTR* args, DWORD count) {
    std::string machine;
    if (!service || !machine_of(path, machine)) return ERROR_BAD_PATHNAME;
    return CNTService::StartNTService(or_null(machine.c_str()), service, args, count);
}

DWORD RWD_SETUP_FN(GetServiceLocation)(LPCSTR path, LPCSTR service, LPSTR output) {
    // Emptied before any check, so that the early returns below do not leave old text in the
    // caller's buffer.
    put(output, "");
    std::string machine;
    if (!service || !machine_of(path, machine)) return kFailed512;
    CNTService svc;
    const std::string location = svc.GetServiceLocation(or_null(machine.c_str()), service);
    // An empty location is how a failed lookup shows, so it is turned into kFailed512 here.
    return !location.empty() && put(output, location) ? kOk : kFailed512;
}

DWORD RWD_SETUP_FN(GetLocalPath)(LPCSTR path, LPSTR output) {
    put(output, "");
    std::string local;
    if (!path || local_path_of(path, local) != kOk) return kFailed512;
    return put(output, local) ? kOk : kFailed512;
}

DWORD RWD_SETUP_FN(GetDriveUniversalName)(LPCSTR path, LPSTR output) {
    put(output, "");
    // The call fills this buffer with a UNIVERSAL_NAME_INFO followed by the text it points to.
    // lpUniversalName thus points into buf, and the text must be copied out before the function
    // returns.
    char buf[2048];
    DWORD size = sizeof buf;
    if (!path || WNetGetUniversalName(path, UNIVERSAL_NAME_INFO_LEVEL, buf, &size) != ERROR_SUCCESS) return kFailed256;
    return put(output, reinterpret_cast<UNIVERSAL_NAME_INFO*>(buf)->lpUniversalName) ? kOk : kFailed256;
}

// Starts "Orvik Remote Launch" on the machine of the payload with two arguments: the installer on the
// target's own disk and the options, unchanged; it does not wait for the installer.
DWORD RWD_SETUP_FN(StartOrvikRemoteLaunch)(LPCSTR payload, LPCSTR options) {
    std::string machine, local;
    if (!payload || !machine_of(payload, machine)) return ERROR_BAD_PATHNAME;
    if (local_path_of(payload, local) != kOk) return ERROR_BAD_PATHNAME;
    const std::string program = local + "/TargetSetup.exe";
    const std::string opts = options ? options : "";
    // Each argument is measured by itself, before the service is contacted: 1023 characters pass,
    // 1024 are refused. The length of program includes the "/TargetSetup.exe" added above.
    if (program.size() > 1023 || opts.size() > 1023) return ERROR_INVALID_PARAMETER;
    // The array borrows the characters of program and opts, so both strings must stay alive and
    // unchanged until StartNTService returns.
    LPCSTR args[] = {program.c_str(), opts.c_str()};
    return CNTService::StartNTService(or_null(machine.c_str()), "Orvik Remote Launch", args, 2);
}


// Sends one section of the script to the operation that handles it, comparing names without case.
// A section not in the list does nothing and returns kOk, so success does not prove that the name
// was known; a new kind of section needs its own line here.
DWORD RWD_SETUP_FN(InstallComponent)(LPCSTR folder, LPCSTR script, LPCSTR section) {
    CSetupScript s;
    if (!script || !section || !s.Load(script)) return kFailed256;
    const std::string name = section;
    auto is = [&](const char* n) { return rwd::compare_no_case(name, n) == 0; };
    if (is("NTRegChanges")) return apply_reg_changes(s);
    if (is("COM/OCX")) return register_com_entries(s);
    if (is("NTServices")) return install_service_entries(s, ServiceKind::Service, folder ? folder : "");
    if (is("NTDrivers")) return install_service_entries(s, ServiceKind::Driver, folder ? folder : "");
    if (is("Copy Files")) return copy_entries(s, folder ? folder : "");
    if (is("Install/Remove Mif")) return mif_entries(s, folder ? folder : "");
    if (is("Applications Launch")) return launch_entries(s, folder ? folder : "");
    return kOk;
}

DWORD RWD_SETUP_FN(AddRegisteryEntry)(LPCSTR machine, HKEY root, LPCSTR key_path, LPCSTR value_name, DWORD type,
                                      const BYTE* data, DWORD size) {
    return CRegisteryAccess::SetRegisteryValue(machine, root, key_path, value_name, type, data, size) ? kOk : kFailed256;
}

DWORD RWD_SETUP_FN(DelRegisteryEntry)(LPCSTR machine, HKEY root, LPCSTR key_path, LPCSTR value_name) {
    return CRegisteryAccess::DeleteRegistery(machine, root, key_path, value_name) ? kOk : kFailed256;
}

DWORD RWD_SETUP_FN(GetIniList)(LPCSTR script, LPSTR output) {
    CSetupScript s;
    if (!script || !s.Load(script)) {
        put(output, "");
        return kFailed512;
    }
    std::string list;
    // The separator goes in front of each name but the first: a.ini and b.ini give "a.ini", a line
    // feed and "b.ini", with none at the end.
    for (const std::string& p : s.setup_files) list += (list.empty() ? "" : "\n") + p;
    return put(output, trim(list)) ? kOk : kFailed512;
}

// Builds one text from the BIOS version strings in the registry and returns the name of the first
// platform in the script whose pattern occurs in it, without case.
DWORD RWD_SETUP_FN(GetBasebordType)(LPCSTR machine, LPCSTR script, LPSTR output) {
    put(output, "");
    char bios[1024] = {};
    // Two bytes are kept back and the buffer starts zeroed, so the strings in it end in a zero
    // even if the stored data has no terminators.
    DWORD size = sizeof bios - 2;
    std::string text;
    if (CRegisteryAccess::GetRegKeyValue(machine, HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System",
                                         "SystemBiosVersion", reinterpret_cast<BYTE*>(bios), &size) == 0) {
        text = bios;
        // The value can hold several strings, one after another, each ended by a zero. For "ABC",
        // zero, "DEF", zero, zero the first has size 3, second is 4, and the text becomes
        // "ABC*DEF". A third string is not looked at.
        const size_t second = text.size() + 1;
        if (second < size && bios[second]) text += std::string("*") + (bios + second);
    }
    CSetupScript s;
    if (text.empty() || !script || !s.Load(script)) return kFailed512;
    const std::string upper_bios = rwd::upper_case(text);
    // The order in the script decides: a general pattern placed before a more specific one wins,
    // and an empty pattern matches every BIOS.
    for (const auto& p : s.platforms) {
        if (upper_bios.find(rwd::upper_case(p->bios_pattern)) != std::string::npos)
            return put(output, p->platform_name) ? kOk : kFailed512;
    }
    return kFailed512;
}

// The index counts from 0. One outside the list gives kOk with an empty output, while an unknown
// platform gives kFailed512, so a caller can count up until the text comes back empty.
DWORD RWD_SETUP_FN(GetPlatformComponentAt)(LPCSTR script, LPCSTR platform, int index, LPSTR output) {
    put(output, "");
    CSetupScript s;
    if (!script || !platform || !s.Load(script)) return kFailed512;
    for (const auto& p : s.platforms) {
        // Only the first platform with this name is used; each path below returns.
        if (rwd::compare_no_case(p->platform_name, platform) != 0) continue;
        if (index < 0 || static_cast<size_t>(index) >= p->components.size()) return kOk;
        return put(output, p->components[static_cast<size_t>(index)]) ? kOk : kFailed512;
    }
    return kFailed512;
}

DWORD RWD_SETUP_FN(GetOSType)(LPCSTR server) { return static_cast<DWORD>(CRegisteryAccess::GetConnectedDiskOS(server)); }

// Answers by trying: TRUE when GetRegKeyValue reports 0 for this key, with no value named. No
// token or group membership is examined.
BOOL RWD_SETUP_FN(HasAdminRight)(LPCSTR machine) {
    return CRegisteryAccess::GetRegKeyValue(machine, HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System") == 0;
}

BOOL RWD_SETUP_FN(IsLocalCiInstallCompleted)(LPCSTR machine) {
    return reg_dword_set(machine, "SOFTWARE\\Orvik\\Rackwarden\\CI", "InstallTerminated");
}

BOOL RWD_SETUP_FN(IsRebootServer)(LPCSTR machine) {
    return reg_dword_set(machine, "SOFTWARE\\Orvik\\Rackwarden\\CI", "RebootSystem");
}

// The key alone decides; no value below it is read.
BOOL RWD_SETUP_FN(IsCvdrInstalled)(LPCSTR machine) {
    return CRegisteryAccess::GetRegKeyValue(machine, HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Corvane\\DMI Ranger") == 0;
}

BOOL RWD_SETUP_FN(GetRwdMIInstalledDir)(LPCSTR machine, LPSTR output) {
    return read_root_path(machine, "SOFTWARE\\Orvik\\Rackwarden\\MI", output);
}

BOOL RWD_SETUP_FN(GetRwdCIInstalledDir)(LPCSTR machine, LPSTR output) {
    return read_root_path(machine, "SOFTWARE\\Orvik\\Rackwarden\\CI", output);
}

// Returns 0 with the dotted address in output, or 1. A null or empty host asks for this machine's
// own address, by way of gethostname.
DWORD RWD_SETUP_FN(GetIPAddressByName)(LPCSTR host, LPSTR output) {
    win32::WSADATA data{};
    // Asks for Winsock 1.1. Once this has succeeded, every path must run down to WSACleanup, which
    // is why failures below only leave rc at 1.
    if (win32::WSAStartup(0x0101, &data) != 0) return 1;
    char name[256] = {};
    if (!host || !*host) win32::gethostname(name, sizeof name);
    const win32::hostent* h = win32::gethostbyname(host && *host ? host : name);
    DWORD rc = 1;
    if (h && h->h_addr_list && h->h_addr_list[0]) {
        win32::in_addr a{};
        // gethostbyname gives IPv4 addresses, four bytes each in network order, which is the
        // layout in_addr holds. Only the first address of the list is used.
        std::memcpy(&a, h->h_addr_list[0], 4);
        // inet_ntoa returns a buffer owned by Winsock, so its text is copied out before
        // WSACleanup.
        rc = put(output, win32::inet_ntoa(a)) ? 0 : 1;
    }
    win32::WSACleanup();
    return rc;
}

// Reads the machine-wide variables from the registry, not the environment of this process;
// variables of a single user are not found here.
BOOL RWD_SETUP_FN(GetEnvironmentVariable)(LPCSTR machine, LPCSTR name, LPSTR output) {
    std::string value;
    if (!name || !read_text_value(machine, HKEY_LOCAL_MACHINE,
                                  "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", name, value)) {
        put(output, "");
        return FALSE;
    }
    return put(output, value) ? TRUE : FALSE;
}

BOOL RWD_SETUP_FN(GetTUVersion)(LPCSTR script, LPSTR major, LPSTR minor, LPSTR release) {
    CSetupScript s;
    std::string path = script ? script : "";
    if (!path.empty() && path.find_first_of("\\/:") == std::string::npos) {
        char cwd[1024];
        const DWORD n = GetCurrentDirectory(sizeof cwd, cwd);
        // The call returns 0 on failure and the size it needs when the buffer is too small. Past
        // this line n is between 1 and 1023, so cwd[n - 1] is the last character.
        if (n == 0 || n >= sizeof cwd) return FALSE;
        path = std::string(cwd) + (cwd[n - 1] == '\\' ? "" : "\\") + path;
    }
    if (path.empty() || !s.Load(path) || !s.HasSection("TU Version")) return FALSE;
    std::string body = s.SectionBody("TU Version");
    const std::string line = CSetupScript::NextLine(body);
    CScriptTokenizer tok;
    // The three parts are the first three tokens of the section's first line; one that is missing
    // comes out empty.
    const std::string a = tok.First(line), b = tok.Next(), c = tok.Next();
    // A version needs major and minor, or a release; otherwise the buffers stay as they were.
    if (!((!a.empty() && !b.empty()) || !c.empty())) return FALSE;
    // All three are measured before one is written, so the buffers never hold a mix of old and new
    // parts. The comparison is >= because the terminator needs a place too. Unlike the failures
    // above, this one empties the buffers.
    if (a.size() >= TU_VERSION_CAPACITY || b.size() >= TU_VERSION_CAPACITY || c.size() >= TU_VERSION_CAPACITY) {
        for (LPSTR o : {major, minor, release}) put(o, "", TU_VERSION_CAPACITY);
        return FALSE;
    }
    put(major, a, TU_VERSION_CAPACITY);
    put(minor, b, TU_VERSION_CAPACITY);
    put(release, c, TU_VERSION_CAPACITY);
    return TRUE;
}

BOOL RWD_SETUP_FN(CopyAFile)(LPCSTR source, LPCSTR destination, BOOL fail_if_exists) {
    return source && destination ? copy_a_file(source, destination, fail_if_exists != FALSE) : FALSE;
}

BOOL RWD_SETUP_FN(CopyFile)(LPCSTR source, LPCSTR destination) {
    return source && destination ? copy_file_retrying(source, destination) : FALSE;
}

BOOL RWD_SETUP_FN(GetFileVer)(LPCSTR file, LPSTR output) {
    std::string text;
    put(output, "");
    return file && file_version_text(file, text) && put(output, text) ? TRUE : FALSE;
}

BOOL RWD_SETUP_FN(IsFileVerNewer)(LPCSTR a, LPCSTR b) { return a && b && version_newer(a, b) ? TRUE : FALSE; }

// Returns the length without the terminator, or 0 with an emptied output.
DWORD RWD_SETUP_FN(GetCurrentDir)(LPSTR output) {
    char buf[TU_TEXT_CAPACITY];
    const DWORD n = GetCurrentDirectory(sizeof buf, buf);
    // A result as large as the buffer or larger means the directory did not fit, and buf then
    // holds no usable text.
    if (n == 0 || n >= sizeof buf || !put(output, buf)) {
        put(output, "");
        return 0;
    }
    return n;
}

}  // extern "C"

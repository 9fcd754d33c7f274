// Registry access on a named machine (see setup/registry_access.h).
#include "setup/registry_access.h"

#include <cstring>
#include <vector>

#include "base/env.h"
#include "base/handle_table.h"
#include "base/text_case.h"
#include "network/winnetwk.h"
#include "registry/registry.h"
#include "site/site.h"

namespace {

// Reads, writes and deletes registry data on the local or a named machine, and derives from it
// which Windows runs there and where its folders are. GetRegKeyValue, SetRegisteryValue and
// DeleteRegistery each obtain the root with connect and give it back with close_root under the
// same machine name. The version and folder queries build on read_text_value, which itself goes
// through GetRegKeyValue. Nothing is cached, so every query reads the registry again.
constexpr const char* kNtKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char* k9xKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

// Tells whether this process's environment applies to the machine: a null or empty name does, and
// so does this machine's own name. If the name cannot be compared because a helper throws, the
// machine counts as remote and SetRegisteryValue does not expand the text.
bool local(LPCSTR machine) {
    if (!machine || !*machine) return true;
    try {
        return rwd::site::same_machine_name(rwd::site::strip_backslashes(machine), rwd::site::current_machine().name);
    } catch (const std::exception&) {
        return false;
    }
}

// The root of the machine's registry (closed with close_root).
LONG connect(LPCSTR machine, HKEY root, HKEY* out) {
    // For the local machine the predefined root is handed back without opening anything. On
    // failure the callers return at once and do not call close_root.
    if (!machine || !*machine) {
        *out = root;
        return ERROR_SUCCESS;
    }
    return RegConnectRegistry(machine, root, out);
}

// The test has to match the one in connect, so that only a root opened by RegConnectRegistry is
// closed and a predefined one is left alone.
void close_root(LPCSTR machine, HKEY root) {
    if (machine && *machine) RegCloseKey(root);
}

}  // namespace

namespace rwd::setup {

bool read_text_value(LPCSTR machine, HKEY root, LPCSTR key_path, LPCSTR value_name, std::string& out) {
    char buf[1024];
    // One byte is held back for the NUL written below, since registry data may lack one: at most
    // 1023 bytes are read, so buf[size] stays within the array. A longer value makes the query
    // fail, and out keeps its old content.
    DWORD size = sizeof buf - 1;
    if (CRegisteryAccess::GetRegKeyValue(machine, root, key_path, value_name, reinterpret_cast<BYTE*>(buf), &size) != 0)
        return false;
    buf[size] = 0;
    // The stored size normally counts the closing NUL, so the text is cut at the first NUL.
    out.assign(buf, strnlen(buf, size));
    return true;
}

}  // namespace rwd::setup

CRegisteryAccess::~CRegisteryAccess() = default;

LONG CRegisteryAccess::GetRegKeyValue(LPCSTR machine, HKEY root, LPCSTR key_path) {
    // A size of 0 makes the full overload skip the query, so this only tells whether the key can
    // be opened.
    DWORD size = 0;
    return GetRegKeyValue(machine, root, key_path, nullptr, nullptr, &size);
}

LONG CRegisteryAccess::GetRegKeyValue(LPCSTR machine, HKEY root, LPCSTR key_path, LPCSTR value_name, BYTE* data,
                                      DWORD* size) {
    HKEY base = nullptr, key = nullptr;
    LONG rc = connect(machine, root, &base);
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegOpenKeyEx(base, key_path, 0, KEY_ALL_ACCESS, &key);
    if (rc == ERROR_SUCCESS) {
        // With a null or zero size the result is that of opening the key. Otherwise size holds the
        // room on entry and the stored length afterwards.
        if (size && *size != 0) rc = RegQueryValueEx(key, value_name, nullptr, nullptr, data, size);
        RegCloseKey(key);
    }
    close_root(machine, base);
    return rc;
}

BOOL CRegisteryAccess::SetRegisteryValue(LPCSTR machine, HKEY root, LPCSTR key_path, LPCSTR value_name, DWORD type,
                                         const BYTE* data, DWORD size) {
    HKEY base = nullptr, key = nullptr;
    if (connect(machine, root, &base) != ERROR_SUCCESS) return FALSE;
    LONG rc = RegCreateKeyEx(base, key_path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    // RegCreateKeyEx has by now created the key, or opened the one that was there. With a null
    // value name that is the whole job.
    if (rc == ERROR_SUCCESS && value_name) {
        if (std::strcmp(value_name, "Default") == 0) {
            // The unnamed value is stored as REG_SZ even when REG_EXPAND_SZ is asked for. Its
            // variables are therefore replaced now, but only for the local machine, because the
            // expansion uses this process's environment.
            if (type == REG_EXPAND_SZ && data && local(machine)) {
                // The data need not be terminated within size, so the copy is bounded and gives
                // the expansion a proper C string.
                const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
                char expanded[1024];
                const DWORD n = ExpandEnvironmentStrings(text.c_str(), expanded, sizeof expanded);
                if (n > 0 && n <= sizeof expanded)
                    rc = RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(expanded),
                                       static_cast<DWORD>(std::strlen(expanded) + 1));
                else
                    rc = RegSetValueEx(key, nullptr, 0, REG_SZ, data, size);
            } else {
                // For another machine the percent names stay in the text as they are; only the
                // type changes to REG_SZ.
                rc = RegSetValueEx(key, nullptr, 0, type == REG_EXPAND_SZ ? REG_SZ : type, data, size);
            }
        } else {
            rc = RegSetValueEx(key, value_name, 0, type, data, size);
        }
    }
    // The key is still null when it could not be created, while the root was opened and must be
    // given back either way.
    if (key) RegCloseKey(key);
    close_root(machine, base);
    return rc == ERROR_SUCCESS ? TRUE : FALSE;
}

// Deletes a key with everything below it, children first, because RegDeleteKey on Windows NT
// refuses a key that still has subkeys. The result is that of deleting the key itself; a child
// that could not be deleted shows up there.
LONG CRegisteryAccess::DeleteRegKey(HKEY parent, LPCSTR sub_key) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyEx(parent, sub_key, 0, KEY_ALL_ACCESS, &key);
    if (rc != ERROR_SUCCESS) return rc;
    DWORD subkeys = 0;
    RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr);
    for (DWORD i = 0; i < subkeys; ++i) {
        char name[516];
        // Index 0 is read every time, because deleting a child moves the next one to the front.
        // The loop runs only as often as there were subkeys at the start, so a child that cannot
        // be deleted does not keep it going.
        if (RegEnumKey(key, 0, name, sizeof name) != ERROR_SUCCESS) break;
        // The child's path is built relative to the same parent, so the recursion needs no handle
        // of its parent key.
        DeleteRegKey(parent, (std::string(sub_key) + "\\" + name).c_str());
    }
    RegCloseKey(key);
    return RegDeleteKey(parent, sub_key);
}

// A null value name removes the whole key tree, and "" removes only the unnamed value. A key or
// value that does not exist counts as a failure.
BOOL CRegisteryAccess::DeleteRegistery(LPCSTR machine, HKEY root, LPCSTR key_path, LPCSTR value_name) {
    HKEY base = nullptr;
    if (connect(machine, root, &base) != ERROR_SUCCESS) return FALSE;
    LONG rc;
    if (value_name) {
        HKEY key = nullptr;
        rc = RegOpenKeyEx(base, key_path, 0, KEY_ALL_ACCESS, &key);
        if (rc == ERROR_SUCCESS) {
            rc = RegDeleteValue(key, value_name);
            RegCloseKey(key);
        }
    } else {
        rc = DeleteRegKey(base, key_path);
    }
    close_root(machine, base);
    return rc == ERROR_SUCCESS ? TRUE : FALSE;
}

// The Windows NT key is tried before the Windows one. An empty string means that neither gave a
// SystemRoot, and the folder functions below pass it on instead of building a path from it.
std::string CRegisteryAccess::GetWindowsDirectoryA(LPCSTR machine) {
    std::string out;
    if (rwd::setup::read_text_value(machine, HKEY_LOCAL_MACHINE, kNtKey, "SystemRoot", out)) return out;
    if (rwd::setup::read_text_value(machine, HKEY_LOCAL_MACHINE, k9xKey, "SystemRoot", out)) return out;
    return std::string();
}

std::string CRegisteryAccess::GetSystemDirectoryA(LPCSTR machine) {
    const std::string win = GetWindowsDirectoryA(machine);
    if (win.empty()) return win;
    // "C:\WINNT" on an NT machine gives "C:\WINNT\System32"; a 9x machine gets "\System" appended
    // instead.
    return win + (IsWindows9X(machine) ? "\\System" : "\\System32");
}

std::string CRegisteryAccess::GetDriversDirectory(LPCSTR machine) {
    const std::string sys = GetSystemDirectoryA(machine);
    return sys.empty() ? sys : sys + "\\drivers";
}

DWORD CRegisteryAccess::GetWindowsNTBuildNumber(LPCSTR machine) {
    std::string text;
    if (!rwd::setup::read_text_value(machine, HKEY_LOCAL_MACHINE, kNtKey, "CurrentBuildNumber", text)) return 0;
    // "2600" gives 2600. Text that does not start with a number gives 0, the same as a missing
    // value, and IsWindowsNT takes 0 to mean no NT.
    return static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10));
}

BOOL CRegisteryAccess::IsWindowsNT(LPCSTR machine) { return GetWindowsNTBuildNumber(machine) != 0; }

BOOL CRegisteryAccess::IsWindows9X(LPCSTR machine) {
    std::string text;
    // A 9x machine has no Windows NT key; its SystemRoot is under the Windows key.
    return !IsWindowsNT(machine) && rwd::setup::read_text_value(machine, HKEY_LOCAL_MACHINE, k9xKey, "SystemRoot", text);
}

// This bound and the next function's meet without overlap: build 1381 passes here, 1380 only
// there, and the 0 of an unreadable build passes neither.
BOOL CRegisteryAccess::IsWindowsNT4_UP(LPCSTR machine) { return GetWindowsNTBuildNumber(machine) > 1380; }

BOOL CRegisteryAccess::IsWindowsNT3_51(LPCSTR machine) {
    const DWORD b = GetWindowsNTBuildNumber(machine);
    return b >= 1057 && b <= 1380;
}

int CRegisteryAccess::GetWindowsVersion(LPCSTR machine) {
    // At most one of the three tests can hold, as 9x requires a build number of 0 and the others a
    // higher one. A build from 1 to 1056 passes none and ends as unknown.
    if (IsWindows9X(machine)) return RWD_OS_WIN9X;
    if (IsWindowsNT4_UP(machine)) return RWD_OS_NT4_UP;
    if (IsWindowsNT3_51(machine)) return RWD_OS_NT351;
    return RWD_OS_UNKNOWN;
}

// Looks through this machine's current disk connections for one to the given server and judges by
// its network provider. A null or empty server means the local machine; a server without a
// connection is unknown.
int CRegisteryAccess::GetConnectedDiskOS(LPCSTR server) {
    if (!server || !*server) return GetWindowsVersion(nullptr);
    const std::string_view wanted = rwd::site::strip_backslashes(server);
    HANDLE e = nullptr;
    if (WNetOpenEnum(RESOURCE_CONNECTED, RESOURCETYPE_DISK, 0, nullptr, &e) != ERROR_SUCCESS) return RWD_OS_UNKNOWN;
    int result = RWD_OS_UNKNOWN;
    std::vector<char> buf(16512);
    for (bool more = true; more && result == RWD_OS_UNKNOWN;) {
        // The count asks for as many entries as fit. Both numbers are set anew on every turn,
        // because the call overwrites them.
        DWORD count = 0xFFFFFFFFu, size = static_cast<DWORD>(buf.size());
        // The end of the list arrives here as a result other than success, just like an error;
        // both end the search with what is known so far.
        if (WNetEnumResource(e, &count, buf.data(), &size) != ERROR_SUCCESS) break;
        const auto* r = reinterpret_cast<const NETRESOURCE*>(buf.data());
        for (DWORD i = 0; i < count; ++i) {
            std::string remote = r[i].lpRemoteName ? r[i].lpRemoteName : "";
            if (remote.rfind("\\\\", 0) != 0) continue;
            // In "\\SRV\VOL" the next backslash is at 5, so three characters from 2 give "SRV".
            // Without one the length becomes huge, and substr stops at the end of the text.
            const std::string name = remote.substr(2, remote.find('\\', 2) - 2);
            if (rwd::compare_no_case(name, wanted) != 0) continue;
            const std::string provider = r[i].lpProvider ? r[i].lpProvider : "";
            if (rwd::compare_no_case(provider, "NetWare or Compatible Network") == 0 ||
                rwd::compare_no_case(provider, "NetWare Services") == 0) {
                result = RWD_OS_NETWARE;
                break;
            }
            if (rwd::compare_no_case(provider, "Microsoft Windows Network") == 0) {
                // Only for a Microsoft server is the registry asked, over the network. With
                // another provider the search goes on, as the same server may be listed again.
                result = GetWindowsVersion(name.c_str());
                break;
            }
        }
        more = count > 0;
    }
    WNetCloseEnum(e);
    return result;
}

// The launch of a tool (see launch.h).
#include "launch.h"

#include <cstring>
#include <vector>

#include "afx/afx.h"
#include "afx/filedlg.h"
#include "base/process.h"
#include "resource.h"
#include "settings.h"

namespace ud {

namespace {

// An empty value comes back unchanged and so adds nothing to the line; AsArguments handles its own
// empty arguments for that reason.
std::string AsArgument(const std::string& value) {
    if (value.find_first_of(" \t\"") == std::string::npos) return value;
    return rwd::base::quote_argument(value);
}

// A tool's server arguments hold several arguments ("/rpc:dce /net:TCPIP /addr:..."): each goes in
// as the whole argument it splits into, so that no quote or blank of the text changes how the
// template's own arguments split.
std::string AsArguments(const std::string& text) {
    std::string out;
    // Splitting takes the text's own quotes off and AsArgument puts them back where needed: `/a "b
    // c"` splits into `/a` and `b c`, and only the second is quoted again.
    for (const std::string& a : rwd::base::split_command_line(text)) {
        if (!out.empty()) out += ' ';
        // An empty argument has no character that would make AsArgument quote it, so it is written
        // as a pair of quotes; otherwise it would vanish and the later arguments would move up one
        // place.
        out += a.empty() ? std::string("\"\"") : AsArgument(a);
    }
    return out;
}

}  // namespace

std::string BuildCommandLine(const UdTool& tool, const ServerRecord& server) {
    struct Placeholder {
        const char* text;
        bool used;
    };
    Placeholder serverArgs{"$ServerArgs", false}, addressType{"$AddressType", false}, address{"$Address", false},
        serverName{"$ServerName", false};
    // At one position the longer "$AddressType" is tried before "$Address".
    Placeholder* order[] = {&serverArgs, &addressType, &address, &serverName};
    const std::string& t = tool.launchCommand;
    std::string out;
    size_t i = 0;
    while (i < t.size()) {
        Placeholder* hit = nullptr;
        if (t[i] == '$') {
            for (Placeholder* p : order) {
                // The match is case-sensitive and by prefix, so `$Addresses` is taken as
                // `$Address` followed by `es`. Near the template's end compare uses just the
                // characters left, so a cut-off `$Addr` does not match.
                if (t.compare(i, std::strlen(p->text), p->text) == 0) {
                    hit = p;
                    break;
                }
            }
        }
        // A `$` that starts no placeholder is copied like any other character.
        if (!hit) {
            out += t[i++];
            continue;
        }
        const size_t len = std::strlen(hit->text);
        if (hit->used) {
            out.append(t, i, len);
        } else {
            hit->used = true;
            if (hit == &serverArgs) {
                auto entry = server.toolArgs.find(tool.key);
                if (entry != server.toolArgs.end())
                    out += AsArguments(entry->second);
                else
                    out.append(t, i, len);
            } else if (hit == &addressType) {
                out += server.addressType == kAddressIPX ? "spx" : "tcpip";
            } else if (hit == &address) {
                out += AsArgument(server.address);
            } else {
                out += AsArgument(server.name);
            }
        }
        i += len;
    }
    return out;
}

namespace {

// The error code is a parameter because loading the string and building the message may change the
// thread's last error.
void ShowLaunchFailure(UINT id, const std::string& program, DWORD error) {
    CString message;
    message.LoadString(id);
    message += "\n";
    message += program.c_str();
    message += "\n";
    message += SystemErrorText(error).c_str();
    AfxMessageBox(message, MB_OK | MB_ICONEXCLAMATION);
}

// A REG_SZ value of HKLM\`path`, read whole; empty when the key or value is missing.
std::string MachineText(const std::string& path, const char* name, bool* keyExists = nullptr) {
    HKEY key = nullptr;
    const bool open = RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
    // Set before the value is read, so a caller can tell a missing value from a missing key. A key
    // that cannot be opened for reading counts as missing.
    if (keyExists) *keyExists = open;
    if (!open) return {};
    DWORD type = 0;
    std::string data;
    // Any type other than REG_SZ, REG_EXPAND_SZ included, is treated as no value.
    const bool ok = QueryValueWhole(key, name, &type, &data) == ERROR_SUCCESS && type == REG_SZ;
    RegCloseKey(key);
    if (!ok) return {};
    // Registry text usually carries its terminating zero in the data. Cutting there makes a value
    // of just that zero empty, which FindRmxConsole relies on to fall back to the other path.
    if (const size_t nul = data.find('\0'); nul != std::string::npos) data.resize(nul);
    return data;
}

}  // namespace

RmxConsole FindRmxConsole() {
    RmxConsole rmx;
    CString oob;
    oob.LoadString(IDS_UD_OOB_CONSOLE_KEY);
    std::string path = MachineText(std::string(oob), "Path", &rmx.installed);
    // Without the console's key, RMXPath is not consulted at all.
    if (!rmx.installed) return rmx;
    const std::string own = MachineText(MachineKeyPath(), "RMXPath");
    rmx.path = own.empty() ? path : own;
    return rmx;
}

bool LaunchRmx(const std::string& path) {
    std::string line = rwd::base::quote_argument(path);
    // CreateProcess takes the command line as a writable buffer, so the line is copied and given
    // its own terminator.
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    STARTUPINFO si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcess(path.c_str(), buf.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS,
                      nullptr, nullptr, &si, &pi)) {
        // Closing the handles does not end the new process; keeping them would leak two handles
        // per launch.
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return true;
    }
    ShowLaunchFailure(IDS_UD_RMX_FAILED, path, GetLastError());
    return false;
}

std::string ChooseRmxPath(CWnd* pParent) {
    CFileDialog dlg(TRUE, ".exe", "OobConsole.exe", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, nullptr, pParent);
    if (dlg.DoModal() != IDOK) return {};
    const std::string path(dlg.GetPathName());
    HKEY key = nullptr;
    // Opening does not create the key: if it is absent, the choice is returned but not stored.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, MachineKeyPath().c_str(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        // The size counts the terminating zero, as REG_SZ data requires.
        RegSetValueEx(key, "RMXPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                      static_cast<DWORD>(path.size() + 1));
        RegCloseKey(key);
    }
    return path;
}

bool LaunchTool(const UdTool& tool, const ServerRecord& server) {
    std::string line = BuildCommandLine(tool, server);
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    STARTUPINFO si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // A null directory starts the tool in this process's current directory.
    const char* dir = tool.launchDirectory.empty() ? nullptr : tool.launchDirectory.c_str();
    // With no separate program name, the system takes the program from the start of the line,
    // unlike LaunchRmx, which passes the path itself.
    if (CreateProcess(nullptr, buf.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS,
                      nullptr, dir, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return true;
    }
    // Read at once, before the split below can disturb it.
    const DWORD error = GetLastError();
    const std::vector<std::string> fields = rwd::base::split_command_line(line);
    ShowLaunchFailure(IDS_UD_LAUNCH_FAILED, fields.empty() ? "" : fields[0], error);
    return false;
}

}  // namespace ud

// The settings of the stand-alone console control (registry root SOFTWARE\Orvik\UnifiedDesk\1.0).
//
// The machine key is opened for reading only, so a user without write rights still gets the list
// file's folder. Values are read whole, whatever their length. The user's settings are written only
// when they were read (or the user key was made new): with the machine key missing nothing is read,
// and writing the defaults then would overwrite the user's stored choices.
#include "settings.h"

#include <cstring>
#include <vector>

#include "afx/afx.h"
#include "base/env.h"
#include "base/message.h"
#include "resource.h"

namespace ud {

const char kRegistryRoot[] = "SOFTWARE\\Orvik\\UnifiedDesk";
const char kRegistryVersion[] = "1.0";

namespace {

constexpr char kServerListFileDirectory[] = "ServerListFileDirectory";
constexpr char kViewAllTools[] = "ViewAllTools";
constexpr char kToolListStyle[] = "ToolListStyle";
constexpr char kToolsToView[] = "ToolsToView";

bool IsFileNameText(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char ch : name) {
        if (ch < 0x20 || ch == 0x7F) return false;
        switch (ch) {
            case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
                return false;
            default: break;
        }
    }
    return true;
}

}  // namespace

void ShowFormatted(UINT id, const char* a, const char* b, const char* c, const char* d) {
    CString format;
    format.LoadString(id);
    CString text;
    text.Format(format, a ? a : "", b ? b : "", c ? c : "", d ? d : "");
    AfxMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
}

std::string SystemErrorText(DWORD code) {
    char buf[512] = {};
    if (!FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf, sizeof buf,
                       nullptr))
        return "Error " + std::to_string(code);
    std::string text(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string MachineKeyPath() { return std::string(kRegistryRoot) + "\\" + kRegistryVersion; }
std::string ToolsKeyPath() { return MachineKeyPath() + "\\Tools"; }

Settings& TheSettings() {
    static Settings settings;
    return settings;
}

LONG QueryValueWhole(HKEY key, const char* name, DWORD* type, std::string* data) {
    DWORD size = 0;
    LONG rc = RegQueryValueEx(key, name, nullptr, type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    // The value may grow between the two calls (another process): read again until it fits.
    for (;;) {
        std::vector<BYTE> buf(size + 1, 0);
        DWORD got = size;
        rc = RegQueryValueEx(key, name, nullptr, type, buf.data(), &got);
        if (rc == ERROR_MORE_DATA) {
            size = got;
            continue;
        }
        if (rc != ERROR_SUCCESS) return rc;
        data->assign(reinterpret_cast<const char*>(buf.data()), got);
        return ERROR_SUCCESS;
    }
}

std::string ExpandWhole(const std::string& text) {
    DWORD needed = ExpandEnvironmentStrings(text.c_str(), nullptr, 0);
    for (;;) {
        std::vector<char> buf(needed + 1, 0);
        DWORD got = ExpandEnvironmentStrings(text.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (got == 0) return text;
        if (got <= buf.size()) return std::string(buf.data());
        needed = got;
    }
}

std::string ServerListFileName(const std::string& folder) {
    DWORD size = 0;
    std::string user;
    if (!GetUserName(nullptr, &size) && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        std::vector<char> buf(size + 1, 0);
        if (GetUserName(buf.data(), &size)) user = buf.data();
    }
    if (!IsFileNameText(user)) return folder + "\\UdSvrLst.ini";
    return folder + "\\Ud" + user + ".ini";
}

// A text value: only the bytes before the first zero (a stored terminator is not part of the text).
static std::string TextOf(const std::string& data) { return data.substr(0, data.find('\0')); }

void LoadSettings() {
    // Every start reads anew from the defaults: a module loaded again in the same process (its
    // image kept by the loader) must not carry the last run's choices into a registry without them.
    Settings& s = TheSettings();
    s = Settings{};
    const std::string machine = MachineKeyPath();
    HKEY hMachine = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, machine.c_str(), 0, KEY_READ, &hMachine) != ERROR_SUCCESS) {
        ShowFormatted(IDS_UD_NO_MACHINE_KEY, kRegistryRoot, kRegistryVersion);
        return;
    }
    s.machineKeyRead = true;
    DWORD type = 0;
    std::string data;
    if (QueryValueWhole(hMachine, kServerListFileDirectory, &type, &data) != ERROR_SUCCESS ||
        type != REG_EXPAND_SZ) {
        ShowFormatted(IDS_UD_NO_LIST_DIRECTORY, kRegistryRoot, kRegistryVersion, kServerListFileDirectory);
        s.serverListFile.clear();
    } else {
        s.serverListFile = ServerListFileName(ExpandWhole(TextOf(data)));
    }
    RegCloseKey(hMachine);

    HKEY hUser = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, machine.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                       nullptr, &hUser, nullptr) != ERROR_SUCCESS) {
        ShowFormatted(IDS_UD_NO_USER_KEY, kRegistryRoot, kRegistryVersion);
        return;
    }
    if (QueryValueWhole(hUser, kViewAllTools, &type, &data) == ERROR_SUCCESS && type == REG_DWORD &&
        data.size() >= sizeof(DWORD))
        s.viewAllTools = static_cast<BYTE>(data[0]);
    else
        s.viewAllTools = 1;
    // Only the two styles the list knows; anything else reads as large icons.
    if (QueryValueWhole(hUser, kToolListStyle, &type, &data) == ERROR_SUCCESS && type == REG_DWORD &&
        data.size() >= sizeof(DWORD)) {
        DWORD style = 0;
        std::memcpy(&style, data.data(), sizeof style);
        s.toolListStyle = style == 3 ? 3 : 0;
    }
    if (QueryValueWhole(hUser, kToolsToView, &type, &data) == ERROR_SUCCESS && type == REG_SZ)
        s.toolsToView = TextOf(data);
    RegCloseKey(hUser);
    s.userKeyRead = true;
}

void SaveSettings() {
    Settings& s = TheSettings();
    if (!s.userKeyRead) return;
    HKEY hUser = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, MachineKeyPath().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                       KEY_ALL_ACCESS, nullptr, &hUser, nullptr) != ERROR_SUCCESS)
        return;
    const DWORD view = s.viewAllTools;
    RegSetValueEx(hUser, kViewAllTools, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&view), sizeof view);
    RegSetValueEx(hUser, kToolListStyle, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&s.toolListStyle),
                  sizeof s.toolListStyle);
    RegSetValueEx(hUser, kToolsToView, 0, REG_SZ, reinterpret_cast<const BYTE*>(s.toolsToView.c_str()),
                  static_cast<DWORD>(s.toolsToView.size() + 1));
    RegCloseKey(hUser);
}

}  // namespace ud

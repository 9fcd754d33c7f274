// The RWDDmi_ functions: presence probes, MIF install and removal, tool discovery and the console's
// command line. Each makes and destroys its own connection.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/env.h"
#include "dmisl_internal.h"

using rwd::dmisl::net_type_text;
using rwd::dmisl::string_text;

namespace {

CString text_or_empty(const char* s) { return CString(s ? s : ""); }

// A parameter as the platform's command-line split gives it back: quoted (2n+1 backslashes before a
// literal quote, trailing backslashes doubled) when it holds a blank, tab, CR, LF or quote; otherwise
// as it is.
std::string quoted(const char* text) {
    const std::string s = text ? text : "";
    if (s.find_first_of(" \t\r\n\"") == std::string::npos) return s;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : s) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        out += c;
        backslashes = 0;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

// $RWDPATH whole (empty when unset).
std::string rwd_path() {
    const DWORD need = GetEnvironmentVariable("RWDPATH", nullptr, 0);
    if (need == 0) return std::string();
    std::string value(need, '\0');
    const DWORD got = GetEnvironmentVariable("RWDPATH", value.data(), need);
    value.resize(got < need ? got : 0);
    return value;
}

// The component search of the presence functions; the osType of the connection that found it (0
// when none did) through *osType.
bool instrumented(const CString& address, const CString& name, const CString& transport, CDmiSL* connection,
                  DWORD* osType) {
    if (osType) *osType = 0;
    if (name.IsEmpty()) return false;
    CDmiComponentFinder finder;
    if (!finder.FindComponents(name, address, transport)) return false;
    if (connection) finder.DuplicateSL(*connection);
    if (osType) *osType = finder.GetOsType();
    return true;
}

// The two discovery forms; the line is formatted in full before the caller's buffer is touched.
DWORD discover(const char* address, int netType, char* result, const char* format) {
    if (!result) return 0;
    const char* net = net_type_text(netType);
    CDmiSL connection;
    if (!connection.RegisterWithSL(text_or_empty(address), net, "")) return 0;
    char line[RWDDMI_DISCOVERY_BUFFER];
    const int n = std::snprintf(line, sizeof line, format, connection.GetRpcType(), net, connection.GetAddress());
    if (n < 0 || n >= static_cast<int>(sizeof line)) return 0;
    std::memcpy(result, line, static_cast<size_t>(n) + 1);
    return connection.GetOsType();
}

}  // namespace

extern "C" {

bool RWDDmi_IsComponentInstrumented(CString address, CString componentName, CString transport) {
    return instrumented(address, componentName, transport, nullptr, nullptr);
}

bool RWDDmi_IsComponentInstrumentedEx(CString address, CString componentName, CString transport,
                                      CDmiSL* connection) {
    return instrumented(address, componentName, transport, connection, nullptr);
}

DWORD RWDDmi_GetCommandLine(CString address, CString name, CString transport, CString* commandLine) {
    if (!commandLine) return 0;
    CDmiSL connection;
    const bool registered = connection.RegisterWithSL(address, transport, "");
    const std::string dir = rwd_path() + "/MI";
    std::string line;
    if (!registered) {
        line = quoted((dir + "/RWD.EXE").c_str()) + " /Error:E_DMI_COMM /rpc: /net: /addr:" + quoted(address) +
               " /name:" + quoted(name);
    } else if (CString(connection.GetRpcType()).CompareNoCase("rap") == 0) {
        line = quoted((dir + "/KDX.EXE").c_str()) + " " + quoted(connection.GetTransType()) + " " +
               quoted(connection.GetAddress()) + " 1 " + quoted(name);
    } else {
        line = quoted((dir + "/RWD.EXE").c_str()) + " /rpc:" + quoted(connection.GetRpcType()) +
               " /net:" + quoted(connection.GetTransType()) + " /addr:" + quoted(connection.GetAddress()) +
               " /name:" + quoted(name);
    }
    *commandLine = line.c_str();
    return registered ? connection.GetOsType() : 0;
}

bool RWDDmi_InstallMif(CString mifPath, CString address) {
    if (mifPath.IsEmpty()) return false;
    CDmiComponentFinder finder;
    return finder.InstallMif(mifPath, address);
}

bool RWDDmi_RemoveDmiComponent(CString componentName, CString address) {
    // A script line without a name is an error, not "nothing to remove".
    if (componentName.IsEmpty()) return false;
    CDmiComponentFinder finder;
    return finder.RemoveComponents(componentName, address);
}

DWORD RWDDmi_IsRwdPresent(const char* address, int netType) {
    CDmiSL connection;
    return RWDDmi_IsRwdPresentEx(address, netType, &connection, 0);
}

DWORD RWDDmi_IsRwdPresentEx(const char* address, int netType, CDmiSL* connection, int) {
    const char* transport = net_type_text(netType);
    if (!*transport) return 0;
    DWORD osType = 0;
    if (!instrumented(text_or_empty(address), string_text(IDS_DMISL_BASEBOARD), transport, connection, &osType))
        return 0;
    return osType;
}

DWORD RWDDmi_DiscoverRWD(const char* address, int netType, char* result) {
    return discover(address, netType, result, "/rpc:%s /net:%s /addr:%s");
}

DWORD RWDDmi_DiscoverDmi(const char* address, int netType, char* result) {
    return discover(address, netType, result, "/path %s|%s|%s");
}

bool RWDDmi_PingRPCServer(const char* address, const char* transport, const char* rpc) {
    CDmiSL connection;
    return connection.RegisterWithSL(text_or_empty(address), text_or_empty(transport), text_or_empty(rpc));
}

}  // extern "C"

// The DMI service provider's files whose shared-DLL counts the agent side keeps, relative to the
// provider's folder (WIN32DMIPATH): raised by RefcountFix, lowered by the DMI provider's uninstall.
#pragma once

namespace rwd::setup {

constexpr const char* kProviderFiles[] = {
    "BIN\\SVCAPI32.DLL", "BIN\\LCLXPT.DLL",   "BIN\\EVLOGNT.DLL",  "BIN\\RPSEC32.DLL",   "BIN\\TCPXPT.DLL",
    "BIN\\TIRPC.DLL",    "BIN\\W32RPSUP.DLL", "BIN\\WCRPC.DLL",    "BIN\\WSVC2API.DLL",  "BIN\\WSSVCDCE.DLL",
    "BIN\\WIN32RPC.EXE", "BIN\\WIN32SVL.EXE", "BIN\\WSSVP.DLL"};

// Where their counts live (HKEY_LOCAL_MACHINE), one REG_DWORD per file named by its full path.
constexpr const char kSharedDllsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

}  // namespace rwd::setup

// The setup support library as the wizard uses it: loaded by name and every entry bound at the start,
// so that a missing one stops the wizard before anything has happened. The pages and the deployment
// call through this table; a test may replace one entry around the real ones.
#pragma once

#include <string>

#include "base/types.h"

namespace maintu {

struct TuFunctions {
    DWORD (*InstallDevice)(LPCSTR, LPCSTR, LPCSTR) = nullptr;
    DWORD (*GetLocalPath)(LPCSTR, LPSTR) = nullptr;
    DWORD (*StartOrvikRemoteLaunch)(LPCSTR, LPCSTR) = nullptr;
    DWORD (*GetSystemName)(LPCSTR, LPSTR) = nullptr;
    BOOL (*RebootSystem)(LPCSTR) = nullptr;
    BOOL (*RebootSystemEx)(LPCSTR, int) = nullptr;
    DWORD (*CopyDirectory)(LPCSTR, LPCSTR, int) = nullptr;
    DWORD (*DeleteTree)(LPCSTR, BOOL) = nullptr;
    BOOL (*ModifyAutoExecNCF)(LPCSTR, LPCSTR) = nullptr;
    BOOL (*GetIPXAddress)(LPCSTR, LPSTR) = nullptr;
    DWORD (*GetIPAddressByName)(LPCSTR, LPSTR) = nullptr;
    BOOL (*IsRWDCIVerCompatible)(LPCSTR, LPCSTR, LPCSTR, LPCSTR, LPCSTR) = nullptr;
    BOOL (*IsRWDMIVerCompatible)(LPCSTR, LPCSTR) = nullptr;
    BOOL (*GetTUVersion)(LPCSTR, LPSTR, LPSTR, LPSTR) = nullptr;
    BOOL (*GetRwdMIInstalledDir)(LPCSTR, LPSTR) = nullptr;
    BOOL (*GetRwdCIInstalledDir)(LPCSTR, LPSTR) = nullptr;
    BOOL (*HasAdminRight)(LPCSTR) = nullptr;
    BOOL (*CopyAFile)(LPCSTR, LPCSTR, BOOL) = nullptr;
    // TU_LocalLaunchEXE with the started installer's process handle handed back, so that the
    // completion page comes when this machine's installer has ended.
    BOOL (*LocalLaunchEXEEx)(LPCSTR, LPCSTR, LPCSTR, HANDLE*) = nullptr;
    // Not among the entries the wizard's steps name: used to take the remote-run service away again
    // when a target's launch fails.
    DWORD (*RemoveService)(LPCSTR, LPCSTR) = nullptr;
};

constexpr const char kTuModuleName[] = "TU_Api.dll";

// Loads the module and binds every entry. On failure `error` says what is missing (the module with
// the platform's text of the error, or the entry's name) and the table is left empty.
bool BindTuApi(TuFunctions& table, std::string& error);

}  // namespace maintu

// Binding of the setup support library by name.
#include "tu_binding.h"

#include "base/errors.h"
#include "base/module.h"
#include "utilities.h"

namespace maintu {

namespace {

// Resolves each entry of the support library by name into a local table and hands that table to
// the caller only when nothing is missing. The bind calls share one `missing` string, which keeps
// the first name that failed, so the error names the earliest gap in binding order. A module that
// has only TU_InstallDevice is therefore reported as lacking TU_GetLocalPath, however many others
// are absent.
template <typename F>
bool bind(HMODULE module, const char* name, F& slot, std::string& missing) {
    FARPROC p = GetProcAddress(module, name);
    if (!p) {
        if (missing.empty()) missing = name;
        return false;
    }
    // The name alone selects the function. The cast takes the signature from the table's field, so
    // a field that disagrees with the library still compiles and binds.
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(p));
    return true;
}

}  // namespace

bool BindTuApi(TuFunctions& table, std::string& error) {
    // Clearing first means both failure returns leave null pointers, even in a table that was
    // bound before.
    table = TuFunctions{};
    HMODULE module = LoadLibrary(kTuModuleName);
    if (!module) {
        // Read before the message is built, because later calls may overwrite the thread's last
        // error.
        const DWORD code = GetLastError();
        error = std::string("Setup cannot load the module ") + kTuModuleName + ": " + GetErrorText(code);
        return false;
    }
    TuFunctions t;
    std::string missing;
    bind(module, "TU_InstallDevice", t.InstallDevice, missing);
    bind(module, "TU_GetLocalPath", t.GetLocalPath, missing);
    bind(module, "TU_StartOrvikRemoteLaunch", t.StartOrvikRemoteLaunch, missing);
    bind(module, "TU_GetSystemName", t.GetSystemName, missing);
    bind(module, "TU_RebootSystem", t.RebootSystem, missing);
    bind(module, "TU_RebootSystemEx", t.RebootSystemEx, missing);
    bind(module, "TU_CopyDirectory", t.CopyDirectory, missing);
    bind(module, "TU_DeleteTree", t.DeleteTree, missing);
    bind(module, "TU_ModifyAutoExecNCF", t.ModifyAutoExecNCF, missing);
    bind(module, "TU_GetIPXAddress", t.GetIPXAddress, missing);
    bind(module, "TU_GetIPAddressByName", t.GetIPAddressByName, missing);
    bind(module, "TU_IsRWDCIVerCompatible", t.IsRWDCIVerCompatible, missing);
    bind(module, "TU_IsRWDMIVerCompatible", t.IsRWDMIVerCompatible, missing);
    bind(module, "TU_GetTUVersion", t.GetTUVersion, missing);
    bind(module, "TU_GetRwdMIInstalledDir", t.GetRwdMIInstalledDir, missing);
    bind(module, "TU_GetRwdCIInstalledDir", t.GetRwdCIInstalledDir, missing);
    bind(module, "TU_HasAdminRight", t.HasAdminRight, missing);
    bind(module, "TU_CopyAFile", t.CopyAFile, missing);
    bind(module, "TU_LocalLaunchEXEEx", t.LocalLaunchEXEEx, missing);
    bind(module, "TU_RemoveService", t.RemoveService, missing);
    if (!missing.empty()) {
        error = std::string("Setup cannot find the entry ") + missing + " in the module " + kTuModuleName + ".";
        // No pointer into the module has reached the caller yet, so it can be unloaded here.
        FreeLibrary(module);
        return false;
    }
    table = t;  // the module stays loaded for the run
    return true;
}

}  // namespace maintu

// The console-side (MI) install and uninstall, with the integration into the management consoles
// found on the machine.
#define RWD_SRWD
#include <cctype>
#include <cstdio>

#include "base/module.h"
#include "com/activation.h"
#include "setup/messages.h"
#include "setup/tu_api.h"
#include "steps.h"

// Installs and removes the console half, and applies a setup script and a library entry for each
// management console found. Both jobs resolve their scripts through g_target.cwd, which the
// uninstall first redirects to the recorded install folder. The install checks its scripts,
// applies registry changes, installs the listed components, integrates the consoles and marks
// success last. The uninstall undoes the integration while its files still exist, and leaves the
// parts shared with the agent when that is installed.
void RemoveOwnRemoteLaunch();
bool DeleteRecordedFilesBelow(const std::string& key, const std::string& base);
bool MayDeleteRoot(const std::string& rwdpath, const std::string& root);

namespace {

std::string in_cwd(const std::string& name) { return g_target.cwd + "\\" + name; }

// One entry of the integration module: "SRWD_EMC_" + action + the console's name in lower case,
// called with the installer's folder; only the low byte of its answer counts.
void CallConsoleEntry(const std::string& action, std::string console, HMODULE library) {
    for (char& c : console) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!library) return;
    using Entry = BOOL (*)(LPCSTR);
    auto entry = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(GetProcAddress(library, ("SRWD_EMC_" + action + console).c_str())));
    // A console without an entry for this action is passed over silently; its script has already
    // been applied.
    if (!entry) return;
    // An answer of 0x0100 counts as failure, since its low byte is zero, while 1 counts as
    // success. A failure is reported but does not stop the job.
    if ((entry(g_target.cwd.c_str()) & 0xFF) == 0) ReportLine("    %s", ERR_INTEGRATING.c_str());
}

void IntegrateConsoles(const std::string& action, const std::string& heading) {
    ReportLine(" - %s", heading.c_str());
    const std::string folder = in_cwd("MI\\EMC");
    char names[TU_TEXT_CAPACITY] = "";
    if (!SRWD_GetInstalledEmc(nullptr, (folder + "\\RWDEMCDiscovery.ini").c_str(), names) || !*names) return;
    // A library that does not load is tolerated: the scripts are still applied and
    // CallConsoleEntry returns early.
    HMODULE library = LoadLibrary((folder + "\\SRWD_EMC.dll").c_str());
    std::string rest = names;
    while (!rest.empty()) {
        // The names come as one text separated by newlines. The last may lack its newline, in
        // which case the remainder becomes empty and the loop ends; blank names are skipped.
        const size_t cut = rest.find('\n');
        const std::string console = rest.substr(0, cut);
        rest = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
        if (console.empty()) continue;
        ReportLine("   %s", console.c_str());
        char script[1200];
        std::snprintf(script, sizeof script, "%s\\%s%s.ini", folder.c_str(), action.c_str(), console.c_str());
        ApplySetupSections(script);
        CallConsoleEntry(action, console, library);
    }
    if (library) FreeLibrary(library);
}

// Applies both halt scripts and returns the failure status, so that a caller can return its result
// directly.
int stop_mi() {
    ApplyHaltScript("MIHalt.ini");
    ApplyHaltScript("CIHalt.ini");
    ReportLine("****** %s *****", ERR_MI_SETUP_STOPPED.c_str());
    RemoveOwnRemoteLaunch();
    return 1;
}

// Before the first change: every script of the job that exists loads.
bool mi_preflight() {
    std::vector<std::string> scripts{in_cwd("MISetup.ini"), in_cwd("MISuccess.ini"), in_cwd("MIHalt.ini"),
                                     in_cwd("CIHalt.ini")};
    // The scripts named by MISetup.ini join the check. The shared list is cleared afterwards, and
    // InstallMI fills it again when it needs it.
    if (FileExists(in_cwd("MISetup.ini")) && LoadScriptList(in_cwd("MISetup.ini")) == 0)
        scripts.insert(scripts.end(), g_target.scriptList.begin(), g_target.scriptList.end());
    g_target.scriptList.clear();
    if (FirstDamagedScript(scripts).empty()) return true;
    // The stop is carried out here, so InstallMI only returns 1 after a false.
    stop_mi();
    return false;
}

}  // namespace

int InstallMI() {
    // COM is set up per thread, so this belongs on the worker before any component is installed.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ReportLine("*** %s ***", START_MI_INSTALL.c_str());
    if (!mi_preflight()) return 1;
    // The version is checked against MISetup.ini's list only when there is one: without it the
    // registry script below says that the file is missing.
    if (IsProductInstalled("MI") && FileExists(in_cwd("MISetup.ini")) &&
        !SRWD_IsRWDMIVerCompatible(in_cwd("MISetup.ini").c_str(), nullptr)) {
        ReportLine(" - The installed Orvik Rackwarden console is not a version this update accepts");
        return stop_mi();
    }
    // A failure here applies CIHalt.ini alone; MIHalt.ini is applied only by the stops that go
    // through stop_mi.
    if (ApplyRegistryScript(in_cwd("MISetup.ini")) != 0) {
        ApplyHaltScript("CIHalt.ini");
        ReportLine("****** %s *****", ERR_MI_SETUP_STOPPED.c_str());
        RemoveOwnRemoteLaunch();
        return 1;
    }
    if (RegisterRootPath("MI") != 0) return stop_mi();
    if (LoadScriptList(in_cwd("MISetup.ini")) != 0) return stop_mi();
    if (InstallListedScripts() != 0) return stop_mi();
    RecordInstalledFiles(in_cwd("MI"), "SOFTWARE\\Orvik\\Rackwarden\\MI\\Installed Files");
    AddUninstallEntry("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvik Rackwarden MI", DISPLAY_NAME_MI,
                      "/uninstall:mi", g_target.cwd);
    IntegrateConsoles("Inst", INTEGRATING_EMC);
    // Applied after every step that can still stop the install, so a stopped run is not marked as
    // successful.
    ApplyRegistryScript(in_cwd("MISuccess.ini"));
    // Also covers the combined job, where InstallCI was told to leave the service for this point.
    RemoveOwnRemoteLaunch();
    ReportLine("*** %s ***", DONE_MI_INSTALL.c_str());
    CoUninitialize();
    return 0;
}

int UninstallMI() {
    ReportLine("*** %s ***", UNINSTALL_MI.c_str());
    // The folder comes from the registry and not from the current directory, since the uninstall
    // may be started elsewhere. A missing record or folder ends the job before anything is
    // changed.
    const std::string root = GetInstallRoot("SOFTWARE\\Orvik\\Rackwarden\\MI");
    const DWORD a = root.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributes(root.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) {
        ReportLine("   The console's install folder (RWDRootPath) is %s: nothing is removed",
                   root.empty() ? "not recorded" : "not there");
        return 1;
    }
    // From here on in_cwd refers to the recorded folder, so this must precede every script lookup
    // below.
    g_target.cwd = root;
    SetCurrentDirectory(root.c_str());
    // Must run before the MI folder is deleted, because the console scripts and the library lie
    // inside it.
    IntegrateConsoles("Uninst", REMOVING_EMC);
    // Fills the shared script list for the stop, removal and unregister calls that follow.
    LoadScriptList(in_cwd("MISetup.ini"));
    StopListedServices("NTServices");
    StopListedServices("NTDrivers");
    RemoveListedServices();
    UnregisterListedComObjects();
    // Read once, before the uninstall scripts change the registry, so that both decisions below
    // rest on the same answer.
    const bool agent = IsProductInstalled("CI");
    if (!agent) DeleteRecordedFilesBelow("SOFTWARE\\Orvik\\Rackwarden\\MI\\Installed Files", in_cwd("MI"));
    char rwdpath[TU_TEXT_CAPACITY] = "";
    // Fetched before the uninstall scripts run; the buffer stays empty when the variable is not
    // set, and then no root is deleted.
    SRWD_GetEnvironmentVariable(nullptr, "RWDPATH", rwdpath);
    SRWD_UnInstallComponents(in_cwd("MIUninstall.ini").c_str(), "NTServices");
    ApplyRegistryScript(in_cwd("MIUninstall.ini"));
    DeleteTree(in_cwd("MI"));
    SRWD_RemoveFromEnvironmentPath(nullptr, in_cwd("MI").c_str());
    if (!agent) {
        SRWD_RemoveFromEnvironmentPath(nullptr, rwdpath);
        ApplyRegistryScript(in_cwd("uninstall.ini"));
        // The variable could name any folder, so the whole tree is deleted only when MayDeleteRoot
        // accepts it against the recorded root.
        if (*rwdpath && MayDeleteRoot(rwdpath, root))
            DeleteTree(rwdpath);
        else if (*rwdpath)
            ReportLine("   %s is not the console's install folder: it is kept", rwdpath);
    }
    ReportLine("*** %s ***", DONE_UNINSTALL_MI.c_str());
    return 0;
}

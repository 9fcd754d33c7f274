// The agent-side (CI) install.
#define RWD_SRWD
#include <filesystem>

#include "base/path_layer.h"
#include "services/winsvc.h"
#include "setup/messages.h"
#include "setup/script.h"
#include "setup/tu_api.h"
#include "steps.h"

namespace {

// Installs the agent from a temporary payload folder into the run's own folder, and maps each job
// value to the function that performs it. InstallCI first runs a check that applies no install
// script, then walks a fixed sequence of service, registry and file steps. The steps share
// g_target: its script list is filled from CISetup.ini, first in the temporary folder and, once
// that folder is deleted, in the run's folder. A failing step that is checked goes through
// stop_ci, which applies the halt script and yields status 1.
constexpr const char kRemoteLaunch[] = "Orvik Remote Launch";

std::string in_cwd(const char* name) { return g_target.cwd + "\\" + name; }

}  // namespace

// The remote-run service goes at the end of every run it started: the service whose program lies in
// this run's payload folder is stopped and deleted (its stop leaves this process running).
void RemoveOwnRemoteLaunch() {
    SC_HANDLE scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm) return;
    SC_HANDLE svc = OpenService(scm, kRemoteLaunch, SERVICE_ALL_ACCESS);
    if (svc) {
        // The first query passes no buffer and serves just to learn the size needed; the second
        // one fills it. The buffer has at least one byte even when the size stays zero.
        DWORD need = 0;
        QueryServiceConfig(svc, nullptr, 0, &need);
        std::vector<char> buf(need ? need : 1);
        auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIG*>(buf.data());
        if (need && QueryServiceConfig(svc, cfg, need, &need) && cfg->lpBinaryPathName) {
            std::string image = cfg->lpBinaryPathName;
            // The image path may be quoted and followed by arguments: "C:\P\a.exe" -x gives
            // C:\P\a.exe. An unquoted value is taken whole.
            if (!image.empty() && image.front() == '"') image = image.substr(1, image.find('"', 1) - 1);
            // Both sides are resolved to canonical host paths, so different spellings of one
            // folder compare equal. The program must lie directly in the payload folder; a
            // subfolder does not match, and an empty result on either side leaves the service
            // alone.
            const std::filesystem::path program = CanonicalHost(image), payload = CanonicalHost(g_target.cwd);
            if (!program.empty() && !payload.empty() && program.parent_path() == payload) {
                SERVICE_STATUS st{};
                // The answer to the stop is not looked at: the deletion is tried even when the
                // service was not running.
                ControlService(svc, SERVICE_CONTROL_STOP, &st);
                const bool deleted = DeleteService(svc) != FALSE;
                ReportLine(" - Removing the service %s : %s", kRemoteLaunch, (deleted ? ERR_SUCCESS : ERR_FAIL).c_str());
            }
        }
        CloseServiceHandle(svc);
    }
    CloseServiceHandle(scm);
}

namespace {

// The setup library leaves a listed script that is not there out of the list: a missing one is
// found here, before any change, and named.
bool ListedScriptsPresent(const std::string& script) {
    CSetupScript s;
    if (!FileExists(script) || !s.Load(script)) return true;  // the job's own stop points
    const size_t cut = script.find_last_of("\\/");
    const std::string folder = script.substr(0, cut);
    // The section body is consumed line by line by NextLine, which is what ends the loop.
    std::string body = s.SectionBody("RWD SetupFiles");
    while (!body.empty()) {
        const std::string name = rwd::setup::trim(CSetupScript::NextLine(body));
        // Blank lines, "." and wildcard patterns name no single file, so there is nothing to look
        // up for them.
        if (name.empty() || name == "." || name.find_first_of("*?") != std::string::npos) continue;
        // A drive letter or a leading slash marks a full path: C:\x.ini is used as it stands,
        // while sub\x.ini is looked up beside the listing script.
        const bool absolute = name.size() > 1 && (name[1] == ':' || name[0] == '\\' || name[0] == '/');
        const std::string path = absolute ? name : folder + "\\" + name;
        if (GetFileAttributes(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            ReportLine("   %s : %s", path.c_str(), ERR_UNABLE_TO_LOCATE_FILE.c_str());
            return false;
        }
    }
    return true;
}

// A stop of the agent install: the halt script, the remote-run service, status 1.
int stop_ci() {
    // Returns the failure status itself, so that a caller can stop and leave in one statement.
    ApplyHaltScript("CIHalt.ini");
    RemoveOwnRemoteLaunch();
    return 1;
}

// Before the first change: every script the job applies loads, the service manager answers, and an
// installed agent is at a version this payload accepts.
bool ci_preflight() {
    // On false the stop has already been carried out and reported, so the caller must just return
    // and not call stop_ci a second time.
    const std::string temp_setup = g_target.tempFolder + "\\CISetup.ini";
    std::vector<std::string> scripts{temp_setup, in_cwd("CISetup.ini")};
    if (FileExists(temp_setup) && LoadScriptList(temp_setup) == 0)
        scripts.insert(scripts.end(), g_target.scriptList.begin(), g_target.scriptList.end());  // the new copies
    // The list was borrowed to collect names for the check. It is emptied here, and InstallCI
    // loads it again for the real work.
    g_target.scriptList.clear();
    scripts.push_back(in_cwd("CISuccess.ini"));
    scripts.push_back(g_target.tempFolder + "\\dmi\\bin\\dmi.ini");
    // The halt script is checked before the others because every later stop applies it. When it is
    // damaged itself, the run says that no mark was made and removes the remote-run service
    // directly, without going through stop_ci.
    const std::string halt = in_cwd("CIHalt.ini");
    if (!FirstDamagedScript({halt}).empty()) {
        ReportLine("   %s could not be applied: the installation is not marked", halt.c_str());
        RemoveOwnRemoteLaunch();
        return false;
    }
    if (!FirstDamagedScript(scripts).empty() || !ListedScriptsPresent(temp_setup)) {
        stop_ci();
        return false;
    }
    // Opened and closed at once: the handle serves only to learn whether full access is granted
    // before services are touched.
    if (SC_HANDLE scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {
        CloseServiceHandle(scm);
    } else {
        ReportLine("   The service manager of this machine does not answer (error %lu)",
                   static_cast<unsigned long>(GetLastError()));
        stop_ci();
        return false;
    }
    // A machine with no agent installed skips the version check, so a first install is not refused
    // by it.
    if (IsProductInstalled("CI") &&
        !SRWD_IsRWDCIVerCompatible(in_cwd("CISetup.ini").c_str(), "", "TCPIP", nullptr, "NT")) {
        ReportLine(" - The installed Orvik Rackwarden agent is not a version this update accepts");
        stop_ci();
        return false;
    }
    return true;
}

// Uses the folder in WIN32DMIPATH when it exists. Otherwise it falls back to DMI below the system
// folder and records that choice in the variable and the search path. Nothing here stops the
// install: the results of the copies and registrations are not passed on.
void update_dmi() {
    ReportLine(" - %s", UPDATE_DMI.c_str());
    char dmi[TU_TEXT_CAPACITY] = "";
    if (!SRWD_GetEnvironmentVariable(nullptr, "WIN32DMIPATH", dmi) || GetFileAttributes(dmi) == INVALID_FILE_ATTRIBUTES) {
        char sys[1024] = "";
        GetSystemDirectory(sys, sizeof sys);
        std::snprintf(dmi, sizeof dmi, "%s\\DMI", sys);
        SRWD_SetEnvironmentVariable(nullptr, "WIN32DMIPATH", dmi);
        SRWD_AddToEnvironmentPath(nullptr, (std::string(dmi) + "\\bin").c_str());
    }
    const std::string d = dmi, src = g_target.tempFolder + "/dmi";
    // Parents come before children, since CreateDirectory makes one level at a time: /mifs must
    // precede /mifs/backup. A folder that is already there merely makes the call fail, which is
    // ignored.
    for (const char* sub : {"", "/bin", "/mifs", "/mifs/backup", "/mifdb"}) CreateDirectory((d + sub).c_str(), nullptr);
    for (const char* sub : {"", "/bin", "/mifs", "/mifdb", "/mifs/backup"}) CopyFolderFiles(src + sub, d + sub, true);
    const std::string script = d + "/bin/dmi.ini";
    // The component and its uninstall entry are registered only when its script is in the target
    // folder after the copy.
    if (FileExists(script)) {
        SRWD_InstallComponent((d + "/bin").c_str(), script.c_str(), "NTServices");
        AddUninstallEntry("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvik DMI", DISPLAY_NAME_DMI,
                          "/uninstall:dmi", d + "\\bin");
        CopyFile(in_cwd("uninstall.exe").c_str(), (d + "/bin/uninstall.exe").c_str(), FALSE);
        CopyFile(in_cwd("TargetSetup.exe").c_str(), (d + "/bin/TargetSetup.exe").c_str(), FALSE);
    }
    ReportLine("   %s", DONE_UPDATE_DMI.c_str());
}

// Copies the agent's .mif files into the DMI backup folder, replacing files of the same name. It
// runs after update_dmi, which creates that folder and sets the variable read here.
void backup_ci_mifs() {
    char dmi[TU_TEXT_CAPACITY] = "";
    if (!SRWD_GetEnvironmentVariable(nullptr, "WIN32DMIPATH", dmi)) return;
    WIN32_FIND_DATA d{};
    const std::string folder = in_cwd("CI");
    HANDLE h = FindFirstFile((folder + "\\*.mif").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        CopyFile((folder + "\\" + d.cFileName).c_str(), (std::string(dmi) + "/mifs/backup/" + d.cFileName).c_str(), FALSE);
    } while (FindNextFile(h, &d));
    FindClose(h);
}

}  // namespace

// The agent-side install (its 20 steps; FinishRun is the dispatch's). 0 on the success path, 1 stopped.
int InstallCI(bool remove_remote_launch) {
    // The order matters: services are stopped and removed before files are replaced, and the
    // temporary folder is read for the last time just before it is deleted.
    ReportLine(" - %s", START_CI_INSTALL.c_str());
    if (!ci_preflight()) return 1;
    if (LoadScriptList(g_target.tempFolder + "\\CISetup.ini") != 0) return stop_ci();
    if (StopListedServices("NTServices") != 0) return stop_ci();
    if (BackupAndRemoveServices() != 0) return stop_ci();
    if (ApplyRegistryScript(in_cwd("CISetup.ini")) != 0) return stop_ci();
    if (RegisterRootPath("CI") != 0) return stop_ci();
    update_dmi();
    // The DMI files have been installed by now. Dropping them here keeps them out of both the file
    // records and the payload copy below.
    DeleteTree(g_target.tempFolder + "\\dmi");
    // The records are taken from the temporary folder, so they must be made before it is deleted.
    RecordInstalledFiles(g_target.tempFolder, "SOFTWARE\\Orvik\\Rackwarden\\Installed Files");
    RecordInstalledFiles(g_target.tempFolder + "\\CI", "SOFTWARE\\Orvik\\Rackwarden\\CI\\Installed Files");
    if (CopyPayloadTree(g_target.tempFolder, g_target.cwd) != 0) return stop_ci();
    DeleteTree(g_target.tempFolder);
    // The list is loaded again from the copied script, as the temporary one no longer exists.
    if (LoadScriptList(in_cwd("CISetup.ini")) != 0) return stop_ci();
    if (InstallListedScripts() != 0) return stop_ci();
    backup_ci_mifs();
    AddUninstallEntry("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvik Rackwarden CI", DISPLAY_NAME_CI,
                      "/uninstall:ci", g_target.cwd);
    SRWD_StopAllServices(nullptr, (g_target.cwd + "/CISetup.ini").c_str(), "NTServices");
    // With false the service is left for InstallMI, which removes it at its own end. The
    // folder-based removal is the second try when the removal by name reports an error.
    if (remove_remote_launch && SRWD_RemoveService(nullptr, kRemoteLaunch) != 0) RemoveOwnRemoteLaunch();
    // The success script comes last, so a run that stopped earlier never applies it.
    ApplyRegistryScript(in_cwd("CISuccess.ini"));
    return 0;
}

int UninstallCI();
int UninstallDMI();
int InstallMI();
int UninstallMI();

int RunTargetJob(TargetJob job) {
    switch (job) {
    case TargetJob::UninstallCI: return UninstallCI();
    case TargetJob::UninstallDMI: return UninstallDMI();
    case TargetJob::InstallMI: return InstallMI();
    case TargetJob::UninstallMI: return UninstallMI();
    case TargetJob::InstallCI: return InstallCI(true);
    case TargetJob::InstallCIThenMI: {
        // A failed agent half ends the whole job; the console half starts only after status 0.
        if (InstallCI(false) != 0) {
            ReportLine(" - The console installation was not started");
            return 1;
        }
        return InstallMI();
    }
    case TargetJob::None: break;
    }
    return 0;
}

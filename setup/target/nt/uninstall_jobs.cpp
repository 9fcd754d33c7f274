// The agent-side uninstall and the DMI service provider's uninstall.
#define RWD_SRWD
#include <cstdio>
#include <filesystem>

#include "base/path_layer.h"
#include "registry/registry.h"
#include "setup/messages.h"
#include "setup/nt_service.h"
#include "setup/provider_files.h"
#include "setup/script.h"
#include "setup/tu_api.h"
#include "steps.h"

namespace {

// Carries out two uninstall jobs, the agent's and the DMI service provider's. The agent's job
// starts from the install root recorded in the registry, makes it the run's folder, and takes
// services, recorded files and the CI tree away; the shared root follows only when the MI half is
// not installed. The DMI job starts from the WIN32DMIPATH variable and lowers the shared counts of
// the provider's files before deciding whether their folder may go. In both, whatever is read from
// scripts, registry or environment has to be read before the step that deletes it.
bool is_folder(const std::string& path) {
    const DWORD a = GetFileAttributes(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Deletes the file each value of the key names below `base`; a name that would leave `base` (absolute,
// on a drive, UNC, or climbing with "..") is skipped with a line. The values stay (the scripts may
// remove them).
void DeleteRecordedFiles(const std::string& key, const std::string& base);
bool may_delete_root(const std::string& rwdpath, const std::string& root);

}  // namespace

// Makes the file-local function reachable from other sources. The answer is true even when the key
// could not be opened, so it says nothing about how many files went.
bool DeleteRecordedFilesBelow(const std::string& key, const std::string& base) {
    DeleteRecordedFiles(key, base);
    return true;
}
bool MayDeleteRoot(const std::string& rwdpath, const std::string& root) { return may_delete_root(rwdpath, root); }

namespace {

void DeleteRecordedFiles(const std::string& key, const std::string& base) {
    HKEY h = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS) return;
    // Advancing the index is right only because the values stay in place: deleting one during the
    // enumeration would shift the later ones down and skip a name.
    for (DWORD i = 0;; ++i) {
        char name[1025];
        // Must be reset on each pass, since RegEnumValue overwrites it with the length of the name
        // it returned.
        DWORD size = sizeof name;
        if (RegEnumValue(h, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (!rwd::setup::stays_inside(name)) {
            ReportLine("   %s: a recorded file outside the install folder, kept", name);
            continue;
        }
        DeleteFile((base + "\\" + name).c_str());
    }
    RegCloseKey(h);
}

// RWDPATH's folder may go only when it is the root of the half being removed, and never a drive's
// root or the Windows folder.
bool may_delete_root(const std::string& rwdpath, const std::string& root) {
    const auto a = CanonicalHost(rwdpath), b = CanonicalHost(root);
    // A folder that does not exist gives an empty path and is refused. Past this point both
    // arguments are known to name the same existing folder.
    if (a.empty() || a != b) return false;
    char win[1024] = "";
    GetWindowsDirectory(win, sizeof win);
    const auto w = CanonicalHost(win);
    // The first three characters are the drive's root: "C:\rw" gives "C:\".
    const auto drive = CanonicalHost(rwdpath.substr(0, 3));
    // The Windows folder must also lie outside the candidate. Seen from /c/rw, /c/win is "../win"
    // and the deletion is allowed; seen from /c it is "win", so a parent of the Windows folder is
    // refused.
    return a != w && a != drive && (w.empty() || std::filesystem::relative(w, a).string().rfind("..", 0) == 0);
}

// Looks for files at any depth and stops at the first. A tree of empty folders counts as having
// none, and so does a folder that cannot be listed.
bool FolderHasFiles(const std::string& folder) {
    WIN32_FIND_DATA d{};
    HANDLE h = FindFirstFile((folder + "\\*.*").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    do {
        const std::string name = d.cFileName;
        // In a do/while, continue jumps to the condition, so FindNextFile still advances past the
        // dot entries.
        if (name == "." || name == "..") continue;
        found = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FolderHasFiles(folder + "\\" + name) : true;
    } while (!found && FindNextFile(h, &d));
    FindClose(h);
    return found;
}

void ReleaseSharedDlls(const std::string& dmi) {
    using rwd::setup::kSharedDllsKey;
    HKEY key = nullptr;
    LONG rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSharedDllsKey, 0, KEY_ALL_ACCESS, &key);
    if (rc != ERROR_SUCCESS) {
        // Takes the thread's last error if one is set, otherwise the call's own result. The lines
        // print it as high and low word, so code 5 appears as "0 5".
        const DWORD e = GetLastError() ? GetLastError() : static_cast<DWORD>(rc);
        ReportLine("Registry %s was NOT opened CORRECTLY (code %d %d)", kSharedDllsKey, int(e >> 16), int(e & 0xFFFF));
        return;
    }
    for (const char* entry : rwd::setup::kProviderFiles) {
        ReportLine("Processing %s", entry);
        char path[1200];
        // The count's value name is the file's full path, so the same string serves for the
        // registry calls and for DeleteFile.
        std::snprintf(path, sizeof path, "%s\\%s", dmi.c_str(), entry);
        DWORD count = 0, type = 0, size = sizeof count;
        rc = RegQueryValueEx(key, path, nullptr, &type, reinterpret_cast<BYTE*>(&count), &size);
        if (rc == ERROR_FILE_NOT_FOUND) {
            // A count never raised is not ours to end: the file stays.
            ReportLine("shared count value %s is missing: the file is kept", path);
            continue;
        }
        if (rc != ERROR_SUCCESS) {
            ReportLine("shared count value %s was NOT retrieved CORRECTLY (code %d %d)", path, int(DWORD(rc) >> 16),
                       int(DWORD(rc) & 0xFFFF));
            continue;
        }
        ReportLine("Original shared count value %d", int(count));
        // A count of 3 is stored as 2 and the file stays for its other users; a count of 1 falls
        // through to the deletion of both value and file.
        if (count > 1) {  // 0 and 1 are the last reference (0 - 1 would wrap)
            const DWORD next = count - 1;
            ReportLine("Setting new shared count value %d", int(next));
            rc = RegSetValueEx(key, path, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&next), sizeof next);
            if (rc == ERROR_SUCCESS)
                ReportLine("new shared count value %s was set SUCCESSFULLY to %d", path, int(next));
            else
                ReportLine("new shared count value %s was NOT set CORRECTLY (code %d %d)", path, int(DWORD(rc) >> 16),
                           int(DWORD(rc) & 0xFFFF));
            continue;
        }
        ReportLine("deleting shared count value %s", path);
        rc = RegDeleteValue(key, path);
        if (rc != ERROR_SUCCESS) {
            ReportLine("error in deleting shared count value %s (Code %d %d)", path, int(DWORD(rc) >> 16),
                       int(DWORD(rc) & 0xFFFF));
            // The file is deleted only once its count is gone. If the value cannot be removed, the
            // file stays as well, and the two still agree.
            continue;
        }
        ReportLine("shared count value %s is SUCCESSFULLY deleted", path);
        if (DeleteFile(path)) {
            ReportLine("file %s is SUCCESSFULLY deleted", path);
        } else {
            const DWORD e = GetLastError();
            ReportLine("file %s could NOT be deleted (Code %d %d)", path, int(e >> 16), int(e & 0xFFFF));
        }
    }
    RegCloseKey(key);
}

}  // namespace

int UninstallCI() {
    ReportLine("%s", UNINSTALL_CI.c_str());
    const std::string root = GetInstallRoot("SOFTWARE\\Orvik\\Rackwarden\\CI");
    if (root.empty() || !is_folder(root)) {
        ReportLine("   The agent's install folder (RWDRootPath) is %s: nothing is removed",
                   root.empty() ? "not recorded" : "not there");
        return 1;
    }
    // Steps that build paths from g_target.cwd now work on the installed product and not on the
    // folder the program was started in.
    g_target.cwd = root;
    SetCurrentDirectory(root.c_str());
    LoadScriptList(root + "\\CISetup.ini");
    StopListedServices("NTServices");
    StopListedServices("NTDrivers");
    RemoveListedServices();
    // Has to run before the uninstall scripts, which may remove the recorded values that name the
    // files.
    DeleteRecordedFiles("SOFTWARE\\Orvik\\Rackwarden\\CI\\Installed Files", root + "\\CI");
    // Both this flag and RWDPATH are read before CIUninstall.ini is applied, because a script can
    // change the registry they come from.
    const bool console = IsProductInstalled("MI");
    char rwdpath[TU_TEXT_CAPACITY] = "";
    SRWD_GetEnvironmentVariable(nullptr, "RWDPATH", rwdpath);
    ApplySetupSections(root + "\\CIUninstall.ini");
    DeleteTree(root + "\\CI");
    SRWD_RemoveFromEnvironmentPath(nullptr, (root + "\\CI").c_str());
    // With the MI half still installed, the root folder, its path entry and the shared registry
    // settings remain in use and are left alone.
    if (!console) {
        SRWD_RemoveFromEnvironmentPath(nullptr, rwdpath);
        // The script lies in the root folder, so it must be applied before that folder is deleted.
        ApplyRegistryScript(root + "\\uninstall.ini");
        if (*rwdpath && may_delete_root(rwdpath, root))
            DeleteTree(rwdpath);
        else if (*rwdpath)
            ReportLine("   %s is not the agent's install folder: it is kept", rwdpath);
    }
    return 0;
}

int UninstallDMI() {
    ReportLine(" - %s", UNINSTALL_DMI.c_str());
    char dmi[TU_TEXT_CAPACITY] = "";
    // Without the variable there is no provider to remove; that counts as success, and nothing is
    // touched.
    if (!SRWD_GetEnvironmentVariable(nullptr, "WIN32DMIPATH", dmi)) {
        ReportLine("%s", DMI_NOT_FOUND.c_str());
        return 0;
    }
    CNTService service;
    // Windows does not start a service whose dependency is missing, so SNMP is detached from
    // Win32Svl before the provider's services are uninstalled. A failure is reported but does not
    // end the job.
    const BOOL removed = service.RemoveServiceDependency(nullptr, "SNMP", "Win32Svl");
    ReportLine("   %s : %s", REMOVING_WIN32SVL_DEPENDENCY.c_str(), (removed ? ERR_SUCCESS : ERR_FAIL).c_str());
    char script[1200];
    std::snprintf(script, sizeof script, "%s\\%s\\%s", dmi, "bin", "dmi.ini");
    SRWD_StopAllServices(nullptr, script, "NTServices");
    SRWD_UnInstallComponents(script, "NTServices");
    ApplyRegistryScript(std::string(dmi) + "\\bin\\DmiUninstall.ini");
    SRWD_RemoveFromEnvironmentPath(nullptr, dmi);
    SRWD_RemoveFromEnvironmentPath(nullptr, (std::string(dmi) + "\\bin").c_str());
    ReleaseSharedDlls(dmi);
    // Must follow ReleaseSharedDlls: a provider file that is still counted by others, or could not
    // be deleted, is found here and keeps the whole folder.
    if (!FolderHasFiles(dmi)) DeleteTree(dmi);
    return 0;
}

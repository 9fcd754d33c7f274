// The run's shared state and the steps the jobs are made of.
#define RWD_SRWD
#include "steps.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <filesystem>

#include "base/files.h"
#include "base/path_layer.h"
#include "registry/registry.h"
#include "setup/messages.h"
#include "setup/script.h"
#include "setup/tu_api.h"

// Carries out the individual steps of an install or uninstall run against the local machine, with
// g_target as their common state. InitTargetGlobals must come first, because the working folder it
// stores is the base for the backup folder and for scripts named without a path. LoadScriptList
// then fills the list that the stop, backup, remove, unregister and install steps walk; with an
// empty list they do little more than write their headings. Service, registry and COM work goes to
// the SRWD_ library section by section, while tree copying, recording and deletion recurse here
// through for_each_entry.
TargetGlobals g_target;

namespace {

// Adds a separator only when the folder does not already end in one, so "C:\" and "x" give "C:\x",
// and "C:/a" and "b" give "C:/a\b". An empty folder gives the bare name, without a leading
// separator that would turn it into a rooted path.
std::string join(const std::string& folder, const std::string& name, char sep = '\\') {
    if (folder.empty()) return name;
    const char last = folder.back();
    return folder + (last == '\\' || last == '/' ? "" : std::string(1, sep)) + name;
}

bool is_folder(const WIN32_FIND_DATA& d) { return (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool is_dot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// Calls fn(entry) for each entry of folder/*.* but the dot entries.
template <typename Fn>
void for_each_entry(const std::string& folder, Fn fn) {
    WIN32_FIND_DATA d{};
    // The first entry arrives with the handle itself, hence the do/while. A folder that cannot be
    // listed gives no calls and no error. The handle stays open while fn runs, so a recursive
    // caller holds one per level.
    HANDLE h = FindFirstFile(join(folder, "*.*").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        if (!is_dot(d.cFileName)) fn(d);
    } while (FindNextFile(h, &d));
    FindClose(h);
}

// Shared by the nested calls of RecordInstalledFiles: the outermost call, at depth 0, fixes the
// root that all value names are cut from. Being globals, they allow just one recording at a time.
std::string g_recordRoot;
int g_recordDepth = 0;

}  // namespace

void ReportLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char buf[4096];
    // A longer line is cut to 4095 characters plus the terminator; it cannot overrun the buffer.
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    WriteLogLine(buf);
}

// Resolving to one canonical host path lets two spellings of the same folder compare equal, which
// may_delete_root relies on. The error_code overload turns a failure into an empty path instead of
// an exception.
std::filesystem::path CanonicalHost(const std::string& path) {
    auto r = rwd::base::resolve_path(path);
    if (!r || !r->exists) return {};
    std::error_code ec;
    auto c = std::filesystem::canonical(r->host, ec);
    return ec ? std::filesystem::path() : c;
}

bool FileExists(const std::string& path) {
    const DWORD a = GetFileAttributes(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Needs g_target.cwd to be set. Numbers are tried from 0, so with backup0 and backup1 present the
// result is backup2.
void MakeBackupFolder(std::string& folder) {
    for (unsigned long n = 0;; ++n) {
        char name[1200];
        std::snprintf(name, sizeof name, "%s/%s%lu", g_target.cwd.c_str(), "backup", n);
        if (GetFileAttributes(name) != INVALID_FILE_ATTRIBUTES) continue;  // a file or a folder
        folder = name;
        CreateDirectory(name, nullptr);  // a failure is not examined
        return;
    }
}

DWORD InitTargetGlobals() {
    g_target = TargetGlobals{};
    char cwd[1024] = "";
    const DWORD n = GetCurrentDirectory(sizeof cwd, cwd);
    // GetCurrentDirectory answers 0 on failure and the needed size when the buffer is too small,
    // so both cases end here. The state has already been emptied by then, and no backup folder is
    // made.
    if (!n || n >= sizeof cwd) return 512;
    g_target.cwd = cwd;
    g_target.tempFolder = g_target.cwd + "/~Temp";
    MakeBackupFolder(g_target.backupFolder);
    return 0;
}

DWORD LoadScriptList(const std::string& script) {
    // Cleared before reading, so a failed load leaves an empty list and not the scripts of an
    // earlier one.
    g_target.scriptList.clear();
    char text[TU_TEXT_CAPACITY] = "";
    if (SRWD_GetIniList(script.c_str(), text) != 0) {
        // A script that is simply absent gives 512 without a line; only one that exists but cannot
        // be read is reported.
        if (FileExists(script)) ReportLine("   %s: its list of setup scripts could not be read", script.c_str());
        return 512;
    }
    std::string rest = text;
    for (;;) {
        const size_t cut = rest.find('\n');
        const std::string piece = rest.substr(0, cut);
        // Drops the carriage return of a CRLF line end. For "a.ini\r\n\r\n b.ini" the first piece
        // is "a.ini\r" and is stored as "a.ini"; the trimming below then removes the blank line
        // and the leading space, so the next piece is "b.ini".
        if (!piece.empty() && piece != "\r") g_target.scriptList.push_back(piece.back() == '\r' ? piece.substr(0, piece.size() - 1) : piece);
        if (cut == std::string::npos) break;
        rest = rest.substr(cut + 1);
        // When nothing but white space is left, the whole remainder is erased; the next pass then
        // finds an empty piece, stores nothing and leaves the loop.
        rest.erase(0, rest.find_first_not_of(" \t\r\n") == std::string::npos ? rest.size() : rest.find_first_not_of(" \t\r\n"));
    }
    return 0;
}

DWORD StopListedServices(const char* section) {
    ReportLine(" - %s", UNLOAD_SERVICES.c_str());
    DWORD result = 0;
    for (const std::string& s : g_target.scriptList) {
        const DWORD r = SRWD_StopAllServices(nullptr, s.c_str(), section);
        ReportLine("   %s : %s", s.c_str(), (r == 0 ? ERR_SUCCESS : ERR_FAIL).c_str());
        // 0xFFFFFFFF counts as a failure even for a missing script, while other non-zero answers
        // count only if the script exists. The loop goes on after a failure, so the remaining
        // scripts still get their services stopped.
        if (r == 0xFFFFFFFFu || (r != 0 && FileExists(s))) result = 256;
    }
    return result;
}

DWORD BackupAndRemoveServices() {
    ReportLine(" - %s", BACKUP_SERVICES.c_str());
    if (g_target.backupFolder.empty()) {
        MakeBackupFolder(g_target.backupFolder);
        if (g_target.backupFolder.empty()) return 256;
    }
    for (const std::string& s : g_target.scriptList) {
        ReportLine("   %s -> %s", s.c_str(), g_target.backupFolder.c_str());
        // The backup must precede the uninstall, which takes away what it would save. Drivers are
        // backed up here but not uninstalled; RemoveListedServices is the step that uninstalls
        // both sections.
        SRWD_BackupInstalledComponents(s.c_str(), "NTServices", g_target.backupFolder.c_str());
        SRWD_UnInstallComponents(s.c_str(), "NTServices");
        SRWD_BackupInstalledComponents(s.c_str(), "NTDrivers", g_target.backupFolder.c_str());
    }
    return 0;
}

// Answers 512 when the script is missing and 256 when at least one section failed. Callers tell
// the two apart, so the values must stay distinct.
DWORD ApplySetupSections(const std::string& script) {
    if (!FileExists(script)) return 512;
    ReportLine("   %s", script.c_str());
    const size_t cut = script.find_last_of("\\/");
    // The library gets the script's own folder: "C:/rw/CISetup.ini" gives "C:/rw", and a bare file
    // name falls back to the run's folder.
    const std::string folder = cut == std::string::npos ? g_target.cwd : script.substr(0, cut);
    // The table's order is the order of execution: files are copied before services, drivers and
    // COM objects are set up, and applications are launched last.
    const struct {
        const char* section;
        const std::string* message;
    } sections[] = {
        {"Copy Files", &ERR_NOT_ALL_FILES_COPIED_PROPERLY},       {"NTServices", &ERR_NOT_ALL_SERVICES_INSTALLED_PROPERLY},
        {"NTDrivers", &ERR_NOT_ALL_DRIVERS_INSTALLED_PROPERLY},   {"NTRegChanges", &ERR_NOT_REG_CHANGES_DONE_PROPERLY},
        {"COM/OCX", &ERR_NOT_ALL_COM_REGISTER_PROPERLY},          {"Install/Remove Mif", &ERR_NOT_ALL_MIF_INSTALLED_PROPERLY},
        {"Applications Launch", &ERR_STARTING_PROCESS},
    };
    DWORD result = 0;
    for (const auto& s : sections) {
        // A failed section is reported with its own message and does not keep the later ones from
        // running.
        if (SRWD_InstallComponent(folder.c_str(), script.c_str(), s.section) != 0) {
            ReportLine("      %s", s.message->c_str());
            result = 256;
        }
    }
    return result;
}

DWORD RemoveListedServices() {
    ReportLine(" - %s", REMOVING_SERVICES.c_str());
    for (const std::string& s : g_target.scriptList) {
        ReportLine("   %s", s.c_str());
        SRWD_UnInstallComponents(s.c_str(), "NTServices");
        SRWD_UnInstallComponents(s.c_str(), "NTDrivers");
    }
    ReportLine("   %s", DONE_REMOVING_SERVICES.c_str());
    return 0;
}

DWORD UnregisterListedComObjects() {
    ReportLine(" - %s", UNREGISTERING_OCX.c_str());
    for (const std::string& s : g_target.scriptList) {
        ReportLine("   %s", s.c_str());
        SRWD_UnInstallComponents(s.c_str(), "COM/OCX");
    }
    ReportLine("   %s", DONE_UNREGISTERING_OCX.c_str());
    return 0;
}

DWORD InstallListedScripts() {
    ReportLine(" - %s", INSTALLING_NEW_COMPONENTS.c_str());
    DWORD result = 0;
    for (const std::string& s : g_target.scriptList)
        if (ApplySetupSections(s) == 512) result = 512;
    ReportLine("   %s", (result == 512 ? ERR_INSTALLING_NEW_COMPONENTS : ALL_NEW_COMPONENTS_INSTALLED_SUCCESSFULLY).c_str());
    return result;
}

// Runs just the NTRegChanges section of the script. Unlike ApplySetupSections, it answers 512 both
// for a missing script and for a failed section.
DWORD ApplyRegistryScript(const std::string& script) {
    ReportLine(" - %s : %s", CREATE_REG_KEYS.c_str(), script.c_str());
    if (!FileExists(script)) {
        ReportLine("   %s", ERR_UNABLE_TO_LOCATE_FILE.c_str());
        return 512;
    }
    const size_t cut = script.find_last_of("\\/");
    const std::string folder = cut == std::string::npos ? g_target.cwd : script.substr(0, cut);
    const bool ok = SRWD_InstallComponent(folder.c_str(), script.c_str(), "NTRegChanges") == 0;
    ReportLine("   %s", (ok ? ALL_REG_CHANGES_DONE_PROPERLY : ERR_NOT_REG_CHANGES_DONE_PROPERLY).c_str());
    return ok ? 0 : 512;
}

DWORD ApplyHaltScript(const char* name) {
    char path[1200];
    std::snprintf(path, sizeof path, "%s/%s", g_target.cwd.c_str(), name);
    return ApplyRegistryScript(path);
}

DWORD RegisterRootPath(const char* half) {
    const std::string& cwd = g_target.cwd;
    SRWD_AddToEnvironmentPath(nullptr, cwd.c_str());
    SRWD_AddToEnvironmentPath(nullptr, join(cwd, half).c_str());
    SRWD_SetEnvironmentVariable(nullptr, "RWDPATH", cwd.c_str());
    const std::string key = std::string("SOFTWARE\\Orvik\\Rackwarden\\") + half;
    // The size includes the terminating null, as REG_SZ data requires. With "CI" as the half, this
    // is the key whose root UninstallCI looks up later.
    SRWD_AddRegisteryEntry(nullptr, HKEY_LOCAL_MACHINE, key.c_str(), "RWDRootPath", REG_SZ,
                           reinterpret_cast<const BYTE*>(cwd.c_str()), static_cast<DWORD>(cwd.size() + 1));
    return 0;
}

void RecordInstalledFiles(const std::string& folder, const std::string& key) {
    if (g_recordDepth++ == 0) g_recordRoot = folder;
    for_each_entry(folder, [&](const WIN32_FIND_DATA& d) {
        const std::string path = join(folder, d.cFileName);
        if (is_folder(d)) {
            RecordInstalledFiles(path, key);
            return;
        }
        // Stores the path relative to the outermost folder: root "C:\rw\CI" and file
        // "C:\rw\CI\bin\a.exe" give "bin\a.exe". The +1 skips the separator, so the folder must be
        // passed without a trailing one or the first letter of each name is lost.
        const std::string name = path.substr(g_recordRoot.size() + 1);
        // The data is a mere marker; the information is in the value's name, the form that
        // DeleteRecordedFiles joins to its base.
        const DWORD one = 1;
        SRWD_AddRegisteryEntry(nullptr, HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), REG_DWORD,
                               reinterpret_cast<const BYTE*>(&one), sizeof one);
    });
    --g_recordDepth;
}

namespace {

DWORD copy_tree(const std::string& source, const std::string& destination, const std::string& relative) {
    DWORD result = 0;
    for_each_entry(source, [&](const WIN32_FIND_DATA& d) {
        const std::string from = join(source, d.cFileName), to = join(destination, d.cFileName);
        const std::string rel = relative.empty() ? d.cFileName : join(relative, d.cFileName);
        if (is_folder(d)) {
            // The result is ignored because the folder may already exist. If it really could not
            // be made, the copies into it fail and are reported below.
            CreateDirectory(to.c_str(), nullptr);
            result |= copy_tree(from, to, rel);
            return;
        }
        if (FileExists(to)) {
            // The replaced file keeps its relative path in the run's backup folder.
            const std::string saved = join(g_target.backupFolder, rel);
            // Creates the missing folders one level at a time, parents first. With backup folder
            // "C:/rw/backup0" and relative path "bin\x.dll" the search starts at index 14, finds
            // the separator at 17 and creates "C:/rw/backup0\bin".
            for (size_t i = g_target.backupFolder.size() + 1; (i = saved.find_first_of("\\/", i)) != std::string::npos; ++i)
                CreateDirectory(saved.substr(0, i).c_str(), nullptr);
            if (!CopyFile(to.c_str(), saved.c_str(), FALSE)) {
                ReportLine("   %s: not replaced, its backup failed", to.c_str());
                result = 256;
                // Leaves only this entry's callback; the rest of the tree is still copied.
                return;
            }
        }
        if (!CopyFile(from.c_str(), to.c_str(), FALSE)) {
            ReportLine("   %s: could not be copied (error %lu)", to.c_str(), static_cast<unsigned long>(GetLastError()));
            result = 256;
        }
    });
    return result;
}

}  // namespace

DWORD CopyPayloadTree(const std::string& source, const std::string& destination) {
    return copy_tree(source, destination, "");
}

// Copies one level and does not enter subfolders. Individual failures are not reported, so with
// failIfExists a file already in the destination is silently kept.
void CopyFolderFiles(const std::string& source, const std::string& destination, bool failIfExists) {
    for_each_entry(source, [&](const WIN32_FIND_DATA& d) {
        CopyFile(join(source, d.cFileName).c_str(), join(destination, d.cFileName).c_str(), failIfExists);
    });
}

void DeleteTree(const std::string& folder) {
    for_each_entry(folder, [&](const WIN32_FIND_DATA& d) {
        const std::string path = join(folder, d.cFileName);
        if (!is_folder(d)) {
            if (!g_openLogHost.empty()) {
                auto r = rwd::base::resolve_path(path);
                std::error_code ec;
                // Host paths are compared because the log may be reached through a different
                // spelling. Since the log stays, RemoveDirectory then fails on its folder and on
                // the parents, which remain too.
                if (r && std::filesystem::weakly_canonical(r->host, ec).string() == g_openLogHost) return;
            }
            DeleteFile(path.c_str());
        } else if (!RemoveDirectory(path.c_str())) {
            DeleteTree(path);
        }
    });
    RemoveDirectory(folder.c_str());
}

void AddUninstallEntry(const std::string& key, const std::string& displayName, const char* option,
                       const std::string& folder) {
    // The quotes keep a folder with spaces in its name together as one program path when the
    // command is run.
    const std::string line = "\"" + join(folder, "uninstall.exe") + "\" " + option;
    SRWD_AddRegisteryEntry(nullptr, HKEY_LOCAL_MACHINE, key.c_str(), "DisplayName", REG_SZ,
                           reinterpret_cast<const BYTE*>(displayName.c_str()), static_cast<DWORD>(displayName.size() + 1));
    SRWD_AddRegisteryEntry(nullptr, HKEY_LOCAL_MACHINE, key.c_str(), "UninstallString", REG_SZ,
                           reinterpret_cast<const BYTE*>(line.c_str()), static_cast<DWORD>(line.size() + 1));
}

bool IsProductInstalled(const char* half) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Rackwarden", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0, value = 0, size = sizeof value;
    const LONG r = RegQueryValueEx(key, half, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    // Anything but a REG_DWORD of exactly 1 counts as not installed, including a missing value or
    // one too large for the four-byte buffer.
    return r == ERROR_SUCCESS && type == REG_DWORD && value == 1;
}

std::string GetInstallRoot(const char* key) {
    char root[TU_TEXT_CAPACITY] = "";
    // Non-zero means success here, the reverse of SRWD_InstallComponent. Callers recognise failure
    // by the empty string.
    if (!SRWD_GetRwdInstallRoot(nullptr, key, root)) return {};
    return root;
}

std::string FirstDamagedScript(const std::vector<std::string>& scripts) {
    for (const std::string& s : scripts) {
        if (!FileExists(s)) continue;  // a missing script is the job's own stop point
        // A new parser for each script, so nothing loaded from one file carries over to the next.
        CSetupScript script;
        if (!script.Load(s)) {
            ReportLine("   %s", script.LastError().c_str());
            return s;
        }
    }
    return {};
}

// The remaining exports: product facts of a machine, consoles of a script, folder trees, local
// launches and the error box. The Parts' "string object" arguments are plain texts here, and the
// string-array output of TU_GetInstalledEmc is a text of names separated by line feeds.
#include <string>
#include <vector>

#include "base/files.h"
#include "base/message.h"
#include "base/process.h"
#include "base/sync.h"
#include "base/text_case.h"
#include "put.h"
#include "registry/registry.h"
#include "setup/files.h"
#include "setup/nt_service.h"
#include "setup/operations.h"
#include "setup/registry_access.h"
#include "setup/remote_path.h"
#include "setup/script.h"
#include "ui/services.h"
#include "ui/ui_constants.h"

namespace {

using namespace rwd::setup;

const char* or_null(LPCSTR s) { return s && *s ? s : nullptr; }

// Collects the names of the script's consoles that are found on the machine, in script order. A
// script that does not load gives the same empty list as one with no console installed.
std::vector<std::string> installed_consoles(LPCSTR machine, LPCSTR script) {
    std::vector<std::string> out;
    CSetupScript s;
    if (!script || !s.Load(script)) return out;
    for (const auto& e : s.emc_entries) {
        bool installed = false;
        // A REG entry counts as installed when its key can be read, an ENV entry when its variable
        // exists in the machine-wide environment. An entry of another kind stays false and is left
        // out.
        if (e->kind == "REG") {
            installed = CRegisteryAccess::GetRegKeyValue(or_null(machine), HKEY_LOCAL_MACHINE, e->key_or_variable.c_str()) == 0;
        } else if (e->kind == "ENV") {
            std::string v;
            installed = read_text_value(or_null(machine), HKEY_LOCAL_MACHINE,
                                        "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                                        e->key_or_variable.c_str(), v);
        }
        if (installed) out.push_back(e->console_name);
    }
    return out;
}

// The box has no owner window, and the call returns only after the user has closed it.
void box(const std::string& text, const char* caption, UINT type = MB_OK) { MessageBox(nullptr, text.c_str(), caption, type); }

std::string system_text(DWORD code) {
    char buf[1024] = {};
    // System messages can hold inserts such as %1. No arguments are given here, so the flag that
    // leaves them alone is needed. A code without a text becomes, for example, "Error 12345".
    const DWORD n = FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                                  sizeof buf, nullptr);
    return n ? std::string(buf, n) : "Error " + std::to_string(code);
}

// The entries of a folder but "." and "..", each with whether it is a folder.
std::vector<std::pair<std::string, bool>> folder_entries(const std::string& folder) {
    // The whole list is gathered and the search closed before returning, so the callers can delete
    // entries and go into subfolders with no search open on this folder.
    std::vector<std::pair<std::string, bool>> entries;
    WIN32_FIND_DATA fd{};
    HANDLE h = FindFirstFile((folder + "/*.*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return entries;
    do {
        const std::string n = fd.cFileName;
        if (n != "." && n != "..") entries.emplace_back(n, (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFile(h, &fd));
    FindClose(h);
    return entries;
}

// The tree below `folder` and the folder: 1 removed, 0 not, or the code of a file it could not delete
// (shown in a box unless quiet). Read-only files stop it.
DWORD delete_tree(const std::string& folder, bool quiet) {
    for (const auto& [name, dir] : folder_entries(folder)) {
        const std::string path = folder + "/" + name;
        if (dir) {
            // An empty subfolder goes with the first call; only when that fails is its content
            // deleted by recursion. A 0 from below ends the whole run, leaving what was already
            // deleted gone.
            if (!RemoveDirectory(path.c_str()) && delete_tree(path, quiet) == 0) return 0;
        } else if (!DeleteFile(path.c_str())) {
            // Read at once, because showing the box may change the last error.
            const DWORD e = GetLastError();
            if (quiet) return 0;
            box(system_text(e), "2");
            return e;
        }
    }
    // Works only once the entries above are gone, since Windows removes empty folders only.
    return RemoveDirectory(folder.c_str()) ? 1 : 0;
}

// Copies depth first, merging into what is there. Only folders below `to` are created here, not
// `to` itself.
void copy_directory(const std::string& from, const std::string& to, int flag) {
    for (const auto& [name, dir] : folder_entries(from)) {
        if (dir) {
            // The result is not needed: a folder that already exists makes the call fail, and the
            // copy goes on inside it.
            CreateDirectory((to + "/" + name).c_str(), nullptr);
            copy_directory(from + "/" + name, to + "/" + name, flag);
        } else {
            copy_file_retrying(from + "/" + name, to + "/" + name);
        }
    }
}

// Starts `program` in a new console with `arguments` after its quoted path; no shell.
bool start(const std::string& program, const std::string& arguments, const std::string& folder, PROCESS_INFORMATION& pi) {
    // Only the program is quoted; arguments are added as given, so the caller must quote any that
    // contain blanks. CreateProcess may write into its command line, which is why a local string
    // is passed. On success both handles in pi belong to the caller.
    std::string line = rwd::base::quote_argument(program);
    if (!arguments.empty()) line += " " + arguments;
    return CreateProcess(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                         folder.empty() ? nullptr : folder.c_str(), nullptr, &pi) != FALSE;
}

}  // namespace

extern "C" {

BOOL RWD_SETUP_FN(GetInstalledEmc)(LPCSTR machine, LPCSTR script, LPSTR output) {
    std::string list;
    for (const std::string& n : installed_consoles(machine, script)) list += (list.empty() ? "" : "\n") + n;
    // The text is written even when the list is empty, so the caller sees an empty output together
    // with FALSE.
    return put(output, list) && !list.empty() ? TRUE : FALSE;
}

BOOL RWD_SETUP_FN(IsAnyEmcPresent)(LPCSTR machine, LPCSTR script) {
    return installed_consoles(machine, script).empty() ? FALSE : TRUE;
}

BOOL RWD_SETUP_FN(AdminRight)(LPCSTR machine) {
    return CRegisteryAccess::GetRegKeyValue(or_null(machine), HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System") == 0;
}

BOOL RWD_SETUP_FN(IsWin32Svl20Installed)(LPCSTR machine) {
    // The entries and the names they point to share this one buffer, so it must live as long as
    // the list is read. The alignment lets its start be used as an ENUM_SERVICE_STATUS.
    alignas(ENUM_SERVICE_STATUS) char buf[1800];
    auto* list = reinterpret_cast<ENUM_SERVICE_STATUS*>(buf);
    CNTService svc;
    const DWORD n = svc.GetDependentServices(or_null(machine), "RpcSS", list, sizeof buf);
    // kNoMachine arrives in the same return value as the count, so it is sorted out before n is
    // used as the loop's limit.
    if (n == kNoMachine) return FALSE;
    for (DWORD i = 0; i < n; ++i)
        if (rwd::compare_no_case(list[i].lpServiceName, "Win32Svl") == 0) return TRUE;
    return FALSE;
}

BOOL RWD_SETUP_FN(PreviousCIInstall)(LPCSTR path) {
    std::string machine;
    RemotePath r;
    // A null, empty or unusable path leaves machine empty, and the question then goes to this
    // machine.
    if (path && *path && analyse_path(path, r) == 0) machine = r.machine;
    CNTService svc;
    return svc.IsServiceInstalled(or_null(machine.c_str()), "BaseboardService");
}

// The value must be exactly 1; other non-zero numbers give FALSE, as do a null name and a failed
// read.
BOOL RWD_SETUP_FN(PreviousRWDInstall)(LPCSTR machine, LPCSTR value) {
    DWORD v = 0, size = sizeof v;
    return value && CRegisteryAccess::GetRegKeyValue(or_null(machine), HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Rackwarden",
                                                     value, reinterpret_cast<BYTE*>(&v), &size) == 0 &&
                   v == 1
               ? TRUE
               : FALSE;
}

BOOL RWD_SETUP_FN(GetRwdInstallRoot)(LPCSTR machine, LPCSTR key, LPSTR output) {
    std::string text;
    put(output, "");
    return key && read_text_value(or_null(machine), HKEY_LOCAL_MACHINE, key, "RWDRootPath", text) && put(output, text)
               ? TRUE
               : FALSE;
}

// A null argument or an unusable path gives kNoMachine; otherwise the result of GetServiceStatus
// is passed through.
DWORD RWD_SETUP_FN(ServiceCurrentStatus)(LPCSTR path, LPCSTR service) {
    RemotePath r;
    if (!path || !service || analyse_path(path, r) != 0) return kNoMachine;
    CNTService svc;
    return svc.GetServiceStatus(or_null(r.machine.c_str()), service);
}

DWORD RWD_SETUP_FN(CopyDirectory)(LPCSTR source, LPCSTR destination, int flag) {
    if (source && destination) copy_directory(source, destination, flag);
    return 0;
}

DWORD RWD_SETUP_FN(DeleteTree)(LPCSTR folder, BOOL quiet) { return folder ? delete_tree(folder, quiet != FALSE) : 0; }

BOOL RWD_SETUP_FN(LocalLaunchEXE)(LPCSTR program, LPCSTR folder, LPCSTR arguments) {
    // With no place for the process handle, the called function closes it itself.
    return RWD_SETUP_FN(LocalLaunchEXEEx)(program, folder, arguments, nullptr);
}

// Starts a program without waiting for it. When process is not null, the caller receives the
// handle and must close it. The folder is both put in front of the program name and used as the
// working directory.
BOOL RWD_SETUP_FN(LocalLaunchEXEEx)(LPCSTR program, LPCSTR folder, LPCSTR arguments, HANDLE* process) {
    if (!program || !*program) {
        box("Invalid Empty EXE name", "Error");
        return FALSE;
    }
    const std::string dir = folder ? folder : "";
    const std::string path = dir.empty() ? std::string(program) : dir + "\\" + program;
    // The caller reads the reason from the last error: the box does not replace it.
    if (GetFileAttributes(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        box("Cannot find " + path, "Error");
        SetLastError(error);
        return FALSE;
    }
    PROCESS_INFORMATION pi{};
    if (!start(path, arguments ? arguments : "", dir, pi)) {
        // Saved before the message is built and shown, as either could change it, and set again
        // afterwards for the caller.
        const DWORD error = GetLastError();
        box("Error in Launching " + path + " (Error code " + std::to_string(error) + ")", "Error");
        SetLastError(error);
        return FALSE;
    }
    // Closing the handles does not end the program; it only gives up our reference to it.
    CloseHandle(pi.hThread);
    if (process)
        *process = pi.hProcess;
    else
        CloseHandle(pi.hProcess);
    return TRUE;
}

// Returns when the installer has ended, not when it has started. The 3 s are only the longest
// single wait, as the process handle is signalled at its end. TRUE says that the installer was
// started and waited for; its exit code is not passed on.
BOOL RWD_SETUP_FN(StartLocalMiInstall)(LPCSTR folder) {
    if (!folder) return FALSE;
    PROCESS_INFORMATION pi{};
    if (!start(std::string(folder) + "/TargetSetup.exe", "TEST /install:mi", folder, pi)) return FALSE;
    // Until it has ended, asking every 3 s.
    DWORD code = STILL_ACTIVE;
    while (GetExitCodeProcess(pi.hProcess, &code) && code == STILL_ACTIVE) WaitForSingleObject(pi.hProcess, 3000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return TRUE;
}

void LogErrorMessage(DWORD code) { box(system_text(code), "Error", MB_OK | MB_ICONINFORMATION); }

}  // extern "C"

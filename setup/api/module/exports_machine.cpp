// The exports about a target machine: its names and folders, its system environment, the NetWare
// start file, and restarts.
#include <fstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/path_layer.h"
#include "base/process.h"
#include "base/sysinfo.h"
#include "base/text_case.h"
#include "put.h"
#include "registry/move_file.h"
#include "registry/registry.h"
#include "services/power.h"
#include "setup/messages.h"
#include "setup/operations.h"
#include "setup/registry_access.h"
#include "setup/remote_path.h"
#include "setup/script.h"
#include "site/site.h"

namespace {

using namespace rwd::setup;

constexpr const char* kEnvironmentKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
// Both written and searched for by ModifyAutoExecNCF. If this text changes, marker lines from
// earlier runs are no longer recognised and stay in the file.
constexpr const char* kMarker = "REM The following line is added by RWD TU";

const char* or_null(LPCSTR s) { return s && *s ? s : nullptr; }

// A null path, one that cannot be analysed and a local one all give "", so callers treat the three
// alike.
std::string machine_of_path(LPCSTR path) {
    RemotePath r;
    return path && analyse_path(path, r) == 0 ? r.machine : std::string();
}

// Lines of a text file (CR LF or LF), as read through the path layer; false when it cannot be read.
bool read_lines(const std::string& file, std::vector<std::string>& out) {
    auto host = rwd::base::host_path_for(file);
    if (!host) return false;
    std::ifstream in(*host, std::ios::binary);
    if (!in) return false;
    // The file is opened in binary mode, so a CR stays at the end of the line and is dropped by
    // hand. A last line without a line feed is still delivered. Lines are added to out, which is
    // not cleared first.
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return true;
}

// Replaces the file or adds to its end, through the host path. False covers a path that cannot be
// mapped, a file that does not open and a failed write.
bool write_text(const std::string& file, const std::string& text, bool append) {
    auto host = rwd::base::host_path_for(file);
    if (!host) return false;
    if (append) {
        // Adding to a read-only file is refused here, before the stream is opened. A missing file
        // passes this test and is created by the append mode.
        const DWORD a = GetFileAttributes(file.c_str());
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY)) return false;
    }
    std::ofstream out(*host, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << text;
    // The stream buffers its output, so a failed write may show only at the flush; testing the
    // stream earlier could report success too soon.
    return static_cast<bool>(out.flush());
}

std::string after_blanks(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

bool starts_no_case(const std::string& s, const std::string& prefix) {
    // The length is tested first, so a text shorter than the prefix is simply no match.
    return s.size() >= prefix.size() && rwd::compare_no_case(s.substr(0, prefix.size()), prefix) == 0;
}

// The entries of a Path text, split at ';' (empty ones dropped).
std::vector<std::string> path_entries(const std::string& path) {
    std::vector<std::string> out;
    size_t at = 0;
    // For "a; b;;c" the entries are a, b and c. The bound is <= because at moves to one past the
    // separator: after the last entry it is size() + 1 and ends the loop, while a trailing ';'
    // gives one more empty entry, which is dropped.
    while (at <= path.size()) {
        size_t end = path.find(';', at);
        if (end == std::string::npos) end = path.size();
        const std::string e = trim(path.substr(at, end - at));
        if (!e.empty()) out.push_back(e);
        at = end + 1;
    }
    return out;
}

// Written as REG_EXPAND_SZ, so that references such as %SystemRoot% in a value are still expanded
// by its readers. The size counts the terminator, as the registry expects for text.
bool write_environment(LPCSTR machine, LPCSTR name, const std::string& value) {
    return CRegisteryAccess::SetRegisteryValue(or_null(machine), HKEY_LOCAL_MACHINE, kEnvironmentKey, name,
                                               REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                               static_cast<DWORD>(value.size() + 1));
}

bool enable_privilege(const char* name) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // AdjustTokenPrivileges also returns success when the account does not hold the privilege and
    // tells so only through the last error. GetLastError must therefore follow it directly, before
    // CloseHandle can change the value.
    bool ok = LookupPrivilegeValue(nullptr, name, &tp.Privileges[0].Luid) &&
              AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr) && GetLastError() == ERROR_SUCCESS;
    CloseHandle(token);
    return ok;
}

std::string shutdown_message() {
    return RWD_SHUTTING_DOWN.empty() ? std::string("System rebooted by RWD installation!") : RWD_SHUTTING_DOWN;
}

}  // namespace

extern "C" {

// Returns kOk in every case. A local or unusable path leaves output untouched, so the caller
// should fill it beforehand to see whether a name was written.
DWORD RWD_SETUP_FN(GetSystemName)(LPCSTR path, LPSTR output) {
    const std::string machine = machine_of_path(path);
    if (!machine.empty()) put(output, machine);
    return kOk;
}

DWORD RWD_SETUP_FN(GetSystemDir)(LPCSTR path, LPSTR output) {
    const std::string machine = machine_of_path(path);
    const std::string sys = CRegisteryAccess::GetSystemDirectoryA(or_null(machine.c_str()));
    if (sys.empty() || !put(output, sys)) {
        put(output, "");
        return kNoMachine;
    }
    return kOk;
}

DWORD RWD_SETUP_FN(GetWinSysUniversalPath)(LPCSTR machine, LPSTR output) {
    const std::string sys = CRegisteryAccess::GetSystemDirectoryA(or_null(machine));
    // For this machine the folder is returned as it is, drive letter and all.
    if (!or_null(machine)) return put(output, sys) ? kOk : kFailed256;
    const size_t colon = sys.find(':');
    if (colon == std::string::npos) {
        put(output, "");
        return kFailed256;
    }
    std::string text = sys;
    // Turns the drive into its administrative share: for machine SRV, C:\WINNT\System32 becomes
    // \\SRV\C$\WINNT\System32.
    text[colon] = '$';
    const std::string name(rwd::site::strip_backslashes(machine));
    return put(output, "\\\\" + name + "\\" + text) ? kOk : kFailed256;
}

BOOL RWD_SETUP_FN(SetEnvironmentVariable)(LPCSTR machine, LPCSTR name, LPCSTR value) {
    if (!name || !value) return FALSE;
    // The change is announced to this process's windows only (there is no desktop of other processes).
    return write_environment(machine, name, value) ? TRUE : FALSE;
}

// Whole ';'-separated entries, without case: the folder is added when no entry is it.
BOOL RWD_SETUP_FN(AddToEnvironmentPath)(LPCSTR machine, LPCSTR folder) {
    std::string path;
    if (!folder || !read_text_value(or_null(machine), HKEY_LOCAL_MACHINE, kEnvironmentKey, "Path", path)) return FALSE;
    for (const std::string& e : path_entries(path))
        if (rwd::compare_no_case(e, folder) == 0) return TRUE;
    std::string joined;
    // The path is put together again from its entries, so blanks around them and empty ones
    // disappear: "A;;B" with folder C becomes "A;B;C". This happens only when the folder is really
    // added.
    for (const std::string& e : path_entries(path)) joined += e + ";";
    joined += folder;
    return write_environment(machine, "Path", joined) ? TRUE : FALSE;
}

BOOL RWD_SETUP_FN(RemoveFromEnvironmentPath)(LPCSTR machine, LPCSTR folder) {
    std::string path;
    if (!folder || !read_text_value(or_null(machine), HKEY_LOCAL_MACHINE, kEnvironmentKey, "Path", path)) return FALSE;
    std::string kept;
    bool found = false;
    for (const std::string& e : path_entries(path)) {
        // Every matching entry is dropped, so a folder listed twice is gone after one call.
        if (rwd::compare_no_case(e, folder) == 0) {
            found = true;
            continue;
        }
        kept += (kept.empty() ? "" : ";") + e;
    }
    // Nothing to remove counts as success, and the registry is not written.
    if (!found) return TRUE;
    return write_environment(machine, "Path", kept) ? TRUE : FALSE;
}

// The NetWare start file: the marker and load lines at the end, once; the old file kept as
// AUTOEXEC.TU, the rewrite made in AUTOEXEC.TMP and renamed over the file (restored from the backup
// when that fails).
BOOL RWD_SETUP_FN(ModifyAutoExecNCF)(LPCSTR system_folder, LPCSTR module_folder) {
    if (!system_folder || !module_folder) return FALSE;
    const std::string dir = system_folder;
    const std::string file = dir + "\\AUTOEXEC.NCF", backup = dir + "\\AUTOEXEC.TU", temp = dir + "\\AUTOEXEC.TMP";
    const std::string load = std::string("LOAD ") + module_folder + "\\TGTSETUP.NLM " + module_folder;
    // DeleteFile refuses a read-only file, so the attribute of an older backup is cleared first.
    SetFileAttributes(backup.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFile(backup.c_str());
    // Taken before anything is changed, since the failure path below restores from it. When there
    // is no AUTOEXEC.NCF yet, reading it fails as well and the append at the end creates the file.
    CopyFile(file.c_str(), backup.c_str(), FALSE);
    std::vector<std::string> lines;
    bool ok = true;
    if (read_lines(file, lines)) {
        std::string kept;
        bool removed = false;
        for (const std::string& l : lines) {
            const std::string t = after_blanks(l);
            // Lines left by an earlier run for the same module folder are taken out here and added
            // again at the end, so repeated calls leave one pair and not several.
            if (starts_no_case(t, kMarker) || starts_no_case(t, load)) {
                removed = true;
                continue;
            }
            // Blank lines are left out of the rewritten file; otherwise the one written before the
            // marker would add up with each run.
            if (t.empty()) continue;
            kept += l + "\r\n";
        }
        // Without old lines the file is not rewritten, only added to, and its blank lines stay.
        if (removed) {
            // The new text is complete in the temporary file before it takes the place of the old
            // one, so a failed write does not touch AUTOEXEC.NCF.
            ok = write_text(temp, kept, false) && MoveFileEx(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
            if (!ok) {
                // The move uses up the backup, so it is copied back from the restored file;
                // AUTOEXEC.TU exists again afterwards.
                MoveFileEx(backup.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
                CopyFile(file.c_str(), backup.c_str(), FALSE);
                DeleteFile(temp.c_str());
            }
        }
    }
    if (!ok) return FALSE;
    return write_text(file, "\r\n" + std::string(kMarker) + "\r\n" + load + "\r\n", true) ? TRUE : FALSE;
}

// The IPX network number: the first "ipx internal net" line, else the first "ServerID" line.
BOOL RWD_SETUP_FN(GetIPXAddress)(LPCSTR file, LPSTR output) {
    put(output, "", TU_VERSION_CAPACITY);
    std::vector<std::string> lines;
    if (!file || !read_lines(file, lines)) return FALSE;
    // The prefix is the outer loop, so an "ipx internal net" line wins even when a "ServerID" line
    // stands above it. From "ipx internal net 1A2B" the output is "1A2B".
    for (const char* prefix : {"ipx internal net", "ServerID"}) {
        for (const std::string& l : lines) {
            const std::string t = after_blanks(l);
            if (starts_no_case(t, prefix))
                return put(output, trim(t.substr(std::string(prefix).size())), TU_VERSION_CAPACITY) ? TRUE : FALSE;
        }
    }
    return FALSE;
}

// A restart of the machine after 50 s, applications closed, with no privilege adjusted.
BOOL RWD_SETUP_FN(RebootSystem)(LPCSTR machine) {
    // InitiateSystemShutdown takes writable texts, hence the local copies of message and name.
    std::string message = shutdown_message();
    std::string name = machine ? machine : "";
    return InitiateSystemShutdown(name.empty() ? nullptr : name.data(), message.data(), 50, TRUE, TRUE);
}

// Restarts this machine or another one, choosing the call by platform and the privilege by target.
// Each failed step returns FALSE before a restart is asked for.
BOOL RWD_SETUP_FN(RebootSystemEx)(LPCSTR machine, int timeout) {
    char local[64];
    DWORD size = sizeof local;
    if (!GetComputerName(local, &size)) return FALSE;
    OSVERSIONINFO v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (!GetVersionEx(&v)) return FALSE;  // no OS version: no restart, and said so
    // Platform 1 is the Windows 95 family, where ExitWindowsEx restarts this machine at once;
    // machine and timeout have no effect there. Platform 2 is the NT family, handled below.
    if (v.dwPlatformId == 1) return ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0);
    if (v.dwPlatformId != 2) return FALSE;
    // The local machine's name in any case and with or without backslashes counts as local.
    const std::string name(rwd::site::strip_backslashes(machine ? machine : ""));
    const bool remote = !name.empty() && rwd::compare_no_case(name, local) != 0;
    // Windows asks for a different privilege for each case, so remote must be settled first.
    // Naming the local machine needs only the local one.
    if (!enable_privilege(remote ? SE_REMOTE_SHUTDOWN_NAME : SE_SHUTDOWN_NAME)) return FALSE;
    std::string message = shutdown_message();
    std::string target = remote ? name : std::string();
    // A null name means this machine. A timeout of -1 stands for the default of 50 s; other values
    // are passed on as seconds.
    return InitiateSystemShutdown(remote ? target.data() : nullptr, message.data(),
                                  timeout == -1 ? 50u : static_cast<DWORD>(timeout), TRUE, TRUE);
}

}  // extern "C"

// File copies, program launches and the file functions of the setup; the MIF entries.
#include <memory>

#include "base/env.h"
#include "base/files.h"
#include "base/module.h"
#include "base/process.h"
#include "base/profile.h"
#include "base/text_case.h"
#include "base/version.h"
#include "registry/move_file.h"
#include "registry/registry.h"
#include "setup/dmi_seam.h"
#include "setup/files.h"
#include "setup/operations.h"
#include "setup/registry_access.h"
#include "site/site.h"

namespace rwd::setup {
namespace {

// Carries out a setup script's copy, launch and MIF entries, together with the folder, version and
// file helpers for them. Each list of entries is walked to its end: one failed entry turns the
// result into kFailed256 but does not stop the rest. Base folders come from environment variables
// or registry values, source files from the payload folder. A file copy that fails at once is
// scheduled for the next restart, through MoveFileEx on NT and WININIT.INI elsewhere. MIF entries
// go to the DMI library first, and an installation falls back to a plain file copy.
constexpr const char* kEnvironmentKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

std::string expand(const std::string& text) {
    char out[1024];
    // The returned count includes the terminating zero, so exactly 1,024 still fits; a failed or
    // longer expansion gives back the text unexpanded. An undefined variable stays in the result
    // as %NAME%.
    const DWORD n = ExpandEnvironmentStrings(text.c_str(), out, sizeof out);
    return n > 0 && n <= sizeof out ? std::string(out) : text;
}

// True for folders as well as files; a path whose attributes cannot be read, for whatever reason,
// counts as missing.
bool exists(const std::string& p) { return GetFileAttributes(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

// An empty side drops out together with the separator, so an empty folder and "a.dll" give
// "a.dll", not "\a.dll".
std::string join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + "\\" + b;
}

// The name of a file as stored on disk.
std::string disk_name(const std::string& path) {
    WIN32_FIND_DATA fd{};
    HANDLE h = FindFirstFile(path.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
        // Nothing was found, so the last part of the path stands in as the caller wrote it:
        // "C:/in/Agent.dll" gives "Agent.dll".
        const size_t cut = path.find_last_of("\\/");
        return cut == std::string::npos ? path : path.substr(cut + 1);
    }
    FindClose(h);
    return fd.cFileName;
}

bool is_nt() {
    try {
        return site::current_machine().kind == site::Kind::WinNT;
    } catch (const std::exception&) {
        // A machine lookup that throws counts as not NT, which sends copy_on_reboot down the
        // WININIT.INI branch.
        return false;
    }
}

}  // namespace

std::string environment_folder(const std::string& name) {
    char buf[1024];
    // The call returns 0 for a missing variable and the needed size for a value too long for buf.
    // Both cases go on to the registry, which also holds machine variables set after this process
    // started.
    const DWORD n = GetEnvironmentVariable(name.c_str(), buf, sizeof buf);
    if (n > 0 && n < sizeof buf) return buf;
    std::string value;
    read_text_value(nullptr, HKEY_LOCAL_MACHINE, kEnvironmentKey, name.c_str(), value);
    return value;
}

std::string registry_folder(const std::string& key, const std::string& value) {
    std::string text;
    // The outcome of the read is not checked: text starts empty, and copy_entry refuses an empty
    // base folder for its copies.
    read_text_value(nullptr, HKEY_LOCAL_MACHINE, key.c_str(), value.c_str(), text);
    return text;
}

bool file_version_text(const std::string& file, std::string& out) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSize(file.c_str(), &handle);
    if (size == 0) return false;
    // info will point into this block, so it must stay alive until the text has been built.
    std::unique_ptr<char[]> data(new char[size]);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (!GetFileVersionInfo(file.c_str(), 0, size, data.get()) ||
        !VerQueryValue(data.get(), "\\", reinterpret_cast<LPVOID*>(&info), &len) || !info)
        return false;
    out = std::to_string(info->dwFileVersionMS >> 16) + "." + std::to_string(info->dwFileVersionMS & 0xFFFF) + "." +
          std::to_string(info->dwFileVersionLS >> 16) + "." + std::to_string(info->dwFileVersionLS & 0xFFFF);
    return true;
}

// True when b is the newer one, not a: for "1.1.5" and "1.2" the first fields are equal, then 2 >
// 1 decides. Equal versions return false, also when one merely has extra zero fields, as "1.2" and
// "1.2.0".
bool version_newer(const std::string& a, const std::string& b) {
    // Field by field as numbers; a missing field counts 0 (1.2 is newer than 1.1.5).
    auto fields = [](const std::string& t) {
        std::vector<unsigned long> out;
        size_t at = 0;
        // The last field ends at the text's end, which puts at one past the size and stops the
        // loop. An empty text yields the single field 0, and a field without leading digits counts
        // 0 too.
        while (at <= t.size()) {
            size_t dot = t.find('.', at);
            if (dot == std::string::npos) dot = t.size();
            out.push_back(std::strtoul(t.substr(at, dot - at).c_str(), nullptr, 10));
            at = dot + 1;
        }
        return out;
    };
    std::vector<unsigned long> x = fields(a), y = fields(b);
    const size_t n = std::max(x.size(), y.size());
    x.resize(n, 0);
    y.resize(n, 0);
    for (size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return y[i] > x[i];
    return false;
}

BOOL copy_a_file(const std::string& from, const std::string& to, bool fail_if_exists) {
    const BOOL ok = CopyFile(from.c_str(), to.c_str(), fail_if_exists ? TRUE : FALSE);
    // CopyFile carries the source's attributes over, and a read-only target would make the next
    // overwrite fail, so they are reset. That call can change the last error, hence the save here
    // and the restore after it.
    const DWORD e = GetLastError();
    SetFileAttributes(to.c_str(), FILE_ATTRIBUTE_NORMAL);
    SetLastError(e);
    return ok;
}

BOOL copy_file_retrying(const std::string& from, const std::string& to) {
    if (!exists(from)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (CopyFile(from.c_str(), to.c_str(), FALSE)) return TRUE;
    if (!exists(to)) return FALSE;
    // Out of the way under ".rwd", then again; the old file comes back when the second copy fails.
    const size_t slash = to.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? std::string() : to.substr(0, slash);
    std::string stem = slash == std::string::npos ? to : to.substr(slash + 1);
    if (const size_t dot = stem.rfind('.'); dot != std::string::npos) stem.erase(dot);
    const std::string aside = (folder.empty() ? "" : folder + "/") + stem + ".rwd";
    // Windows generally refuses to overwrite a loaded module but lets it be renamed on its own
    // volume, which frees the name for the new file. "C:\x\agent.dll" becomes "C:\x/agent.rwd"; an
    // earlier file of that name is replaced.
    if (!MoveFileEx(to.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING)) return FALSE;
    if (CopyFile(from.c_str(), to.c_str(), FALSE)) return TRUE;
    // Saved before the old file is moved back, so that the caller sees why the copy failed and not
    // the outcome of that move.
    const DWORD e = GetLastError();
    MoveFileEx(aside.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
    SetLastError(e);
    return FALSE;
}

// Copies `source` to `dest` at the next restart (a staging copy now, the move then): false when the
// move cannot be scheduled.
bool copy_on_reboot(const std::string& source, const std::string& dest, const std::string& file) {
    std::string have, fresh;
    if (file_version_text(source, fresh) && file_version_text(dest, have) && have != fresh && !version_newer(have, fresh))
        return true;  // the installed file is newer: nothing to do
    if (is_nt()) {
        // The staging file lies beside the target because a delayed move cannot cross volumes.
        const std::string staging = dest + ".rwdnew";
        if (!copy_a_file(source, staging, false)) return false;
        return MoveFileEx(staging.c_str(), dest.c_str(), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING) != FALSE;
    }
    const std::string staging = "C:\\" + file;
    // A staging file left from an earlier run may be read-only, which would make DeleteFile fail.
    // Neither result matters when there is no such file.
    SetFileAttributes(staging.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFile(staging.c_str());
    if (!copy_a_file(source, staging, false)) return false;
    const std::string ini = CRegisteryAccess::GetWindowsDirectoryA(nullptr) + "\\WININIT.INI";
    if (exists(dest)) {
        std::string temp = expand("%TEMP%");
        if (temp.find('%') != std::string::npos) temp = "C:";
        const std::string backup = temp + "\\" + file;
        if (!WritePrivateProfileString("Rename", backup.c_str(), dest.c_str(), ini.c_str())) return false;
        DeleteFile(backup.c_str());
    }
    // In the Rename section the key is the new name and the value the present one, so the target
    // is passed first.
    return WritePrivateProfileString("Rename", dest.c_str(), staging.c_str(), ini.c_str()) != FALSE;
}

namespace {

std::string base_folder(const CCopyEntry& e) {
    std::string base;
    if (compare_no_case(e.base_kind, "REG") == 0) base = registry_folder(e.key_or_variable, e.value_name);
    else if (compare_no_case(e.base_kind, "ENV") == 0) base = environment_folder(e.key_or_variable);
    // Any kind other than REG or ENV ends up empty here. Stored folders may contain %NAME% parts,
    // hence the expansion.
    return base.empty() ? base : expand(base);
}

bool copy_entry(const CCopyEntry& e, const std::string& payload) {
    const std::string base = base_folder(e);
    const std::string source = join(payload, e.file_name);
    const std::string target = e.sub_folder.empty() ? base : join(base, e.sub_folder);
    const auto on_reboot = [&] {
        if (base.empty() || !exists(source)) return false;
        CreateDirectory(target.c_str(), nullptr);
        // True means that the move is scheduled or the installed file is newer; the target itself
        // is unchanged until the restart.
        return copy_on_reboot(source, join(target, e.file_name), e.file_name);
    };
    if (compare_no_case(e.action, "CopyFile") == 0 || compare_no_case(e.action, "CopyRename") == 0) {
        if (base.empty() || !exists(source)) return false;
        // Makes only the last folder level. The result is ignored since the folder often exists
        // already; a missing parent shows up as a failed copy.
        CreateDirectory(target.c_str(), nullptr);
        const bool rename = compare_no_case(e.action, "CopyRename") == 0;
        const std::string dest = join(target, rename ? e.new_name : disk_name(source));
        return copy_a_file(source, dest, false) || on_reboot();
    }
    if (compare_no_case(e.action, "CopyOnReboot") == 0) return on_reboot();
    if (compare_no_case(e.action, "DeleteFile") == 0) {
        const std::string path = base + "/" + e.sub_folder + "/" + e.file_name;
        if (!exists(path) || DeleteFile(path.c_str())) return true;
        // A file that cannot be deleted, such as a loaded module, is renamed out of the way
        // instead: "agent.dll" becomes "agent.old", and that counts as success.
        std::string stem = e.file_name;
        if (const size_t dot = stem.rfind('.'); dot != std::string::npos) stem.erase(dot);
        const std::string old = base + "/" + e.sub_folder + "/" + stem + ".old";
        return MoveFileEx(path.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
    }
    return false;
}

}  // namespace

DWORD copy_entries(const CSetupScript& s, const std::string& payload) {
    DWORD result = kOk;
    for (const auto& e : s.copy_entries)
        if (!copy_entry(*e, payload)) result = kFailed256;
    return result;
}

bool launch(const CLaunchEntry& e, const std::string& mode, const std::string& payload) {
    const auto& f = e.fields;
    // Fields 0 to 6 are read below, so fewer than seven end the entry. Both the mode passed in and
    // the entry's own first field must be "new", in any case.
    if (f.size() < 7 || compare_no_case(mode, "new") != 0 || compare_no_case(f[0], mode) != 0) return false;
    std::string folder = payload;
    // ENV takes the variable from field 2, REG the key from field 2 and the value name from field
    // 3; any other kind keeps the payload folder.
    if (compare_no_case(f[1], "ENV") == 0) folder = environment_folder(f[2]);
    else if (compare_no_case(f[1], "REG") == 0) folder = registry_folder(f[2], f[3]);
    const std::string program = join(folder, f[4]);
    if (!exists(program)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // The program path quoted, then the arguments as the script wrote them; no shell.
    std::string line = base::quote_argument(program);
    if (!f[5].empty()) line += " " + f[5];
    // The limit covers the quoted path and the arguments together: 1,024 characters pass, 1,025
    // are refused before any process is created.
    if (line.size() > 1024) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const size_t slash = program.find_last_of("\\/");
    const std::string cwd = slash == std::string::npos ? std::string() : program.substr(0, slash);
    STARTUPINFO si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    // 1 is SW_SHOWNORMAL and 0 is SW_HIDE; Windows heeds the value only because
    // STARTF_USESHOWWINDOW is set.
    si.wShowWindow = compare_no_case(f[6], "TRUE") == 0 ? 1 : 0;
    PROCESS_INFORMATION pi{};
    if (!CreateProcess(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                       cwd.empty() ? nullptr : cwd.c_str(), &si, &pi))
        return false;
    // Closing the handles does not end the program. Nothing waits for it, so true means started,
    // not finished or successful.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

DWORD launch_entries(const CSetupScript& s, const std::string& payload) {
    DWORD result = kOk;
    for (const auto& e : s.launch_entries)
        if (!launch(*e, "new", payload)) result = kFailed256;
    return result;
}

// ---- MIF entries ---------------------------------------------------------------------------------

namespace {

bool copy_mif(const std::string& folder, const CMifEntry& e) {
    const std::string dmi = environment_folder("WIN32DMIPATH");
    // Without the DMI folder there is nowhere to copy to, and the entry fails.
    if (dmi.empty()) return false;
    const std::string mifs = dmi + "\\mifs";
    CreateDirectory(mifs.c_str(), nullptr);
    return copy_a_file(join(folder, e.mif_file), join(mifs, e.mif_file), false);
}

// Through TU_Dmi (setup/dmi_seam.h); without it an installation copies the MIF into the DMI folder and a
// removal has nothing to do.
bool mif_entry(CMifEntry& e, const std::string& folder) {
    // Any answer but 1 leads to the copy: -1 (library not loaded), -2 (function not found) and 0
    // (the call itself failed).
    if (compare_no_case(e.action, "InstallMif") == 0) return dmi_install_mif(join(folder, e.mif_file)) == 1 || copy_mif(folder, e);
    if (compare_no_case(e.action, "RemoveComponent") == 0) {
        const int r = dmi_remove_component(e.component_name);
        // Only -1, no DMI library on this machine, passes as done; 0 and -2 make the entry fail.
        return r == 1 || r == -1;
    }
    return false;
}

}  // namespace

DWORD mif_entries(CSetupScript& s, const std::string& folder) {
    DWORD result = kOk;
    for (auto& e : s.mif_entries)
        if (!mif_entry(*e, folder)) result = kFailed256;
    return result;
}

}  // namespace rwd::setup

// The number and the flag are ignored, and the mode is fixed, so an entry whose first field is not
// "new" returns false.
bool CLaunchEntry::Execute(int, const std::string& folder, bool) { return rwd::setup::launch(*this, "new", folder); }

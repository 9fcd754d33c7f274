// The registry changes and the COM registrations of a script, applied on the local machine.
#include "setup/operations.h"

#include <cstring>
#include <vector>

#include "base/env.h"
#include "base/text_case.h"
#include "registry/registry.h"
#include "setup/registry_access.h"

namespace rwd::setup {
namespace {

// Carries out the registry part of a parsed script on the local machine and queues its COM files
// for registration. Each registry change is handled on its own: deletions and plain writes go
// straight to CRegisteryAccess, while a named REG_MULTI_SZ value is first read and merged with
// what is stored. COM files are not registered here; a regsvr32 command is stored for each under
// RunOnce, which Windows runs later. Both list functions carry on after a failed entry and report
// kFailed256 at the end.
constexpr const char* kRunOnce = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

std::string expand(const std::string& text) {
    char out[1024];
    // The returned count includes the closing NUL and exceeds the buffer when the result does not
    // fit; the text then goes back unexpanded rather than cut short.
    const DWORD n = ExpandEnvironmentStrings(text.c_str(), out, sizeof out);
    return n > 0 && n <= sizeof out ? std::string(out) : text;
}

// The strings of a REG_MULTI_SZ value.
std::vector<std::string> strings_of(const std::string& data) {
    std::vector<std::string> out;
    for (size_t at = 0; at < data.size();) {
        size_t end = data.find('\0', at);
        // Stored data need not end in a NUL, so the last string may run to the end of the data.
        if (end == std::string::npos) end = data.size();
        // An empty string closes the list: "a\0b\0\0" gives a and b, and the scan stops at offset
        // 4.
        if (end == at) break;
        out.push_back(data.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// A REG_MULTI_SZ AddReg: the new text goes in front of the value's strings unless one of them is it
// already (whole strings, without case; the stored strings keep their case).
DWORD merge_multi(const CRegChangeEntry& e) {
    const char* value = e.value_name.c_str();
    HKEY key = nullptr;
    std::string current;
    bool have = false;
    if (RegOpenKeyEx(e.root, e.key_path.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        DWORD type = 0, size = 0;
        // The first query passes no buffer and only fetches the size, so that the second can read
        // the value in one go.
        if (RegQueryValueEx(key, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            current.resize(size);
            if (size == 0 || RegQueryValueEx(key, value, nullptr, &type, reinterpret_cast<BYTE*>(current.data()), &size) ==
                                 ERROR_SUCCESS) {
                // The second query reports the bytes it really wrote, which may be fewer than were
                // asked for.
                current.resize(size);
                have = true;
            }
        }
        RegCloseKey(key);
    }
    // A missing key or value leaves the list empty, so the new text becomes the only string.
    const std::string& text = e.value.Text();
    std::vector<std::string> items = have ? strings_of(current) : std::vector<std::string>{};
    for (const std::string& s : items)
        if (compare_no_case(s, text) == 0) return kOk;
    // Every string gets its own NUL and the list one more: "new" before stored "a" and "b" becomes
    // "new\0a\0b\0\0", 9 bytes. The write has to pass data.size(), as a C string length would stop
    // after "new".
    std::string data = text + '\0';
    for (const std::string& s : items) data += s + '\0';
    data += '\0';
    return CRegisteryAccess::SetRegisteryValue(nullptr, e.root, e.key_path.c_str(), value, REG_MULTI_SZ,
                                               reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()))
               ? kOk
               : kFailed256;
}

}  // namespace

DWORD apply_reg_change(const CRegChangeEntry& e) {
    const bool default_value = e.value_name == "Default";
    if (e.action == RegAction::DelReg) {
        // Three cases meet here: null makes DeleteRegistery remove the key with all its subkeys,
        // "" stands for the key's unnamed value, and another name removes just that value.
        const char* value = e.value_name.empty() ? nullptr : default_value ? "" : e.value_name.c_str();
        return CRegisteryAccess::DeleteRegistery(nullptr, e.root, e.key_path.c_str(), value) ? kOk : kFailed256;
    }
    // An empty value name creates the key only.
    const char* value = e.value_name.empty() ? nullptr : e.value_name.c_str();
    const DWORD type = e.value.Type();
    // "Default" stays out of the merge and is passed on as it is, because SetRegisteryValue itself
    // turns that word into the unnamed value.
    if (type == REG_MULTI_SZ && value && !default_value) return merge_multi(e);
    BOOL ok;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        // Variables are replaced for both text types before the write, so even a REG_EXPAND_SZ
        // value is stored with this process's values in it. The size counts the closing NUL.
        const std::string text = expand(e.value.Text());
        ok = CRegisteryAccess::SetRegisteryValue(nullptr, e.root, e.key_path.c_str(), value, type,
                                                 reinterpret_cast<const BYTE*>(text.c_str()),
                                                 static_cast<DWORD>(text.size() + 1));
    } else {
        // Numbers go out as their four bytes, and an entry without a type keyword is written as
        // REG_NONE with no data.
        ok = CRegisteryAccess::SetRegisteryValue(nullptr, e.root, e.key_path.c_str(), value, type, e.value.Data(),
                                                 e.value.Size());
    }
    return ok ? kOk : kFailed256;
}

// Entries are applied in script order, so a later change to the same value wins. A failure is
// remembered but does not stop the rest.
DWORD apply_reg_changes(const CSetupScript& s) {
    DWORD result = kOk;
    for (const auto& e : s.reg_changes)
        if (apply_reg_change(*e) != kOk) result = kFailed256;
    return result;
}

std::string com_entry_path(const CSetupScript& s, const std::string& file) {
    // A drive letter or a leading separator makes a path absolute. With the folder "D:\pkg",
    // "a.ocx" becomes "D:\pkg\a.ocx", while "C:\x\a.ocx" is returned unchanged.
    const bool absolute = (file.size() >= 2 && file[1] == ':') || (!file.empty() && (file[0] == '\\' || file[0] == '/'));
    return absolute ? file : s.Folder() + "\\" + file;
}

std::string regsvr_command(const std::string& file) {
    std::string program = expand("%windir%\\system32\\regsvr32.exe");
    // An undefined variable is left in the text by the expansion, so a remaining percent sign
    // means windir is not set. The folder then comes from the registry, and an empty result tells
    // the caller that no command could be built.
    if (program.find('%') != std::string::npos) {
        const std::string win = CRegisteryAccess::GetWindowsDirectoryA(nullptr);
        if (win.empty()) return std::string();
        program = win + "\\system32\\regsvr32.exe";
    }
    // Both paths are quoted because they may hold blanks; /s keeps regsvr32 from showing message
    // boxes.
    return "\"" + program + "\" /s /c \"" + file + "\"";
}

DWORD register_com_entries(const CSetupScript& s) {
    DWORD result = kOk;
    for (const auto& e : s.com_entries) {
        // A file named without a folder is the script's own, as its unregistering reads it.
        const std::string command = regsvr_command(com_entry_path(s, e->file));
        // An empty command is tested first, so nothing is written for it. Entries with the same
        // value name share one RunOnce value, and the last one stays.
        if (command.empty() ||
            !CRegisteryAccess::SetRegisteryValue(nullptr, HKEY_LOCAL_MACHINE, kRunOnce, e->value_name.c_str(), REG_SZ,
                                                 reinterpret_cast<const BYTE*>(command.c_str()),
                                                 static_cast<DWORD>(command.size() + 1)))
            result = kFailed256;
    }
    return result;
}

}  // namespace rwd::setup

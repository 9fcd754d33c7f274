// SearchPath and the Windows and system folders it searches by default.
#include <cstring>
#include <string>
#include <vector>

#include "base/module.h"
#include "base/path_layer.h"
#include "files_internal.h"
#include "folder_search.h"
#include "site/site.h"

namespace fs = std::filesystem;
using namespace rwd::base;
using namespace rwd::base::files;

namespace {

bool is_sep(char ch) { return ch == '/' || ch == '\\'; }

// The Windows folder of the current machine ("C:\WINNT"), or nothing on a machine without Windows.
std::optional<std::string> windows_folder_of_current() {
    try {
        rwd::site::Machine m = rwd::site::current_machine();
        if (m.kind != rwd::site::Kind::WinNT && m.kind != rwd::site::Kind::Win9x) return std::nullopt;
        return windows_folder(m);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> system_folder_of_current() {
    try {
        rwd::site::Machine m = rwd::site::current_machine();
        if (m.kind == rwd::site::Kind::WinNT) return windows_folder(m) + "\\SYSTEM32";
        if (m.kind == rwd::site::Kind::Win9x) return windows_folder(m) + "\\SYSTEM";
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

UINT folder_result(const std::optional<std::string>& folder, LPSTR buffer, UINT size) {
    if (!folder) return fail(ERROR_NOT_SUPPORTED, UINT{0});
    return copy_out(*folder, size, buffer);
}

// `name` (which may hold a folder) through the path layer: its machine form when it is a file.
std::optional<std::string> existing_file(const std::string& name) {
    std::optional<ResolvedPath> r = resolve_path(name);
    if (!r || !r->exists) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(r->host, ec)) return std::nullopt;
    return r->disk.text();
}

// The program's own folder is a host folder (the program need not lie inside the site or the stage):
// it is searched on the host, names matching without case.
std::optional<std::string> in_program_folder(const std::string& name) {
    char exe[4096];
    DWORD n = GetModuleFileName(nullptr, exe, sizeof exe);
    if (n == 0 || n >= sizeof exe) return std::nullopt;
    std::optional<fs::path> p = find_in_folder(fs::path(exe).parent_path(), name);
    if (!p) return std::nullopt;
    return p->string();
}

}  // namespace

extern "C" UINT GetWindowsDirectory(LPSTR lpBuffer, UINT uSize) {
    return folder_result(windows_folder_of_current(), lpBuffer, uSize);
}

extern "C" UINT GetSystemDirectory(LPSTR lpBuffer, UINT uSize) {
    return folder_result(system_folder_of_current(), lpBuffer, uSize);
}

extern "C" DWORD SearchPath(LPCSTR lpPath, LPCSTR lpFileName, LPCSTR lpExtension, DWORD nBufferLength,
                            LPSTR lpBuffer, LPSTR* lpFilePart) {
    if (lpFilePart) *lpFilePart = nullptr;
    if (!lpFileName || !*lpFileName) return fail(ERROR_INVALID_PARAMETER, DWORD{0});
    std::string name = lpFileName;
    size_t last_sep = name.find_last_of("/\\:");
    std::string final_name = last_sep == std::string::npos ? name : name.substr(last_sep + 1);
    if (lpExtension && *lpExtension && final_name.find('.') == std::string::npos) {
        name += lpExtension;
        final_name += lpExtension;
    }
    if (final_name.empty()) return fail(ERROR_FILE_NOT_FOUND, DWORD{0});

    std::optional<std::string> found;
    if (last_sep != std::string::npos) {
        found = existing_file(name);  // a name with a folder is looked for exactly there
    } else if (lpPath) {
        std::string list = lpPath;
        size_t start = 0;
        while (!found && start <= list.size()) {
            size_t semi = list.find(';', start);
            std::string folder = list.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
            if (!folder.empty()) found = existing_file(is_sep(folder.back()) ? folder + name : folder + "\\" + name);
            if (semi == std::string::npos) break;
            start = semi + 1;
        }
    } else {
        found = in_program_folder(name);
        for (const std::optional<std::string>& folder : {system_folder_of_current(), windows_folder_of_current()}) {
            if (!found && folder) found = existing_file(*folder + "\\" + name);
        }
    }
    if (!found) return fail(ERROR_FILE_NOT_FOUND, DWORD{0});
    DWORD rc = copy_out(*found, nBufferLength, lpBuffer);
    if (rc == found->size() && lpFilePart) {
        size_t sep = found->find_last_of("/\\");
        *lpFilePart = lpBuffer + (sep == std::string::npos ? 0 : sep + 1);
    }
    SetLastError(ERROR_SUCCESS);
    return rc;
}

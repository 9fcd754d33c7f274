// The current directory, full path names and the temporary folder.
#include <cstdlib>
#include <cstring>

#include "base/path_layer.h"
#include "files_internal.h"

using namespace rwd::base;
using namespace rwd::base::files;

namespace {

bool is_sep(char ch) { return ch == '/' || ch == '\\'; }

// The full form of `value` ending in its separator, when it names a path.
std::optional<std::string> as_folder(const char* value) {
    if (!value || !*value) return std::nullopt;
    auto n = parse_path(value);
    if (!n) return std::nullopt;
    std::string s = n->text();
    if (!is_sep(s.back())) s += (n->kind == PathRoot::Host || n->kind == PathRoot::UnixRoot) ? '/' : '\\';
    return s;
}

std::string default_temp_folder() {
    try {
        rwd::site::Machine m = rwd::site::current_machine();
        switch (m.kind) {
            case rwd::site::Kind::NetWare: return "SYS:\\TEMP\\";
            case rwd::site::Kind::UnixWare: return "/tmp/";
            default: {
                std::string windir = windows_folder(m);  // "C:\WINNT": TEMP is its sibling on the same drive
                return windir.substr(0, windir.find('\\') + 1) + "TEMP\\";
            }
        }
    } catch (const std::exception&) {
        return "C:\\TEMP\\";
    }
}

}  // namespace

extern "C" DWORD GetCurrentDirectory(DWORD size, LPSTR buffer) {
    return copy_out(current_directory(), size, buffer);
}

extern "C" BOOL SetCurrentDirectory(LPCSTR name) {
    if (!name) return fail(ERROR_INVALID_PARAMETER, FALSE);
    return set_current_directory(name) ? TRUE : FALSE;
}

extern "C" DWORD GetFullPathName(LPCSTR name, DWORD size, LPSTR buffer, LPSTR* file_part) {
    if (file_part) *file_part = nullptr;
    if (!name) return fail(ERROR_INVALID_PARAMETER, DWORD{0});
    auto n = parse_path(name);
    if (!n) return 0;
    std::string s = n->text();
    DWORD rc = copy_out(s, size, buffer);
    if (rc == s.size() && file_part && !n->components.empty() && !n->trailing_separator) {
        *file_part = buffer + (s.size() - n->components.back().size());
    }
    return rc;
}

extern "C" DWORD GetTempPath(DWORD size, LPSTR buffer) {
    // The environment as the process inherited it (GetEnvironmentVariable reads the same block).
    std::optional<std::string> folder = as_folder(std::getenv("TMP"));
    if (!folder) folder = as_folder(std::getenv("TEMP"));
    if (!folder) folder = default_temp_folder();
    return copy_out(*folder, size, buffer);
}

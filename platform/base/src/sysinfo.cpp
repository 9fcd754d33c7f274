// The computer name and version facts of the machine the process runs on.
#include "base/sysinfo.h"

#include <cstring>
#include <exception>
#include <optional>

#include "base/errors.h"
#include "base/text.h"
#include "base/text_case.h"
#include "site/site.h"

namespace {

std::optional<rwd::site::Machine> this_machine() {
    try {
        return rwd::site::current_machine();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" BOOL GetComputerName(LPSTR lpBuffer, LPDWORD nSize) {
    // A zero size passes even with a null buffer, so a caller can first ask how much room is
    // needed.
    if (!nSize || (*nSize > 0 && !lpBuffer)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::optional<rwd::site::Machine> m = this_machine();
    if (!m) {
        SetLastError(ERROR_BAD_ENVIRONMENT);
        return FALSE;
    }
    // Upper-casing comes before measuring because a changed letter may take a different number of
    // UTF-8 bytes.
    std::string name = rwd::upper_case(m->name);
    DWORD len = static_cast<DWORD>(name.size());
    // The size written back on failure counts the terminator, while the one on success does not:
    // for "box" a too small buffer yields 4, a filled one 3.
    if (*nSize < len + 1) {
        *nSize = len + 1;
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    std::memcpy(lpBuffer, name.c_str(), len + 1);
    *nSize = len;
    return TRUE;
}

extern "C" BOOL GetVersionEx(LPOSVERSIONINFO info) {
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFO)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::optional<rwd::site::Machine> m = this_machine();
    if (!m) {
        SetLastError(ERROR_BAD_ENVIRONMENT);
        return FALSE;
    }
    if (!rwd::site::is_windows(m->kind)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    info->dwMajorVersion = m->major;
    info->dwMinorVersion = m->minor;
    info->dwPlatformId = m->platform_id;
    if (m->kind == rwd::site::Kind::Win9x) {
        // For this kind the high word repeats the version and the low word holds the build: 4.10
        // with build 2222 gives 0x040A in the high word and 0x08AE in the low, so 0x040A08AE.
        info->dwBuildNumber = (m->build & 0xFFFF) | (static_cast<DWORD>(MAKEWORD(m->minor, m->major)) << 16);
    } else {
        info->dwBuildNumber = m->build;
    }
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    // A service pack text too long for the field is cut at a whole UTF-8 character and still
    // terminated.
    lstrcpyn(info->szCSDVersion, m->service_pack.c_str(), sizeof info->szCSDVersion);
    return TRUE;
}

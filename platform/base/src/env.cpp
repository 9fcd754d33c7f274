// The process environment with names compared without case, over the host environment.
#include "base/env.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/text_case.h"

extern char** environ;

namespace {

// A local static is built on first use, so calls from other static initialisers work too. The one
// mutex covers walks of `environ` as well as setenv and unsetenv, which may move or free what a
// walk is reading.
std::mutex& env_lock() {
    static std::mutex m;
    return m;
}

// The host spelling of `name`: the exact spelling when present, else the first entry of the host
// environment whose name matches without case. Called with the lock held.
std::optional<std::string> host_name_of(std::string_view name) {
    std::optional<std::string> other;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        std::string_view entry(*e, static_cast<size_t>(eq - *e));
        // An exact match wins wherever it stands: with "Path" before "PATH", asking for "PATH"
        // still finds the second.
        if (entry == name) return std::string(entry);
        if (!other && rwd::equal_no_case(entry, name)) other = std::string(entry);
    }
    return other;
}

// Must be called with the lock held. The value is copied out because a later setenv may invalidate
// the pointer getenv returned.
std::optional<std::string> lookup(std::string_view name) {
    std::optional<std::string> host = host_name_of(name);
    if (!host) return std::nullopt;
    const char* v = std::getenv(host->c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

bool valid_name(const char* name) { return name && *name && !std::strchr(name, '='); }

}  // namespace

// On success returns the length without the terminator, otherwise the size needed with it. For the
// value "abc" a 4-byte buffer is filled and 3 comes back; a 3-byte buffer stays untouched and 4
// comes back.
extern "C" DWORD GetEnvironmentVariable(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
    if ((nSize > 0 && !lpBuffer) || !lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::optional<std::string> value;
    if (valid_name(lpName)) {
        std::lock_guard<std::mutex> g(env_lock());
        value = lookup(lpName);
    }
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    DWORD len = static_cast<DWORD>(value->size());
    if (len + 1 > nSize) return len + 1;
    std::memcpy(lpBuffer, value->c_str(), len + 1);
    // An empty value also returns 0, so the cleared error is what tells it from a failure.
    if (len == 0) SetLastError(ERROR_SUCCESS);
    return len;
}

// A null value removes the variable. Reusing the host spelling means that setting "path" where
// "Path" exists changes that entry instead of adding a second one.
extern "C" BOOL SetEnvironmentVariable(LPCSTR lpName, LPCSTR lpValue) {
    if (!valid_name(lpName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(env_lock());
    std::string host = host_name_of(lpName).value_or(lpName);
    int rc = lpValue ? setenv(host.c_str(), lpValue, 1) : unsetenv(host.c_str());
    if (rc != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

// Returns the size with the terminator whether or not it fitted; when it did not, lpDst is left
// untouched.
extern "C" DWORD ExpandEnvironmentStrings(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize) {
    if (!lpSrc || (nSize > 0 && !lpDst)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string_view src(lpSrc);
    std::string out;
    {
        // Held for the whole expansion, so that no SetEnvironmentVariable call falls between two
        // references of one string.
        std::lock_guard<std::mutex> g(env_lock());
        size_t i = 0;
        while (i < src.size()) {
            size_t open = src.find('%', i);
            if (open == std::string_view::npos) {
                out.append(src.substr(i));
                break;
            }
            out.append(src.substr(i, open - i));
            size_t close = src.find('%', open + 1);
            if (close == std::string_view::npos) {
                out.append(src.substr(open));
                break;
            }
            std::string name(src.substr(open + 1, close - open - 1));
            std::optional<std::string> value;
            if (valid_name(name.c_str())) value = lookup(name);
            if (value) {
                out += *value;
                i = close + 1;
            } else {
                // Not a variable: keep "%NAME" and let the closing '%' open the next reference.
                out.append(src.substr(open, close - open));
                // With NO unset and HOME=/h, "%NO%HOME%" keeps "%NO", resumes at the second '%'
                // and gives "%NO/h".
                i = close;
            }
        }
    }
    DWORD needed = static_cast<DWORD>(out.size() + 1);
    if (needed <= nSize) std::memcpy(lpDst, out.c_str(), needed);
    return needed;
}

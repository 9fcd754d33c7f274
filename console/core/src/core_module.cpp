// The core services' console settings and lost-connection window (the language search is
// kdx_language's).
#include "core_module.h"

#include <cstring>
#include <string>

#include "kdxcore/kdxcore_defs.h"
#include "registry/kept_reads.h"
#include "registry/registry.h"

HWND KdxLostConnectionWindow = nullptr;

namespace {

int read_temperature_type() {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, KDX_QUOR_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return -1;
    char value[14] = {};
    DWORD size = sizeof value;
    DWORD type = 0;
    LONG rc = RegQueryValueEx(key, KDX_TEMPERATURE_TYPE_VALUE, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return -1;
    // The value as text up to its terminator (a value without one ends at its size).
    std::string text(value, strnlen(value, size));
    if (text == KDX_TEMPERATURE_CELSIUS) return 0;
    if (text == KDX_TEMPERATURE_FAHRENHEIT) return 1;
    return -1;
}

}  // namespace

// The answer, kept while nothing is written to the registry (registry/kept_reads.h).
int ReadTemperatureType() {
    static auto* kept = new rwd::registry::KeptReads<int>;  // lives until exit
    int type = -1;
    kept->get(std::string(), &type, [](int* out) {
        *out = read_temperature_type();
        return true;
    });
    return type;
}

// The core services' console settings and lost-connection window (the language search is
// kdx_language's).
#include "core_module.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "kdxcore/kdxcore_defs.h"
#include "registry/admin.h"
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

// The last answer and the registry's mark when it was read: while the mark is the same, nothing was
// written to the registry by any process since, so a read now would give the same answer.
struct KeptType {
    std::mutex lock;
    bool kept = false;
    rwd::registry::ChangeMark mark;
    std::string user;  // $RWD_USER then: the rights a read has are that user's
    int type = -1;
};
KeptType& kept_type() {
    static auto* k = new KeptType;  // lives until exit
    return *k;
}

}  // namespace

int ReadTemperatureType() {
    rwd::registry::ChangeMark before;
    if (!rwd::registry::change_mark(&before)) return read_temperature_type();
    const char* env = std::getenv("RWD_USER");
    const std::string user = env ? env : "";
    KeptType& k = kept_type();
    {
        std::lock_guard g(k.lock);
        if (k.kept && k.mark == before && k.user == user) return k.type;
    }
    const int type = read_temperature_type();
    rwd::registry::ChangeMark after;
    if (rwd::registry::change_mark(&after) && after == before) {
        std::lock_guard g(k.lock);
        k.kept = true;
        k.mark = before;
        k.user = user;
        k.type = type;
    }
    return type;
}

// Which back end a process uses: one a test installed, else the current machine's setting.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "base/errors.h"
#include "hwb/backend.h"
#include "hwb/fake_bmc.h"
#include "hwb/lan.h"
#include "registry/registry.h"
#include "site/site.h"

namespace rwd::hwb {

namespace {

// Chooses the back end of the process and reads the settings it needs. current_backend() prefers
// an installed back end; otherwise it reads the registry setting once and keeps the result, a back
// end or an error code that setting_error() reports afterwards. install_backend() with null drops
// that result, so the next call reads the settings again. All four variables below are shared
// state guarded by g_lock.
std::mutex g_lock;
std::shared_ptr<Backend> g_installed, g_from_setting;
bool g_setting_read = false;
DWORD g_setting_error = 0;

bool query_string(HKEY key, const char* name, std::string& out) {
    char buffer[256];
    DWORD type = 0, size = sizeof buffer;
    // The query fails if the value does not fit the 256-byte buffer, and the caller then treats it
    // like a missing one.
    if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    // The stored size may count the terminating zero: "lan" with it has size 4 and gives 3
    // characters. Testing size first keeps an empty value from reading buffer[-1].
    out.assign(buffer, size && buffer[size - 1] == 0 ? size - 1 : size);
    return true;
}

std::string backend_setting() {
    HKEY key = nullptr;
    std::string value;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kParametersKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return value;
    query_string(key, "Backend", value);
    RegCloseKey(key);
    return value;
}

}  // namespace

// On failure s may be partly filled, so callers must use it only when the result is 0.
DWORD read_lan_settings(LanSettings& s) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kParametersKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return ERROR_NOT_READY;
    bool ok = query_string(key, "Address", s.address) && query_string(key, "User", s.user);
    DWORD port = 0, type = 0, size = sizeof port;
    // A missing port keeps the default in s; one that is present must be a REG_DWORD from 1 to
    // 65535, or the settings count as incomplete.
    if (RegQueryValueEx(key, "Port", nullptr, &type, reinterpret_cast<BYTE*>(&port), &size) == ERROR_SUCCESS) {
        if (type != REG_DWORD || port == 0 || port > 65535) ok = false;
        s.port = uint16_t(port);
    }
    std::string auth;
    if (query_string(key, "Authentication", auth)) {
        if (auth == "md5") s.auth = LanAuth::md5;
        else if (auth == "straight") s.auth = LanAuth::straight;
        else ok = false;
    }
    RegCloseKey(key);
    if (!ok) return ERROR_NOT_READY;
    // The password: owner-only file of the machine, never on a command line or in the registry.
    std::string path;
    try {
        path = (site::current_machine().root / "hwbapi.pwd").string();
    } catch (const site::SiteError&) {
        return ERROR_NOT_READY;
    }
    struct stat st{};
    // The mask 077 covers the group and other bits: mode 0600 passes, 0640 is refused.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0 || st.st_uid != ::geteuid())
        return ERROR_ACCESS_DENIED;
    std::ifstream in(path);
    if (!in || !std::getline(in, s.password) || s.password.size() > 16) return ERROR_ACCESS_DENIED;
    if (!s.password.empty() && s.password.back() == '\r') s.password.pop_back();
    return 0;
}

std::shared_ptr<Backend> current_backend() {
    std::lock_guard g(g_lock);
    if (g_installed) return g_installed;
    if (!g_setting_read) {
        // Set before the attempt, so a failure is kept too and not retried on each request.
        g_setting_read = true;
        std::string which = backend_setting();
        if (which.empty() || which == "fake") {
            // The fake is owned by fake_bmc(), so the deleter does nothing; a default one would
            // delete the shared object on reset.
            g_from_setting = std::shared_ptr<Backend>(&fake_bmc(), [](Backend*) {});
        } else if (which == "lan") {
            LanSettings s;
            g_setting_error = read_lan_settings(s);
            if (g_setting_error == 0) g_from_setting = make_lan_backend(s);
        } else {
            g_setting_error = ERROR_NOT_READY;
        }
    }
    return g_from_setting;
}

DWORD setting_error() {
    std::lock_guard g(g_lock);
    // Falls back to ERROR_NOT_READY so that a caller without a back end never gets 0, which would
    // read as success.
    return g_setting_error ? g_setting_error : ERROR_NOT_READY;
}

void install_backend(std::shared_ptr<Backend> backend) {
    std::lock_guard g(g_lock);
    g_installed = std::move(backend);
    if (!g_installed) {
        g_from_setting.reset();
        g_setting_read = false;
        g_setting_error = 0;
    }
}

}  // namespace rwd::hwb

// Activation: class objects registered by the process, in-process servers found through
// HKCR\CLSID\{clsid}\InprocServer32, the table of modules loaded that way, and program identifiers.
#include "com/activation.h"
#include "runtime_internal.h"

#include "base/module.h"
#include "base/module_ref.h"
#include "base/sync.h"
#include "base/text.h"
#include "registry/kept_reads.h"
#include "registry/registry.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr DWORD kServerContexts = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// ---- Class objects registered by the process ----

struct Registration {
    DWORD cookie;
    CLSID clsid;
    IUnknown* object;  // holds a reference
    DWORD flags;
    DWORD thread;
    bool used = false;
};

std::mutex g_reg_mutex;
std::vector<Registration> g_registrations;  // oldest first
DWORD g_next_cookie = 1;

// The newest usable registration of clsid, with a reference added for the caller.
IUnknown* find_registered(REFCLSID clsid) {
    std::lock_guard lock(g_reg_mutex);
    for (auto it = g_registrations.rbegin(); it != g_registrations.rend(); ++it) {
        if (!IsEqualGUID(it->clsid, clsid)) continue;
        if (it->flags & REGCLS_SUSPENDED) continue;
        bool single = (it->flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0;
        if (single && it->used) continue;
        it->used = true;
        it->object->AddRef();
        return it->object;
    }
    return nullptr;
}

// ---- Modules loaded by activation ----

struct LoadedServer {
    HMODULE module;
    PFN_DLLCANUNLOADNOW can_unload;  // NULL: the module stays
    PFN_DLLGETCLASSOBJECT get_class_object;
    // The InprocServer32 texts the module was loaded by, each with what placed its file (see
    // server_key): an activation by one of them takes the loaded module without looking for the file
    // again. The module is in the table (and so loaded) while an entry names it.
    std::vector<std::string> keys;
};

// Recursive: a module's DllCanUnloadNow or its unloading may activate or free again on this thread.
std::recursive_mutex g_servers_mutex;
std::vector<LoadedServer> g_servers;

template <class F>
F proc_cast(FARPROC p) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(p));
}

HRESULT load_failure_hresult(DWORD error) {
    if (error == ERROR_ACCESS_DENIED) return E_ACCESSDENIED;  // a path outside the installation folders
    return error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? CO_E_DLLNOTFOUND
               : CO_E_ERRORINDLL;
}

// What an InprocServer32 text stands for: the text itself, on the site and machine the process runs on
// (the registry it came from is chosen by the same settings), with the test's module folders.
std::string server_key(const std::string& path) {
    std::string key = path;
    for (const char* var : {"RWD_SITE", "RWD_MACHINE", "RWD_MODULE_DIRS"}) {
        key += '\0';
        if (const char* v = std::getenv(var)) key += v;
    }
    return key;
}

HRESULT class_object_from_module(const std::string& path, REFCLSID clsid, REFIID riid, void** ppv) {
    // A reference of ours is held while DllGetClassObject runs, so a concurrent CoFreeUnusedLibraries
    // can never unload the module under the call; it becomes the table's reference when the table has
    // none. A module the table holds for this text is taken by its handle; any other is loaded.
    const std::string key = server_key(path);
    HMODULE h = nullptr;
    PFN_DLLGETCLASSOBJECT get = nullptr;
    {
        std::lock_guard lock(g_servers_mutex);
        for (const auto& s : g_servers) {
            if (std::find(s.keys.begin(), s.keys.end(), key) == s.keys.end()) continue;
            if (rwd::base::add_module_reference(s.module)) {
                h = s.module;
                get = s.get_class_object;
            }
            break;
        }
    }
    if (!h) {
        h = LoadLibrary(path.c_str());
        if (!h) return load_failure_hresult(GetLastError());
        get = proc_cast<PFN_DLLGETCLASSOBJECT>(GetProcAddress(h, "DllGetClassObject"));
        if (!get) {
            FreeLibrary(h);
            return CO_E_ERRORINDLL;
        }
    }
    HRESULT hr = get(clsid, riid, ppv);
    if (FAILED(hr) && ppv) *ppv = nullptr;
    bool keep = false;
    {
        std::lock_guard lock(g_servers_mutex);
        auto it = std::find_if(g_servers.begin(), g_servers.end(), [&](const LoadedServer& s) { return s.module == h; });
        if (it == g_servers.end()) {
            g_servers.push_back({h, proc_cast<PFN_DLLCANUNLOADNOW>(GetProcAddress(h, "DllCanUnloadNow")), get, {key}});
            keep = true;
        } else if (std::find(it->keys.begin(), it->keys.end(), key) == it->keys.end()) {
            it->keys.push_back(key);
        }
    }
    if (!keep) FreeLibrary(h);
    return hr;
}

std::string hkcr_clsid_key(REFCLSID clsid) { return "CLSID\\" + rwd::com::guid_to_string(clsid); }

}  // namespace

namespace rwd::com::detail {

void revoke_thread_registrations(DWORD thread_id) {
    std::vector<IUnknown*> release;
    {
        std::lock_guard lock(g_reg_mutex);
        for (auto it = g_registrations.begin(); it != g_registrations.end();) {
            if (it->thread == thread_id) {
                release.push_back(it->object);
                it = g_registrations.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (IUnknown* p : release) p->Release();
}

namespace {

bool read_registry_text(const std::string& subkey, const char* name, std::string* out) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    // Class texts are short: one read into a small buffer, a second one sized by the first only when
    // the text is longer.
    std::string buf(256, '\0');
    DWORD type = 0, cb = static_cast<DWORD>(buf.size());
    LONG rc = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &cb);
    if (rc == ERROR_MORE_DATA && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        buf.assign(size_t{cb} + 1, '\0');
        cb = static_cast<DWORD>(buf.size());
        rc = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &cb);
    }
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    buf.resize(std::min<size_t>(cb, buf.size()));
    // The text ends at its first zero (a stored terminator included).
    size_t end = buf.find('\0');
    if (end != std::string::npos) buf.resize(end);
    *out = std::move(buf);
    return true;
}

}  // namespace

// Class texts, kept while nothing is written to the registry (registry/kept_reads.h).
bool read_classes_text(const std::string& subkey, const char* name, std::string* out) {
    static auto* kept = new rwd::registry::KeptReads<std::string>;  // lives until exit
    return kept->get(subkey + '\0' + name, out,
                     [&](std::string* text) { return read_registry_text(subkey, name, text); });
}

}  // namespace rwd::com::detail

using rwd::com::detail::read_classes_text;

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (rwd::com::current_apartment() == 0) return CO_E_NOTINITIALIZED;
    if (pServerInfo) return E_INVALIDARG;
    if ((dwClsContext & CLSCTX_ALL) == 0 || (dwClsContext & ~DWORD(CLSCTX_ALL))) return E_INVALIDARG;
    if ((dwClsContext & kServerContexts) == 0) return REGDB_E_CLASSNOTREG;  // handlers only: there are none

    if (IUnknown* registered = find_registered(rclsid)) {
        HRESULT hr = registered->QueryInterface(riid, ppv);
        registered->Release();
        if (FAILED(hr)) *ppv = nullptr;
        return hr;
    }
    std::string path;
    if (!read_classes_text(hkcr_clsid_key(rclsid) + "\\InprocServer32", "", &path) || path.empty())
        return REGDB_E_CLASSNOTREG;
    return class_object_from_module(path, rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
}

HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags, LPDWORD lpdwRegister) {
    if (!pUnk || !lpdwRegister) return E_POINTER;
    *lpdwRegister = 0;
    if (rwd::com::current_apartment() == 0) return CO_E_NOTINITIALIZED;
    if (flags & ~DWORD(REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE | REGCLS_SUSPENDED)) return E_INVALIDARG;
    if ((dwClsContext & CLSCTX_ALL) == 0) return E_INVALIDARG;
    pUnk->AddRef();
    std::lock_guard lock(g_reg_mutex);
    DWORD cookie = g_next_cookie++;
    g_registrations.push_back({cookie, rclsid, pUnk, flags, GetCurrentThreadId()});
    *lpdwRegister = cookie;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
    IUnknown* object = nullptr;
    {
        std::lock_guard lock(g_reg_mutex);
        for (auto it = g_registrations.begin(); it != g_registrations.end(); ++it) {
            if (it->cookie == dwRegister) {
                object = it->object;
                g_registrations.erase(it);
                break;
            }
        }
    }
    if (!object) return CO_E_OBJNOTREG;
    object->Release();
    return S_OK;
}

void CoFreeUnusedLibraries() {
    // Held throughout, so an activation that raced with the decision re-enters the table afterwards
    // with the reference it kept (see class_object_from_module).
    std::lock_guard lock(g_servers_mutex);
    std::vector<LoadedServer> snapshot = g_servers;
    for (const auto& s : snapshot) {
        if (!s.can_unload || s.can_unload() != S_OK) continue;
        for (auto it = g_servers.begin(); it != g_servers.end(); ++it) {
            if (it->module == s.module) {
                g_servers.erase(it);
                break;
            }
        }
        FreeLibrary(s.module);
    }
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
    if (!lpclsid) return E_POINTER;
    *lpclsid = GUID_NULL;
    if (!lpszProgID || !*lpszProgID) return E_INVALIDARG;
    std::string prog_id = rwd::utf16_to_utf8(lpszProgID);
    if (prog_id.find('\\') != std::string::npos) return CO_E_CLASSSTRING;
    std::string text;
    bool found = read_classes_text(prog_id + "\\CLSID", "", &text);
    std::string current = prog_id, next;
    for (int hop = 0; hop < 8 && read_classes_text(current + "\\CurVer", "", &next) && !next.empty() &&
                      next.find('\\') == std::string::npos;
         ++hop) {
        std::string versioned;
        if (!read_classes_text(next + "\\CLSID", "", &versioned)) break;
        text = versioned;
        found = true;
        if (next == current) break;
        current = next;
    }
    if (!found) return CO_E_CLASSSTRING;
    GUID g{};
    if (text.size() != 38 || !rwd::com::parse_guid(text, &g)) return CO_E_CLASSSTRING;
    *lpclsid = g;
    return S_OK;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
    if (!lplpszProgID) return E_POINTER;
    *lplpszProgID = nullptr;
    std::string text;
    if (!read_classes_text(hkcr_clsid_key(clsid) + "\\ProgID", "", &text) || text.empty()) return REGDB_E_CLASSNOTREG;
    std::u16string wide = rwd::utf8_to_utf16(text);
    auto* out = static_cast<OLECHAR*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
    if (!out) return E_OUTOFMEMORY;
    std::copy(wide.begin(), wide.end(), out);
    out[wide.size()] = 0;
    *lplpszProgID = out;
    return S_OK;
}

LPVOID CoTaskMemAlloc(size_t cb) { return std::malloc(cb ? cb : 1); }
LPVOID CoTaskMemRealloc(LPVOID pv, size_t cb) { return std::realloc(pv, cb ? cb : 1); }
void CoTaskMemFree(LPVOID pv) { std::free(pv); }

// What the controls' live display programs share: a visible descendant by id, a module registered
// in process, and the core's test double pointed at a table file of the site.
#pragma once

#include <fstream>
#include <string>

#include "afx/afx.h"
#include "base/module.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"

namespace control_display {

inline HWND find_by_id(HWND root, int id) {
    for (HWND c = GetWindow(root, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (GetDlgCtrlID(c) == id && IsWindowVisible(c)) return c;
        if (HWND d = find_by_id(c, id)) return d;
    }
    return nullptr;
}

// DllRegisterServer of a module found by name.
inline bool register_module(const char* name) {
    HMODULE m = LoadLibrary(name);
    if (!m) return false;
    auto reg = reinterpret_cast<PFN_DLLREGISTERSERVER>(reinterpret_cast<void*>(GetProcAddress(m, "DllRegisterServer")));
    const bool ok = reg && reg() == S_OK;
    FreeLibrary(m);
    return ok;
}

// Writes the double's table (lines "PATH<TAB>ID<TAB>TEXT" and its switches) into the site and names it
// in the double's setting.
inline void use_fake_table(const rwd::site::testing::TempSite& site, const std::string& text) {
    const std::string table = (site.dir() / "fake_table.txt").string();
    std::ofstream(table) << text;
    HKEY k = nullptr;
    RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Rackwarden\\Console\\FakeKdxCore", 0, nullptr, 0, KEY_ALL_ACCESS,
                   nullptr, &k, nullptr);
    RegSetValueEx(k, "Table", 0, REG_SZ, reinterpret_cast<const BYTE*>(table.c_str()), static_cast<DWORD>(table.size() + 1));
    RegCloseKey(k);
}

}  // namespace control_display

// The console settings the container reads.
#include "console_settings.h"

#include "registry/registry.h"

#define IDS_MI_VERSION 32878  // "Version %s (Build %s : TU %s)"

CString ReadInstrumentationVersion() {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Rackwarden\\MI\\Version", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return CString();
    auto text = [&](const char* name) {
        char buf[256] = {};
        DWORD size = sizeof buf - 1, type = 0;
        if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS || type != REG_SZ)
            return CString();
        return CString(buf);
    };
    const CString version = text("CurrentVersion"), build = text("Build"), tu = text("Maintenance Release");
    RegCloseKey(key);
    CString format, out;
    format.LoadString(IDS_MI_VERSION);
    out.Format(format, static_cast<LPCSTR>(version), static_cast<LPCSTR>(build), static_cast<LPCSTR>(tu));
    return out;
}

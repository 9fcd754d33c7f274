// The core services' language resource library and console settings.
#include "core_module.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "afx/module_state.h"
#include "base/errors.h"
#include "base/locale.h"
#include "base/message.h"
#include "base/module.h"
#include "base/text.h"
#include "kdxcore/kdxcore_defs.h"
#include "registry/registry.h"
#include "ui/services.h"

HWND KdxLostConnectionWindow = nullptr;

namespace {

constexpr const char* kLoadFailureText =
    "Unable to load application resources named \"*%1.LRC\".\r\rTried user's default language, primary language "
    "and US English.";
constexpr const char* kProductCaption = "Orvik Rackwarden";
constexpr int kLastAttempt = 2;

// The folder of `module`'s file with its separator, or empty when the file name is not known.
std::string module_folder(HINSTANCE module) {
    char path[MAX_PATH * 4];
    DWORD n = GetModuleFileName(module, path, sizeof path);
    if (n == 0 || n >= sizeof path) return std::string();
    std::string s(path, n);
    size_t sep = s.find_last_of("/\\");
    return sep == std::string::npos ? std::string() : s.substr(0, sep + 1);
}

void tell_no_language_library(const char* base) {
    DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(base)};
    char* text = nullptr;
    DWORD n = FormatMessage(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                            kLoadFailureText, 0, 0, reinterpret_cast<LPSTR>(&text), 0,
                            reinterpret_cast<va_list*>(args));
    MessageBox(nullptr, n ? text : kLoadFailureText, kProductCaption, MB_OK | MB_ICONWARNING);
    if (text) LocalFree(text);
}

}  // namespace

LCID GetLanguageAbbreviation(char* abbr, int attempt, const char* previous) {
    LCID lcid = 0;
    switch (attempt) {
        case 0: lcid = GetUserDefaultLCID(); break;
        case 1: lcid = GetUserDefaultLCID() & 0x3FF; break;
        case 2: lcid = 1033; break;
        default: return 0;
    }
    if (GetLocaleInfo(lcid, LOCALE_SABBREVLANGNAME, abbr, 4) == 0) return 0;
    if (previous && lstrcmpi(abbr, previous) == 0) return 0;
    return lcid;
}

HINSTANCE LoadLanguageResources(const char* base, HINSTANCE module) {
    // The platform's loader shows no file-error boxes, so there is no error mode to switch for the
    // search.
    char previous[4] = "";
    int last = kLastAttempt;
    std::string folder = module_folder(module);
    for (int attempt = 0; attempt <= last; ++attempt) {
        char abbr[4] = "";
        LCID lcid = GetLanguageAbbreviation(abbr, attempt, previous);
        if (lcid == 0) continue;
        std::string file = std::string(abbr) + base + ".LRC";
        HINSTANCE h = nullptr;
        if (!folder.empty()) h = LoadLibrary((folder + file).c_str());
        if (!h) h = LoadLibrary(file.c_str());
        if (h) {
            SetThreadLocale(lcid);
            return h;
        }
        if (lstrcmpi(abbr, "Enu") == 0) last = 1;  // US English was tried
        std::memcpy(previous, abbr, sizeof previous);
    }
    tell_no_language_library(base);
    return nullptr;
}

void FreeLanguageResources() {
    HINSTANCE resource = AfxGetResourceHandle();
    HINSTANCE instance = AfxGetInstanceHandle();
    if (resource == instance) return;
    if (resource) FreeLibrary(resource);
    AfxSetResourceHandle(instance);
    SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
}

BOOL InitLanguageSupport(const char* base) {
    FreeLanguageResources();
    HINSTANCE h = LoadLanguageResources(base, AfxGetInstanceHandle());
    if (!h) return FALSE;
    AfxSetResourceHandle(h);
    return TRUE;
}

int ReadTemperatureType() {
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

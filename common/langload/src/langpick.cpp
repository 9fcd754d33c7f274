// The language resource loader: language modules and help files by the user's locale.
#include "langload/langpick.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "afx/app.h"
#include "afx/module_state.h"
#include "base/errors.h"
#include "base/files.h"
#include "base/locale.h"
#include "base/message.h"
#include "base/module.h"
#include "ui/services.h"

namespace {

constexpr size_t kModuleNameSize = 60;
constexpr size_t kHelpNameSize = 80;
constexpr size_t kCodeSize = 20;
constexpr size_t kFoundPathSize = 200;
constexpr const char* kFallbackCode = "Enu";

// The application help path AppLoadLanguage replaced last (a malloc string owned here), and whether
// there is one to put back.
char* g_savedHelpPath = nullptr;
bool g_helpReplaced = false;

LCID primary_locale(LCID lcid) { return lcid & 0x3FF; }

// The language code of `lcid` into `code`; false when the locale has none.
bool language_code(LCID lcid, char (&code)[kCodeSize]) {
    return GetLocaleInfo(lcid, LOCALE_SABBREVLANGNAME, code, static_cast<int>(kCodeSize)) > 0;
}

bool base_fits(const char* base, size_t limit) { return base && std::strlen(base) <= limit; }

// The load-error box for `file`: the system's text for the last error, in the user's language,
// captioned with the file name.
void show_load_error(const char* file) {
    DWORD error = GetLastError();
    char* text = nullptr;
    DWORD n = FormatMessage(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                            nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                            reinterpret_cast<LPSTR>(&text), 0, nullptr);
    MessageBox(nullptr, n ? text : "", file, MB_OK | MB_ICONINFORMATION);
    if (text) LocalFree(text);
}

// One try: loads "<code><base>.LRC"; shows the box on failure.
HINSTANCE try_module(const char* code, const char* base) {
    char name[kModuleNameSize];
    int n = std::snprintf(name, sizeof name, "%s%s.LRC", code, base);
    if (n < 0 || static_cast<size_t>(n) >= sizeof name) return nullptr;  // never a cut name
    HINSTANCE h = LoadLibrary(name);
    if (!h) show_load_error(name);
    return h;
}

// The language-module search of AppLoadLanguage and DLLLoadLanguage. `give_up_without_user_code`:
// DLLLoadLanguage stops at once when the user locale has no code; AppLoadLanguage goes on to the
// primary language (there is no first name to try, so no box for it).
HINSTANCE search_module(const char* base, bool give_up_without_user_code) {
    LCID user = GetUserDefaultLCID();
    SetThreadLocale(user);
    char code[kCodeSize];
    if (language_code(user, code)) {
        if (HINSTANCE h = try_module(code, base)) return h;
    } else if (give_up_without_user_code) {
        return nullptr;
    }
    LCID primary = primary_locale(user);
    SetThreadLocale(primary);
    if (!language_code(primary, code)) return nullptr;
    if (HINSTANCE h = try_module(code, base)) return h;
    return try_module(kFallbackCode, base);
}

// Frees a module installed in the current module state and makes the instance handle the resource
// handle again.
void free_installed_module() {
    HINSTANCE resource = AfxGetResourceHandle();
    HINSTANCE instance = AfxGetInstanceHandle();
    if (resource == instance) return;
    if (resource) FreeLibrary(resource);
    AfxSetResourceHandle(instance);
}

// SearchPath of the bare help name "<code><base>.HLP" into `name`.
bool find_help(const char* code, const char* base, char* name) {
    int len = std::snprintf(name, kHelpNameSize, "%s%s.HLP", code, base);
    if (len < 0 || static_cast<size_t>(len) >= kHelpNameSize) return false;
    char found[kFoundPathSize];
    LPSTR part = nullptr;
    DWORD n = SearchPath(nullptr, name, nullptr, sizeof found, found, &part);
    return n > 0 && n < sizeof found;
}

}  // namespace

extern "C" BOOL AppLoadLanguage(const char* lrcBase, const char* helpBase, BOOL setHelp) {
    if (!base_fits(lrcBase, LANGPICK_MAX_LRC_BASE)) return FALSE;
    free_installed_module();
    HINSTANCE h = search_module(lrcBase, false);
    if (!h) return FALSE;
    if (setHelp) {
        if (char* help = GetLocalizedHelpFileName(helpBase)) {
            if (CWinApp* app = AfxGetApp()) {
                std::free(g_savedHelpPath);
                g_savedHelpPath = const_cast<char*>(app->m_pszHelpFilePath);
                g_helpReplaced = true;
                app->m_pszHelpFilePath = help;  // a malloc string, as the application's names are
                help = nullptr;
            }
            std::free(help);
        }
    }
    AfxSetResourceHandle(h);
    return TRUE;
}

extern "C" void AppUnLoadLanguage() {
    free_installed_module();
    if (!g_helpReplaced) return;
    if (CWinApp* app = AfxGetApp()) {
        std::free(const_cast<char*>(app->m_pszHelpFilePath));
        app->m_pszHelpFilePath = g_savedHelpPath;
    } else {
        std::free(g_savedHelpPath);
    }
    g_savedHelpPath = nullptr;
    g_helpReplaced = false;
}

extern "C" HINSTANCE DLLLoadLanguage(const char* lrcBase) {
    if (!base_fits(lrcBase, LANGPICK_MAX_LRC_BASE)) return nullptr;
    return search_module(lrcBase, true);
}

extern "C" BOOL DLLUnLoadLanguage(HINSTANCE module) { return FreeLibrary(module); }

extern "C" char* GetLanguageCodeofConsole() {
    char code[kCodeSize];
    if (!language_code(GetUserDefaultLCID(), code) || std::strlen(code) > 3) return nullptr;
    char* out = static_cast<char*>(std::malloc(4));
    if (out) std::memcpy(out, code, std::strlen(code) + 1);
    return out;
}

extern "C" char* GetLocalizedHelpFileName(const char* helpBase) {
    if (!base_fits(helpBase, LANGPICK_MAX_HELP_BASE)) return nullptr;
    LCID user = GetUserDefaultLCID();
    char code[kCodeSize];
    if (!language_code(user, code) || std::strlen(code) > 3) return nullptr;
    char* name = static_cast<char*>(std::malloc(kHelpNameSize));
    if (!name) return nullptr;
    if (find_help(code, helpBase, name)) return name;
    if (language_code(primary_locale(user), code) && std::strlen(code) <= 3) {
        if (find_help(code, helpBase, name) || find_help(kFallbackCode, helpBase, name)) return name;
    }
    std::free(name);
    return nullptr;
}

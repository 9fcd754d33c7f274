// The console's language search: language resource libraries and help files by locale.
#include "kdx_language.h"

#include <cstring>
#include <string>

#include "afx/module_state.h"
#include "base/files.h"
#include "base/message.h"
#include "base/module.h"
#include "base/text.h"
#include "ui/services.h"

namespace {

// Finds a language library or help file by trying up to three locales, and installs a found
// library as the module state's resource handle. InitLanguageSupport drives the library path: it
// drops the current library, runs the search, lets LoadLanguageResources set the thread locale and
// then installs the new handle. Each attempt turns a locale into an abbreviation, puts it before
// the base name and looks beside the module before trying the wider search. The resource handle
// and the thread locale change as a pair, so code that alters one must keep the other in step.
constexpr const char* kLoadFailureText =
    "Unable to load application resources named \"*%1.LRC\".\r\rTried user's default language, primary language "
    "and US English.";
constexpr const char* kProductCaption = "Orvik Rackwarden";
constexpr int kLastAttempt = 2;

// The folder of `module`'s file (NULL: the program's) with its separator, or empty when the file name
// is not known.
std::string module_folder(HINSTANCE module) {
    char path[MAX_PATH * 4];
    DWORD n = GetModuleFileName(module, path, sizeof path);
    // A length that fills the buffer means the path was cut, so it counts as unknown.
    if (n == 0 || n >= sizeof path) return std::string();
    std::string s(path, n);
    size_t sep = s.find_last_of("/\\");
    // The separator stays on, so callers can append a file name directly.
    return sep == std::string::npos ? std::string() : s.substr(0, sep + 1);
}

// The help file `file` in `folder` (when given), else through the standard help search.
bool find_help(const std::string& folder, const std::string& file, std::string* path) {
    char buffer[MAX_PATH * 4];
    DWORD n = 0;
    if (!folder.empty()) n = SearchPath(folder.c_str(), file.c_str(), nullptr, sizeof buffer, buffer, nullptr);
    // SearchPath answers the size it needs when the buffer is too small, so an overlong hit in the
    // folder also moves on to the standard search.
    if (n == 0 || n >= sizeof buffer) n = SearchPath(nullptr, file.c_str(), nullptr, sizeof buffer, buffer, nullptr);
    if (n == 0 || n >= sizeof buffer) return false;
    path->assign(buffer, n);
    return true;
}

}  // namespace

LCID GetLanguageAbbreviation(char* abbr, int attempt, const char* previous) {
    LCID lcid = 0;
    switch (attempt) {
        case 0: lcid = GetUserDefaultLCID(); break;
        // The low ten bits hold the primary language: 0x0C07 (German, Austria) becomes 0x0007.
        case 1: lcid = GetUserDefaultLCID() & 0x3FF; break;
        case 2: lcid = 1033; break;
        default: return 0;
    }
    if (GetLocaleInfo(lcid, LOCALE_SABBREVLANGNAME, abbr, 4) == 0) return 0;
    if (previous && lstrcmpi(abbr, previous) == 0) return 0;
    return lcid;
}

BOOL KdxFindLanguageFile(const char* base, KdxLanguageFileKind kind, HINSTANCE module, KdxLanguageFile* found) {
    // The platform's loader shows no file-error boxes, so there is no error mode to switch for the
    // search.
    const char* ext = kind == KDX_LANGUAGE_HELP ? ".HLP" : ".LRC";
    char previous[4] = "";
    int last = kLastAttempt;
    std::string folder = module_folder(module);
    for (int attempt = 0; attempt <= last; ++attempt) {
        char abbr[4] = "";
        LCID lcid = GetLanguageAbbreviation(abbr, attempt, previous);
        // A skipped attempt leaves `previous` as it was, so the next one is compared with the last
        // abbreviation really searched.
        if (lcid == 0) continue;
        std::string file = std::string(abbr) + base + ext;
        if (kind == KDX_LANGUAGE_HELP) {
            std::string path;
            if (find_help(folder, file, &path)) {
                found->path = path;
                found->lcid = lcid;
                found->library = nullptr;
                return TRUE;
            }
        } else {
            std::string name = folder + file;
            HINSTANCE h = nullptr;
            if (!folder.empty()) h = LoadLibrary(name.c_str());
            // `name` is reassigned so that found->path records the bare name when this second load
            // is the one that succeeds.
            if (!h) h = LoadLibrary((name = file).c_str());
            if (h) {
                found->path = name;
                found->lcid = lcid;
                found->library = h;
                return TRUE;
            }
        }
        // The loop condition reads `last` again: if attempt 1 gives ENU, attempt 2 would only
        // repeat it.
        if (lstrcmpi(abbr, "Enu") == 0) last = 1;  // US English was tried
        std::memcpy(previous, abbr, sizeof previous);
    }
    return FALSE;
}

void KdxTellNoLanguageLibrary(const char* base) {
    DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(base)};
    char* text = nullptr;
    DWORD n = FormatMessage(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                            kLoadFailureText, 0, 0, reinterpret_cast<LPSTR>(&text), 0,
                            reinterpret_cast<va_list*>(args));
    // If formatting fails, the unformatted template is shown, so the user still gets a warning.
    MessageBox(nullptr, n ? text : kLoadFailureText, kProductCaption, MB_OK | MB_ICONWARNING);
    if (text) LocalFree(text);
}

HINSTANCE LoadLanguageResources(const char* base, HINSTANCE module) {
    KdxLanguageFile found;
    if (!KdxFindLanguageFile(base, KDX_LANGUAGE_LIBRARY, module, &found)) {
        KdxTellNoLanguageLibrary(base);
        return nullptr;
    }
    SetThreadLocale(found.lcid);
    return found.library;
}

void FreeLanguageResources() {
    HINSTANCE resource = AfxGetResourceHandle();
    HINSTANCE instance = AfxGetInstanceHandle();
    // Equal handles mean no language library is installed; freeing here would release the module
    // itself.
    if (resource == instance) return;
    if (resource) FreeLibrary(resource);
    AfxSetResourceHandle(instance);
    SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
}

BOOL InitLanguageSupport(const char* base) {
    // Freeing comes first, so a failed search leaves the module itself as the resource handle.
    FreeLanguageResources();
    HINSTANCE h = LoadLanguageResources(base, AfxGetInstanceHandle());
    if (!h) return FALSE;
    AfxSetResourceHandle(h);
    return TRUE;
}

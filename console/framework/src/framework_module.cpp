// The framework's start-up: its extension-module record and its language pack.
#include <cctype>
#include <string>

#include "base/locale.h"
#include "base/module.h"
#include "base/sysinfo.h"
#include "framework_module.h"
#include "kdx_language.h"

namespace kdxfw {
namespace {

constexpr const char* kBaseName = "KdxSharedResource";

// A registration run on a Windows 9x machine: the program's name, upper-cased, holds "REGSVR". The
// process snapshot of the original is the program's own file name here (same answer, and nothing
// that could fail the load).
bool registering_on_win9x() {
    OSVERSIONINFO info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionEx(&info) || info.dwPlatformId != VER_PLATFORM_WIN32_WINDOWS || info.dwMajorVersion < 4)
        return false;
    char path[MAX_PATH * 4] = {};
    DWORD n = GetModuleFileName(nullptr, path, sizeof path);
    if (n == 0 || n >= sizeof path) return false;
    std::string name(path, n);
    size_t sep = name.find_last_of("/\\");
    if (sep != std::string::npos) name.erase(0, sep + 1);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name.find("REGSVR") != std::string::npos;
}

}  // namespace

AFX_EXTENSION_MODULE& framework_record() {
    static AFX_EXTENSION_MODULE record = {};
    return record;
}

void start_language(HINSTANCE self) {
    AFX_EXTENSION_MODULE& record = framework_record();
    if (registering_on_win9x()) return;
    KdxLanguageFile found;
    if (!KdxFindLanguageFile(kBaseName, KDX_LANGUAGE_LIBRARY, self, &found)) {
        // The module's own (US English) resources stay the resource handle.
        KdxTellNoLanguageLibrary(kBaseName);
        return;
    }
    SetThreadLocale(found.lcid);
    record.hResource = found.library;
}

void end_language(HINSTANCE self) {
    AFX_EXTENSION_MODULE& record = framework_record();
    if (record.hResource && record.hResource != self) {
        FreeLibrary(record.hResource);
        SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
    }
    record.hResource = self;
}

}  // namespace kdxfw

// The setup module's utility routines.
#include "utilities.h"

#include <cstring>

#include "base/errors.h"
#include "base/message.h"
#include "network/winnetwk.h"
#include "texts.h"

namespace maintu {

namespace {
// Small string routines for trimming, path splitting and release numbers, together with a lookup
// of the text for a system error. The string routines work on their arguments alone and never
// touch the disk.
void rtrim_blanks(std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}
}  // namespace

// The order matters: blanks behind the NULs go, blanks in front of them stay. "ab" + NUL + blank
// gives "ab", while "ab" + blank + NUL keeps its blank.
std::string TrimNulls(std::string text) {
    rtrim_blanks(text);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

std::string StripUncPrefix(const std::string& text) {
    return text.rfind("\\\\", 0) == 0 ? text.substr(2) : text;
}

std::string LastPathPart(const std::string& path) {
    const auto pos = path.rfind('\\');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

bool SplitInstalledDir(const std::string& server, const std::string& installedDir, std::string& share,
                       std::string& rest) {
    const auto colon = installedDir.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    // The server's own leading backslashes are kept and none are added, so the caller must pass
    // them.
    share = server + "\\" + installedDir.substr(0, colon) + "$";
    rest = installedDir.substr(colon + 1);
    return true;
}

bool IsValidRelease(const std::string& release) {
    // Nine digits reach at most 999999999, which still fits a signed 32-bit integer.
    if (release.empty() || release.size() > 9) return false;
    for (char c : release)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string GetErrorText(DWORD code) {
    if (code == ERROR_EXTENDED_ERROR) {
        // The network provider's own error: "provider: text".
        DWORD provider_code = 0;
        char text[256] = {}, provider[256] = {};
        // No provider's error recorded counts as a failed fetch.
        if (WNetGetLastError(&provider_code, text, sizeof text, provider, sizeof provider) != NO_ERROR || !*provider)
            return T(Text::UnknownNetworkError);
        // The length is bounded by 256, the size of both arrays, so a text without a terminator is
        // not read past its end.
        auto trim = [](const char* p) {
            std::string s(p, strnlen(p, 256));
            while (!s.empty() && s.back() == ' ') s.pop_back();
            return s;
        };
        return trim(provider) + ": " + trim(text);
    }
    char buffer[256];
    std::memset(buffer, 0, sizeof buffer);
    // Without IGNORE_INSERTS a message holding %1 would ask for arguments, and none are passed.
    const DWORD n = FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                  buffer, sizeof buffer, nullptr);
    if (n == 0) return std::string();
    std::string text(buffer, std::strlen(buffer));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

}  // namespace maintu

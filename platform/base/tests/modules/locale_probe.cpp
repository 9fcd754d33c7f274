// A program that prints what the locale calls and the C-locale number formatting give it under the
// environment it was started with, one "name=value" per line.
#include <locale.h>

#include <cstdio>
#include <string>

#include "base/locale.h"
#include "base/text.h"

namespace {

const char* match_name(rwd::base::LocaleMatch m) {
    switch (m) {
        case rwd::base::LocaleMatch::exact: return "exact";
        case rwd::base::LocaleMatch::language: return "language";
        case rwd::base::LocaleMatch::c_locale: return "c";
        case rwd::base::LocaleMatch::unset: return "unset";
        case rwd::base::LocaleMatch::unknown: return "unknown";
    }
    return "?";
}

std::string abbreviation(LCID lcid) {
    char buf[4];
    return GetLocaleInfo(lcid, LOCALE_SABBREVLANGNAME, buf, sizeof buf) == 4 ? std::string(buf) : std::string("-");
}

}  // namespace

int main() {
    // The process takes on the user's locale, as a program that honours it does.
    bool took = setlocale(LC_ALL, "") != nullptr;
    rwd::base::LocaleLookup l = rwd::base::user_locale_lookup();
    LCID user = GetUserDefaultLCID();
    char plain[32];
    std::snprintf(plain, sizeof plain, "%.2f", 10.0);
    std::printf("user=%u\n", static_cast<unsigned>(user));
    std::printf("user_lang=%u\n", static_cast<unsigned>(GetUserDefaultLangID()));
    std::printf("system=%u\n", static_cast<unsigned>(GetSystemDefaultLCID()));
    std::printf("thread=%u\n", static_cast<unsigned>(GetThreadLocale()));
    std::printf("match=%s\n", match_name(l.match));
    std::printf("variable=%s\n", l.variable.c_str());
    std::printf("abbrev=%s\n", abbreviation(LOCALE_USER_DEFAULT).c_str());
    std::printf("primary=%s\n", abbreviation(user & 0x3FF).c_str());
    std::printf("setlocale=%s\n", took ? "ok" : "failed");
    std::printf("plain=%s\n", plain);
    std::printf("c=%s\n", rwd::c_format("%.2f", 10.0).c_str());
    return 0;
}

// Locale: the user's and the system's locale ids from the process's locale settings, the thread
// locale, and GetLocaleInfo over our own small table of the usual locales.
//
// Decisions (see the README, "Resources, file versions and locale"):
// - The user default locale comes from the first of LC_ALL, LC_MESSAGES and LANG that is set and not
//   empty (as the C library picks its message locale): "de_DE.UTF-8" -> 1031. "C", "POSIX" and their
//   ".UTF-8" forms, and nothing set, are US English (1033). A language the table knows with a country it
//   does not ("de_XX") gives that language's main locale; a language it does not know gives 1033, and
//   rwd::base::user_locale_lookup() tells which of these happened.
// - The system default locale comes from LANG alone (the setting for the whole session; LC_* are the
//   user's overrides).
// - Each thread's locale starts as the user default. SetThreadLocale takes the ids of the table,
//   LOCALE_USER_DEFAULT and LOCALE_SYSTEM_DEFAULT (stored as the id they stand for); others fail with
//   ERROR_INVALID_PARAMETER.
// - GetLocaleInfo knows LOCALE_SABBREVLANGNAME only (three upper-case letters, "ENU"); any other type
//   fails with ERROR_INVALID_FLAGS. LOCALE_NOUSEROVERRIDE and LOCALE_USE_CP_ACP are accepted and change
//   nothing. The ids are the table's, the primary-language ids (lcid & 0x3FF, for example 7 for German,
//   with the abbreviation of that language's main locale, "DEU"), LOCALE_USER_DEFAULT,
//   LOCALE_SYSTEM_DEFAULT and LOCALE_NEUTRAL (0, the user default). Ids with a sort id, and ids the
//   table does not know, fail with ERROR_INVALID_PARAMETER.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/types.h"

using LCID = DWORD;
using LANGID = WORD;
using LCTYPE = DWORD;

#define LANG_NEUTRAL 0x00
#define LANG_CHINESE 0x04
#define LANG_CZECH 0x05
#define LANG_DANISH 0x06
#define LANG_GERMAN 0x07
#define LANG_GREEK 0x08
#define LANG_ENGLISH 0x09
#define LANG_SPANISH 0x0a
#define LANG_FINNISH 0x0b
#define LANG_FRENCH 0x0c
#define LANG_HUNGARIAN 0x0e
#define LANG_ITALIAN 0x10
#define LANG_JAPANESE 0x11
#define LANG_KOREAN 0x12
#define LANG_DUTCH 0x13
#define LANG_NORWEGIAN 0x14
#define LANG_POLISH 0x15
#define LANG_PORTUGUESE 0x16
#define LANG_RUSSIAN 0x19
#define LANG_SWEDISH 0x1d
#define LANG_TURKISH 0x1f

#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_SYS_DEFAULT 0x02
#define SUBLANG_ENGLISH_US 0x01
#define SUBLANG_ENGLISH_UK 0x02
#define SUBLANG_GERMAN 0x01
#define SUBLANG_FRENCH 0x01
#define SUBLANG_ITALIAN 0x01
#define SUBLANG_SPANISH 0x01
#define SUBLANG_SPANISH_MODERN 0x03

#define MAKELANGID(p, s) ((static_cast<WORD>(s) << 10) | static_cast<WORD>(p))
#define PRIMARYLANGID(lgid) (static_cast<WORD>(lgid) & 0x3FF)
#define SUBLANGID(lgid) (static_cast<WORD>(lgid) >> 10)

#define SORT_DEFAULT 0x0
#define MAKELCID(lgid, srtid) \
    ((static_cast<DWORD>(static_cast<WORD>(srtid)) << 16) | static_cast<DWORD>(static_cast<WORD>(lgid)))
#define LANGIDFROMLCID(lcid) (static_cast<WORD>(lcid))
#define SORTIDFROMLCID(lcid) (static_cast<WORD>((static_cast<DWORD>(lcid) >> 16) & 0xF))

#define LANG_SYSTEM_DEFAULT 0x0800
#define LANG_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_NEUTRAL 0x0000

#define LOCALE_NOUSEROVERRIDE 0x80000000
#define LOCALE_USE_CP_ACP 0x40000000
#define LOCALE_RETURN_NUMBER 0x20000000
#define LOCALE_SABBREVLANGNAME 0x00000003

extern "C" {

LCID GetUserDefaultLCID();
LANGID GetUserDefaultLangID();
LCID GetSystemDefaultLCID();
LANGID GetSystemDefaultLangID();
LCID GetThreadLocale();
BOOL SetThreadLocale(LCID Locale);
// Returns the characters written with the terminator; cchData 0 asks for that size (lpLCData may be
// NULL); a short buffer gives 0 with ERROR_INSUFFICIENT_BUFFER.
int GetLocaleInfo(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData);

}  // extern "C"

namespace rwd::base {

// How a POSIX locale name was matched to a locale id.
enum class LocaleMatch {
    exact,     // language and country in the table ("de_DE.UTF-8")
    language,  // the language is in the table, the country is not or not given ("de", "de_XX")
    c_locale,  // "C" or "POSIX"
    unset,     // none of LC_ALL, LC_MESSAGES, LANG is set
    unknown,   // a language the table does not know: US English in its place
};

struct LocaleLookup {
    LCID lcid = 1033;
    LocaleMatch match = LocaleMatch::unset;
    std::string variable;  // "LC_ALL", "LC_MESSAGES", "LANG" or empty
    std::string value;     // its value
    bool fell_back_to_us_english() const { return match == LocaleMatch::unknown; }
};

LocaleLookup locale_from_posix_name(std::string_view name);
// The user default locale and how it was found (GetUserDefaultLCID gives its lcid).
LocaleLookup user_locale_lookup();

// Test hook: while set, GetLocaleInfo fails with ERROR_INVALID_PARAMETER for every locale id (after
// the default ids are resolved) for which it returns true, as for a locale the system lacks. An empty
// function removes it.
void set_locale_failure_hook(std::function<bool(LCID)> fails);

}  // namespace rwd::base

// Locale ids from the POSIX locale settings, the thread locale and GetLocaleInfo over our own table.
#include "base/locale.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/errors.h"

namespace rwd::base {
namespace {

// The fallback for the C locale, for unknown languages and for an unset LANG.
constexpr LCID kUsEnglish = 0x0409;

// The usual locales. `language` and `country` are the POSIX codes that map to the id; `main` marks the
// locale a language alone stands for. Primary-language ids (lcid & 0x3FF) have rows of their own with
// the abbreviation of their main locale.
struct LocaleRow {
    LCID lcid;
    const char* abbreviation;
    const char* language;
    const char* country;  // nullptr: no POSIX name leads here
    bool main;
};

// LCIDs must stay unique, since row_of returns the first match. Each language has one `main` row,
// and a new language needs one too, or its bare name ends as unknown. The primary-language rows
// have no country and are not main, so a POSIX name does not lead to them; they answer lookups by
// id, such as 0x0009 giving "ENU".
constexpr LocaleRow kLocales[] = {
    {0x0409, "ENU", "en", "US", true},  {0x0809, "ENG", "en", "GB", false}, {0x0C09, "ENA", "en", "AU", false},
    {0x1009, "ENC", "en", "CA", false}, {0x1409, "ENZ", "en", "NZ", false}, {0x1809, "ENI", "en", "IE", false},
    {0x0407, "DEU", "de", "DE", true},  {0x0807, "DES", "de", "CH", false}, {0x0C07, "DEA", "de", "AT", false},
    {0x1007, "DEL", "de", "LU", false}, {0x1407, "DEC", "de", "LI", false},
    {0x040C, "FRA", "fr", "FR", true},  {0x080C, "FRB", "fr", "BE", false}, {0x0C0C, "FRC", "fr", "CA", false},
    {0x100C, "FRS", "fr", "CH", false}, {0x140C, "FRL", "fr", "LU", false},
    {0x0410, "ITA", "it", "IT", true},  {0x0810, "ITS", "it", "CH", false},
    {0x040A, "ESP", "es", "ES", true},  {0x080A, "ESM", "es", "MX", false}, {0x0C0A, "ESN", "es", nullptr, false},
    {0x0411, "JPN", "ja", "JP", true},  {0x0412, "KOR", "ko", "KR", true},
    {0x0804, "CHS", "zh", "CN", true},  {0x0404, "CHT", "zh", "TW", false},
    {0x0416, "PTB", "pt", "BR", true},  {0x0816, "PTG", "pt", "PT", false},
    {0x0413, "NLD", "nl", "NL", true},  {0x0813, "NLB", "nl", "BE", false},
    {0x041D, "SVE", "sv", "SE", true},  {0x0414, "NOR", "nb", "NO", true},  {0x0814, "NON", "nn", "NO", true},
    {0x0406, "DAN", "da", "DK", true},  {0x040B, "FIN", "fi", "FI", true},  {0x0415, "PLK", "pl", "PL", true},
    {0x0405, "CSY", "cs", "CZ", true},  {0x040E, "HUN", "hu", "HU", true},  {0x0419, "RUS", "ru", "RU", true},
    {0x041F, "TRK", "tr", "TR", true},  {0x0408, "ELL", "el", "GR", true},
    // Primary languages.
    {0x0009, "ENU", "en", nullptr, false}, {0x0007, "DEU", "de", nullptr, false}, {0x000C, "FRA", "fr", nullptr, false},
    {0x0010, "ITA", "it", nullptr, false}, {0x000A, "ESP", "es", nullptr, false}, {0x0011, "JPN", "ja", nullptr, false},
    {0x0012, "KOR", "ko", nullptr, false}, {0x0004, "CHS", "zh", nullptr, false}, {0x0016, "PTB", "pt", nullptr, false},
    {0x0013, "NLD", "nl", nullptr, false}, {0x001D, "SVE", "sv", nullptr, false}, {0x0014, "NOR", "nb", nullptr, false},
    {0x0006, "DAN", "da", nullptr, false}, {0x000B, "FIN", "fi", nullptr, false}, {0x0015, "PLK", "pl", nullptr, false},
    {0x0005, "CSY", "cs", nullptr, false}, {0x000E, "HUN", "hu", nullptr, false}, {0x0019, "RUS", "ru", nullptr, false},
    {0x001F, "TRK", "tr", nullptr, false}, {0x0008, "ELL", "el", nullptr, false},
};

// The pointer is into the constant table, so it stays valid; nullptr means that the id is not
// listed.
const LocaleRow* row_of(LCID lcid) {
    for (const LocaleRow& r : kLocales)
        if (r.lcid == lcid) return &r;
    return nullptr;
}

// The failure test that GetLocaleInfo consults, with the lock that guards replacing and calling
// it.
struct Hook {
    std::mutex lock;
    std::function<bool(LCID)> fails;
};

Hook& hook() {
    // Allocated once and not destroyed, so it can still be used while the process exits.
    static Hook* h = new Hook;
    return *h;
}

// Empty until the thread first reads its locale or sets one successfully.
thread_local std::optional<LCID> t_locale;

// Changes ASCII letters only, so the result does not depend on the C locale in force, as tolower
// would; `upper` works the same way.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Turns the user, system and neutral placeholders into real ids. Other values pass through
// unchecked, so the caller still has to look for a row.
LCID resolve(LCID lcid) {
    if (lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_NEUTRAL) return GetUserDefaultLCID();
    if (lcid == LOCALE_SYSTEM_DEFAULT) return GetSystemDefaultLCID();
    return lcid;
}

}  // namespace

LocaleLookup locale_from_posix_name(std::string_view name) {
    LocaleLookup out;
    out.value = std::string(name);
    // language[_COUNTRY][.codeset][@modifier]
    std::string_view base = name.substr(0, name.find_first_of(".@"));
    // Compared before any case folding, so these two names match only in capitals. "C.UTF-8"
    // arrives here as "C".
    if (base == "C" || base == "POSIX") {
        out.lcid = kUsEnglish;
        out.match = LocaleMatch::c_locale;
        return out;
    }
    size_t us = base.find('_');
    std::string language = lower(base.substr(0, us));
    // A name without a country leaves this empty, which equals no row's country, so the search
    // below falls to the main row.
    std::string country = us == std::string_view::npos ? std::string() : upper(base.substr(us + 1));
    if (language == "no") language = "nb";  // the older name of Norwegian Bokmål
    const LocaleRow* main = nullptr;
    for (const LocaleRow& r : kLocales) {
        if (language != r.language) continue;
        // An exact country wins at once: "en_GB.UTF-8" gives 0x0809. "de_XX" matches no country
        // and ends at the main German row, 0x0407, marked as a language match.
        if (r.country && country == r.country) {
            out.lcid = r.lcid;
            out.match = LocaleMatch::exact;
            return out;
        }
        if (r.main && !main) main = &r;
    }
    if (main) {
        out.lcid = main->lcid;
        out.match = LocaleMatch::language;
    } else {
        out.lcid = kUsEnglish;
        out.match = LocaleMatch::unknown;
    }
    return out;
}

LocaleLookup user_locale_lookup() {
    // POSIX precedence: the first variable that is set and not empty decides, even when its name
    // turns out to be unknown. An empty one counts as unset.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        LocaleLookup l = locale_from_posix_name(v);
        l.variable = var;
        return l;
    }
    return LocaleLookup{};
}

void set_locale_failure_hook(std::function<bool(LCID)> fails) {
    Hook& h = hook();
    // Waits for a hook call in progress on another thread. An empty function turns the hook off.
    std::lock_guard<std::mutex> g(h.lock);
    h.fails = std::move(fails);
}

}  // namespace rwd::base

extern "C" LCID GetUserDefaultLCID() { return rwd::base::user_locale_lookup().lcid; }

extern "C" LANGID GetUserDefaultLangID() { return LANGIDFROMLCID(GetUserDefaultLCID()); }

extern "C" LCID GetSystemDefaultLCID() {
    // Reads LANG alone, so LC_ALL and LC_MESSAGES can make the user locale differ from the system
    // one.
    const char* lang = std::getenv("LANG");
    if (!lang || !*lang) return rwd::base::kUsEnglish;
    return rwd::base::locale_from_posix_name(lang).lcid;
}

extern "C" LANGID GetSystemDefaultLangID() { return LANGIDFROMLCID(GetSystemDefaultLCID()); }

extern "C" LCID GetThreadLocale() {
    // The user default is taken on the first read and then kept for this thread, so later changes
    // to the environment do not alter it.
    if (!rwd::base::t_locale) rwd::base::t_locale = GetUserDefaultLCID();
    return *rwd::base::t_locale;
}

extern "C" BOOL SetThreadLocale(LCID Locale) {
    LCID lcid = Locale == LOCALE_USER_DEFAULT     ? GetUserDefaultLCID()
                : Locale == LOCALE_SYSTEM_DEFAULT ? GetSystemDefaultLCID()
                                                  : Locale;
    // Only ids with a row are accepted, and a refused one leaves the thread's locale as it was.
    if (lcid > 0xFFFF || !rwd::base::row_of(lcid)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    rwd::base::t_locale = lcid;
    return TRUE;
}

extern "C" int GetLocaleInfo(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData) {
    // These two flags only modify a request, so they are removed before the type is compared. The
    // language abbreviation is the one type answered.
    LCTYPE type = LCType & ~static_cast<LCTYPE>(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP);
    if (type != LOCALE_SABBREVLANGNAME) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // A null buffer is allowed only with size 0, which asks for the length needed.
    if (cchData < 0 || (cchData > 0 && !lpLCData)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    LCID lcid = rwd::base::resolve(Locale);
    const rwd::base::LocaleRow* row = lcid <= 0xFFFF ? rwd::base::row_of(lcid) : nullptr;
    bool fails = false;
    if (row) {
        rwd::base::Hook& h = rwd::base::hook();
        std::lock_guard<std::mutex> g(h.lock);
        // The hook runs with the lock held, so it must not call GetLocaleInfo for a listed locale
        // or replace itself: either would wait on the same mutex. It gets the resolved id, not the
        // placeholder the caller passed.
        fails = h.fails && h.fails(lcid);
    }
    if (!row || fails) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Counts the NUL, so "ENU" needs 4. Size 0 returns 4, size 3 fails with nothing written, and a
    // successful copy returns 4 as well.
    int needed = static_cast<int>(std::strlen(row->abbreviation)) + 1;
    if (cchData == 0) return needed;
    if (cchData < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpLCData, row->abbreviation, static_cast<size_t>(needed));
    return needed;
}

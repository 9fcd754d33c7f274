// Locale: the user locale taken from the environment of child processes, the table behind
// GetLocaleInfo, the thread locale, the failure hook, and numbers in the C locale under a German one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "base/errors.h"
#include "base/locale.h"
#include "child_process.h"

namespace fs = std::filesystem;

namespace {

// Checks locale resolution from two sides: a child program started with a chosen environment
// prints what it resolved as name=value lines, and tests in this process set the locale variables
// themselves and call the API directly. The child cases go through probe(), whose map the
// assertions read by key. The other cases share the LocaleTest fixture, which clears LC_ALL,
// LC_MESSAGES and LANG before a test and afterwards restores them and removes the failure hook.
// Those cases set the variables while the process is already running, so they hold only as long as
// lookups follow the current environment.
const fs::path kProbe = fs::path(RWD_TEST_MODULE_DIR) / "locale_probe";
const fs::path kLocales = RWD_TEST_LOCALES;

// What the probe program prints, by name.
std::map<std::string, std::string> probe(std::map<std::string, std::string> env) {
    // emplace leaves a LOCPATH alone that the case has set itself. env is taken by value, so the
    // addition stays out of the caller's map.
    env.emplace("LOCPATH", kLocales.string());
    rwd::test::ChildResult r = rwd::test::run_child(kProbe.string(), {}, env);
    // The check is non-fatal because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns a map.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::map<std::string, std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first '=', so a value may hold more of them: "a=b=c" gives key "a" and
        // value "b=c". A line without one is skipped.
        size_t eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

struct EnvCase {
    const char* what;
    std::map<std::string, std::string> env;
    // A language id holds the primary language in its low 10 bits and the sublanguage above them:
    // 2055 is 0x807, so its primary language is 0x07.
    const char* user;  // decimal LCID
    const char* match;
    // The variable that decided the user locale, or empty when none was set.
    const char* variable;
    const char* abbrev;
    const char* primary;  // abbreviation of user & 0x3FF
    // The system locale follows LANG alone, so it can differ from user; without LANG it is 1033.
    const char* system;
};

void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.what; }

class UserLocaleTest : public ::testing::TestWithParam<EnvCase> {};

TEST_P(UserLocaleTest, ComesFromTheChildsEnvironment) {
    const EnvCase& c = GetParam();
    std::map<std::string, std::string> got = probe(c.env);
    // operator[] yields an empty string for a name the probe did not print, so a missing line
    // shows up as a mismatch wherever the expected value is not empty itself.
    EXPECT_EQ(got["user"], c.user);
    EXPECT_EQ(got["user_lang"], c.user);  // no sort ids: the language id is the locale id
    EXPECT_EQ(got["thread"], c.user);     // a thread starts in the user's locale
    EXPECT_EQ(got["match"], c.match);
    EXPECT_EQ(got["variable"], c.variable);
    EXPECT_EQ(got["abbrev"], c.abbrev);
    EXPECT_EQ(got["primary"], c.primary);
    EXPECT_EQ(got["system"], c.system);
}

// The first non-empty variable of LC_ALL, LC_MESSAGES and LANG decides, even when it names no
// country: LC_ALL=POSIX gives 1033 with match "c" and does not pass the choice on to de_DE in
// LANG. Codeset and modifier play no part, so de_AT@euro is plain 3079. An unknown country falls
// back to its language (de_XX gives 1031, "language"), an unknown language to 1033 with "unknown".
INSTANTIATE_TEST_SUITE_P(
    Variables, UserLocaleTest,
    ::testing::Values(
        EnvCase{"lang", {{"LANG", "de_DE.UTF-8"}}, "1031", "exact", "LANG", "DEU", "DEU", "1031"},
        EnvCase{"lc_messages_over_lang", {{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}, "1036", "exact",
                "LC_MESSAGES", "FRA", "FRA", "1033"},
        EnvCase{"lc_all_over_both",
                {{"LANG", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}, {"LC_ALL", "it_IT.UTF-8"}},
                "1040", "exact", "LC_ALL", "ITA", "ITA", "1036"},
        EnvCase{"empty_lc_all_is_unset", {{"LC_ALL", ""}, {"LANG", "de_CH.UTF-8"}}, "2055", "exact", "LANG", "DES",
                "DEU", "2055"},
        EnvCase{"modifier", {{"LC_ALL", "de_AT@euro"}}, "3079", "exact", "LC_ALL", "DEA", "DEU", "1033"},
        EnvCase{"other_codeset", {{"LANG", "ja_JP.eucJP"}}, "1041", "exact", "LANG", "JPN", "JPN", "1041"},
        EnvCase{"spanish", {{"LANG", "es_ES.UTF-8"}}, "1034", "exact", "LANG", "ESP", "ESP", "1034"},
        EnvCase{"language_only", {{"LANG", "fr"}}, "1036", "language", "LANG", "FRA", "FRA", "1036"},
        EnvCase{"unknown_country", {{"LANG", "de_XX.UTF-8"}}, "1031", "language", "LANG", "DEU", "DEU", "1031"},
        EnvCase{"c", {{"LANG", "C"}}, "1033", "c", "LANG", "ENU", "ENU", "1033"},
        EnvCase{"posix", {{"LC_ALL", "POSIX"}, {"LANG", "de_DE.UTF-8"}}, "1033", "c", "LC_ALL", "ENU", "ENU", "1031"},
        EnvCase{"c_utf8", {{"LANG", "C.UTF-8"}}, "1033", "c", "LANG", "ENU", "ENU", "1033"},
        EnvCase{"nothing_set", {}, "1033", "unset", "", "ENU", "ENU", "1033"},
        EnvCase{"unknown_language", {{"LANG", "xx_YY.UTF-8"}}, "1033", "unknown", "LANG", "ENU", "ENU", "1033"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(LocaleProcessTest, NumbersStayInTheCLocaleInAGermanOrFrenchProcess) {
    for (auto env : {std::map<std::string, std::string>{{"LC_ALL", "de_DE.UTF-8"}},
                     std::map<std::string, std::string>{{"LANG", "fr_FR.UTF-8"}}}) {
        std::map<std::string, std::string> got = probe(env);
        // If setlocale failed, the child would stay in the C locale and both numbers would read
        // 10.00, so the comparison below would say nothing about separation. The test stops here
        // in that case.
        ASSERT_EQ(got["setlocale"], "ok") << "the test locales are made in " << kLocales;
        EXPECT_EQ(got["plain"], "10,00");  // the process's own formatting follows its locale
        EXPECT_EQ(got["c"], "10.00");      // the platform's stays in the C locale
    }
}

// ---- In the process -------------------------------------------------------------------------------

// Clears the locale variables for a test and puts them back afterwards.
class LocaleTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : kVars) {
            // The value is copied into a string before unsetenv, as the pointer from getenv may
            // not outlive the change. A variable that was set but empty is saved too, and comes
            // back as empty and not as unset.
            if (const char* old = getenv(v)) saved_[v] = old;
            unsetenv(v);
        }
    }
    void TearDown() override {
        // The hook would otherwise stay in place and make lookups fail in later tests.
        rwd::base::set_locale_failure_hook({});
        // saved_ lists just the variables that existed before, so the ones a test has added must
        // be removed first.
        for (const char* v : kVars) unsetenv(v);
        for (const auto& [k, v] : saved_) setenv(k.c_str(), v.c_str(), 1);
    }
    static constexpr const char* kVars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::map<std::string, std::string> saved_;
};

std::string abbreviation(LCID lcid, DWORD* error = nullptr) {
    char buf[8] = "?";
    // Clears a code left by an earlier call, so that what is reported through error belongs to
    // this lookup.
    SetLastError(0);
    int n = GetLocaleInfo(lcid, LOCALE_SABBREVLANGNAME, buf, sizeof buf);
    if (error) *error = GetLastError();
    // n counts the terminator (4 for "DEU"), so the string is built from buf up to its null and
    // not from n characters. A failed lookup becomes an empty string.
    return n > 0 ? std::string(buf) : std::string();
}

TEST_F(LocaleTest, AbbreviationsFromTheTable) {
    // Two different languages keep the defaults apart: LC_ALL makes the user locale German, while
    // the system locale follows LANG and is French.
    setenv("LANG", "fr_FR.UTF-8", 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    struct Row {
        LCID lcid;
        const char* abbrev;
    };
    for (Row r : {Row{1033, "ENU"}, Row{1031, "DEU"}, Row{1036, "FRA"}, Row{1040, "ITA"}, Row{1034, "ESP"},
                  Row{3082, "ESN"}, Row{1041, "JPN"}, Row{2057, "ENG"}, Row{0x09, "ENU"}, Row{0x07, "DEU"},
                  Row{0x0C, "FRA"}, Row{0x11, "JPN"}, Row{LOCALE_USER_DEFAULT, "DEU"}, Row{LOCALE_NEUTRAL, "DEU"},
                  Row{LOCALE_SYSTEM_DEFAULT, "FRA"}})
        EXPECT_EQ(abbreviation(r.lcid), r.abbrev) << r.lcid;
    DWORD error = 0;
    // 0x00010407 is German (0x0407) with a sort id of 1 in the higher bits. The whole id has to
    // match, so it is refused although 1031 is known.
    for (LCID unknown : {0x9999u, 0x0001u, 0x00010407u}) {
        EXPECT_EQ(abbreviation(unknown, &error), "") << unknown;
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // Sizes: 0 asks, a short buffer fails, a wrong type is refused.
    char buf[4];
    // Three letters and the terminator; the buffer of 3 below is therefore one short.
    EXPECT_EQ(GetLocaleInfo(1031, LOCALE_SABBREVLANGNAME, nullptr, 0), 4);
    SetLastError(0);
    EXPECT_EQ(GetLocaleInfo(1031, LOCALE_SABBREVLANGNAME, buf, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(GetLocaleInfo(1031, LOCALE_SABBREVLANGNAME | LOCALE_NOUSEROVERRIDE, buf, 4), 4);
    EXPECT_STREQ(buf, "DEU");
    EXPECT_EQ(GetLocaleInfo(1031, 0x1001, buf, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

TEST_F(LocaleTest, TheHookMakesALookupFail) {
    setenv("LANG", "de_CH.UTF-8", 1);
    // The three steps a language search takes: the user's locale, its primary language, US English.
    LCID steps[] = {GetUserDefaultLCID(), GetUserDefaultLCID() & 0x3FF, 1033};
    // de_CH makes the steps 2055, 2055 & 0x3FF = 7, and 1033.
    EXPECT_EQ(abbreviation(steps[0]), "DES");
    EXPECT_EQ(abbreviation(steps[1]), "DEU");
    // A hook that returns true makes the lookup of that id fail as if it were unknown. It sees the
    // exact id, so refusing 7 leaves 2055 working although both are German.
    rwd::base::set_locale_failure_hook([](LCID lcid) { return lcid == 0x07; });
    DWORD error = 0;
    EXPECT_EQ(abbreviation(steps[0]), "DES");
    EXPECT_EQ(abbreviation(steps[1], &error), "");
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(abbreviation(steps[2]), "ENU");
    rwd::base::set_locale_failure_hook([](LCID lcid) { return lcid == 2055; });
    EXPECT_EQ(abbreviation(LOCALE_USER_DEFAULT), "");  // the default id is resolved first
    rwd::base::set_locale_failure_hook({});
    EXPECT_EQ(abbreviation(steps[1]), "DEU");
    EXPECT_EQ(abbreviation(LOCALE_USER_DEFAULT), "DES");
}

TEST_F(LocaleTest, ThreadLocaleIsPerThreadAndTakesKnownIds) {
    setenv("LANG", "fr_FR.UTF-8", 1);
    setenv("LC_MESSAGES", "it_IT.UTF-8", 1);
    LCID first = 0;
    // Asks on a fresh thread, because the test's own thread may already have had its locale set.
    // The join comes before first is read, so the write is complete.
    std::thread([&] { first = GetThreadLocale(); }).join();
    EXPECT_EQ(first, 1040u);  // a thread starts in the user's locale
    ASSERT_TRUE(SetThreadLocale(1031));
    EXPECT_EQ(GetThreadLocale(), 1031u);
    ASSERT_TRUE(SetThreadLocale(0x07));  // a primary language is a locale of the table too
    EXPECT_EQ(GetThreadLocale(), 7u);
    LCID other = 0;
    std::thread([&] { other = GetThreadLocale(); }).join();
    EXPECT_EQ(other, 1040u);  // and is not changed by another's
    // The default ids are stored resolved: GetThreadLocale then gives 1036, not the placeholder
    // that was passed in.
    ASSERT_TRUE(SetThreadLocale(LOCALE_SYSTEM_DEFAULT));
    EXPECT_EQ(GetThreadLocale(), 1036u);
    ASSERT_TRUE(SetThreadLocale(LOCALE_USER_DEFAULT));
    EXPECT_EQ(GetThreadLocale(), 1040u);
    SetLastError(0);
    EXPECT_FALSE(SetThreadLocale(0x9999));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A refused id leaves the thread's earlier locale in force.
    EXPECT_EQ(GetThreadLocale(), 1040u);
    EXPECT_EQ(GetUserDefaultLangID(), 1040);
    EXPECT_EQ(GetSystemDefaultLangID(), 1036);
}

TEST_F(LocaleTest, LookupOfPosixNames) {
    using rwd::base::LocaleMatch;
    struct Row {
        const char* name;
        LCID lcid;
        LocaleMatch match;
    };
    for (Row r : {Row{"en_GB.ISO-8859-1", 2057, LocaleMatch::exact}, Row{"pt_BR", 1046, LocaleMatch::exact},
                  Row{"no_NO", 1044, LocaleMatch::exact}, Row{"zh", 2052, LocaleMatch::language},
                  Row{"tlh_QO", 1033, LocaleMatch::unknown}, Row{"", 1033, LocaleMatch::unknown},
                  Row{"/some/path", 1033, LocaleMatch::unknown}}) {
        rwd::base::LocaleLookup l = rwd::base::locale_from_posix_name(r.name);
        // A fallback also yields 1033, the id of genuine US English, so lcid alone cannot tell the
        // two apart; match is what does.
        EXPECT_EQ(l.lcid, r.lcid) << r.name;
        EXPECT_EQ(l.match, r.match) << r.name;
        EXPECT_EQ(l.fell_back_to_us_english(), r.match == LocaleMatch::unknown) << r.name;
    }
}

}  // namespace

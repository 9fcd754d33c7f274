// Text: UTF-8 <-> UTF-16 conversion, comparisons and copies, C-locale numbers.
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/text.h"

namespace {

// ---- MultiByteToWideChar ------------------------------------------------------------------------

struct ToWideCase {
    // Also becomes the test's name suffix, so it must be unique in its table and hold only
    // letters, digits and underscores.
    const char* what;
    std::string input;
    // -1 means up to and including the terminator, which then counts in the result; otherwise it
    // is the exact number of bytes to read.
    int length;  // passed as cbMultiByte
    DWORD flags;
    std::u16string expected;
    // 0 marks a case that must succeed; expected is then compared, and otherwise ignored.
    DWORD error;  // when the call must fail
};

// GoogleTest finds this overload by argument type and prints the short label instead of the raw
// bytes of the struct.
void PrintTo(const ToWideCase& c, std::ostream* os) { *os << c.what; }

class ToWideTest : public ::testing::TestWithParam<ToWideCase> {};

// Each case starts with a size query, which must already report bad input. Valid input is then
// converted into a buffer of exactly that size, and once more into one that is a unit too small.
TEST_P(ToWideTest, ConvertsSizesAndRefuses) {
    const ToWideCase& c = GetParam();
    SetLastError(0);
    int needed = MultiByteToWideChar(CP_UTF8, c.flags, c.input.data(), c.length, nullptr, 0);
    if (c.error) {
        EXPECT_EQ(needed, 0);
        EXPECT_EQ(GetLastError(), c.error);
        return;
    }
    ASSERT_EQ(needed, static_cast<int>(c.expected.size()));
    // Four spare units of '#' lie past the expected text, so a write beyond the given size changes
    // out[needed] and stays inside the allocation.
    std::u16string out(c.expected.size() + 4, u'#');
    // The size was asked for with CP_UTF8 and the conversion uses CP_ACP, so both must treat the
    // bytes as UTF-8.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, c.flags, c.input.data(), c.length, out.data(), needed), needed);
    EXPECT_EQ(out.substr(0, needed), c.expected);
    EXPECT_EQ(out[needed], u'#');  // nothing past the count
    if (needed > 1) {  // (an output size of 0 would be a size query)
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, c.flags, c.input.data(), c.length, out.data(), needed - 1), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    }
}

// Ill-formed input gives one U+FFFD for each maximal part. E2 82 is a correct start of a
// three-byte sequence and gives one. In ED A0 80 the A0 cannot follow ED, so no two bytes belong
// together and it gives three; F4 90 80 80 gives four for the same reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToWideTest,
    ::testing::Values(
        ToWideCase{"ascii_terminated", "abc", -1, 0, std::u16string(u"abc\0", 4), 0},
        ToWideCase{"ascii_counted", "abc", 3, 0, u"abc", 0},
        ToWideCase{"embedded_nul", std::string("a\0b", 3), 3, 0, std::u16string(u"a\0b", 3), 0},
        ToWideCase{"two_and_three_bytes", "\xC3\xA9\xE2\x82\xAC", -1, 0, std::u16string(u"\u00E9\u20AC\0", 3), 0},
        ToWideCase{"surrogate_pair", "\xF0\x9F\x98\x80", 4, 0, u"\xD83D\xDE00", 0},
        ToWideCase{"precomposed_flag", "x", 1, MB_PRECOMPOSED, u"x", 0},
        ToWideCase{"stray_byte", "a\xFF" "b", 3, 0, u"a\uFFFDb", 0},
        ToWideCase{"cut_sequence", "\xE2\x82", 2, 0, u"\uFFFD", 0},  // one maximal part
        ToWideCase{"encoded_surrogate", "\xED\xA0\x80", 3, 0, u"\uFFFD\uFFFD\uFFFD", 0},
        ToWideCase{"overlong", "\xC0\xAF", 2, 0, u"\uFFFD\uFFFD", 0},
        ToWideCase{"above_unicode", "\xF4\x90\x80\x80", 4, 0, u"\uFFFD\uFFFD\uFFFD\uFFFD", 0},
        ToWideCase{"strict_refuses", "a\xFF", 2, MB_ERR_INVALID_CHARS, u"", ERROR_NO_UNICODE_TRANSLATION},
        ToWideCase{"strict_accepts_valid", "\xC3\xA9", 2, MB_ERR_INVALID_CHARS, u"\u00E9", 0},
        ToWideCase{"zero_length", "abc", 0, 0, u"", ERROR_INVALID_PARAMETER},
        ToWideCase{"bad_length", "abc", -2, 0, u"", ERROR_INVALID_PARAMETER},
        ToWideCase{"unknown_flag", "abc", 3, 0x4, u"", ERROR_INVALID_FLAGS}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(TextTest, ConversionRefusesBadArguments) {
    char16_t out[8];
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, out, 8), 0);  // code pages other than UTF-8
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, out, 8), 0);
    // A null output is accepted only with size 0, as a size query; with room for 8 claimed it is
    // an error.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// ---- WideCharToMultiByte ------------------------------------------------------------------------

struct ToNarrowCase {
    const char* what;
    std::u16string input;
    // Counted in UTF-16 units, so a surrogate pair takes 2; -1 again includes the terminator.
    int length;
    DWORD flags;
    std::string expected;
    DWORD error;
};

void PrintTo(const ToNarrowCase& c, std::ostream* os) { *os << c.what; }

class ToNarrowTest : public ::testing::TestWithParam<ToNarrowCase> {};

// Same steps as the wide test, but the short-buffer call needs no guard: each successful case
// yields at least two bytes, so needed - 1 never becomes 0 and turns into a size query.
TEST_P(ToNarrowTest, ConvertsSizesAndRefuses) {
    const ToNarrowCase& c = GetParam();
    SetLastError(0);
    int needed = WideCharToMultiByte(CP_UTF8, c.flags, c.input.data(), c.length, nullptr, 0, nullptr, nullptr);
    if (c.error) {
        EXPECT_EQ(needed, 0);
        EXPECT_EQ(GetLastError(), c.error);
        return;
    }
    ASSERT_EQ(needed, static_cast<int>(c.expected.size()));
    std::string out(c.expected.size() + 4, '#');
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, c.flags, c.input.data(), c.length, out.data(), needed, nullptr, nullptr),
              needed);
    EXPECT_EQ(out.substr(0, needed), c.expected);
    EXPECT_EQ(out[needed], '#');
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, c.flags, c.input.data(), c.length, out.data(), needed - 1, nullptr, nullptr),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// An unpaired surrogate becomes U+FFFD, three bytes in UTF-8. In pair_cut_by_count the length of 1
// hides the low half, so a valid pair is treated as a lone high surrogate.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToNarrowTest,
    ::testing::Values(
        ToNarrowCase{"ascii_terminated", u"abc", -1, 0, std::string("abc\0", 4), 0},
        ToNarrowCase{"ascii_counted", u"abcdef", 2, 0, "ab", 0},
        ToNarrowCase{"two_and_three_bytes", u"\u00E9\u20AC", 2, 0, "\xC3\xA9\xE2\x82\xAC", 0},
        ToNarrowCase{"surrogate_pair", u"\xD83D\xDE00", 2, 0, "\xF0\x9F\x98\x80", 0},
        ToNarrowCase{"lone_high_surrogate", u"a\xD83D" "b", 3, 0, "a\xEF\xBF\xBD" "b", 0},
        ToNarrowCase{"lone_low_surrogate_at_end", u"a\xDE00", 2, 0, "a\xEF\xBF\xBD", 0},
        ToNarrowCase{"pair_cut_by_count", u"\xD83D\xDE00", 1, 0, "\xEF\xBF\xBD", 0},
        ToNarrowCase{"strict_refuses", u"\xD83D", 1, WC_ERR_INVALID_CHARS, "", ERROR_NO_UNICODE_TRANSLATION},
        ToNarrowCase{"zero_length", u"abc", 0, 0, "", ERROR_INVALID_PARAMETER},
        ToNarrowCase{"unknown_flag", u"abc", 3, 0x400, "", ERROR_INVALID_FLAGS}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(TextTest, DefaultCharacterOnlyOutsideTheUtf8CodePage) {
    const char16_t lone[] = {u'a', 0xD800, 0};
    char out[8] = {};
    BOOL used = FALSE;
    SetLastError(0);
    // Asking for the used flag alone is enough to be refused under CP_UTF8, even with no default
    // character.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, out, 8, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // The 3 bytes are 'a', the '?' that replaces the lone surrogate, and the terminator.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, lone, -1, out, 8, "?", &used), 3);
    EXPECT_STREQ(out, "a?");
    EXPECT_TRUE(used);
    // used is still TRUE from the call before, so this shows that a clean conversion resets it.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"ok", -1, out, 8, "?", &used), 3);
    EXPECT_FALSE(used);
}

TEST(TextTest, CppConversionsRoundTrip) {
    const std::string text = "Caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC";
    bool valid = false;
    std::u16string wide = rwd::utf8_to_utf16(text, &valid);
    EXPECT_TRUE(valid);
    EXPECT_EQ(rwd::utf16_to_utf8(wide, &valid), text);
    EXPECT_TRUE(valid);
    // valid is TRUE beforehand, so the stray byte must actively clear it.
    rwd::utf8_to_utf16("\xFF", &valid);
    EXPECT_FALSE(valid);
}

// ---- Comparisons and copies ---------------------------------------------------------------------

TEST(TextTest, LstrcmpiSortsByUpperCasedText) {
    std::vector<std::string> names = {"A_B", "ab", "a", "AC", "Ab"};
    // The sort is stable, so "ab" and "Ab", which compare equal, must keep their input order.
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& x, const std::string& y) { return lstrcmpi(x.c_str(), y.c_str()) < 0; });
    EXPECT_EQ(names, (std::vector<std::string>{"a", "ab", "Ab", "AC", "A_B"}));  // "AB" before "A_B"
    EXPECT_EQ(lstrcmpi("Ab", "aB"), 0);
    EXPECT_EQ(lstrcmpi("\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"), 0);  // été / ÉTÉ
    EXPECT_EQ(lstrcmpiW(u"\u00E9t\u00E9", u"\u00C9T\u00C9"), 0);
    EXPECT_LT(lstrcmpiW(u"AB", u"a_b"), 0);
    EXPECT_EQ(lstrcmpi(nullptr, nullptr), 0);
    // Null equals null but sorts before the empty string, so the two are not interchangeable.
    EXPECT_EQ(lstrcmpi(nullptr, ""), -1);
    EXPECT_EQ(lstrcmpi("", nullptr), 1);
}

TEST(TextTest, LstrcmpComparesCodePoints) {
    // Case counts here: 'a' is 0x61 and 'B' is 0x42. The results are exactly -1, 0 or 1, not just
    // a sign.
    EXPECT_EQ(lstrcmp("a", "B"), 1);
    EXPECT_EQ(lstrcmp("B", "a"), -1);
    EXPECT_EQ(lstrcmp("ab", "ab"), 0);
    EXPECT_EQ(lstrcmp("ab", "abc"), -1);
    // Comparing unit by unit would reverse this, since 0xD83D is below 0xFFFF; the pair has to be
    // decoded first.
    EXPECT_EQ(lstrcmpW(u"\xFFFF", u"\xD83D\xDE00"), -1);  // U+FFFF before U+1F600
    EXPECT_EQ(lstrcmpW(nullptr, u"x"), -1);
}

TEST(TextTest, CRuntimeCompareFoldsAsciiToLowerCase) {
    // Lower-casing gives '_' (0x5F) against 'b' (0x62), upper-casing gives '_' against 'B' (0x42),
    // so text sorted by one function is out of order for the other.
    EXPECT_LT(_stricmp("A_B", "AB"), 0);  // '_' sorts before 'b': unlike lstrcmpi
    EXPECT_GT(lstrcmpi("A_B", "AB"), 0);
    EXPECT_EQ(_stricmp("Hello", "hELLO"), 0);
    EXPECT_NE(_stricmp("\xC3\xA9", "\xC3\x89"), 0);  // only ASCII letters fold
    EXPECT_EQ(_strnicmp("ABCx", "abcY", 3), 0);
    EXPECT_NE(_strnicmp("ABCx", "abcY", 4), 0);
    // The count is an upper limit: comparison ends at the terminator of "ab", and the shorter
    // string is less.
    EXPECT_LT(_strnicmp("ab", "abc", 5), 0);
    errno = 0;
    // Unlike lstrcmpi, a null argument is an error with its own return value and errno, not a
    // position in the order.
    EXPECT_EQ(_stricmp(nullptr, "a"), _NLSCMPERROR);
    EXPECT_EQ(errno, EINVAL);
}

TEST(TextTest, LengthsAndCopies) {
    EXPECT_EQ(lstrlen("h\xC3\xA9"), 3);  // bytes
    EXPECT_EQ(lstrlenW(u"h\u00E9"), 2);
    EXPECT_EQ(lstrlen(nullptr), 0);

    char buf[16];
    EXPECT_EQ(lstrcpy(buf, "abc"), buf);
    EXPECT_EQ(lstrcat(buf, "def"), buf);
    EXPECT_STREQ(buf, "abcdef");
    // The count includes the terminator, so 4 leaves room for three characters.
    EXPECT_EQ(lstrcpyn(buf, "abcdef", 4), buf);
    EXPECT_STREQ(buf, "abc");
    lstrcpyn(buf, "a\xC3\xA9z", 3);  // room for two bytes: the é is not cut in half
    EXPECT_STREQ(buf, "a");
    // One more byte of room lets both bytes of the é fit.
    lstrcpyn(buf, "a\xC3\xA9z", 4);
    EXPECT_STREQ(buf, "a\xC3\xA9");
    lstrcpy(buf, "keep");
    // With a count of 0 nothing is written, not even a terminator.
    lstrcpyn(buf, "other", 0);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(lstrcpy(nullptr, "x"), nullptr);

    char16_t wbuf[8];
    lstrcpyW(wbuf, u"ab");
    lstrcatW(wbuf, u"cd");
    EXPECT_EQ(std::u16string(wbuf), u"abcd");
    // Here the count is in char16_t units: two characters and the terminator.
    lstrcpynW(wbuf, u"wxyz", 3);
    EXPECT_EQ(std::u16string(wbuf), u"wx");
}

// ---- Numbers in the C locale --------------------------------------------------------------------

TEST(TextTest, CLocaleFormattingAndParsing) {
    EXPECT_EQ(rwd::c_format("%d-%s-%.2f", 42, "x", 1.5), "42-x-1.50");
    EXPECT_EQ(rwd::c_format("%s", std::string(600, 'a').c_str()).size(), 600u);  // longer than the first try
    char buf[8];
    // Returns the length without the terminator, as snprintf does.
    EXPECT_EQ(rwd::c_snprintf(buf, sizeof buf, "%.3f", 3.14159), 5);
    EXPECT_STREQ(buf, "3.142");
    char* end = nullptr;
    // Kept in a variable because end will point into this same string.
    const char* text = "2.5rest";
    EXPECT_DOUBLE_EQ(rwd::c_strtod(text, &end), 2.5);
    EXPECT_STREQ(end, "rest");
    // Base 16 accepts both the sign and the 0x prefix: -(16 + 15) is -31.
    EXPECT_EQ(rwd::c_strtol("-0x1F", nullptr, 16), -31);
    // Octal 777 is 7*64 + 7*8 + 7 = 511.
    EXPECT_EQ(rwd::c_strtoul("777", nullptr, 8), 511u);
    // Too large for 32 bits, as a result cut to int would show; the next line uses the largest
    // 64-bit unsigned value.
    EXPECT_EQ(rwd::c_strtoll("-9000000000", nullptr, 10), -9000000000LL);
    EXPECT_EQ(rwd::c_strtoull("18446744073709551615", nullptr, 10), 18446744073709551615ULL);
}

// A user's locale with a decimal comma: the build makes de_DE.UTF-8 from the system's locale sources
// into its own folder (RWD_TEST_LOCALES), and LOCPATH points the C library there.
class CommaLocaleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before setlocale, which reads LOCPATH when it looks for the locale. If the
        // locale is missing, the fatal assertion keeps the test body from running.
        setenv("LOCPATH", RWD_TEST_LOCALES, 1);
        ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "no de_DE.UTF-8 in " << RWD_TEST_LOCALES;
    }
    // The locale belongs to the whole process, so later tests would print decimal commas if it
    // were not put back.
    void TearDown() override { setlocale(LC_ALL, "C"); }
};

TEST_F(CommaLocaleTest, NumbersStayInTheCLocale) {
    char plain[32];
    // Checks the premise first: if plain snprintf still printed a point, the checks below would
    // pass without proving anything.
    snprintf(plain, sizeof plain, "%.1f", 1.5);
    ASSERT_STREQ(plain, "1,5");  // the user's locale is in force
    EXPECT_EQ(rwd::c_format("%.1f", 1.5), "1.5");
    char buf[32];
    rwd::c_snprintf(buf, sizeof buf, "%g", 0.25);
    EXPECT_STREQ(buf, "0.25");
    EXPECT_DOUBLE_EQ(rwd::c_strtod("2.5", nullptr), 2.5);
    EXPECT_DOUBLE_EQ(strtod("2.5", nullptr), 2.0);  // the locale's parser stops at '.'
    // Repeats the opening check, because a helper that switched the process locale and left it
    // switched would pass everything above except the strtod line.
    snprintf(plain, sizeof plain, "%.1f", 1.5);
    EXPECT_STREQ(plain, "1,5");  // and the user's locale is back after our calls
}

}  // namespace

// CString: its operations on UTF-8 text, the bad arguments, the buffer, formatting with the
// platform's printf rules in the C locale (also when the process's or the thread's locale has a
// decimal comma), message inserts and the class library's own strings.
#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "test_util.h"

using afx_test::str;
using afx_test::thrown;

namespace {

// Checks CString by making calls with known arguments and comparing the resulting text, counts and
// error names. The operation and format checks are tables: a row's lambda makes the call and turns
// the outcome into one string, with a count put in front by num, and run_cases compares it with
// the expected text. Refusals go through thrown, which yields the exception's class name, or an
// empty string when nothing was thrown. The last test switches first one thread and then the whole
// process to a locale built on disk, so its fixture has to put the C locale back before later
// tests run.
std::string num(int v) { return std::to_string(v); }

// One table row. The call is stored rather than made while the table is built, so that an
// exception surfaces inside run_cases under the row's label. The lambdas may capture locals by
// reference, so a table must not outlive the scope that builds it.
struct Case {
    const char* what;
    std::function<std::string()> run;
    std::string expected;
};

// Runs the rows in order without stopping at a failure. The comparison sits inside thrown, so a
// row that throws skips its own comparison, and the second expectation then reports the
// exception's name against that row.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        std::string got = thrown([&] { EXPECT_EQ(c.run(), c.expected) << c.what; });
        EXPECT_EQ(got, "") << c.what;
    }
}

TEST(CStringTest, Operations) {
    // Shared by the rows that only read. Rows that modify text build their own CString, so no row
    // depends on an earlier one.
    const CString s("abcdef");
    // Expected values join count and text: replacing "." by "::" in "a.b.c" makes 2 changes and
    // gives "2a::b::c". Sets of characters are matched whole: é is C3 A9 and è is C3 A8, so a
    // byte-wise FindOneOf would stop at the shared C3, and the row expects -1. The direction of
    // case folding matters too: '_' (5F) sorts before 'b' (62) but after 'B' (42), so "A_B"
    // against "AB" gives -1 only when folding to lower case.
    run_cases({
        {"Mid(1, 3)", [&] { return str(s.Mid(1, 3)); }, "bcd"},
        {"Mid(4)", [&] { return str(s.Mid(4)); }, "ef"},
        {"Mid(-2, 2) starts at 0", [&] { return str(s.Mid(-2, 2)); }, "ab"},
        {"Mid(2, -1) is empty", [&] { return str(s.Mid(2, -1)); }, ""},
        {"Mid past the end", [&] { return str(s.Mid(9, 2)); }, ""},
        {"Mid(4, 100) clamps", [&] { return str(s.Mid(4, 100)); }, "ef"},
        {"Left(2)", [&] { return str(s.Left(2)); }, "ab"},
        {"Left(-1)", [&] { return str(s.Left(-1)); }, ""},
        {"Left(99)", [&] { return str(s.Left(99)); }, "abcdef"},
        {"Right(2)", [&] { return str(s.Right(2)); }, "ef"},
        {"Right(99)", [&] { return str(s.Right(99)); }, "abcdef"},
        {"SpanIncluding", [] { return str(CString("cabbage").SpanIncluding("cab")); }, "cabba"},
        {"SpanExcluding", [] { return str(CString("key=value").SpanExcluding("=;")); }, "key"},
        {"MakeUpper changes ASCII only", [] { return str(CString("straße é").MakeUpper()); }, "STRAßE é"},
        {"MakeLower changes ASCII only", [] { return str(CString("ÀB C").MakeLower()); }, "Àb c"},
        {"MakeReverse keeps characters whole", [] { return str(CString("aé€𝄞").MakeReverse()); }, "𝄞€éa"},
        {"MakeReverse of a stray byte", [] { return str(CString("a\xC3" "b").MakeReverse()); }, "b\xC3" "a"},
        {"Trim", [] { return str(CString(" \t x y \r\n").Trim()); }, "x y"},
        {"TrimLeft", [] { return str(CString("  x ").TrimLeft()); }, "x "},
        {"TrimRight", [] { return str(CString("  x ").TrimRight()); }, "  x"},
        {"Trim(char)", [] { return str(CString("--x-y--").Trim('-')); }, "x-y"},
        {"Trim(set)", [] { return str(CString("*+x*y+*").Trim("+*")); }, "x*y"},
        {"TrimRight(set) by whole characters", [] { return str(CString("xéè").TrimRight("è")); }, "xé"},
        {"TrimLeft(set) by whole characters", [] { return str(CString("ééx").TrimLeft("é")); }, "x"},
        {"Replace(str) count", [] { CString t("a.b.c"); int n = t.Replace(".", "::"); return num(n) + str(t); }, "2a::b::c"},
        {"Replace(str) to nothing", [] { CString t("aXbX"); int n = t.Replace("X", nullptr); return num(n) + str(t); }, "2ab"},
        {"Replace of an empty text", [] { CString t("ab"); int n = t.Replace("", "x"); return num(n) + str(t); }, "0ab"},
        {"Replace(char)", [] { CString t("a-b-c"); int n = t.Replace('-', '+'); return num(n) + str(t); }, "2a+b+c"},
        {"Remove", [] { CString t("banana"); int n = t.Remove('a'); return num(n) + str(t); }, "3bnn"},
        {"Insert(char)", [] { CString t("ac"); int n = t.Insert(1, 'b'); return num(n) + str(t); }, "3abc"},
        {"Insert past the end appends", [] { CString t("ab"); int n = t.Insert(10, "cd"); return num(n) + str(t); }, "4abcd"},
        {"Insert before the start", [] { CString t("cd"); int n = t.Insert(-3, "ab"); return num(n) + str(t); }, "4abcd"},
        {"Delete", [] { CString t("abcdef"); int n = t.Delete(1, 2); return num(n) + str(t); }, "4adef"},
        {"Delete past the end", [] { CString t("abc"); int n = t.Delete(2, 10); return num(n) + str(t); }, "2ab"},
        {"Delete from -1", [] { CString t("abc"); int n = t.Delete(-1); return num(n) + str(t); }, "2bc"},
        {"Find(char)", [&] { return num(s.Find('c')); }, "2"},
        {"Find(char, start)", [] { return num(CString("abab").Find('a', 1)); }, "2"},
        {"Find(char) after the end", [&] { return num(s.Find('a', 6)); }, "-1"},
        {"Find(text)", [&] { return num(s.Find("de")); }, "3"},
        {"Find(text, start)", [] { return num(CString("abab").Find("ab", 1)); }, "2"},
        {"Find(text) missing", [&] { return num(s.Find("x")); }, "-1"},
        {"Find(\"\") at the end", [&] { return num(s.Find("", 6)); }, "6"},
        {"Find of UTF-8 text", [] { return num(CString("x€y€").Find("€y")); }, "1"},
        {"ReverseFind", [] { return num(CString("a/b/c").ReverseFind('/')); }, "3"},
        {"FindOneOf", [] { return num(CString("abc;d").FindOneOf(";,")); }, "3"},
        {"FindOneOf of a UTF-8 character", [] { return num(CString("xéy").FindOneOf("è€é")); }, "1"},
        {"FindOneOf sharing a lead byte", [] { return num(CString("xé").FindOneOf("è")); }, "-1"},
        {"Compare", [] { return num(CString("abc").Compare("abd")); }, "-1"},
        {"Compare equal", [] { return num(CString("abc").Compare("abc")); }, "0"},
        {"Compare by byte order", [] { return num(CString("é").Compare("z")); }, "1"},
        {"CompareNoCase", [] { return num(CString("ABC").CompareNoCase("abc")); }, "0"},
        {"CompareNoCase folds to lower", [] { return num(CString("A_B").CompareNoCase("AB")); }, "-1"},
        {"CompareNoCase leaves non-ASCII", [] { return num(CString("É").CompareNoCase("é")); }, "-1"},
        {"Collate", [] { return num(CString("b").Collate("a")); }, "1"},
        {"CollateNoCase", [] { return num(CString("b").CollateNoCase("B")); }, "0"},
        {"operator+", [] { return str(CString("a") + "b" + CString("c") + 'd'); }, "abcd"},
        {"char + CString", [] { return str('x' + CString("y")); }, "xy"},
        {"operator+=", [] { CString t("a"); t += "b"; t += 'c'; t += CString("d"); return str(t); }, "abcd"},
        {"comparisons", [] {
             CString a("a"), b("b");
             // Each comparison that holds adds its own mark, so a missing mark in "<=>!lg" tells
             // which operator failed. Text literals stand on either side to cover the mixed
             // overloads.
             return std::string(a < b ? "<" : "") + (a == "a" ? "=" : "") + ("b" > a ? ">" : "") +
                    (a != b ? "!" : "") + (a <= "a" ? "l" : "") + (b >= a ? "g" : "");
         }, "<=>!lg"},
        {"repeated char", [] { return str(CString('z', 3)); }, "zzz"},
        {"length with embedded NUL", [] { return num(CString("a\0b", 3).GetLength()); }, "3"},
        {"Empty", [] { CString t("x"); t.Empty(); return num(t.IsEmpty()); }, "1"},
    });
}

TEST(CStringTest, WideText) {
    // The last character is a surrogate pair in UTF-16 and must come out as one four-byte UTF-8
    // sequence, not as two separate halves.
    EXPECT_EQ(str(CString(u"aé€𝄞")), "aé€𝄞");
    // The lone half is replaced by U+FFFD, whose UTF-8 bytes are EF BF BD, and the text after it
    // survives. The literals are split before "c" because c is a hex digit and would otherwise be
    // read as part of the escape.
    EXPECT_EQ(str(CString(u"ab\xD800" "c")), "ab\xEF\xBF\xBD" "c");  // an unpaired surrogate
    EXPECT_EQ(str(CString(u"abcdef", 3)), "abc");
    CString s("x");
    s = u"Grüße";
    EXPECT_EQ(str(s), "Grüße");
    s += u"!";
    EXPECT_EQ(str(s), "Grüße!");
    // The cast selects the wide constructor; a null wide pointer gives an empty string rather than
    // an exception.
    EXPECT_EQ(CString(static_cast<LPCWSTR>(nullptr)).GetLength(), 0);
}

TEST(CStringTest, BadArguments) {
    CString s("abc");
    // Valid indexes of "abc" are 0 to 2, so an index equal to the length is refused, and the
    // terminator cannot be read this way.
    EXPECT_EQ(thrown([&] { (void)s.GetAt(3); }), "CInvalidArgException");
    EXPECT_EQ(thrown([&] { (void)s.GetAt(-1); }), "CInvalidArgException");
    EXPECT_EQ(thrown([&] { (void)s[5]; }), "CInvalidArgException");
    EXPECT_EQ(thrown([&] { s.SetAt(3, 'x'); }), "CInvalidArgException");
    EXPECT_EQ(thrown([&] { (void)CString("a", -1); }), "CInvalidArgException");
    EXPECT_EQ(thrown([&] { s.GetBuffer(-1); }), "CInvalidArgException");
    // Null is refused here, unlike in Replace, where a null replacement counts as empty text.
    EXPECT_EQ(thrown([&] { (void)s.Compare(nullptr); }), "CInvalidArgException");
    EXPECT_EQ(str(s), "abc");  // untouched
    s.SetAt(1, 'X');
    EXPECT_EQ(s.GetAt(1), 'X');
}

TEST(CStringTest, Buffer) {
    CString s("ab");
    // The argument counts characters without the terminator, so ten characters leave room for
    // eleven bytes, which is the limit given to snprintf below. The current text stays in the
    // buffer.
    char* p = s.GetBuffer(10);
    EXPECT_STREQ(p, "ab");
    std::snprintf(p, 11, "%s", "0123456789");
    // Without an argument the new length is found by looking for the NUL, which snprintf has
    // written.
    s.ReleaseBuffer();
    EXPECT_EQ(str(s), "0123456789");
    // Asking for 0 does not shrink the text: its ten characters remain writable, so index 3 is in
    // range.
    p = s.GetBuffer(0);
    p[3] = '\0';
    s.ReleaseBuffer();  // ends at the first NUL
    EXPECT_EQ(str(s), "012");
    p = s.GetBufferSetLength(5);
    std::memcpy(p, "vwxyz", 5);
    // memcpy wrote five bytes and no terminator, so the length is passed explicitly; 4 of "vwxyz"
    // keeps "vwxy".
    s.ReleaseBuffer(4);
    EXPECT_EQ(str(s), "vwxy");
    EXPECT_EQ(thrown([&] { s.GetBuffer(2); s.ReleaseBuffer(9); }), "CInvalidArgException");
    // Reserving room changes the capacity and not the text. The capacity may exceed the request,
    // hence the lower bound. The text check below also shows that the refused release did no
    // damage.
    s.Preallocate(100);
    EXPECT_GE(s.GetAllocLength(), 100);
    EXPECT_EQ(str(s), "vwxy");
}

TEST(CStringTest, FormatFollowsThePlatformsRules) {
    // Arguments pass through to a variable argument list, so their types must match the
    // conversions exactly; this is why the rows cast to LONG, ULONGLONG or INT_PTR. Each call
    // starts from a fresh CString.
    auto f = [](auto... args) {
        CString s;
        s.Format(args...);
        return str(s);
    };
    // Narrow conversions keep the low bits: 65537 under %hd is 65537 - 65536 = 1, and 300 under
    // %hhd is 300 - 256 = 44. Exact ties round to even, so 2.5 gives "2" and 1.25 gives "1.2".
    // String precision counts bytes of UTF-8: é takes two, so %.1s yields nothing and %.2s yields
    // é. In the last row, 300 a's and then 300 b's put the join at index 300, so four characters
    // from 298 are "aabb".
    run_cases({
        {"%d", [&] { return f("%d|%u|%i", -5, 7u, 3); }, "-5|7|3"},
        {"hex forms", [&] { return f("0x%x|0x%x%08x|%02x |%04X", 255u, 1u, 0xABu, 7u, 0xBEEFu); }, "0xff|0x1000000ab|07 |BEEF"},
        {"widths", [&] { return f("%03d|%1d|%02d|%04d|%5d|%-4d|", 7, 42, 3, 12, -12, 9); }, "007|42|03|0012|  -12|9   |"},
        {"%ld is 32 bits", [&] { return f("%ld|%lu|%lx", LONG(-1), ULONG(0xFFFFFFFFu), ULONG(0x80000000u)); },
         "-1|4294967295|80000000"},
        {"64-bit forms", [&] { return f("%I64d|%lld|%I64u|%llX", LONGLONG(-9000000000LL), -2LL, ULONGLONG(1) << 40, 255ULL); },
         "-9000000000|-2|1099511627776|FF"},
        {"extremes", [&] { return f("%d|%lld|%llu|%o|%X|%x", INT_MIN, LLONG_MIN, ULLONG_MAX, 8u, 0xABCDEFu, 0u); },
         "-2147483648|-9223372036854775808|18446744073709551615|10|ABCDEF|0"},
        {"a conversion longer than a first guess", [&] {
             // 1e300 prints as 301 digits, and "|5" makes 303 characters.
             const std::string s = f("%.0f|%d", 1e300, 5);
             // Size, first four and last three characters are joined: "303", "1000" and "0|5" give
             // "30310000|5". This catches truncation without spelling out the number.
             return std::to_string(s.size()) + s.substr(0, 4) + s.substr(s.size() - 3);
         }, "30310000|5"},
        {"I32 and h", [&] { return f("%I32d|%hd|%hu|%hhd", -1, 65537, 65535 + 2, 300); }, "-1|1|1|44"},
        {"pointer-sized", [&] { return f("%Id|%Iu|%zu", INT_PTR(-3), UINT_PTR(1) << 33, size_t(8)); }, "-3|8589934592|8"},
        {"floating point", [&] { return f("%.0f|%.2f|%.3f|%g|%e", 2.5, 10.0, 1.0 / 3, 0.5, 1500.0); },
         "2|10.00|0.333|0.5|1.500000e+03"},
        {"'L' is a double", [&] { return f("%.1Lf", 1.25); }, "1.2"},
        {"%c and %s", [&] { return f("%c%c|%s|%5s|%-5s|%.2s", 'o', 'k', "text", "ab", "ab", "abc"); }, "ok|text|   ab|ab   |ab"},
        {"a precision never cuts a character", [&] { return f("[%.1s][%.2s]", "é", "é"); }, "[][é]"},
        {"NULL string", [&] { return f("%s", static_cast<const char*>(nullptr)); }, "(null)"},
        {"wide strings", [&] { return f("%S|%ls|%ws|%hs|%.2S", u"Grüße", u"€", u"w", "n", u"abc"); }, "Grüße|€|w|n|ab"},
        {"wide characters", [&] { return f("%C|%lc|%hC", int(u'é'), int(u'x'), 'n'); }, "é|x|n"},
        {"star width and precision", [&] { return f("%*d|%-*d|%.*f|%*s", 4, 1, 3, 2, 2, 3.14159, -3, "x"); }, "   1|2  |3.14|x  "},
        {"percent", [&] { return f("100%%"); }, "100%"},
        {"pointer", [&] { return f("%p", reinterpret_cast<void*>(uintptr_t(0xABCDEF))); }, "0000000000ABCDEF"},
        {"AppendFormat", [] {
             CString s("n=");
             s.AppendFormat("%d,", 1);
             s.AppendFormat("%s", "2");
             return str(s);
         }, "n=1,2"},
        {"a format longer than a first guess", [&] { return f("%s%s", std::string(300, 'a').c_str(), std::string(300, 'b').c_str()).substr(298, 4); }, "aabb"},
    });
    // Starts with known text so that the check after the refused formats can detect a partial
    // write.
    CString s("kept");
    EXPECT_EQ(thrown([&] { s.Format("%n", static_cast<int*>(nullptr)); }), "CInvalidArgException");
    EXPECT_EQ(thrown([&] { s.Format("%k"); }), "CInvalidArgException");
    // A percent sign at the very end starts a conversion that has no letter, so it is refused,
    // unlike the "100%%" row above.
    EXPECT_EQ(thrown([&] { s.Format("50%"); }), "CInvalidArgException");
    EXPECT_EQ(thrown([&] { s.Format(static_cast<LPCSTR>(nullptr)); }), "CInvalidArgException");
    EXPECT_EQ(str(s), "kept");  // a refused format changes nothing
}

TEST(CStringTest, MessageInserts) {
    CString s;
    // A number picks the argument, and a printf format may follow between exclamation marks;
    // without one the argument is text. So 255 under !04x! becomes "00ff". %0 ends the message,
    // which drops " ignored".
    s.FormatMessage("%1 holds %2!d! items (%3!04x!)%0 ignored", "the list", 5, 255);
    EXPECT_EQ(str(s), "the list holds 5 items (00ff)");
    s.FormatMessage("no inserts");
    EXPECT_EQ(str(s), "no inserts");
    // An empty result is a valid outcome, not a failure: it must replace the earlier text and
    // throw nothing.
    s.FormatMessage("%1", "");
    EXPECT_EQ(str(s), "");
    EXPECT_EQ(thrown([&] { s.FormatMessage("%1!*d!", 1, 2); }), "CMemoryException");  // the platform refuses it

    CString t("unchanged");
    AfxFormatString1(t, AFX_IDP_FILE_NOT_FOUND, "C:\\x.txt");
    EXPECT_EQ(str(t), "C:\\x.txt could not be found.");
    // The loaded text uses only the first insert, so the surplus "second" is ignored.
    AfxFormatString2(t, AFX_IDP_FILE_NONE, "first", "second");
    EXPECT_EQ(str(t), "No error occurred while accessing first.");
    LPCSTR texts[] = {"a", nullptr};
    // The format is given directly here. %1 becomes "a", the null second text becomes nothing, and
    // %3 lies beyond the count of 2 and becomes "?". A percent sign without a digit is copied, so
    // "%%1" is a plain "%" followed by the first insert: "%a".
    AfxFormatStrings(t, "%1+%2+%3 = 100% %%1", texts, 2);
    EXPECT_EQ(str(t), "a++? = 100% %a");
    t = "unchanged";
    AfxFormatString1(t, 0xE123, "x");  // no such string
    EXPECT_EQ(str(t), "unchanged");
}

TEST(CStringTest, ClassLibraryStrings) {
    CString s("before");
    EXPECT_FALSE(s.LoadString(0xE123));  // neither the program nor the class library has it
    EXPECT_EQ(str(s), "before");
    EXPECT_TRUE(s.LoadString(AFX_IDS_MEMORY_EXCEPTION));
    EXPECT_EQ(str(s), "Out of memory.");
    // A string id in place of a text pointer loads that string.
    EXPECT_EQ(str(CString(reinterpret_cast<LPCSTR>(uintptr_t(AFX_IDS_UNNAMED_FILE)))), "an unnamed file");
    EXPECT_FALSE(s.LoadString(GetModuleHandle(nullptr), AFX_IDS_MEMORY_EXCEPTION));  // the program's own table only
    // Format also takes a string id. A missing id throws here, whereas LoadString reports it by
    // returning FALSE.
    EXPECT_EQ(thrown([&] { s.Format(0xE123u); }), "CInvalidArgException");
    s.Format(AFX_IDS_MEMORY_EXCEPTION);
    EXPECT_EQ(str(s), "Out of memory.");
}

// A locale with a decimal comma, made from the system's locale sources into a temporary folder.
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time from writing to, or
        // removing, each other's folder.
        dir_ = std::filesystem::temp_directory_path() / ("rwd-afx-locale-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        std::string cmd = "localedef -i de_DE -f UTF-8 '" + (dir_ / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        // A fatal failure in SetUp keeps the test body from running, while TearDown still clears
        // the folder.
        ASSERT_EQ(std::system(cmd.c_str()), 0) << "localedef could not make de_DE.UTF-8 (package 'locales')";
        // Must be set before the first setlocale call for the German locale, because the C library
        // looks there for the folder named de_DE.UTF-8.
        setenv("LOCPATH", dir_.c_str(), 1);
    }
    void TearDown() override {
        // The locale is process-wide, so it is reset even when an assertion left the test early.
        setlocale(LC_ALL, "C");
        std::error_code ec;
        // The overload with an error code does not throw, so a failed clean-up cannot fail the
        // test.
        std::filesystem::remove_all(dir_, ec);
    }
    // Formats through the C library directly, so it shows which decimal sign is in force: the
    // probe against which Format's output is judged.
    static std::string plain(double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", v);
        return buf;
    }
    std::filesystem::path dir_;
};

// Both forms in one case: making the locale takes seconds.
TEST_F(CommaLocale, FormatStaysInTheCLocale) {
    // A thread whose own locale has the comma.
    // (a copy of the process's locale while it is German, taken without newlocale, whose search of
    // LOCPATH leaks in the C library)
    ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    // Copies whatever the process's locale is at this moment, so it must stay between the two
    // setlocale calls.
    locale_t de = duplocale(LC_GLOBAL_LOCALE);
    setlocale(LC_ALL, "C");
    ASSERT_NE(de, static_cast<locale_t>(nullptr));
    ASSERT_EQ(plain(10.0), "10.00");  // the process is back in the C locale
    // Written only by the thread and read only after join, so no lock is needed.
    std::string seen, formatted, after;
    std::thread t([&] {
        // Affects the calling thread alone; the process stays in the C locale, so a comma seen
        // here can come only from the thread's own locale.
        uselocale(de);
        seen = plain(10.0);
        CString s;
        s.Format("%.2f", 10.0);
        formatted = str(s);
        after = plain(10.0);
        // The thread has to let go of the copy before it is freed after the join.
        uselocale(LC_GLOBAL_LOCALE);
    });
    t.join();
    freelocale(de);
    EXPECT_EQ(seen, "10,00");  // the locale was in force
    EXPECT_EQ(formatted, "10.00");
    EXPECT_EQ(after, "10,00");  // and still was after our call

    // The process's locale.
    ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    // Proves that the comma is active; otherwise the checks below would pass without testing
    // anything.
    ASSERT_EQ(plain(10.0), "10,00");
    CString s;
    s.Format("%.2f", 10.0);
    EXPECT_EQ(str(s), "10.00");
    // Covers the other floating-point forms, and an integer that must not gain thousands
    // separators.
    s.Format("%g|%.1e|%d", 0.25, 1500.0, 1234567);
    EXPECT_EQ(str(s), "0.25|1.5e+03|1234567");
    s.AppendFormat("|%.3f", 0.5);
    EXPECT_EQ(str(s), "0.25|1.5e+03|1234567|0.500");
    // Format must leave the process's locale as it found it, not merely produce the right text.
    EXPECT_EQ(plain(10.0), "10,00");
}

}  // namespace

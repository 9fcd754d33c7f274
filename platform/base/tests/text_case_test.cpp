// The case rule for names compared without case: simple upper-casing, order by the upper-cased text,
// ill-formed bytes carried through and ordered after every character.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/text_case.h"

namespace {

struct CompareCase {
    const char* a;
    const char* b;
    int expected;  // sign of compare_no_case(a, b)
};

int sign(int v) { return (v > 0) - (v < 0); }

TEST(TextCase, CompareTable) {
    const CompareCase cases[] = {
        {"abc", "ABC", 0},
        {"AB", "A_B", -1},          // 'B' (0x42) sorts before '_' (0x5F) once upper-cased
        {"a_b", "AB", 1},
        {"Tcp/ip", "TCPIP", -1},    // '/' before 'I'
        {"", "", 0},
        {"a", "", 1},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", 0},  // été / ÉTÉ
        {"z", "\xFF", -1},          // a stray byte sorts after every character
        {"a\xFF", "A\xFF", 0},
        {"\xFE", "\xFF", -1},
        // A run of ASCII on both sides, then what follows it decoded.
        {"ab\xC3\xA9", "AB\xC3\x89", 0},
        {"abc", "ab\xC3\xA9", -1},          // 'C' before 'É'
        {"xi", "X\xC4\xB1", 0},             // dotless i upper-cases to 'I'
        {"AB", "abc", -1},
        {"ab\xFF", "AB", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(rwd::compare_no_case(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(sign(rwd::compare_no_case(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(TextCase, UpperCaseKeepsIllFormedBytes) {
    EXPECT_EQ(rwd::upper_case("mixed Case 1"), "MIXED CASE 1");
    EXPECT_EQ(rwd::upper_case("\xC3\xA9"), "\xC3\x89");
    EXPECT_EQ(rwd::upper_case(std::string("a\xFF" "b\xC3", 4)), std::string("A\xFF" "B\xC3", 4));
}

TEST(TextCase, Utf16IncludingSurrogatePairs) {
    // U+10428 DESERET SMALL LETTER LONG I upper-cases to U+10400.
    const std::u16string small = u"x\U00010428";
    EXPECT_EQ(rwd::upper_case(small), u"X\U00010400");
    EXPECT_EQ(rwd::compare_no_case(std::u16string_view(u"ab"), std::u16string_view(u"A_B")), -1);
    // A character above the basic plane sorts after one in its upper part.
    EXPECT_GT(rwd::compare_no_case(std::u16string_view(u"\U00010400"), std::u16string_view(u"\uFFFD")), 0);
}

TEST(TextCase, NoCaseLessKeysASet) {
    std::set<std::string, rwd::NoCaseLess> names{"Beta", "alpha", "ALPHA", "a_b", "AB"};
    ASSERT_EQ(names.size(), 4u);  // "alpha" and "ALPHA" are one name
    std::string order;
    for (const auto& n : names) order += n + ",";
    EXPECT_EQ(order, "AB,alpha,a_b,Beta,");  // upper-cased: AB < ALPHA < A_B < BETA
}

}  // namespace

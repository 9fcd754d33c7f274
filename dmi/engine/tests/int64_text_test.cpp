// The 64-bit number texts: the edge table, and a bounded random sample against the C library.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "engine/int64_text.h"

namespace {

// Checks the conversions between decimal or hex text and 64-bit numbers held as two 32-bit halves.
// Small helpers split a uint64_t into low and high words for the writers and join the halves the
// parsers return, so the tests can compare whole values. Fixed tables cover the limits and
// malformed input, then seeded random values are written, compared with the C library's text and
// parsed back.
uint64_t Join(DWORD low, DWORD high) { return (static_cast<uint64_t>(high) << 32) | low; }

// Splits the value for the writer: 0x1FFFFFFFF goes in as low 0xFFFFFFFF and high 1. The return
// copies the text into a string before the buffer goes out of scope.
std::string Unsigned(uint64_t v) {
    char buf[DMI_INT64_TEXT_SIZE];
    UInt64ToDecimal(static_cast<DWORD>(v), static_cast<DWORD>(v >> 32), buf);
    return buf;
}
// Takes the same raw bits as Unsigned, but bit 63 is the sign, so all ones reads "-1".
std::string Signed(uint64_t v) {
    char buf[DMI_INT64_TEXT_SIZE];
    Int64ToDecimal(static_cast<DWORD>(v), static_cast<DWORD>(v >> 32), buf);
    return buf;
}

TEST(Int64Text, WritesDecimal) {
    struct {
        uint64_t value;
        const char* asUnsigned;
        const char* asSigned;
    } const cases[] = {
        {0, "0", "0"},
        {1, "1", "1"},
        {1ull << 32, "4294967296", "4294967296"},
        {0x7FFFFFFFFFFFFFFFull, "9223372036854775807", "9223372036854775807"},
        {0x8000000000000000ull, "9223372036854775808", "-9223372036854775808"},
        {0xFFFFFFFFFFFFFFFFull, "18446744073709551615", "-1"},
        {1000, "1000", "1000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Unsigned(c.value), c.asUnsigned);
        EXPECT_EQ(Signed(c.value), c.asSigned);
    }
    char digits[DMI_INT64_TEXT_SIZE];
    // The mask leaves a low half of 0, and with high 1 the value is 2^32. The digits are
    // zero-padded to a fixed 21 places, here eleven zeros before the ten digits.
    UInt64ToDigits(4294967296u & 0xFFFFFFFFu, 1, digits);
    EXPECT_STREQ(digits, "000000000004294967296");
    DWORD low = 0, high = 0;
    // Zero is its own negation: inverting gives all ones, and adding 1 must carry out of both
    // halves.
    Negate64(low, high);
    EXPECT_EQ(Join(low, high), 0u);
    low = 1;
    Negate64(low, high);
    EXPECT_EQ(Join(low, high), 0xFFFFFFFFFFFFFFFFull);
}

TEST(Int64Text, ParsesTheEdgeTable) {
    // Signed results are listed as bit patterns. Hex is taken as raw bits by both parsers, so
    // sixteen F digits pass as signed although decimal 18446744073709551615 does not. The unsigned
    // parser refuses any minus, even "-0", and leading zeros never count towards overflow.
    struct {
        const char* text;
        bool signedOk;
        uint64_t signedValue;
        bool unsignedOk;
        uint64_t unsignedValue;
    } const cases[] = {
        {"0", true, 0, true, 0},
        {"9223372036854775807", true, 0x7FFFFFFFFFFFFFFFull, true, 0x7FFFFFFFFFFFFFFFull},
        {"-9223372036854775808", true, 0x8000000000000000ull, false, 0},
        {"9223372036854775808", false, 0, true, 0x8000000000000000ull},
        {"-9223372036854775809", false, 0, false, 0},
        {"18446744073709551615", false, 0, true, 0xFFFFFFFFFFFFFFFFull},
        {"18446744073709551616", false, 0, false, 0},
        {"99999999999999999999", false, 0, false, 0},
        {"100000000000000000000", false, 0, false, 0},
        {"-1", true, 0xFFFFFFFFFFFFFFFFull, false, 0},
        {"-0", true, 0, false, 0},
        {"-", true, 0, false, 0},  // a lone minus reads as 0
        {"", true, 0, true, 0},
        {"000000000000000000000001", true, 1, true, 1},
        {"0000", true, 0, true, 0},
        {"007", true, 7, true, 7},
        {"-00000000000000000000009223372036854775808", true, 0x8000000000000000ull, false, 0},
        {"0xFFFFFFFFFFFFFFFF", true, 0xFFFFFFFFFFFFFFFFull, true, 0xFFFFFFFFFFFFFFFFull},
        {"0X8000000000000000", true, 0x8000000000000000ull, true, 0x8000000000000000ull},
        {"0x0", true, 0, true, 0},
        {"0x1FFFFFFFF", true, 0x1FFFFFFFFull, true, 0x1FFFFFFFFull},
        {"0xabcdef", true, 0xabcdef, true, 0xabcdef},
        {"0x", false, 0, false, 0},
        {"0x1FFFFFFFFFFFFFFFF", false, 0, false, 0},  // 17 digits
        {"0xG", false, 0, false, 0},
        {"-0x1", false, 0, false, 0},
        {" 1", false, 0, false, 0},
        {"1 ", false, 0, false, 0},
        {"+1", false, 0, false, 0},
        {"12a", false, 0, false, 0},
        {"0 x1", false, 0, false, 0},
    };
    for (const auto& c : cases) {
        // These marker values show that a refused text leaves both halves untouched.
        DWORD low = 0xDEADBEEF, high = 0xFEEDFACE;
        EXPECT_EQ(ParseInt64(c.text, low, high) != FALSE, c.signedOk) << c.text;
        EXPECT_EQ(Join(low, high), c.signedOk ? c.signedValue : 0xFEEDFACEDEADBEEFull) << c.text;
        // The signed parse may have overwritten the halves, so the markers are set again.
        low = 0xDEADBEEF, high = 0xFEEDFACE;
        EXPECT_EQ(ParseUInt64(c.text, low, high) != FALSE, c.unsignedOk) << c.text;
        EXPECT_EQ(Join(low, high), c.unsignedOk ? c.unsignedValue : 0xFEEDFACEDEADBEEFull) << c.text;
    }
    DWORD low, high;
    // A 33-bit value shows that digits beyond the eighth land in the high half.
    ASSERT_TRUE(ParseHex64("0x1FFFFFFFF", low, high));
    EXPECT_EQ(high, 1u);
    EXPECT_EQ(low, 0xFFFFFFFFu);
}

TEST(Int64Text, RandomCanonicalTextsAgreeWithTheCLibrary) {
    // The fixed seed repeats the same values on every run, so a failure can be reproduced.
    std::mt19937_64 rng(20261215);
    for (int i = 0; i < 5000; ++i) {
        // Values of every magnitude: a random number of significant bits.
        uint64_t v = rng() >> (rng() % 64);
        char expected[32];
        std::snprintf(expected, sizeof expected, "%" PRIu64, v);
        ASSERT_EQ(Unsigned(v), expected);
        std::snprintf(expected, sizeof expected, "%" PRId64, static_cast<int64_t>(v));
        ASSERT_EQ(Signed(v), expected);
        DWORD low, high;
        ASSERT_TRUE(ParseUInt64(Unsigned(v).c_str(), low, high));
        ASSERT_EQ(Join(low, high), std::strtoull(Unsigned(v).c_str(), nullptr, 10));
        ASSERT_TRUE(ParseInt64(Signed(v).c_str(), low, high));
        // The cast turns a negative result back into its bit pattern, -1 into all ones, to match
        // the joined halves.
        ASSERT_EQ(Join(low, high), static_cast<uint64_t>(std::strtoll(Signed(v).c_str(), nullptr, 10)));
        char hex[24];
        std::snprintf(hex, sizeof hex, "0x%" PRIx64, v);
        ASSERT_TRUE(ParseUInt64(hex, low, high));
        ASSERT_EQ(Join(low, high), v);
    }
}

}  // namespace

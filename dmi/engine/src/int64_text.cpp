/*
 * Converts 64-bit integers, held as low and high 32-bit halves, to and from text without 64-bit
 * arithmetic. Both directions split the value into seven limbs, multiply them by a compile-time
 * table of powers and carry the sums into the other base: 1024 for bits, 1000 for decimal digits.
 * The parsers try hexadecimal first, then validate the decimal text before converting it, because
 * the conversion itself checks nothing.
 */
#include "engine/int64_text.h"

#include <cstdio>
#include <cstring>

namespace {


// T[j][i] = the i-th digit in base `to` of `from` to the power j.
struct Limbs {
    DWORD t[7][7];
};
constexpr Limbs MakeTable(DWORD from, DWORD to) {
    Limbs r{};
    // Seven digits hold every stored power; the eighth takes the overflow of the last
    // multiplication, whose result is not stored.
    DWORD power[8] = {1, 0, 0, 0, 0, 0, 0, 0};  // `from`^j in base `to`, least significant first
    for (int j = 0; j < 7; ++j) {
        for (int i = 0; i < 7; ++i) r.t[j][i] = power[i];
        DWORD carry = 0;
        for (int i = 0; i < 8; ++i) {
            DWORD v = power[i] * from + carry;
            power[i] = v % to;
            carry = v / to;
        }
    }
    return r;
}

// M: powers of 1024 in base 1000; N: powers of 1000 in base 1024.
constexpr Limbs M = MakeTable(1024, 1000);
constexpr Limbs N = MakeTable(1000, 1024);
static_assert(M.t[1][0] == 24 && M.t[1][1] == 1 && M.t[6][0] == 976 && M.t[6][1] == 846 && M.t[6][2] == 606 &&
              M.t[6][3] == 504 && M.t[6][4] == 921 && M.t[6][5] == 152 && M.t[6][6] == 1);
static_assert(N.t[1][0] == 1000 && N.t[1][1] == 0 && N.t[2][0] == 576 && N.t[2][1] == 976 && N.t[2][2] == 0);

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Needs digits already checked, since a -1 from HexValue would set every bit, and at most eight of
// them, or the first are shifted out.
DWORD ReadHex(const char* p, size_t n) {
    DWORD v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 4) | static_cast<DWORD>(HexValue(p[i]));
    return v;
}

}  // namespace

void UInt64ToDigits(DWORD low, DWORD high, char* text) {
    // Ten bits per limb; the fourth joins the top two bits of low to the bottom eight of high.
    const DWORD in[7] = {low & 0x3FF,
                         (low >> 10) & 0x3FF,
                         (low >> 20) & 0x3FF,
                         (low >> 30) | ((high & 0xFF) << 2),
                         (high >> 8) & 0x3FF,
                         (high >> 18) & 0x3FF,
                         high >> 28};
    DWORD out[7] = {};
    for (int i = 0; i < 7; ++i) {
        // A sum stays below 7 * 1023 * 999 plus a small carry, so it fits a DWORD.
        for (int j = 0; j < 7; ++j) out[i] += in[j] * M.t[j][i];
        if (i < 6) {
            out[i + 1] += out[i] / 1000;
            out[i] %= 1000;
        }
    }
    // Always 21 digits with leading zeros, plus the terminator: 22 bytes.
    std::snprintf(text, 22, "%03u%03u%03u%03u%03u%03u%03u", out[6], out[5], out[4], out[3], out[2], out[1], out[0]);
}

void UInt64ToDecimal(DWORD low, DWORD high, char* text) {
    char digits[DMI_INT64_TEXT_SIZE];
    UInt64ToDigits(low, high, digits);
    // Stops at the last character, so zero still prints as "0".
    const char* p = digits;
    while (*p == '0' && p[1] != '\0') ++p;
    std::memmove(text, p, std::strlen(p) + 1);
}

void Int64ToDecimal(DWORD low, DWORD high, char* text) {
    if (high & 0x80000000u) {
        // The lowest value negates to itself, but read as unsigned it is 9223372036854775808, the
        // right magnitude.
        Negate64(low, high);
        text[0] = '-';
        UInt64ToDecimal(low, high, text + 1);
    } else {
        UInt64ToDecimal(low, high, text);
    }
}

void Negate64(DWORD& low, DWORD& high) {
    low = 0u - low;
    // The carry reaches high only when low is 0: 1 becomes FFFFFFFF in both halves.
    high = ~high + (low == 0 ? 1u : 0u);
}

BOOL ParseHex64(const char* text, DWORD& low, DWORD& high) {
    size_t len = std::strlen(text);
    // The prefix plus 1 to 16 digits.
    if (len < 3 || len > 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return FALSE;
    for (size_t i = 2; i < len; ++i)
        if (HexValue(text[i]) < 0) return FALSE;
    const char* digits = text + 2;
    size_t d = len - 2;
    // The last eight digits form low: 0x123456789 gives high 1 and low 0x23456789.
    if (d > 8) {
        high = ReadHex(digits, d - 8);
        low = ReadHex(digits + d - 8, 8);
    } else {
        low = ReadHex(digits, d);
        high = 0;
    }
    return TRUE;
}

// Moves text past the sign and leading zeros, even when it then fails.
BOOL ValidateDecimal(const char*& text, BOOL& negative) {
    const char* p = text;
    negative = FALSE;
    if (*p == '-') {
        negative = TRUE;
        ++p;
    }
    if (*p == '0') {
        while (p[1] == '0') ++p;      // at the last zero of the run
        if (IsDigit(p[1])) ++p;       // a digit follows: drop that zero too
    }
    text = p;
    size_t n = 0;
    for (; p[n]; ++n)
        if (!IsDigit(p[n])) return FALSE;
    // At equal length, text order is numeric order, so this compares with 2^64.
    return n < 20 || (n == 20 && std::strcmp(text, "18446744073709551616") < 0);
}

void DecimalToUInt64(const char* digits, DWORD& low, DWORD& high) {
    static const DWORD scale[3] = {1, 10, 100};
    DWORD in[7] = {};
    size_t n = std::strlen(digits);
    // Groups digits in threes from the right: "1234567" gives 567, 234, 1.
    for (size_t k = 0; k < n && k < 21; ++k) in[k / 3] += static_cast<DWORD>(digits[n - 1 - k] - '0') * scale[k % 3];
    DWORD out[7] = {};
    for (int i = 0; i < 7; ++i) {
        for (int j = 0; j < 7; ++j) out[i] += in[j] * N.t[j][i];
        if (i < 6) {
            out[i + 1] += out[i] / 1024;
            out[i] %= 1024;
        }
    }
    low = out[0] | (out[1] << 10) | (out[2] << 20) | ((out[3] & 3) << 30);
    high = (out[3] >> 2) | (out[4] << 8) | (out[5] << 18) | (out[6] << 28);
}

BOOL ParseInt64(const char* text, DWORD& low, DWORD& high) {
    if (ParseHex64(text, low, high)) return TRUE;
    const char* digits = text;
    BOOL negative;
    if (!ValidateDecimal(digits, negative)) return FALSE;
    size_t n = std::strlen(digits);
    if (n > 19) return FALSE;
    if (n == 19) {
        // The magnitude may reach 2^63 only with a minus sign.
        int c = std::strcmp(digits, "9223372036854775808");
        if (negative ? c > 0 : c >= 0) return FALSE;
    }
    DWORD l, h;
    DecimalToUInt64(digits, l, h);
    if (negative) Negate64(l, h);
    low = l;
    high = h;
    return TRUE;
}

BOOL ParseUInt64(const char* text, DWORD& low, DWORD& high) {
    // Hexadecimal text is taken as a bit pattern; in ParseInt64, sixteen F digits therefore mean
    // -1.
    if (ParseHex64(text, low, high)) return TRUE;
    const char* digits = text;
    BOOL negative;
    // Any minus sign is refused, even in "-0".
    if (!ValidateDecimal(digits, negative) || negative) return FALSE;
    DecimalToUInt64(digits, low, high);
    return TRUE;
}

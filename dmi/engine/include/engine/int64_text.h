// Decimal and hexadecimal text of 64-bit values held as two 32-bit halves (low, high), with 32-bit
// arithmetic only (limbs of base 1024 and base 1000).
//
// Text buffers for the decimal forms hold at least DMI_INT64_TEXT_SIZE characters (a sign, 21 digits
// and the terminator). The parse functions leave the out value untouched when they fail.
//
// Accepted input (on purpose not strtoll's): "0x"/"0X" and 1 to 16 hexadecimal digits (any bit
// pattern, no sign); or decimal digits, with an optional "-" for the signed form, leading zeros not
// counted; no blanks, no "+", nothing after the digits. No digits at all (an empty text, a lone "-")
// reads as 0.
#pragma once

#include "base/types.h"

#define DMI_INT64_TEXT_SIZE 24

// Exactly 21 decimal digits with leading zeros.
void UInt64ToDigits(DWORD low, DWORD high, char* text);
// Unsigned decimal text without leading zeros ("0" for zero).
void UInt64ToDecimal(DWORD low, DWORD high, char* text);
// Signed decimal text (two's complement).
void Int64ToDecimal(DWORD low, DWORD high, char* text);
// Two's complement, in place.
void Negate64(DWORD& low, DWORD& high);
// "0x" + 1 to 16 hexadecimal digits.
BOOL ParseHex64(const char* text, DWORD& low, DWORD& high);
// Checks a decimal text: steps over "-" (sets negative) and the leading zeros (keeping one zero when
// only zeros follow), leaves text at the digits; succeeds for fewer than 20 digits, or 20 below
// 18446744073709551616.
BOOL ValidateDecimal(const char*& text, BOOL& negative);
// At most 21 decimal digits to a value (callers pass validated digits).
void DecimalToUInt64(const char* digits, DWORD& low, DWORD& high);
// -9223372036854775808 to 9223372036854775807, or any hexadecimal form.
BOOL ParseInt64(const char* text, DWORD& low, DWORD& high);
// 0 to 18446744073709551615, or any hexadecimal form.
BOOL ParseUInt64(const char* text, DWORD& low, DWORD& high);

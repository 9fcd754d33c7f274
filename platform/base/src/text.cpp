// Conversion between UTF-8 and UTF-16, and the platform's string comparisons and copies.
#include "base/text.h"

#include <cerrno>
#include <cstring>

#include "base/errors.h"
#include "base/text_case.h"
#include "utf.h"

namespace rwd {
namespace {

using utf::append_utf16;
using utf::append_utf8;
using utf::decode_utf16;
using utf::decode_utf8;
using utf::kInvalid;
using utf::kReplacement;

// The ANSI, OEM and thread code pages are all treated as UTF-8; other pages are refused by the
// conversions.
bool is_utf8_page(UINT cp) { return cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP || cp == CP_UTF8; }

template <class Char>
size_t length_of(const Char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

int compare_code_points(const char* a, const char* b) {
    // A null pointer sorts before any string, the empty one included, and two nulls are equal.
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    int r = std::strcmp(a, b);  // UTF-8 byte order is code-point order
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int compare_code_points(const char16_t* a, const char16_t* b) {
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    std::u16string_view x(a), y(b);
    size_t i = 0, j = 0;
    while (i < x.size() && j < y.size()) {
        // By code point, so that characters above the basic plane sort after the rest.
        size_t i0 = i, j0 = j;
        // Decoding moves i and j past what was read, which is why the starting positions were
        // saved. For example, U+FF5E sorts before U+1F600 here, although the latter's first unit,
        // 0xD83D, is the smaller number.
        char32_t ca = decode_utf16(x, i), cb = decode_utf16(y, j);
        // An unpaired surrogate takes part with its own unit value, so two different ones do not
        // compare equal.
        if (ca == kInvalid) ca = x[i0];
        if (cb == kInvalid) cb = y[j0];
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return i < x.size() ? 1 : (j < y.size() ? -1 : 0);
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

// Ill-formed input does not stop the conversion: each failed decode yields one replacement
// character, and the optional flag reports that this happened.
std::u16string utf8_to_utf16(std::string_view s, bool* valid) {
    std::u16string out;
    // The byte count is enough room, as one to three bytes become one unit and four bytes become
    // two.
    out.reserve(s.size());
    bool ok = true;
    size_t i = 0;
    while (i < s.size()) {
        char32_t cp = decode_utf8(s, i);
        if (cp == kInvalid) {
            ok = false;
            cp = kReplacement;
        }
        append_utf16(cp, out);
    }
    if (valid) *valid = ok;
    return out;
}

std::string utf16_to_utf8(std::u16string_view s, bool* valid) {
    std::string out;
    // Three bytes per unit is the upper bound: a single unit needs at most three, and a surrogate
    // pair needs four for its two units.
    out.reserve(s.size() * 3);
    bool ok = true;
    size_t i = 0;
    while (i < s.size()) {
        char32_t cp = decode_utf16(s, i);
        if (cp == kInvalid) {
            ok = false;
            cp = kReplacement;
        }
        append_utf8(cp, out);
    }
    if (valid) *valid = ok;
    return out;
}

}  // namespace rwd

using rwd::kInvalid;

// Converts the whole input first and only then looks at the destination, so a size query and a
// real call follow the same path and a buffer that is too small is left untouched.
extern "C" int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR src, int cbSrc, LPWSTR dst, int cchDst) {
    if (!rwd::is_utf8_page(CodePage) || !src || cbSrc == 0 || cbSrc < -1 || cchDst < 0 || (cchDst > 0 && !dst)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (dwFlags & ~static_cast<DWORD>(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // With -1 the terminator is converted and counted too: "é" is two bytes plus the terminator, n
    // is 3 and the result is 2. With an explicit length no terminator is added.
    size_t n = cbSrc == -1 ? std::strlen(src) + 1 : static_cast<size_t>(cbSrc);
    bool valid;
    std::u16string out = rwd::utf8_to_utf16(std::string_view(src, n), &valid);
    // Without the strict flag, ill-formed input still succeeds, with replacement characters in the
    // output.
    if (!valid && (dwFlags & MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // The result is returned as an int, so a longer one can't be reported.
    if (out.size() > 0x7FFFFFFF) {
        SetLastError(ERROR_ARITHMETIC_OVERFLOW);
        return 0;
    }
    int needed = static_cast<int>(out.size());
    if (cchDst == 0) return needed;
    if (needed > cchDst) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, out.data(), out.size() * sizeof(char16_t));
    return needed;
}

// Has its own decoding loop instead of calling utf16_to_utf8, because an ill-formed unit may be
// refused, or replaced by the caller's default character.
extern "C" int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR src, int cchSrc, LPSTR dst, int cbDst,
                                   LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
    // When UTF-8 is named explicitly, both default-character arguments must be null; the other
    // accepted pages allow them.
    if (!rwd::is_utf8_page(CodePage) || !src || cchSrc == 0 || cchSrc < -1 || cbDst < 0 || (cbDst > 0 && !dst) ||
        (CodePage == CP_UTF8 && (lpDefaultChar || lpUsedDefaultChar))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    size_t n = cchSrc == -1 ? rwd::length_of(src) + 1 : static_cast<size_t>(cchSrc);
    std::u16string_view in(src, n);
    std::string out;
    out.reserve(n * 3);
    bool replaced = false;
    for (size_t i = 0; i < in.size();) {
        char32_t cp = rwd::decode_utf16(in, i);
        if (cp == kInvalid) {
            if (dwFlags & WC_ERR_INVALID_CHARS) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            replaced = true;
            // Only the first byte of the default string is used. An empty string counts as none
            // and leads to the replacement character.
            if (lpDefaultChar && *lpDefaultChar) {
                out += *lpDefaultChar;
                continue;
            }
            cp = rwd::kReplacement;
        }
        rwd::append_utf8(cp, out);
    }
    // Set before the size checks, so the caller gets the answer from a size query or a too small
    // buffer as well.
    if (lpUsedDefaultChar) *lpUsedDefaultChar = replaced ? TRUE : FALSE;
    if (out.size() > 0x7FFFFFFF) {
        SetLastError(ERROR_ARITHMETIC_OVERFLOW);
        return 0;
    }
    int needed = static_cast<int>(out.size());
    if (cbDst == 0) return needed;
    if (needed > cbDst) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, out.data(), out.size());
    return needed;
}

extern "C" int lstrcmpi(LPCSTR a, LPCSTR b) {
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    return rwd::sign(rwd::compare_no_case(std::string_view(a), std::string_view(b)));
}

extern "C" int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    // Null pointers must be handled before this point, since a string view can't be built from
    // one.
    return rwd::sign(rwd::compare_no_case(std::u16string_view(a), std::u16string_view(b)));
}

extern "C" int lstrcmp(LPCSTR a, LPCSTR b) { return rwd::compare_code_points(a, b); }
extern "C" int lstrcmpW(LPCWSTR a, LPCWSTR b) { return rwd::compare_code_points(a, b); }

extern "C" int lstrlen(LPCSTR s) { return s ? static_cast<int>(std::strlen(s)) : 0; }
extern "C" int lstrlenW(LPCWSTR s) { return s ? static_cast<int>(rwd::length_of(s)) : 0; }

extern "C" LPSTR lstrcpy(LPSTR dst, LPCSTR src) {
    if (!dst || !src) return nullptr;
    return std::strcpy(dst, src);
}

extern "C" LPWSTR lstrcpyW(LPWSTR dst, LPCWSTR src) {
    if (!dst || !src) return nullptr;
    size_t n = rwd::length_of(src);
    // Copies the terminator along with the text; memmove also allows the two ranges to overlap.
    std::memmove(dst, src, (n + 1) * sizeof(char16_t));
    return dst;
}

extern "C" LPSTR lstrcat(LPSTR dst, LPCSTR src) {
    if (!dst || !src) return nullptr;
    return std::strcat(dst, src);
}

// The destination must have room for both texts and one terminator, as no size is passed to check
// against.
extern "C" LPWSTR lstrcatW(LPWSTR dst, LPCWSTR src) {
    if (!dst || !src) return nullptr;
    lstrcpyW(dst + rwd::length_of(dst), src);
    return dst;
}

// The length limit includes the terminator, so at most iMaxLength - 1 bytes are copied. A limit of
// zero or less leaves the destination as it was, without a terminator.
extern "C" LPSTR lstrcpyn(LPSTR dst, LPCSTR src, int iMaxLength) {
    if (!dst || !src) return nullptr;
    if (iMaxLength <= 0) return dst;
    size_t limit = static_cast<size_t>(iMaxLength) - 1;
    size_t n = 0;
    while (n < limit && src[n]) ++n;
    auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    // Looks at the first byte left out. With "aé" and a limit of 3, n stops at 2 on the second
    // byte of "é"; stepping back to its lead byte makes n 1, and the result is "a".
    if (src[n] && continuation(src[n])) {
        // The cut falls inside a sequence: leave the whole sequence out.
        while (n > 0 && continuation(src[n])) --n;
    }
    std::memmove(dst, src, n);
    dst[n] = '\0';
    return dst;
}

extern "C" LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int iMaxLength) {
    if (!dst || !src) return nullptr;
    if (iMaxLength <= 0) return dst;
    // The limit counts UTF-16 units, not bytes, and again reserves one for the terminator.
    size_t limit = static_cast<size_t>(iMaxLength) - 1;
    size_t n = 0;
    while (n < limit && src[n]) ++n;
    std::memmove(dst, src, n * sizeof(char16_t));
    dst[n] = u'\0';
    return dst;
}

namespace {
// Folds only A to Z, whatever the locale, so accented letters in different case stay different.
int ascii_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
}  // namespace

// The largest possible count leaves the terminator as the effective end of the comparison.
extern "C" int _stricmp(const char* a, const char* b) { return _strnicmp(a, b, static_cast<size_t>(-1)); }

extern "C" int _strnicmp(const char* a, const char* b, size_t count) {
    if (!a || !b) {
        errno = EINVAL;
        return _NLSCMPERROR;
    }
    for (size_t i = 0; i < count; ++i) {
        int ca = ascii_lower(static_cast<unsigned char>(a[i]));
        int cb = ascii_lower(static_cast<unsigned char>(b[i]));
        // The result is the difference of the folded bytes, not just a sign: "a" against "C" gives
        // 97 - 99 = -2.
        if (ca != cb) return ca - cb;
        // Both bytes are equal here, so one zero means that both strings have ended.
        if (ca == 0) break;
    }
    return 0;
}

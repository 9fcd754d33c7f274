// Text: conversion between the narrow form (UTF-8, the "ANSI code page" of every machine) and the
// wide form (UTF-16, WCHAR/OLECHAR = char16_t), the string functions of the platform and of the C
// runtime that compare and copy names, and number formatting and parsing in the C locale.
//
// Decisions (see notes/modules.md):
// - CP_ACP, CP_OEMCP, CP_THREAD_ACP and CP_UTF8 all mean UTF-8; any other code page fails with
//   ERROR_INVALID_PARAMETER.
// - Invalid input (a malformed UTF-8 sequence, an unpaired surrogate) becomes U+FFFD, one for each
//   maximal ill-formed part, unless the caller asks for MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS:
//   then the call fails with ERROR_NO_UNICODE_TRANSLATION and writes nothing.
// - A buffer that is too small fails with ERROR_INSUFFICIENT_BUFFER; its content is then unspecified.
// - lstrcmpi compares by the case rule of base/text_case.h (Unicode simple upper-casing, code-point
//   order of the upper-cased texts: "AB" sorts before "A_B"); lstrcmp compares code points. Both
//   return -1, 0 or 1; a NULL string sorts before every other string.
// - _stricmp/_strnicmp behave as the C runtime does in its "C" locale: ASCII letters only, compared
//   as lower case (so "A_B" sorts before "AB" there); they count bytes.
// Narrow forms carry the plain names (TCHAR is char); wide forms end in W.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/types.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_THREAD_ACP 3
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080

// The C runtime's answer for a comparison it could not make (a NULL argument).
#define _NLSCMPERROR 2147483647

extern "C" {

// cbMultiByte / cchWideChar of -1: the source ends at its terminator, which is converted too and
// counted in the result. A zero output size asks for the size needed (in WCHARs / bytes). Returns the
// number of units written (or needed); 0 on failure (ERROR_INVALID_PARAMETER, ERROR_INVALID_FLAGS,
// ERROR_INSUFFICIENT_BUFFER, ERROR_NO_UNICODE_TRANSLATION).
// Accepted flags: MB_PRECOMPOSED (no effect: text is taken as it is), MB_ERR_INVALID_CHARS.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
// Accepted flags: WC_ERR_INVALID_CHARS. With CP_UTF8, lpDefaultChar and lpUsedDefaultChar must be
// NULL (ERROR_INVALID_PARAMETER otherwise), as on the platform. With the other (UTF-8) code pages
// they are accepted: an unpaired surrogate is written as lpDefaultChar (its first character) when one
// is given, and *lpUsedDefaultChar tells whether any replacement was made.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        LPBOOL lpUsedDefaultChar);

int lstrcmpi(LPCSTR a, LPCSTR b);
int lstrcmpiW(LPCWSTR a, LPCWSTR b);
int lstrcmp(LPCSTR a, LPCSTR b);
int lstrcmpW(LPCWSTR a, LPCWSTR b);
// Length in chars (bytes for the narrow form) without the terminator; 0 for NULL.
int lstrlen(LPCSTR s);
int lstrlenW(LPCWSTR s);
// Copy and append; return the destination, or NULL when an argument is NULL.
LPSTR lstrcpy(LPSTR dst, LPCSTR src);
LPWSTR lstrcpyW(LPWSTR dst, LPCWSTR src);
LPSTR lstrcat(LPSTR dst, LPCSTR src);
LPWSTR lstrcatW(LPWSTR dst, LPCWSTR src);
// Copies at most iMaxLength - 1 units and always terminates (iMaxLength counts the terminator).
// The narrow form never cuts a UTF-8 sequence in half. iMaxLength <= 0 leaves dst untouched.
LPSTR lstrcpyn(LPSTR dst, LPCSTR src, int iMaxLength);
LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int iMaxLength);

// <0, 0, >0; _NLSCMPERROR (and errno EINVAL) when an argument is NULL.
int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, size_t count);

}  // extern "C"

namespace rwd {

// The conversions under the functions above, for C++ callers at the boundary between the two forms.
// Invalid input becomes U+FFFD; *valid (when given) tells whether the input was well-formed.
std::u16string utf8_to_utf16(std::string_view utf8, bool* valid = nullptr);
std::string utf16_to_utf8(std::u16string_view utf16, bool* valid = nullptr);

// printf-style formatting and strtod/strtol-style parsing in the C locale, whatever locale the user
// or the process has set: the decimal point is always '.', and there is no digit grouping.
std::string c_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string c_vformat(const char* fmt, va_list args);
int c_snprintf(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
double c_strtod(const char* text, char** end = nullptr);
long c_strtol(const char* text, char** end, int base);
unsigned long c_strtoul(const char* text, char** end, int base);
long long c_strtoll(const char* text, char** end, int base);
unsigned long long c_strtoull(const char* text, char** end, int base);

}  // namespace rwd

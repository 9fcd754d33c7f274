// Win32 scalar types with their Windows sizes, the handle types and the HRESULT helpers.
// LONG, DWORD and BOOL are 32-bit whatever the host's long is; WPARAM, LPARAM, handles and pointers
// are pointer-sized. Strings are the narrow (UTF-8) forms; wide characters are UTF-16 (char16_t).
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = uint8_t;
using UCHAR = uint8_t;
using CHAR = char;
using WCHAR = char16_t;
using OLECHAR = char16_t;
using TCHAR = char;
using SHORT = int16_t;
using USHORT = uint16_t;
using WORD = uint16_t;
using INT = int32_t;
using UINT = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using BOOL = int32_t;
using BOOLEAN = uint8_t;
using LONGLONG = long long;  // 64-bit; a distinct type from the host long, so overloads keep its 8 bytes
using ULONGLONG = unsigned long long;
using DWORDLONG = uint64_t;
using DWORD64 = uint64_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using SIZE_T = size_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using HRESULT = int32_t;
using ATOM = uint16_t;
using FLOAT = float;

using VOID = void;
using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPBYTE = BYTE*;
using PBYTE = BYTE*;
using LPWORD = WORD*;
using LPDWORD = DWORD*;
using PDWORD = DWORD*;
using LPLONG = LONG*;
using PLONG = LONG*;
using LPBOOL = BOOL*;
using LPINT = INT*;
using LPSTR = char*;
using LPCSTR = const char*;
using PSTR = char*;
using PCSTR = const char*;
using LPTSTR = char*;
using LPCTSTR = const char*;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;
using LPOLESTR = char16_t*;
using LPCOLESTR = const char16_t*;

using HANDLE = void*;
using PHANDLE = HANDLE*;
using LPHANDLE = HANDLE*;
// Only declared here, so the pointer is a distinct type: passing an HWND where an HKEY is expected
// does not compile, while either converts implicitly to HANDLE, which is void*.
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
struct HWND__;
using HWND = HWND__*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define MAX_PATH 260
// The largest DWORD, so the longest finite timeout is 0xFFFFFFFE milliseconds.
#define INFINITE 0xFFFFFFFFu
// All bits set at pointer width and therefore not null: a null test does not catch it.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

// Both parts are cut to a byte first, so stray high bits of lo cannot reach hi: MAKEWORD(0x134,
// 0x12) is 0x1234.
#define MAKEWORD(lo, hi) (static_cast<WORD>((static_cast<BYTE>(lo)) | (static_cast<WORD>(static_cast<BYTE>(hi)) << 8)))
// hi is widened to DWORD before the shift, and the result is signed: MAKELONG(0, 0x8000) is
// negative.
#define MAKELONG(lo, hi) (static_cast<LONG>((static_cast<WORD>(lo)) | (static_cast<DWORD>(static_cast<WORD>(hi)) << 16)))
#define LOWORD(v) (static_cast<WORD>(static_cast<DWORD_PTR>(v) & 0xFFFF))
// Takes bits 16 to 31, not the top of a 64-bit value: HIWORD(0x12345678) is 0x1234.
#define HIWORD(v) (static_cast<WORD>((static_cast<DWORD_PTR>(v) >> 16) & 0xFFFF))
#define LOBYTE(v) (static_cast<BYTE>(static_cast<DWORD_PTR>(v) & 0xFF))
#define HIBYTE(v) (static_cast<BYTE>((static_cast<DWORD_PTR>(v) >> 8) & 0xFF))

// Tests the sign bit alone, so positive codes such as 1 count as success. The cast lets an
// unsigned 0x80004005 be seen as negative.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define HRESULT_CODE(hr) ((hr) & 0xFFFF)
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1FFF)
#define FACILITY_WIN32 7
#define FACILITY_ITF 4
// Nothing is masked, so code must fit in 16 bits or it runs into the facility: (1, 4, 0x200) gives
// 0x80040200.
#define MAKE_HRESULT(sev, fac, code) \
    (static_cast<HRESULT>((static_cast<DWORD>(sev) << 31) | (static_cast<DWORD>(fac) << 16) | static_cast<DWORD>(code)))
// 0 stays 0 and 2 becomes 0x80070002. A value with the top bit set is returned as it is, so
// converting twice changes nothing.
inline constexpr HRESULT HRESULT_FROM_WIN32(DWORD x) {
    return static_cast<HRESULT>(x) <= 0 ? static_cast<HRESULT>(x)
                                        : static_cast<HRESULT>((x & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// 100-nanosecond intervals since 1601-01-01 (UTC), split in two halves as Windows keeps it.
struct FILETIME {
    // The 64-bit count is high << 32 | low. The struct is aligned for DWORD only, so join the
    // halves through ULARGE_INTEGER instead of casting its address to a 64-bit pointer.
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using LPFILETIME = FILETIME*;
using PFILETIME = FILETIME*;

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// The halves match QuadPart on a little-endian host, with the sign in HighPart: -1 reads as
// LowPart 0xFFFFFFFF, HighPart -1.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};
using PULARGE_INTEGER = ULARGE_INTEGER*;

static_assert(sizeof(LONG) == 4 && sizeof(DWORD) == 4 && sizeof(BOOL) == 4);
static_assert(sizeof(WPARAM) == sizeof(void*) && sizeof(LPARAM) == sizeof(void*));
static_assert(sizeof(FILETIME) == 8 && sizeof(SYSTEMTIME) == 16);

// The Win32 registry API over the per-machine registry store (<machine root>/registry.db).
//
// ANSI forms only: every name and string is UTF-8 and every length is in bytes ("characters" of the
// ANSI code page). The functions return a Win32 error code (ERROR_SUCCESS on success), as the platform's
// registry functions do; like those, they do not set the thread's last error.
//
// Handles: the predefined roots are the platform's documented constants and always valid; they name
// the roots of the machine the process runs on ($RWD_MACHINE). Every other HKEY comes from
// RegOpenKeyEx, RegCreateKeyEx or RegConnectRegistry, belongs to this registry's own handle table (not
// the kernel-object table: CloseHandle does not close a key, RegCloseKey closes nothing else) and
// remembers the machine it was opened on.
#pragma once

#include "base/errors.h"
#include "base/types.h"

using REGSAM = DWORD;
using LSTATUS = LONG;

// The predefined roots, with the platform's values (sign-extended to pointer size).
#define RWD_PREDEFINED_HKEY(v) (reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<LONG>(v))))
#define HKEY_CLASSES_ROOT RWD_PREDEFINED_HKEY(0x80000000u)
#define HKEY_CURRENT_USER RWD_PREDEFINED_HKEY(0x80000001u)
#define HKEY_LOCAL_MACHINE RWD_PREDEFINED_HKEY(0x80000002u)
#define HKEY_USERS RWD_PREDEFINED_HKEY(0x80000003u)
#define HKEY_PERFORMANCE_DATA RWD_PREDEFINED_HKEY(0x80000004u)  // not kept: ERROR_INVALID_HANDLE
#define HKEY_CURRENT_CONFIG RWD_PREDEFINED_HKEY(0x80000005u)    // not kept: ERROR_INVALID_HANDLE
#define HKEY_DYN_DATA RWD_PREDEFINED_HKEY(0x80000006u)          // not kept: ERROR_INVALID_HANDLE

// Value types.
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_RESOURCE_LIST 8u
#define REG_FULL_RESOURCE_DESCRIPTOR 9u
#define REG_RESOURCE_REQUIREMENTS_LIST 10u
#define REG_QWORD 11u
#define REG_QWORD_LITTLE_ENDIAN 11u

// Standard and generic access rights (shared with other object kinds, hence the guards).
#ifndef DELETE
#define DELETE 0x00010000u
#endif
#ifndef READ_CONTROL
#define READ_CONTROL 0x00020000u
#endif
#ifndef WRITE_DAC
#define WRITE_DAC 0x00040000u
#endif
#ifndef WRITE_OWNER
#define WRITE_OWNER 0x00080000u
#endif
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000u
#endif
#ifndef STANDARD_RIGHTS_REQUIRED
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#endif
#ifndef STANDARD_RIGHTS_READ
#define STANDARD_RIGHTS_READ READ_CONTROL
#endif
#ifndef STANDARD_RIGHTS_WRITE
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#endif
#ifndef STANDARD_RIGHTS_EXECUTE
#define STANDARD_RIGHTS_EXECUTE READ_CONTROL
#endif
#ifndef STANDARD_RIGHTS_ALL
#define STANDARD_RIGHTS_ALL 0x001F0000u
#endif
#ifndef MAXIMUM_ALLOWED
#define MAXIMUM_ALLOWED 0x02000000u
#endif
#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#endif
#ifndef GENERIC_WRITE
#define GENERIC_WRITE 0x40000000u
#endif
#ifndef GENERIC_EXECUTE
#define GENERIC_EXECUTE 0x20000000u
#endif
#ifndef GENERIC_ALL
#define GENERIC_ALL 0x10000000u
#endif

// Key access rights.
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u  // accepted and ignored
#define KEY_WOW64_32KEY 0x0200u  // accepted and ignored
#define KEY_READ 0x00020019u     // READ_CONTROL | QUERY_VALUE | ENUMERATE_SUB_KEYS | NOTIFY
#define KEY_WRITE 0x00020006u    // READ_CONTROL | SET_VALUE | CREATE_SUB_KEY
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS 0x000F003Fu

// Options and dispositions.
#define REG_OPTION_RESERVED 0x0000u
#define REG_OPTION_NON_VOLATILE 0x0000u
#define REG_OPTION_VOLATILE 0x0001u  // not kept: RegCreateKeyEx fails with ERROR_INVALID_PARAMETER
#define REG_OPTION_CREATE_LINK 0x0002u
#define REG_OPTION_BACKUP_RESTORE 0x0004u
#define REG_OPTION_OPEN_LINK 0x0008u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

extern "C" {

// Opens lpSubKey below hKey (NULL or "" opens hKey again). ulOptions is ignored. Only "\" separates
// key names; "/" is an ordinary character. A path that starts with "\" or holds an empty name ("A\\B")
// fails with ERROR_BAD_PATHNAME; one trailing "\" is ignored. Fails with ERROR_ACCESS_DENIED when the
// current user has no rights on the key, or only read rights and samDesired asks for any write right.
LONG RegOpenKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);

// Opens or creates lpSubKey with every missing key on the way; *lpdwDisposition (optional) tells
// REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. lpClass (optional) is kept as the new key's class.
// lpSecurityAttributes is ignored: a new key takes its parent's rights.
LONG RegCreateKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                    const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition);

// Closing a predefined root succeeds and does nothing.
LONG RegCloseKey(HKEY hKey);

// *lpcbData: in, the buffer's size; out, the value's size. A buffer too small gives ERROR_MORE_DATA
// with the required size; lpData NULL asks for the size only. The stored bytes come back exactly; for
// REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ, when the buffer has room after them, one zero byte is written
// there without being counted, so a string stored without its terminator still reads as text.
// lpValueName NULL or "" is the key's default value ("Default" is an ordinary name).
LONG RegQueryValueEx(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                     LPDWORD lpcbData);

// Stores exactly cbData bytes with the type given (no terminator is added). A value set again keeps its
// place in the enumeration order and the case of its first name.
LONG RegSetValueEx(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);

LONG RegDeleteValue(HKEY hKey, LPCSTR lpValueName);

// Deletes one key; fails with ERROR_ACCESS_DENIED when it has subkeys (as Windows NT does), so a tree
// is deleted from its leaves up. lpSubKey "" deletes the key hKey names; NULL is ERROR_INVALID_PARAMETER.
LONG RegDeleteKey(HKEY hKey, LPCSTR lpSubKey);

// Subkeys enumerate in the order of their upper-cased names; values in creation order. After the last
// one: ERROR_NO_MORE_ITEMS. A name buffer too small gives ERROR_MORE_DATA and leaves the size unchanged.
// *lpcchName: in, the buffer's size with room for the terminator; out, the name's length without it.
LONG RegEnumKey(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName);
LONG RegEnumKeyEx(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
                  LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
LONG RegEnumValue(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                  LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

// Counts, and the longest subkey name, class, value name (lengths without terminator) and value data.
// *lpcbSecurityDescriptor is always 0 (no descriptors are kept). Every out argument is optional.
LONG RegQueryInfoKey(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                     LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                     LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                     PFILETIME lpftLastWriteTime);

// NULL, "" or the local machine's own name (with or without leading backslashes) gives any of the four
// roots of the local machine. Another machine of the site gives its HKEY_LOCAL_MACHINE or HKEY_USERS
// (other roots: ERROR_INVALID_HANDLE); an unknown machine, or one whose kind has no remote registry
// (NetWare, UnixWare): ERROR_BAD_NETPATH. The caller has its own user's rights on the other machine.
LONG RegConnectRegistry(LPCSTR lpMachineName, HKEY hKey, PHKEY phkResult);

// The logon name of the user the process acts as (rwd::registry::current_user(): $RWD_USER, else the
// login name). *pcbBuffer: in, the buffer's size; out, the name's length with its terminator. A buffer
// too small fails with ERROR_INSUFFICIENT_BUFFER and *pcbBuffer the size needed; the error is the
// thread's last error. A test may make it fail (rwd::registry::testing::fail_user_name).
BOOL GetUserName(LPSTR lpBuffer, LPDWORD pcbBuffer);

}  // extern "C"

// The A-suffixed names the system's code also calls.
inline LONG RegOpenKeyExA(HKEY k, LPCSTR s, DWORD o, REGSAM sam, PHKEY r) { return RegOpenKeyEx(k, s, o, sam, r); }
inline LONG RegCreateKeyExA(HKEY k, LPCSTR s, DWORD res, LPSTR c, DWORD o, REGSAM sam, const SECURITY_ATTRIBUTES* sa,
                            PHKEY r, LPDWORD d) {
    return RegCreateKeyEx(k, s, res, c, o, sam, sa, r, d);
}
inline LONG RegQueryValueExA(HKEY k, LPCSTR n, LPDWORD r, LPDWORD t, LPBYTE d, LPDWORD cb) {
    return RegQueryValueEx(k, n, r, t, d, cb);
}
inline LONG RegSetValueExA(HKEY k, LPCSTR n, DWORD r, DWORD t, const BYTE* d, DWORD cb) {
    return RegSetValueEx(k, n, r, t, d, cb);
}
inline LONG RegDeleteValueA(HKEY k, LPCSTR n) { return RegDeleteValue(k, n); }
inline LONG RegDeleteKeyA(HKEY k, LPCSTR s) { return RegDeleteKey(k, s); }
inline LONG RegEnumKeyA(HKEY k, DWORD i, LPSTR n, DWORD cch) { return RegEnumKey(k, i, n, cch); }
inline LONG RegEnumKeyExA(HKEY k, DWORD i, LPSTR n, LPDWORD cch, LPDWORD r, LPSTR c, LPDWORD cchc, PFILETIME ft) {
    return RegEnumKeyEx(k, i, n, cch, r, c, cchc, ft);
}
inline LONG RegEnumValueA(HKEY k, DWORD i, LPSTR n, LPDWORD cch, LPDWORD r, LPDWORD t, LPBYTE d, LPDWORD cb) {
    return RegEnumValue(k, i, n, cch, r, t, d, cb);
}
inline LONG RegQueryInfoKeyA(HKEY k, LPSTR c, LPDWORD cchc, LPDWORD r, LPDWORD sk, LPDWORD msk, LPDWORD mc,
                             LPDWORD v, LPDWORD mvn, LPDWORD mv, LPDWORD sd, PFILETIME ft) {
    return RegQueryInfoKey(k, c, cchc, r, sk, msk, mc, v, mvn, mv, sd, ft);
}
inline LONG RegConnectRegistryA(LPCSTR m, HKEY k, PHKEY r) { return RegConnectRegistry(m, k, r); }
inline BOOL GetUserNameA(LPSTR b, LPDWORD cb) { return GetUserName(b, cb); }

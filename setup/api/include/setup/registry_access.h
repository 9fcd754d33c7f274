// Registry access on a named machine: values and keys of the local machine's registry or of one named
// on the network, a machine's Windows, system and driver folders, and its Windows family.
//
// The machine argument: NULL or "" is the local machine; "NAME" or "\\NAME" another one, reached with
// RegConnectRegistry. Every operation connects, works, and closes its keys and the connection before
// returning. Keys are opened with KEY_ALL_ACCESS, also for reading, so a successful open proves the
// right to change the key (the administrator test relies on it).
#pragma once

#include <string>

#include "base/types.h"

// OS codes of the version tests.
#define RWD_OS_UNKNOWN 100
#define RWD_OS_WIN9X 200
#define RWD_OS_NT351 300
#define RWD_OS_NT4_UP 400
#define RWD_OS_NETWARE 500

class CRegisteryAccess {
public:
    CRegisteryAccess() = default;
    CRegisteryAccess(const CRegisteryAccess&) {}
    CRegisteryAccess& operator=(const CRegisteryAccess&) { return *this; }
    virtual ~CRegisteryAccess();

    // 0 when the key opens, else the platform code.
    static LONG GetRegKeyValue(LPCSTR machine, HKEY root, LPCSTR key_path);
    // 0 when the value was read into `data` (*size: in the buffer size, out the bytes read); with
    // *size 0 only the key is opened. The type is not checked.
    static LONG GetRegKeyValue(LPCSTR machine, HKEY root, LPCSTR key_path, LPCSTR value_name, BYTE* data, DWORD* size);
    // Creates the key and writes the value; NULL value name: only the key. The name "Default" (exact
    // case) writes the key's default value; REG_EXPAND_SZ data is then expanded with this process's
    // environment and written as REG_SZ, on the local machine only (another machine's references are
    // its own: written unexpanded).
    static BOOL SetRegisteryValue(LPCSTR machine, HKEY root, LPCSTR key_path, LPCSTR value_name, DWORD type,
                                  const BYTE* data, DWORD size);
    // Deletes the value, or with NULL the key with everything below it.
    static BOOL DeleteRegistery(LPCSTR machine, HKEY root, LPCSTR key_path, LPCSTR value_name);
    // Deletes `sub_key` of `key` with its tree, leaves first; the code of the last deletion.
    static LONG DeleteRegKey(HKEY key, LPCSTR sub_key);

    static std::string GetWindowsDirectoryA(LPCSTR machine);
    static std::string GetSystemDirectoryA(LPCSTR machine);
    static std::string GetDriversDirectory(LPCSTR machine);
    static DWORD GetWindowsNTBuildNumber(LPCSTR machine);
    static BOOL IsWindowsNT(LPCSTR machine);
    static BOOL IsWindows9X(LPCSTR machine);
    static BOOL IsWindowsNT4_UP(LPCSTR machine);
    static BOOL IsWindowsNT3_51(LPCSTR machine);
    static int GetWindowsVersion(LPCSTR machine);
    // The OS code of a server this machine has a disk connected to: 500 through a NetWare provider
    // ("NetWare or Compatible Network" or "NetWare Services", compared without case), the server's
    // GetWindowsVersion through the Windows network, 100 when no connected disk names it; "" gives the
    // local machine's code.
    static int GetConnectedDiskOS(LPCSTR server);
};

namespace rwd::setup {

// The text of a REG_SZ/REG_EXPAND_SZ value read raw (without its terminator), or false.
bool read_text_value(LPCSTR machine, HKEY root, LPCSTR key_path, LPCSTR value_name, std::string& out);

}  // namespace rwd::setup

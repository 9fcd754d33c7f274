// The computer name and the operating-system version of the machine the process runs on, from that
// machine's settings in the site. When the process has no usable site or machine, both fail with
// ERROR_BAD_ENVIRONMENT.
#pragma once

#include "base/types.h"

#define MAX_COMPUTERNAME_LENGTH 15

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

// The narrow form of the platform's version record; dwOSVersionInfoSize must be set to its size.
struct OSVERSIONINFO {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
using LPOSVERSIONINFO = OSVERSIONINFO*;
using POSVERSIONINFO = OSVERSIONINFO*;
static_assert(sizeof(OSVERSIONINFO) == 148);

extern "C" {

// The machine's name upper-cased, as NetBIOS names are. *nSize holds the buffer's size in chars;
// on success it becomes the name's length without the terminator; when the buffer is too small the
// call fails with ERROR_BUFFER_OVERFLOW and *nSize becomes the size needed, terminator included.
BOOL GetComputerName(LPSTR lpBuffer, LPDWORD nSize);

// Fills the record from the machine's version facts. On a Windows 9x machine the build number's high
// word carries the major (high byte) and minor (low byte) version, as that platform reports it.
// A dwOSVersionInfoSize other than sizeof(OSVERSIONINFO) fails with ERROR_INSUFFICIENT_BUFFER.
// Machines that run no Windows (NetWare, UnixWare) fail with ERROR_NOT_SUPPORTED.
BOOL GetVersionEx(LPOSVERSIONINFO lpVersionInformation);

}  // extern "C"

// File versions: GetFileVersionInfoSize, GetFileVersionInfo and VerQueryValue on any file, read from
// the file without loading or running it (the version resource of its compiled resources: the ELF
// section ".rwd_res" of a module or program, or a language library's set).
//
// Decisions (see the README, "Resources, file versions and locale"):
// - The version block is the platform's tree of nodes with UTF-8 texts (TCHAR is char): "\\" gives the
//   VS_FIXEDFILEINFO below (*puLen 52), "\\StringFileInfo\\<lang><codepage>\\<Name>" (eight hex digits,
//   "040904B0") a text with *puLen its length in characters with the terminator,
//   "\\VarFileInfo\\Translation" an array of DWORDs, each language in the low word and code page in the
//   high word, *puLen in bytes. Components compare without case.
// - A file without a version block answers 0 / FALSE: ERROR_RESOURCE_DATA_NOT_FOUND when it has no
//   compiled resources at all (a text file, a program built without them), ERROR_RESOURCE_TYPE_NOT_FOUND
//   when it has resources but no version block, ERROR_BAD_EXE_FORMAT when its resources are damaged.
//   A missing file gives the path layer's error (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND ...).
// - GetFileVersionInfo with dwLen smaller than the size fails with ERROR_INSUFFICIENT_BUFFER (and
//   writes nothing); dwHandle is ignored. VerQueryValue of a missing path gives FALSE with
//   ERROR_RESOURCE_TYPE_NOT_FOUND.
#pragma once

#include "base/types.h"

#define VS_VERSION_INFO 1
#define VS_FFI_SIGNATURE 0xFEEF04BDL
#define VS_FFI_STRUCVERSION 0x00010000L
#define VS_FFI_FILEFLAGSMASK 0x0000003FL

#define VS_FF_DEBUG 0x00000001L
#define VS_FF_PRERELEASE 0x00000002L
#define VS_FF_PATCHED 0x00000004L
#define VS_FF_PRIVATEBUILD 0x00000008L
#define VS_FF_INFOINFERRED 0x00000010L
#define VS_FF_SPECIALBUILD 0x00000020L

#define VOS_UNKNOWN 0x00000000L
#define VOS_DOS 0x00010000L
#define VOS_NT 0x00040000L
#define VOS__WINDOWS32 0x00000004L
#define VOS_NT_WINDOWS32 0x00040004L

#define VFT_UNKNOWN 0x00000000L
#define VFT_APP 0x00000001L
#define VFT_DLL 0x00000002L
#define VFT_DRV 0x00000003L
#define VFT_FONT 0x00000004L
#define VFT_VXD 0x00000005L
#define VFT_STATIC_LIB 0x00000007L

// The fixed file info, in the platform's documented layout (13 DWORDs).
struct VS_FIXEDFILEINFO {
    DWORD dwSignature;        // VS_FFI_SIGNATURE
    DWORD dwStrucVersion;     // VS_FFI_STRUCVERSION
    DWORD dwFileVersionMS;    // major << 16 | minor
    DWORD dwFileVersionLS;    // build << 16 | revision
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;        // VS_FF_*
    DWORD dwFileOS;           // VOS_*
    DWORD dwFileType;         // VFT_*
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

extern "C" {

// The size of the file's version block (0 with the last error when it has none). *lpdwHandle (when
// given) is set to 0.
DWORD GetFileVersionInfoSize(LPCSTR lptstrFilename, LPDWORD lpdwHandle);
BOOL GetFileVersionInfo(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// pBlock is a block filled by GetFileVersionInfo; *lplpBuffer points into it.
BOOL VerQueryValue(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen);

}  // extern "C"

// Files and folders through the path layer: CreateFile and the file-handle calls, attributes, find
// searches, folders, copy, move and delete, the current directory, full path names and the temporary
// folder. Names are UTF-8 ("ANSI") strings in any form the path layer accepts (base/path_layer.h).
//
// Attributes are kept by this layer, not by the host: FILE_ATTRIBUTE_READONLY is the absence of the
// owner-write mode bit; HIDDEN, SYSTEM and ARCHIVE live in the extended attribute user.rwd.attributes
// (decimal text); DIRECTORY comes from the file's type; NORMAL is reported when nothing else is set.
// A read-only file refuses opening for write, overwriting by CopyFile and DeleteFile with
// ERROR_ACCESS_DENIED, whoever the host user is.
//
// Share modes are checked between the handles of this process (ERROR_SHARING_VIOLATION); the open
// files are kept per machine, keyed by the host file's device and inode.
#pragma once

#include "base/handle_table.h"  // file and find handles are closed with CloseHandle / FindClose
#include "base/types.h"

// ---- access, sharing, creation ------------------------------------------------------------------

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define DELETE 0x00010000u
#define FILE_READ_DATA 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u
#define FILE_READ_ATTRIBUTES 0x0080u
#define FILE_WRITE_ATTRIBUTES 0x0100u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

// The flags CreateFile honours. Any other FILE_FLAG_* bit (overlapped I/O, delete on close, backup
// semantics, no buffering ...) is refused with ERROR_INVALID_PARAMETER rather than ignored.
#define FILE_FLAG_WRITE_THROUGH 0x80000000u  // every write reaches the disk before WriteFile returns
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u  // a hint; no effect
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u  // a hint; no effect

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

// Asynchronous I/O is not supported: ReadFile and WriteFile refuse a non-null OVERLAPPED with
// ERROR_INVALID_PARAMETER. The structure has the platform's layout so that callers compile.
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

// ---- find data ----------------------------------------------------------------------------------

// cFileName holds the name as stored on disk (UTF-8, NUL-terminated). There are no 8.3 short names:
// cAlternateFileName is always empty. dwReserved0 and dwReserved1 are 0.
struct WIN32_FIND_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATA = WIN32_FIND_DATA*;
using PWIN32_FIND_DATA = WIN32_FIND_DATA*;

struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};
using LPWIN32_FILE_ATTRIBUTE_DATA = WIN32_FILE_ATTRIBUTE_DATA*;

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0, GetFileExMaxInfoLevel = 1 };

extern "C" {

// ---- file handles -------------------------------------------------------------------------------

// lpSecurityAttributes is accepted and ignored (there is no security model, and handle inheritance
// comes with processes). hTemplateFile must be null (ERROR_NOT_SUPPORTED otherwise). The attribute
// bits of dwFlagsAndAttributes (READONLY, HIDDEN, SYSTEM, ARCHIVE, NORMAL) apply when a file is
// created or overwritten (CREATE_ALWAYS, and OPEN_ALWAYS or CREATE_NEW making a new file); other
// attribute bits are refused with ERROR_INVALID_PARAMETER. A folder cannot be opened
// (ERROR_ACCESS_DENIED). On success the last error is ERROR_ALREADY_EXISTS when CREATE_ALWAYS or
// OPEN_ALWAYS found the file already there, else 0.
HANDLE CreateFile(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                  LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                  DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// Reading at the end of the file succeeds with 0 bytes read.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
// With lpDistanceToMoveHigh null the distance is a signed 32-bit value and a new position beyond
// 32 bits fails (ERROR_INVALID_PARAMETER); a position before the start fails with ERROR_NEGATIVE_SEEK.
// On success the last error is 0 (so that a low part of 0xFFFFFFFF can be told from a failure).
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
BOOL SetEndOfFile(HANDLE hFile);
// The low part of the size; the high part goes to lpFileSizeHigh when given. Last error 0 on success.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
// The creation time is the one SetFileTime last gave (kept in user.rwd.created), else the host's
// birth time when it records one, else the last write time.
BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime, LPFILETIME lpLastWriteTime);
// Needs a handle opened for writing (or with FILE_WRITE_ATTRIBUTES); null arguments stay unchanged.
BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime);
BOOL FlushFileBuffers(HANDLE hFile);

// ---- attributes ---------------------------------------------------------------------------------

DWORD GetFileAttributes(LPCSTR lpFileName);
// Accepts READONLY, HIDDEN, SYSTEM, ARCHIVE and NORMAL; DIRECTORY is ignored; any other bit is
// refused with ERROR_INVALID_PARAMETER. ERROR_NOT_SUPPORTED when the host file system refuses
// extended attributes and HIDDEN, SYSTEM or ARCHIVE is asked for.
BOOL SetFileAttributes(LPCSTR lpFileName, DWORD dwFileAttributes);
// Only GetFileExInfoStandard (lpFileInformation is a WIN32_FILE_ATTRIBUTE_DATA).
BOOL GetFileAttributesEx(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation);

// ---- find searches ------------------------------------------------------------------------------

// lpFileName is a folder and a pattern: '*' matches any run of characters, '?' exactly one, and a
// pattern ending in ".*" also matches the names the pattern without it matches ("*.*" matches every
// name, "readme.*" matches "readme"). Matching is without case where names are compared without case.
// Entries come in upper-cased order of their names with "." and ".." first (not at the root of a
// drive, volume, share or machine), each with its name as stored on disk. The entries are those of the
// folder when FindFirstFile runs. No match: ERROR_FILE_NOT_FOUND; the end: ERROR_NO_MORE_FILES.
HANDLE FindFirstFile(LPCSTR lpFileName, LPWIN32_FIND_DATA lpFindFileData);
BOOL FindNextFile(HANDLE hFindFile, LPWIN32_FIND_DATA lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

// ---- folders, copy, move, delete ----------------------------------------------------------------

// lpSecurityAttributes is ignored. ERROR_ALREADY_EXISTS when the name exists, ERROR_PATH_NOT_FOUND
// when the parent folder is missing.
BOOL CreateDirectory(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// ERROR_DIR_NOT_EMPTY when it holds anything; ERROR_DIRECTORY for a file; ERROR_SHARING_VIOLATION for
// the process's current directory; ERROR_ACCESS_DENIED for a read-only folder or a root.
BOOL RemoveDirectory(LPCSTR lpPathName);
// ERROR_ACCESS_DENIED for a read-only file or a folder; ERROR_SHARING_VIOLATION when a handle of the
// file was opened without FILE_SHARE_DELETE. A file open with FILE_SHARE_DELETE goes at once.
BOOL DeleteFile(LPCSTR lpFileName);
// The copy gets the source's attributes and last write time (its access time and, when it is new, its
// creation time are now). ERROR_FILE_EXISTS when the target exists and bFailIfExists is set;
// ERROR_ACCESS_DENIED for a read-only target or a folder; ERROR_SHARING_VIOLATION when the source is
// open for writing or the target is open at all.
BOOL CopyFile(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);
// The space of the drive (letter, NetWare volume, UnixWare root; through a share or a connected
// letter too) that holds `lpDirectoryName` (NULL: the current directory's). A drive named in its
// machine's `drive_capacity` setting holds that many bytes: free is the capacity less what the
// drive's files hold (never below 0), and a write (WriteFile, CopyFile) that would pass it fails with
// ERROR_DISK_FULL, writing nothing of that call (CopyFile removes a destination it made). Other
// drives answer the host file system's figures. Any of the three outputs may be NULL.
BOOL GetDiskFreeSpaceEx(LPCSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                        PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes);
// Files and folders, within one host file system (ERROR_NOT_SAME_DEVICE otherwise).
// ERROR_ALREADY_EXISTS when the target exists (a new spelling of the same name renames it);
// ERROR_SHARING_VIOLATION when a handle of the file was opened without FILE_SHARE_DELETE.
BOOL MoveFile(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);

// ---- current directory, full names, temporary folder --------------------------------------------
// Each returns the length written without the terminating NUL, or, when nBufferLength is too small,
// the size needed including it (and writes nothing); 0 on failure.

DWORD GetCurrentDirectory(DWORD nBufferLength, LPSTR lpBuffer);
BOOL SetCurrentDirectory(LPCSTR lpPathName);
// Lexical: roots the name against the current directory and folds "." and ".."; the disk is not
// looked at and names keep the caller's spelling. *lpFilePart (when given) points at the final name,
// or is null when the result ends in a separator.
DWORD GetFullPathName(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart);
// %TMP%, else %TEMP%, as a full path name; else TEMP beside the Windows folder (C:\TEMP\) on Windows
// kinds, SYS:\TEMP\ on NetWare, /tmp/ on UnixWare. Always ends in a separator; the folder need not exist.
DWORD GetTempPath(DWORD nBufferLength, LPSTR lpBuffer);

// ---- searching for a file -------------------------------------------------------------------------

// The current machine's Windows folder ("C:\WINNT" on winnt, "C:\WINDOWS" on win9x) and its system
// folder ("C:\WINNT\SYSTEM32", "C:\WINDOWS\SYSTEM"). Returns the length without the terminator, or
// the size needed with it when uSize is too small. Machines without Windows (NetWare, UnixWare) and
// a process without a site: 0 with ERROR_NOT_SUPPORTED.
UINT GetWindowsDirectory(LPSTR lpBuffer, UINT uSize);
UINT GetSystemDirectory(LPSTR lpBuffer, UINT uSize);
// Looks for a file. lpExtension (".HLP") is added only when the final name has no extension. A name
// with a folder is looked for exactly there. Otherwise, with lpPath: exactly the folders of that
// semicolon-separated list, in order, through the path layer. Without it: the program's own folder
// (a host folder, names matching without case), then the machine's system folder, then its Windows
// folder. The host's current directory and PATH are never searched. The result is the found path in
// the machine's form (a host path for the program's folder). Returns its length without the
// terminator; when nBufferLength is too small, the size needed with it (nothing written); 0 with
// ERROR_FILE_NOT_FOUND when nothing is found. *lpFilePart (when given) points at the file name inside
// lpBuffer, and is NULL when nothing was written.
DWORD SearchPath(LPCSTR lpPath, LPCSTR lpFileName, LPCSTR lpExtension, DWORD nBufferLength, LPSTR lpBuffer,
                 LPSTR* lpFilePart);

}  // extern "C"

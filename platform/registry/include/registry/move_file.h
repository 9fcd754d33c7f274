// MoveFileEx, with the move delayed until the machine restarts. It lives beside the registry
// because a delayed move is a registry value of the machine: on Windows NT the pairs of
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\PendingFileRenameOperations (REG_MULTI_SZ),
// the source as "\??\<full path>", the target as "\??\<full path>", "!\??\<full path>" when it may be
// replaced, or empty for a delete. The machine's restart (rwdsite reboot) carries them out in order.
//
// Decisions where the platform leaves things open:
// - Without MOVEFILE_DELAY_UNTIL_REBOOT: a plain MoveFile, or with MOVEFILE_REPLACE_EXISTING a rename
//   over an existing file (atomic on the host; a read-only or folder target gives
//   ERROR_ACCESS_DENIED). MOVEFILE_COPY_ALLOWED copies and deletes when the rename cannot cross
//   file systems. A NULL target without the delay flag is ERROR_INVALID_PARAMETER.
// - With MOVEFILE_DELAY_UNTIL_REBOOT the names are made full path names of the machine's form
//   (GetFullPathName); nothing on disk is looked at. On Windows 9x (and the other kinds) the call
//   fails with ERROR_CALL_NOT_IMPLEMENTED: 9x programs write WININIT.INI's [Rename] themselves.
// - MOVEFILE_WRITE_THROUGH is accepted (the registry commits each change).
#pragma once

#include "base/types.h"

#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x00000004u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

// Where the pending moves are kept (under HKEY_LOCAL_MACHINE).
#define RWD_SESSION_MANAGER_KEY "SYSTEM\\CurrentControlSet\\Control\\Session Manager"
#define RWD_PENDING_RENAMES_VALUE "PendingFileRenameOperations"

extern "C" BOOL MoveFileEx(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);

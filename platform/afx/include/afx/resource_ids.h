// String ids of the class library's own messages: the texts its exceptions and error reports show.
// CString::LoadString finds them after the program's own string table, so a program may replace one
// by giving the same id in its table. The values are this library's own.
#pragma once

// General messages.
#define AFX_IDP_INTERNAL_FAILURE 0xF108u
#define AFX_IDP_FAILED_MEMORY_ALLOC 0xF10Au
#define AFX_IDP_NO_ERROR_AVAILABLE 0xF10Fu

// CFileException: AFX_IDP_FILE_NONE + m_cause, "%1" being the file's name.
#define AFX_IDP_FILE_NONE 0xF140u
#define AFX_IDP_FILE_GENERIC 0xF141u
#define AFX_IDP_FILE_NOT_FOUND 0xF142u
#define AFX_IDP_FILE_BAD_PATH 0xF143u
#define AFX_IDP_FILE_TOO_MANY_OPEN 0xF144u
#define AFX_IDP_FILE_ACCESS_DENIED 0xF145u
#define AFX_IDP_FILE_INVALID_FILE 0xF146u
#define AFX_IDP_FILE_REMOVE_CURRENT 0xF147u
#define AFX_IDP_FILE_DIR_FULL 0xF148u
#define AFX_IDP_FILE_BAD_SEEK 0xF149u
#define AFX_IDP_FILE_HARD_IO 0xF14Au
#define AFX_IDP_FILE_SHARING 0xF14Bu
#define AFX_IDP_FILE_LOCKING 0xF14Cu
#define AFX_IDP_FILE_DISKFULL 0xF14Du
#define AFX_IDP_FILE_EOF 0xF14Eu

// CArchiveException: AFX_IDP_ARCH_NONE + m_cause, "%1" being the archive's file name.
#define AFX_IDP_ARCH_NONE 0xF150u
#define AFX_IDP_ARCH_GENERIC 0xF151u
#define AFX_IDP_ARCH_READONLY 0xF152u
#define AFX_IDP_ARCH_ENDOFFILE 0xF153u
#define AFX_IDP_ARCH_WRITEONLY 0xF154u
#define AFX_IDP_ARCH_BADINDEX 0xF155u
#define AFX_IDP_ARCH_BADCLASS 0xF156u
#define AFX_IDP_ARCH_BADSCHEMA 0xF157u

// The messages of the simple exceptions.
#define AFX_IDS_MEMORY_EXCEPTION 0xF160u
#define AFX_IDS_NOT_SUPPORTED_EXCEPTION 0xF161u
#define AFX_IDS_RESOURCE_EXCEPTION 0xF162u
#define AFX_IDS_USER_EXCEPTION 0xF163u
#define AFX_IDS_INVALID_ARG_EXCEPTION 0xF164u

// The name a file exception gives a file that has none.
#define AFX_IDS_UNNAMED_FILE 0xF170u

// The status bar's text between commands (a program's own string of this id comes first).
#define AFX_IDS_IDLEMESSAGE 0xE001u

// Data exchange: what a field that cannot be read or is out of range is refused with ("%1" and
// "%2" the bounds, "%1" the length limit).
#define AFX_IDP_PARSE_INT 0xF180u
#define AFX_IDP_PARSE_UINT 0xF181u
#define AFX_IDP_PARSE_REAL 0xF182u
#define AFX_IDP_PARSE_INT_RANGE 0xF183u
#define AFX_IDP_PARSE_REAL_RANGE 0xF184u
#define AFX_IDP_PARSE_STRING_SIZE 0xF185u

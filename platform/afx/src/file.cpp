// CFile over the platform's file handles.
#include "afx/file.h"

#include <cstring>

#include "base/errors.h"
#include "base/files.h"

// Wraps one file handle together with its full path and a flag saying whether the destructor
// closes it. Open translates the flag bits into CreateFile arguments and reports failure through
// its return value and an optional CFileException; the transfer and positioning methods throw
// instead, naming the stored path. Close and Abort both return the object to its empty state, from
// which Open can be used again.
IMPLEMENT_DYNAMIC(CFile, CObject)

const HANDLE CFile::hFileNull = INVALID_HANDLE_VALUE;

namespace {

// 0x0003 covers the access bits and 0x0070 the sharing bits that Open decodes. Open refuses a flag
// outside this mask, so a new flag must be added here too.
constexpr UINT kKnownFlags = 0x0003 | 0x0070 | CFile::modeNoInherit | CFile::modeCreate | CFile::modeNoTruncate |
                             CFile::typeText | CFile::typeBinary;

void fail_open(CFileException* pError, int cause, LONG osError, LPCSTR lpszFileName) {
    if (pError == nullptr) return;
    pError->m_cause = cause;
    pError->m_lOsError = osError;
    pError->m_strFileName = lpszFileName;
}

}  // namespace

CFile::CFile() : m_hFile(hFileNull), m_bCloseOnDelete(FALSE) {}

// The handle stays the caller's as far as the destructor goes, but an explicit Close or Abort does
// close it.
CFile::CFile(HANDLE hFile) : m_hFile(hFile), m_bCloseOnDelete(FALSE) {}

CFile::CFile(LPCSTR lpszFileName, UINT nOpenFlags) : CFile() {
    CFileException e;
    // The local exception's values are copied into a new heap exception, since a pointer to e
    // would dangle once the constructor is left.
    if (!Open(lpszFileName, nOpenFlags, &e)) AfxThrowFileException(e.m_cause, e.m_lOsError, e.m_strFileName);
}

CFile::~CFile() {
    if (m_hFile != hFileNull && m_bCloseOnDelete) CloseHandle(m_hFile);
}

BOOL CFile::Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException* pError) {
    // Refusing here leaves the open file, its name and its ownership untouched.
    if (m_hFile != hFileNull) {  // this object already has a file
        fail_open(pError, CFileException::genericException, ERROR_INVALID_PARAMETER, lpszFileName);
        return FALSE;
    }
    m_bCloseOnDelete = FALSE;
    m_strFileName.Empty();
    // The terminator counts towards MAX_PATH (260), so the longest accepted name has 259
    // characters.
    if (lpszFileName == nullptr || std::strlen(lpszFileName) >= MAX_PATH) {
        fail_open(pError, CFileException::badPath, ERROR_FILENAME_EXCED_RANGE, lpszFileName);
        return FALSE;
    }

    DWORD access = 0;
    switch (nOpenFlags & 0x3u) {
    case modeRead: access = GENERIC_READ; break;
    case modeWrite: access = GENERIC_WRITE; break;
    case modeReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    default: break;
    }
    DWORD share = 0;
    // A share value of 0 is valid for exclusive use, so an unknown mode needs a flag of its own.
    bool shareKnown = true;
    switch (nOpenFlags & 0x70u) {
    case shareCompat:
    case shareExclusive: share = 0; break;
    case shareDenyWrite: share = FILE_SHARE_READ; break;
    case shareDenyRead: share = FILE_SHARE_WRITE; break;
    case shareDenyNone: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
    default: shareKnown = false; break;
    }
    if (access == 0 || !shareKnown || (nOpenFlags & ~kKnownFlags) != 0) {
        fail_open(pError, CFileException::genericException, ERROR_INVALID_PARAMETER, lpszFileName);
        return FALSE;
    }
    DWORD disposition = OPEN_EXISTING;
    // modeCreate alone empties an existing file; with modeNoTruncate it keeps the contents.
    // Without modeCreate the file must exist.
    if (nOpenFlags & modeCreate) disposition = (nOpenFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;

    char full[MAX_PATH];
    DWORD n = GetFullPathName(lpszFileName, sizeof full, full, nullptr);
    // GetFullPathName returns 0 on failure and the needed size when the buffer is too small; both
    // cases keep the name as given. A full path stays right if the current directory changes
    // later.
    CString path = n > 0 && n < sizeof full ? CString(full) : CString(lpszFileName);

    HANDLE h = CreateFile(lpszFileName, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        LONG error = static_cast<LONG>(GetLastError());
        fail_open(pError, CFileException::OsErrorToException(error), error, lpszFileName);
        return FALSE;
    }
    m_hFile = h;
    m_bCloseOnDelete = TRUE;
    m_strFileName = path;
    return TRUE;
}

// Returns fewer bytes than asked near the end of a file and 0 at the end; neither throws.
UINT CFile::Read(void* lpBuf, UINT nCount) {
    if (nCount == 0) return 0;
    if (lpBuf == nullptr) AfxThrowInvalidArgException();
    DWORD read = 0;
    if (!ReadFile(m_hFile, lpBuf, nCount, &read, nullptr))
        CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), m_strFileName);
    return read;
}

void CFile::Write(const void* lpBuf, UINT nCount) {
    if (nCount == 0) return;
    if (lpBuf == nullptr) AfxThrowInvalidArgException();
    DWORD written = 0;
    if (!WriteFile(m_hFile, lpBuf, nCount, &written, nullptr))
        CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), m_strFileName);
    // A short write without a system error is treated as a full disk, with -1 because there is no
    // error code to store.
    if (written != nCount) AfxThrowFileException(CFileException::diskFull, -1, m_strFileName);
}

ULONGLONG CFile::Seek(LONGLONG lOff, UINT nFrom) {
    // The offset goes in as two halves: -1 becomes high -1 and low 0xFFFFFFFF, which together
    // still mean one byte back.
    LONG high = static_cast<LONG>(static_cast<ULONGLONG>(lOff) >> 32);
    DWORD low = SetFilePointer(m_hFile, static_cast<LONG>(static_cast<DWORD>(lOff)), &high, nFrom);
    // 0xFFFFFFFF is also a valid low half of a position, so only the last error tells failure from
    // success.
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), m_strFileName);
    // With high 1 and low 5 the position is 4294967301.
    return (static_cast<ULONGLONG>(static_cast<DWORD>(high)) << 32) | low;
}

ULONGLONG CFile::GetPosition() const {
    LONG high = 0;
    DWORD low = SetFilePointer(m_hFile, 0, &high, FILE_CURRENT);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), m_strFileName);
    return (static_cast<ULONGLONG>(static_cast<DWORD>(high)) << 32) | low;
}

ULONGLONG CFile::GetLength() const {
    DWORD high = 0;
    DWORD low = GetFileSize(m_hFile, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
        CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), m_strFileName);
    return (static_cast<ULONGLONG>(high) << 32) | low;
}

void CFile::SetLength(ULONGLONG dwNewLen) {
    // SetEndOfFile cuts or extends at the current position, so the file pointer is left at the new
    // end.
    Seek(static_cast<LONGLONG>(dwNewLen), begin);
    if (!SetEndOfFile(m_hFile)) CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), m_strFileName);
}

void CFile::Flush() {
    if (m_hFile == hFileNull) return;
    if (!FlushFileBuffers(m_hFile)) CFileException::ThrowOsError(static_cast<LONG>(GetLastError()), m_strFileName);
}

void CFile::Close() {
    bool failed = false;
    DWORD error = 0;
    if (m_hFile != hFileNull) {
        failed = !CloseHandle(m_hFile);
        if (failed) error = GetLastError();
    }
    CString name = m_strFileName;
    // The object is emptied before any throw, so the destructor cannot close the handle twice;
    // name keeps the path for the exception.
    m_hFile = hFileNull;
    m_bCloseOnDelete = FALSE;
    m_strFileName.Empty();
    if (failed) CFileException::ThrowOsError(static_cast<LONG>(error), name);
}

// Ignores a failing close, so unlike Close it raises no file error.
void CFile::Abort() {
    if (m_hFile != hFileNull) CloseHandle(m_hFile);
    m_hFile = hFileNull;
    m_bCloseOnDelete = FALSE;
    m_strFileName.Empty();
}

CString CFile::GetFilePath() const { return m_strFileName; }

CString CFile::GetFileName() const {
    int cut = -1;
    for (int i = 0; i < m_strFileName.GetLength(); ++i) {
        char c = m_strFileName[i];
        if (c == '\\' || c == '/' || c == ':') cut = i;
    }
    return m_strFileName.Mid(cut + 1);
}

CString CFile::GetFileTitle() const {
    CString name = GetFileName();
    int dot = name.ReverseFind('.');
    // A leading dot does not start an extension: ".profile" stays whole, while "a.tar.gz" gives
    // "a.tar".
    return dot > 0 ? name.Left(dot) : name;
}

// Changes only the stored name that the getters and exceptions use; the open handle keeps its
// file.
void CFile::SetFilePath(LPCSTR lpszNewName) { m_strFileName = lpszNewName; }

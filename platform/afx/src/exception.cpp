// The exception classes, their messages, the report hook and the AfxThrow... functions.
#include "afx/exception.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "afx/message_box.h"
#include "afx/resource_ids.h"
#include "base/errors.h"
#include "base/message.h"
#include "internal.h"

namespace {

// Stored as m_scError when a dispatch exception is built with wCode 0. With a nonzero wCode that
// field is S_OK and the code itself carries the error.
constexpr SCODE kDispException = static_cast<SCODE>(0x80020009u);  // DISP_E_EXCEPTION

// Gives the caller defined results before any lookup is tried, so a later failure still leaves an
// empty string and help context 0. Either pointer may be null, and a zero-sized buffer is not
// written.
void clear_message(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext) {
    if (pnHelpContext != nullptr) *pnHelpContext = 0;
    if (lpszError != nullptr && nMaxError > 0) lpszError[0] = '\0';
}

// Guards the first load of a simple exception's message (the static exceptions are shared by
// every thread).
std::mutex g_init_mutex;

// String nID with "%1" replaced by the file name (or the class library's name for an unnamed file).
BOOL file_message(UINT nID, const CString& fileName, LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext) {
    // No help topic goes with these messages, so the context is 0 even though the function reports
    // success.
    if (pnHelpContext != nullptr) *pnHelpContext = 0;
    CString name = fileName;
    if (name.IsEmpty()) name.LoadString(AFX_IDS_UNNAMED_FILE);
    CString message;
    AfxFormatString1(message, nID, name);
    rwd::afx::copy_truncated(lpszError, nMaxError, std::string_view(message, static_cast<size_t>(message.GetLength())));
    return TRUE;
}

}  // namespace

// ---- CException -------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CException, CObject)

CException::CException() : m_bAutoDelete(TRUE) {}
// Pass FALSE for an exception that does not live on the heap, such as the static ones thrown
// below; Delete then leaves it alone.
CException::CException(BOOL bAutoDelete) : m_bAutoDelete(bAutoDelete) {}
CException::~CException() = default;

// Handlers should end an exception with this call rather than with delete, because a caught
// pointer may refer to a shared static object. A heap exception frees itself here and must not be
// used afterwards.
void CException::Delete() {
    if (m_bAutoDelete > 0) delete this;
}

// The base class has no text of its own. Returning FALSE is what makes ReportError fall back to
// its nMessageID string.
BOOL CException::GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext) const {
    clear_message(lpszError, nMaxError, pnHelpContext);
    return FALSE;
}

// Shows the exception's own text if GetErrorMessage supplies one, otherwise the string nMessageID,
// otherwise a general "no error available" string. The result is whatever the message box returns.
int CException::ReportError(UINT nType, UINT nMessageID) const {
    char message[512];
    UINT help = 0;
    CString text;
    // The buffer size limits the text to 511 characters and a terminator. The override called here
    // also fills help, which is passed on even when the text comes from the fallback.
    if (GetErrorMessage(message, sizeof message, &help)) {
        text = message;
    } else {
        if (nMessageID == 0) nMessageID = AFX_IDP_NO_ERROR_AVAILABLE;
        text.LoadString(nMessageID);
    }
    return AfxMessageBox(text, nType, help);
}

// ---- CSimpleException and its kinds -----------------------------------------------------------

IMPLEMENT_DYNAMIC(CSimpleException, CException)

CSimpleException::CSimpleException() : CSimpleException(TRUE, 0) {}
CSimpleException::CSimpleException(BOOL bAutoDelete) : CSimpleException(bAutoDelete, 0) {}
// The string is not loaded here; only its ID is kept. The first GetErrorMessage call loads it, so
// throwing one of these exceptions needs no resource lookup.
CSimpleException::CSimpleException(BOOL bAutoDelete, UINT nResourceID)
    : CException(bAutoDelete), m_bInitialized(FALSE), m_bLoaded(FALSE), m_szMessage{}, m_nResourceID(nResourceID) {}

// Caches the string in the fixed m_szMessage array. The caller must hold g_init_mutex, because the
// flags and the array are written without any lock of their own.
void CSimpleException::InitString() {
    // Set before the load and whatever its outcome, so a missing string is looked up once and then
    // remembered through m_bLoaded as FALSE.
    m_bInitialized = TRUE;
    CString text;
    m_bLoaded = text.LoadString(m_nResourceID);
    rwd::afx::copy_truncated(m_szMessage, sizeof m_szMessage,
                             m_bLoaded ? std::string_view(text, static_cast<size_t>(text.GetLength())) : std::string_view());
}

// Returns TRUE only if the string resource was found. A missing string leaves an empty buffer and
// FALSE, while a null or zero-sized buffer is refused before anything is loaded.
BOOL CSimpleException::GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext) const {
    if (pnHelpContext != nullptr) *pnHelpContext = 0;
    if (lpszError == nullptr || nMaxError == 0) return FALSE;
    BOOL loaded;
    {
        // The lock covers the copy as well as the load, so no thread can read m_szMessage while
        // another is still filling it.
        std::lock_guard<std::mutex> lock(g_init_mutex);
        // The method is const to its callers, but the first call has to fill the cached message.
        auto* self = const_cast<CSimpleException*>(this);
        if (!self->m_bInitialized) self->InitString();
        loaded = m_bLoaded;
        rwd::afx::copy_truncated(lpszError, nMaxError, loaded ? std::string_view(m_szMessage) : std::string_view());
    }
    return loaded;
}

// Defines both constructors of a simple kind. The default one makes a self-deleting heap exception
// with the kind's standard message; the other serves static instances, which pass FALSE and name
// their string. IMPLEMENT_DYNAMIC supplies the runtime class that IsKindOf tests, as in
// COleException::Process.
#define RWD_SIMPLE_EXCEPTION(class_name, message_id)                                                 \
    IMPLEMENT_DYNAMIC(class_name, CSimpleException)                                                  \
    class_name::class_name() : CSimpleException(TRUE, message_id) {}                                 \
    class_name::class_name(BOOL bAutoDelete, UINT nResourceID) : CSimpleException(bAutoDelete, nResourceID) {}

RWD_SIMPLE_EXCEPTION(CMemoryException, AFX_IDS_MEMORY_EXCEPTION)
RWD_SIMPLE_EXCEPTION(CNotSupportedException, AFX_IDS_NOT_SUPPORTED_EXCEPTION)
RWD_SIMPLE_EXCEPTION(CInvalidArgException, AFX_IDS_INVALID_ARG_EXCEPTION)
RWD_SIMPLE_EXCEPTION(CResourceException, AFX_IDS_RESOURCE_EXCEPTION)
RWD_SIMPLE_EXCEPTION(CUserException, AFX_IDS_USER_EXCEPTION)

// ---- CFileException ---------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CFileException, CException)

CFileException::CFileException(int cause, LONG lOsError, LPCSTR lpszArchiveName)
    : m_cause(cause), m_lOsError(lOsError), m_strFileName(lpszArchiveName) {}

// Folds many Win32 codes into the few causes that have messages. The result cannot be turned back
// into the code, so ThrowOsError stores the original beside it: ERROR_SHARING_VIOLATION becomes
// sharingViolation, and m_lOsError keeps the exact value.
int CFileException::OsErrorToException(LONG lOsError) {
    struct Map {
        LONG error;
        int cause;
    };
    // Several codes may share a cause, but each code should appear once, because the search stops
    // at the first match. The rows run in ascending order for the reader; the search does not
    // depend on it.
    static constexpr Map kMap[] = {
        {ERROR_FILE_NOT_FOUND, fileNotFound},
        {ERROR_PATH_NOT_FOUND, badPath},
        {ERROR_TOO_MANY_OPEN_FILES, tooManyOpenFiles},
        {ERROR_ACCESS_DENIED, accessDenied},
        {ERROR_INVALID_HANDLE, fileNotFound},
        {ERROR_BAD_FORMAT, invalidFile},
        {ERROR_INVALID_ACCESS, accessDenied},
        {ERROR_INVALID_DRIVE, badPath},
        {ERROR_CURRENT_DIRECTORY, removeCurrentDir},
        {ERROR_NOT_SAME_DEVICE, badPath},
        {ERROR_NO_MORE_FILES, fileNotFound},
        {ERROR_WRITE_PROTECT, accessDenied},
        {20, hardIO},  // ERROR_BAD_UNIT
        {ERROR_NOT_READY, hardIO},
        {22, hardIO},  // ERROR_BAD_COMMAND
        {23, hardIO},  // ERROR_CRC
        {ERROR_BAD_LENGTH, badSeek},
        {ERROR_SEEK, badSeek},
        {26, invalidFile},  // ERROR_NOT_DOS_DISK
        {27, badSeek},      // ERROR_SECTOR_NOT_FOUND
        {ERROR_WRITE_FAULT, accessDenied},
        {ERROR_READ_FAULT, badSeek},
        {ERROR_SHARING_VIOLATION, sharingViolation},
        {ERROR_LOCK_VIOLATION, lockViolation},
        {34, badPath},            // ERROR_WRONG_DISK
        {36, tooManyOpenFiles},   // ERROR_SHARING_BUFFER_EXCEEDED
        {ERROR_HANDLE_EOF, endOfFile},
        {ERROR_HANDLE_DISK_FULL, diskFull},
        {ERROR_DUP_NAME, badPath},
        {ERROR_BAD_NETPATH, badPath},
        {ERROR_NETWORK_BUSY, accessDenied},
        {ERROR_DEV_NOT_EXIST, badPath},
        {57, hardIO},  // ERROR_ADAP_HDW_ERR
        {ERROR_BAD_NET_RESP, accessDenied},
        {ERROR_UNEXP_NET_ERR, hardIO},
        {60, invalidFile},     // ERROR_BAD_REM_ADAP
        {62, directoryFull},   // ERROR_NO_SPOOL_SPACE
        {ERROR_NETNAME_DELETED, accessDenied},
        {ERROR_NETWORK_ACCESS_DENIED, accessDenied},
        {ERROR_BAD_DEV_TYPE, invalidFile},
        {ERROR_BAD_NET_NAME, badPath},
        {68, tooManyOpenFiles},  // ERROR_TOO_MANY_NAMES
        {70, badPath},           // ERROR_SHARING_PAUSED
        {71, accessDenied},      // ERROR_REQ_NOT_ACCEP
        {ERROR_FILE_EXISTS, accessDenied},
        {ERROR_CANNOT_MAKE, accessDenied},
        {85, badPath},  // ERROR_ALREADY_ASSIGNED
        {ERROR_INVALID_PASSWORD, accessDenied},
        {ERROR_NET_WRITE_FAULT, hardIO},
        {107, fileNotFound},  // ERROR_DISK_CHANGE
        {108, lockViolation},  // ERROR_DRIVE_LOCKED
        {ERROR_BUFFER_OVERFLOW, badPath},
        {ERROR_DISK_FULL, diskFull},
        {113, tooManyOpenFiles},  // ERROR_NO_MORE_SEARCH_HANDLES
        {114, invalidFile},       // ERROR_INVALID_TARGET_HANDLE
        {117, hardIO},            // ERROR_INVALID_CATEGORY
        {ERROR_INVALID_NAME, badPath},
        {ERROR_INVALID_LEVEL, badPath},
        {125, badPath},  // ERROR_NO_VOLUME_LABEL
        {ERROR_NEGATIVE_SEEK, badSeek},
        {ERROR_SEEK_ON_DEVICE, badSeek},
        {144, badPath},  // ERROR_DIR_NOT_ROOT
        {ERROR_DIR_NOT_EMPTY, removeCurrentDir},
        {154, badPath},  // ERROR_LABEL_TOO_LONG
        {ERROR_BAD_PATHNAME, badPath},
        {167, lockViolation},  // ERROR_LOCK_FAILED
        {ERROR_BUSY, accessDenied},
        {182, invalidFile},  // ERROR_INVALID_ORDINAL
        {ERROR_ALREADY_EXISTS, accessDenied},
        {191, invalidFile},  // ERROR_INVALID_EXE_SIGNATURE
        {ERROR_BAD_EXE_FORMAT, invalidFile},
        {ERROR_FILENAME_EXCED_RANGE, badPath},
        {208, badPath},  // ERROR_META_EXPANSION_TOO_LONG
        {ERROR_DIRECTORY, badPath},
        {995, hardIO},  // ERROR_OPERATION_ABORTED
        {ERROR_IO_INCOMPLETE, hardIO},
        {ERROR_IO_PENDING, hardIO},
        {999, accessDenied},  // ERROR_SWAPERROR
    };
    for (const Map& m : kMap) {
        if (m.error == lOsError) return m.cause;
    }
    // Codes outside the table, 0 among them, end up here.
    return genericException;
}

// The counterpart of OsErrorToException for C runtime errors. The two number ranges overlap with
// different meanings, so an errno value must not be passed to the other function.
int CFileException::ErrnoToException(int nErrno) {
    switch (nErrno) {
    case EPERM:
    case EACCES: return accessDenied;
    case EBADF: return invalidFile;
    case EDEADLK: return sharingViolation;
    case EMFILE: return tooManyOpenFiles;
    case ENOENT:
    case ENFILE: return fileNotFound;
    case ENOSPC: return diskFull;
    case EINVAL:
    case EIO: return hardIO;
    default: return genericException;
    }
}

void CFileException::ThrowOsError(LONG lOsError, LPCSTR lpszFileName) {
    // This call throws, so the line after it is reached only with a real error code. A caller must
    // therefore fetch GetLastError before any other call can reset it.
    if (lOsError == 0) AfxThrowInvalidArgException();  // no error to report
    AfxThrowFileException(OsErrorToException(lOsError), lOsError, lpszFileName);
}

void CFileException::ThrowErrno(int nErrno, LPCSTR lpszFileName) {
    if (nErrno == 0) AfxThrowInvalidArgException();
    // Here m_lOsError receives the errno value, not a Win32 code. Code that reads the field has to
    // know which of the two functions threw.
    AfxThrowFileException(ErrnoToException(nErrno), nErrno, lpszFileName);
}

BOOL CFileException::GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext) const {
    if (lpszError == nullptr || nMaxError == 0) {
        if (pnHelpContext != nullptr) *pnHelpContext = 0;
        return FALSE;
    }
    // The cause is used as an offset into a run of string IDs, so a value outside the enumeration
    // is replaced first. A cause added after endOfFile needs this bound moved and a string at the
    // matching offset.
    int cause = m_cause >= none && m_cause <= endOfFile ? m_cause : genericException;
    return file_message(AFX_IDP_FILE_NONE + static_cast<UINT>(cause), m_strFileName, lpszError, nMaxError,
                        pnHelpContext);
}

// ---- CArchiveException ------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CArchiveException, CException)

CArchiveException::CArchiveException(int cause, LPCSTR lpszArchiveName)
    : m_cause(cause), m_strFileName(lpszArchiveName) {}

// Works as CFileException::GetErrorMessage does, with its own run of strings starting at
// AFX_IDP_ARCH_NONE and badSchema as the last valid cause.
BOOL CArchiveException::GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext) const {
    if (lpszError == nullptr || nMaxError == 0) {
        if (pnHelpContext != nullptr) *pnHelpContext = 0;
        return FALSE;
    }
    int cause = m_cause >= none && m_cause <= badSchema ? m_cause : genericException;
    return file_message(AFX_IDP_ARCH_NONE + static_cast<UINT>(cause), m_strFileName, lpszError, nMaxError,
                        pnHelpContext);
}

// ---- the OLE exceptions -----------------------------------------------------------------------

IMPLEMENT_DYNAMIC(COleException, CException)

COleException::COleException() : m_sc(S_OK) {}

// Turns a caught exception into a status code for callers that cannot receive C++ exceptions. A
// COleException hands back its own m_sc, memory and not-supported exceptions get their standard
// codes, and the rest, null included, become E_UNEXPECTED. COleDispatchException derives directly
// from CException, so it falls into that last group and its m_scError is not consulted.
SCODE COleException::Process(const CException* pAnyException) {
    if (pAnyException == nullptr) return E_UNEXPECTED;
    if (pAnyException->IsKindOf(RUNTIME_CLASS(COleException)))
        return static_cast<const COleException*>(pAnyException)->m_sc;
    if (pAnyException->IsKindOf(RUNTIME_CLASS(CMemoryException))) return E_OUTOFMEMORY;
    if (pAnyException->IsKindOf(RUNTIME_CLASS(CNotSupportedException))) return E_NOTIMPL;
    return E_UNEXPECTED;
}

BOOL COleException::GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext) const {
    clear_message(lpszError, nMaxError, pnHelpContext);
    if (lpszError == nullptr || nMaxError == 0) return FALSE;
    LPSTR buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and writes its address through the buffer
    // argument, hence the cast of a pointer to a pointer. IGNORE_INSERTS is needed because no
    // arguments are supplied for any %1 in the text.
    DWORD n = ::FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                              nullptr, static_cast<DWORD>(m_sc), 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    // The pointer stays null when the system has no text for the code; the caller's buffer was
    // already emptied above.
    if (buffer == nullptr) return FALSE;
    // Copy before freeing: the text belongs to the system's allocation, which LocalFree must
    // release.
    rwd::afx::copy_truncated(lpszError, nMaxError, std::string_view(buffer, n));
    LocalFree(buffer);
    return TRUE;
}

IMPLEMENT_DYNAMIC(COleDispatchException, CException)

COleDispatchException::COleDispatchException(LPCSTR lpszDescription, UINT nHelpID, WORD wCode)
    : m_wCode(wCode),
      m_scError(wCode != 0 ? S_OK : kDispException),
      m_strDescription(lpszDescription),
      m_dwHelpContext(nHelpID != 0 ? HID_BASE_DISPATCH + nHelpID : 0) {}

BOOL COleDispatchException::GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext) const {
    // Set before the buffer checks, so a caller can ask for the help context alone by passing no
    // buffer.
    if (pnHelpContext != nullptr) *pnHelpContext = m_dwHelpContext;
    if (lpszError == nullptr || nMaxError == 0) return FALSE;
    rwd::afx::copy_truncated(lpszError, nMaxError,
                             std::string_view(m_strDescription, static_cast<size_t>(m_strDescription.GetLength())));
    // An empty description counts as no message, so ReportError shows its fallback string while
    // keeping this help context.
    return !m_strDescription.IsEmpty();
}

// ---- throwing ---------------------------------------------------------------------------------

void AfxThrowMemoryException() {
    // One static object serves every throw, so reporting exhausted memory does not itself need the
    // heap. FALSE keeps Delete from freeing it, and handlers must not change it, since other
    // threads may hold the same pointer.
    static CMemoryException exception(FALSE, AFX_IDS_MEMORY_EXCEPTION);
    throw &exception;
}

void AfxThrowNotSupportedException() {
    static CNotSupportedException exception(FALSE, AFX_IDS_NOT_SUPPORTED_EXCEPTION);
    throw &exception;
}

void AfxThrowInvalidArgException() {
    static CInvalidArgException exception(FALSE, AFX_IDS_INVALID_ARG_EXCEPTION);
    throw &exception;
}

void AfxThrowResourceException() {
    static CResourceException exception(FALSE, AFX_IDS_RESOURCE_EXCEPTION);
    throw &exception;
}

// Unlike its static neighbours this one is allocated for each throw, so a handler that does not
// rethrow must call Delete to release it.
void AfxThrowUserException() { throw new CUserException; }

// Each throw gets its own heap object because the cause, error and file name differ. It is
// self-deleting through the default CException constructor.
void AfxThrowFileException(int cause, LONG lOsError, LPCSTR lpszFileName) {
    throw new CFileException(cause, lOsError, lpszFileName);
}

void AfxThrowArchiveException(int cause, LPCSTR lpszArchiveName) {
    throw new CArchiveException(cause, lpszArchiveName);
}

void AfxThrowOleException(SCODE sc) {
    auto* e = new COleException;
    // The constructor sets S_OK, so the real code has to be stored before the throw.
    e->m_sc = sc;
    throw e;
}

void AfxThrowOleDispatchException(WORD wCode, LPCSTR lpszDescription, UINT nHelpID) {
    throw new COleDispatchException(lpszDescription, nHelpID, wCode);
}

// Loads the description from a string resource and otherwise matches the overload above.
void AfxThrowOleDispatchException(WORD wCode, UINT nDescriptionID, UINT nHelpID) {
    CString description;
    description.LoadString(nDescriptionID);  // a missing string leaves the description empty
    // A help ID of -1 means "same as the description". With nDescriptionID 5 and nHelpID -1 the
    // help context becomes HID_BASE_DISPATCH + 5, while a help ID of 0 leaves it at 0.
    if (nHelpID == static_cast<UINT>(-1)) nHelpID = nDescriptionID;
    throw new COleDispatchException(description, nHelpID, wCode);
}

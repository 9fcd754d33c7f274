// The class library's exceptions. They are thrown by pointer (throw new CFileException(...), or the
// AfxThrow... functions) and caught by pointer; the catcher calls Delete(), which deletes an exception
// made on the heap (auto-delete) and leaves a static one alone.
//
// Decisions:
// - AfxThrowMemoryException, AfxThrowNotSupportedException, AfxThrowInvalidArgException and
//   AfxThrowResourceException throw one static object each (not auto-deleted, so that a failing
//   allocation never needs another); the others throw a new object each time.
// - CSimpleException loads its message (m_nResourceID) on the first request and keeps it, at most
//   127 bytes and the terminator (never cut inside a UTF-8 sequence), for the object's life.
// - GetErrorMessage copies at most nMaxError - 1 bytes and always terminates (never cutting a UTF-8
//   sequence); *pnHelpContext gets 0 unless the exception has a help context of its own.
// - ReportError shows the message with AfxMessageBox (afx/message_box.h), so through the report
//   hook (AfxSetReportErrorHook); the default hook is the window system's message box.
// - COleException keeps its SCODE; COleDispatchException its code, description, help context, help
//   file and source as plain strings, converted to BSTRs when Process fills an EXCEPINFO.
#pragma once

#include "afx/object.h"
#include "afx/string.h"
#include "base/types.h"

using SCODE = LONG;
struct EXCEPINFO;
using PUINT = UINT*;

class CException : public CObject {
    DECLARE_DYNAMIC(CException)
public:
    CException();
    explicit CException(BOOL bAutoDelete);
    ~CException() override;

    // Deletes the exception when it was made to be deleted (auto-delete), else does nothing.
    void Delete();

    // The message of the exception into lpszError (nMaxError bytes with the terminator).
    // FALSE when the exception has no message; lpszError is then empty.
    virtual BOOL GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) const;
    // Shows the message (or string nMessageID when there is none) through the report hook and
    // returns the answer. nType is a message-box type (MB_OK is 0).
    virtual int ReportError(UINT nType = 0, UINT nMessageID = 0) const;

    BOOL m_bAutoDelete;
};

// The hook that the class library's message boxes (AfxMessageBox, and so ReportError) go through:
// (text, message-box type, help id) -> answer. The default shows the window system's message box
// (afx/message_box.h); tests may put their own in its place.
using AFX_REPORT_ERROR_HOOK = int (*)(LPCSTR lpszText, UINT nType, UINT nIDHelp);
// Installs hook (NULL: the default, the window system's message box) and returns the one before.
AFX_REPORT_ERROR_HOOK AfxSetReportErrorHook(AFX_REPORT_ERROR_HOOK hook);

// An exception whose message is a string resource.
class CSimpleException : public CException {
    DECLARE_DYNAMIC(CSimpleException)
public:
    CSimpleException();
    explicit CSimpleException(BOOL bAutoDelete);
    CSimpleException(BOOL bAutoDelete, UINT nResourceID);

    BOOL GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) const override;

protected:
    void InitString();

    BOOL m_bInitialized;
    BOOL m_bLoaded;
    char m_szMessage[128];
    UINT m_nResourceID;
};

class CMemoryException : public CSimpleException {
    DECLARE_DYNAMIC(CMemoryException)
public:
    CMemoryException();
    CMemoryException(BOOL bAutoDelete, UINT nResourceID);
};

class CNotSupportedException : public CSimpleException {
    DECLARE_DYNAMIC(CNotSupportedException)
public:
    CNotSupportedException();
    CNotSupportedException(BOOL bAutoDelete, UINT nResourceID);
};

class CInvalidArgException : public CSimpleException {
    DECLARE_DYNAMIC(CInvalidArgException)
public:
    CInvalidArgException();
    CInvalidArgException(BOOL bAutoDelete, UINT nResourceID);
};

// Thrown when a kernel object or another system resource cannot be had.
class CResourceException : public CSimpleException {
    DECLARE_DYNAMIC(CResourceException)
public:
    CResourceException();
    CResourceException(BOOL bAutoDelete, UINT nResourceID);
};

// Thrown to stop an operation after the user has been told why.
class CUserException : public CSimpleException {
    DECLARE_DYNAMIC(CUserException)
public:
    CUserException();
    CUserException(BOOL bAutoDelete, UINT nResourceID);
};

class CFileException : public CException {
    DECLARE_DYNAMIC(CFileException)
public:
    enum {
        none = 0,
        genericException = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
    };

    explicit CFileException(int cause = none, LONG lOsError = -1, LPCSTR lpszArchiveName = nullptr);

    // The cause for a Win32 error code / a C runtime errno value (genericException when none fits).
    static int OsErrorToException(LONG lOsError);
    static int ErrnoToException(int nErrno);
    [[noreturn]] static void ThrowOsError(LONG lOsError, LPCSTR lpszFileName = nullptr);
    [[noreturn]] static void ThrowErrno(int nErrno, LPCSTR lpszFileName = nullptr);

    // The text of the cause with the file's name as its "%1" (the class library's "an unnamed file"
    // when there is none); always TRUE.
    BOOL GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) const override;

    int m_cause;
    LONG m_lOsError;
    CString m_strFileName;
};

class CArchiveException : public CException {
    DECLARE_DYNAMIC(CArchiveException)
public:
    enum {
        none = 0,
        genericException = 1,
        readOnly = 2,   // a store into an archive that loads
        endOfFile = 3,  // the data ended before what was asked for
        writeOnly = 4,  // a load from an archive that stores
        badIndex = 5,
        badClass = 6,
        badSchema = 7,
    };

    explicit CArchiveException(int cause = none, LPCSTR lpszArchiveName = nullptr);

    // The text of the cause with the archive's file name as its "%1"; always TRUE.
    BOOL GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) const override;

    int m_cause;
    CString m_strFileName;
};

class COleException : public CException {
    DECLARE_DYNAMIC(COleException)
public:
    COleException();

    // The status code for any exception of the class library: an OLE exception's own, E_OUTOFMEMORY
    // for a memory exception, E_NOTIMPL for a not-supported one, else E_UNEXPECTED.
    static SCODE Process(const CException* pAnyException);

    // The system's text for m_sc; FALSE (and an empty text) when it has none.
    BOOL GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) const override;

    SCODE m_sc;
};

class COleDispatchException : public CException {
    DECLARE_DYNAMIC(COleDispatchException)
public:
    // m_dwHelpContext is HID_BASE_DISPATCH + nHelpID, or 0 when nHelpID is 0. m_scError is 0 when
    // wCode is not 0, else DISP_E_EXCEPTION (the code is then in m_scError's place).
    COleDispatchException(LPCSTR lpszDescription, UINT nHelpID, WORD wCode);

    // The description; *pnHelpContext gets m_dwHelpContext. FALSE when the description is empty.
    BOOL GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) const override;

    // Fills the whole of *pInfo (what it held is overwritten, not freed) for an IDispatch::Invoke
    // that fails with DISP_E_EXCEPTION: from a dispatch exception its code, m_scError, description,
    // help context, help file and source; from a memory exception scode E_OUTOFMEMORY and the class
    // library's text for a failed allocation; from any other scode E_UNEXPECTED and the text for an
    // internal failure. A source still missing is the application's name (else the module's name,
    // as message boxes have it); a help file still missing, with a help context, is the application's
    // help file. The strings are new BSTRs for the caller. A NULL argument: CInvalidArgException.
    static void Process(EXCEPINFO* pInfo, const CException* pAnyException);

    WORD m_wCode;
    SCODE m_scError;
    CString m_strSource;
    CString m_strDescription;
    CString m_strHelpFile;
    DWORD m_dwHelpContext;
};

#define HID_BASE_DISPATCH 0x00090000u

[[noreturn]] void AfxThrowMemoryException();
[[noreturn]] void AfxThrowNotSupportedException();
[[noreturn]] void AfxThrowInvalidArgException();
[[noreturn]] void AfxThrowResourceException();
[[noreturn]] void AfxThrowUserException();
[[noreturn]] void AfxThrowFileException(int cause, LONG lOsError = -1, LPCSTR lpszFileName = nullptr);
[[noreturn]] void AfxThrowArchiveException(int cause, LPCSTR lpszArchiveName = nullptr);
[[noreturn]] void AfxThrowOleException(SCODE sc);
[[noreturn]] void AfxThrowOleDispatchException(WORD wCode, LPCSTR lpszDescription, UINT nHelpID = 0);
// The description is string nDescriptionID; nHelpID (UINT)-1 means nDescriptionID.
[[noreturn]] void AfxThrowOleDispatchException(WORD wCode, UINT nDescriptionID, UINT nHelpID = static_cast<UINT>(-1));

// The class library's exception macros. An exception caught by CATCH / AND_CATCH / CATCH_ALL is
// deleted (Delete()) when the TRY ... END_CATCH block is left, unless THROW_LAST passed it on.
struct AFX_EXCEPTION_LINK {
    CException* m_pException = nullptr;
    AFX_EXCEPTION_LINK() = default;
    AFX_EXCEPTION_LINK(const AFX_EXCEPTION_LINK&) = delete;
    AFX_EXCEPTION_LINK& operator=(const AFX_EXCEPTION_LINK&) = delete;
    ~AFX_EXCEPTION_LINK() {
        if (m_pException != nullptr) m_pException->Delete();
    }
};

#define TRY                                \
    {                                      \
        AFX_EXCEPTION_LINK _afxExceptionLink; \
        try {
#define CATCH(class_name, e)     \
    }                            \
    catch (class_name * e) {     \
        _afxExceptionLink.m_pException = e;
#define AND_CATCH(class_name, e) CATCH(class_name, e)
#define END_CATCH \
    }             \
    }
#define CATCH_ALL(e) CATCH(CException, e)
#define AND_CATCH_ALL(e) CATCH(CException, e)
#define END_CATCH_ALL END_CATCH
#define THROW(e) throw e
#define THROW_LAST()                            \
    do {                                        \
        _afxExceptionLink.m_pException = nullptr; \
        throw;                                  \
    } while (0)

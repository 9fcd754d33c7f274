// The exception classes: their run-time classes, messages cut to the caller's buffer, auto-delete
// and the static exceptions, the exception macros, the file and archive causes, the OLE exceptions
// and ReportError through the report hook.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_util.h"

using afx_test::str;
using afx_test::thrown;

namespace {

// Counts the destructions of its objects.
class CountedException : public CMemoryException {
public:
    // Shared by the tests in this file that count deletions, so each of them sets it back to 0
    // before it starts.
    static int destroyed;
    // The flag goes straight to the base, which decides in Delete whether the object is freed. The
    // string id gives the object the text "Out of memory.".
    explicit CountedException(BOOL bAutoDelete = TRUE) : CMemoryException(bAutoDelete, AFX_IDS_MEMORY_EXCEPTION) {}
    ~CountedException() override { ++destroyed; }
};
int CountedException::destroyed = 0;

std::string message(const CException& e, UINT size, BOOL* result = nullptr, UINT* help = nullptr) {
    std::vector<char> buf(size + 1, '#');  // one byte past the buffer shows an overrun
    // Starts at a value no test expects, so a call that leaves the help context unwritten shows up
    // as 99.
    UINT context = 99;
    BOOL r = e.GetErrorMessage(size > 0 ? buf.data() : nullptr, size, &context);
    if (result != nullptr) *result = r;
    if (help != nullptr) *help = context;
    // Comes before the return for size 0, so a null buffer is covered by the same guard byte, then
    // buf[0].
    EXPECT_EQ(buf[size], '#') << "wrote past the buffer of " << size;
    if (size == 0) return "<none>";
    // The search stops at `size`, so the terminator has to lie within the room the caller gave.
    EXPECT_NE(std::memchr(buf.data(), '\0', size), nullptr) << "not terminated in " << size;
    return buf.data();
}

TEST(ExceptionTest, MessagesAreCutToTheBuffer) {
    CMemoryException* e = new CMemoryException;  // "Out of memory." is 14 bytes
    const struct {
        UINT size;
        const char* text;
    } cases[] = {{1, ""}, {5, "Out "}, {14, "Out of memory"}, {15, "Out of memory."}, {200, "Out of memory."}};
    // The size includes the terminator: 5 leaves four characters, "Out ", 14 loses only the full
    // stop, and 15 is the first size that holds all 14 bytes.
    for (const auto& c : cases) {
        BOOL result = FALSE;
        UINT help = 0;
        EXPECT_EQ(message(*e, c.size, &result, &help), c.text) << c.size;
        // A cut message still counts as a success; the return value does not tell the caller that
        // text was lost.
        EXPECT_TRUE(result) << c.size;
        EXPECT_EQ(help, 0u) << c.size;
    }
    // Starts as TRUE so that the FALSE checked below must come from the call.
    BOOL result = TRUE;
    message(*e, 0, &result);  // no buffer: nothing written
    EXPECT_FALSE(result);
    e->Delete();

    // Never half of a UTF-8 character.
    COleDispatchException d("Größe", 0, 1);
    // ö takes two bytes. Size 4 leaves three for text, G, r and the first half of ö, so that half
    // is dropped; size 5 has room for the whole letter.
    EXPECT_EQ(message(d, 4), "Gr");
    EXPECT_EQ(message(d, 5), "Grö");
    CFileException f(CFileException::fileNotFound, 2, "C:\\Ä.txt");
    // Four bytes of room would end inside the two-byte Ä, so the cut moves back to the end of
    // "C:\".
    EXPECT_EQ(message(f, 5), "C:\\");
    EXPECT_EQ(message(f, 100), "C:\\Ä.txt could not be found.");

    // A simple exception whose string does not exist has no message.
    CSimpleException none(FALSE, 0xE123);
    // Although the call returns FALSE, the buffer must hold a terminated empty string, so a caller
    // that ignores the result can still read it.
    EXPECT_EQ(message(none, 20, &result), "");
    EXPECT_FALSE(result);
    // The base class has no text of its own and answers in the same way: FALSE and an empty
    // string.
    CException plain(FALSE);
    EXPECT_EQ(message(plain, 20, &result), "");
    EXPECT_FALSE(result);
}

TEST(ExceptionTest, SimpleExceptionKeepsTheFirstMessage) {
    // As an exception that picks its message id each time it is asked: the first text loaded stays.
    class Picking : public CSimpleException {
    public:
        Picking() : CSimpleException(FALSE) {}
        BOOL GetErrorMessage(LPSTR text, UINT size, PUINT help = nullptr) const override {
            // GetErrorMessage is const, so the cast is needed to change the string id before the
            // base class loads the text.
            const_cast<Picking*>(this)->m_nResourceID = next;
            return CSimpleException::GetErrorMessage(text, size, help);
        }
        UINT next = AFX_IDS_USER_EXCEPTION;
    };
    Picking e;
    EXPECT_EQ(message(e, 100), "The operation was stopped.");
    // The new id does reach m_nResourceID on the next call, but the text loaded by the first call
    // is used again.
    e.next = AFX_IDS_MEMORY_EXCEPTION;
    EXPECT_EQ(message(e, 100), "The operation was stopped.");
}

TEST(ExceptionTest, AutoDeleteAndStaticExceptions) {
    CountedException::destroyed = 0;
    (new CountedException)->Delete();
    EXPECT_EQ(CountedException::destroyed, 1);
    {
        // Lives on the stack, so Delete must not free it. Its destructor runs once, at the end of
        // the scope, which takes the count from 1 to 2.
        CountedException kept(FALSE);
        kept.Delete();  // not made to be deleted
        EXPECT_EQ(CountedException::destroyed, 1);
        EXPECT_EQ(message(kept, 100), "Out of memory.");
    }
    EXPECT_EQ(CountedException::destroyed, 2);

    // The library's memory exception is one static object: Delete leaves it usable.
    CException* first = nullptr;
    CException* second = nullptr;
    try {
        AfxThrowMemoryException();
    } catch (CMemoryException* e) {
        first = e;
        e->Delete();
    }
    try {
        AfxThrowMemoryException();
    } catch (CException* e) {
        second = e;
        e->Delete();
    }
    // The same address from both throws shows that there is one object. The cleared auto-delete
    // flag is why it can still give its message after two Delete calls.
    EXPECT_EQ(first, second);
    EXPECT_FALSE(first->m_bAutoDelete);
    EXPECT_EQ(message(*first, 100), "Out of memory.");

    // Thrown by the other functions: new objects that Delete frees (the leak checker would see them).
    const std::vector<std::pair<std::function<void()>, const char*>> throwers = {
        {[] { AfxThrowNotSupportedException(); }, "CNotSupportedException"},
        {[] { AfxThrowInvalidArgException(); }, "CInvalidArgException"},
        {[] { AfxThrowResourceException(); }, "CResourceException"},
        {[] { AfxThrowUserException(); }, "CUserException"},
        {[] { AfxThrowFileException(CFileException::diskFull); }, "CFileException"},
        {[] { AfxThrowArchiveException(CArchiveException::endOfFile); }, "CArchiveException"},
        {[] { AfxThrowOleException(E_FAIL); }, "COleException"},
        {[] { AfxThrowOleDispatchException(4, "text"); }, "COleDispatchException"},
    };
    for (const auto& [f, name] : throwers) EXPECT_EQ(thrown(f), name);
}

TEST(ExceptionTest, MacrosDeleteWhatTheyCatch) {
    CountedException::destroyed = 0;
    int caught = 0;
    TRY {
        throw new CountedException;
    }
    // Handlers are tried in order. This one does not match a memory exception and must be passed
    // over; the -1 would show that it ran.
    CATCH(CFileException, e) {
        (void)e;
        caught = -1;
    }
    AND_CATCH(CMemoryException, e) {
        EXPECT_TRUE(e->IsKindOf(RUNTIME_CLASS(CMemoryException)));
        caught = 1;
    }
    END_CATCH
    EXPECT_EQ(caught, 1);
    // The handler made no Delete call: the macros freed the object when the block was left.
    EXPECT_EQ(CountedException::destroyed, 1);

    // THROW_LAST passes the same object on, undeleted.
    CException* outer = nullptr;
    CException* inner = nullptr;
    try {
        TRY {
            THROW(new CountedException);
        }
        CATCH_ALL(e) {
            inner = e;
            // The object now belongs to the outer handler, so the macros must not free it here.
            // The count is still 1, from the first half of the test, until that handler calls
            // Delete.
            THROW_LAST();
        }
        END_CATCH_ALL
    } catch (CException* e) {
        outer = e;
        EXPECT_EQ(CountedException::destroyed, 1);
        e->Delete();
    }
    // Only the pointers are compared; the object itself has already been deleted.
    EXPECT_EQ(outer, inner);
    EXPECT_EQ(CountedException::destroyed, 2);
}

TEST(ExceptionTest, RunTimeClasses) {
    CMemoryException memory;
    CNotSupportedException unsupported;
    CInvalidArgException invalid;
    CResourceException resource;
    CUserException user;
    CFileException file;
    CArchiveException archive;
    COleException ole;
    COleDispatchException dispatch("", 0, 0);
    const struct {
        const CException* e;
        const char* name;
        const char* base;
    } cases[] = {
        {&memory, "CMemoryException", "CSimpleException"},
        {&unsupported, "CNotSupportedException", "CSimpleException"},
        {&invalid, "CInvalidArgException", "CSimpleException"},
        {&resource, "CResourceException", "CSimpleException"},
        {&user, "CUserException", "CSimpleException"},
        {&file, "CFileException", "CException"},
        {&archive, "CArchiveException", "CException"},
        {&ole, "COleException", "CException"},
        {&dispatch, "COleDispatchException", "CException"},
    };
    for (const auto& c : cases) {
        const CRuntimeClass* rc = c.e->GetRuntimeClass();
        EXPECT_STREQ(rc->m_lpszClassName, c.name);
        EXPECT_STREQ(rc->m_pBaseClass->m_lpszClassName, c.base) << c.name;
        EXPECT_TRUE(c.e->IsKindOf(RUNTIME_CLASS(CException))) << c.name;
        EXPECT_TRUE(c.e->IsKindOf(RUNTIME_CLASS(CObject))) << c.name;
        // The expected answer comes from the base column: true for the five simple exceptions,
        // false for the file, archive and two OLE classes.
        EXPECT_EQ(c.e->IsKindOf(RUNTIME_CLASS(CSimpleException)), std::string(c.base) == "CSimpleException") << c.name;
        EXPECT_EQ(rc->CreateObject(), nullptr) << c.name;  // dynamic only
    }
    EXPECT_STREQ(RUNTIME_CLASS(CSimpleException)->m_pBaseClass->m_lpszClassName, "CException");
    EXPECT_EQ(RUNTIME_CLASS(CException)->m_pBaseClass, RUNTIME_CLASS(CObject));
    // CObject ends the chain, so a walk up m_pBaseClass stops at null.
    EXPECT_EQ(RUNTIME_CLASS(CObject)->m_pBaseClass, nullptr);
}

TEST(ExceptionTest, FileAndArchiveCauses) {
    const struct {
        LONG error;
        int cause;
    } os[] = {
        {ERROR_FILE_NOT_FOUND, CFileException::fileNotFound},
        {ERROR_PATH_NOT_FOUND, CFileException::badPath},
        {ERROR_ACCESS_DENIED, CFileException::accessDenied},
        {ERROR_SHARING_VIOLATION, CFileException::sharingViolation},
        {ERROR_LOCK_VIOLATION, CFileException::lockViolation},
        {ERROR_HANDLE_EOF, CFileException::endOfFile},
        {ERROR_DISK_FULL, CFileException::diskFull},
        {ERROR_NEGATIVE_SEEK, CFileException::badSeek},
        {ERROR_FILE_EXISTS, CFileException::accessDenied},
        {ERROR_DIR_NOT_EMPTY, CFileException::removeCurrentDir},
        {ERROR_INVALID_NAME, CFileException::badPath},
        {ERROR_BAD_NETPATH, CFileException::badPath},
        {ERROR_INVALID_PARAMETER, CFileException::genericException},
        {123456, CFileException::genericException},
    };
    // Several system errors share one cause: an existing file counts as accessDenied, and a bad
    // name or network path as badPath. A code without a mapping, such as 123456, becomes
    // genericException.
    for (const auto& c : os) EXPECT_EQ(CFileException::OsErrorToException(c.error), c.cause) << c.error;
    EXPECT_EQ(CFileException::ErrnoToException(ENOENT), CFileException::fileNotFound);
    EXPECT_EQ(CFileException::ErrnoToException(EACCES), CFileException::accessDenied);
    EXPECT_EQ(CFileException::ErrnoToException(ENOSPC), CFileException::diskFull);
    // An errno value without a cause of its own falls back in the same way.
    EXPECT_EQ(CFileException::ErrnoToException(EXDEV), CFileException::genericException);

    try {
        // The code is mapped to a cause as in the table above, while the raw code and the file
        // name are kept in the exception for the message and the handler.
        CFileException::ThrowOsError(ERROR_SHARING_VIOLATION, "D:\\log.txt");
    } catch (CFileException* e) {
        EXPECT_EQ(e->m_cause, CFileException::sharingViolation);
        EXPECT_EQ(e->m_lOsError, ERROR_SHARING_VIOLATION);
        EXPECT_EQ(str(e->m_strFileName), "D:\\log.txt");
        EXPECT_EQ(message(*e, 200), "D:\\log.txt is in use by another open handle (sharing violation).");
        e->Delete();
    }
    // Without a file name the message says "an unnamed file" in its place; the archive exception
    // below does the same.
    CFileException unnamed(CFileException::diskFull);
    EXPECT_EQ(message(unnamed, 200), "The disk is full; an unnamed file could not be written.");
    // 99 is not a known cause, so the text is the general one, still with the file name.
    CFileException odd(99, -1, "x");
    EXPECT_EQ(message(odd, 200), "An unexpected error occurred while accessing x.");
    CArchiveException archive(CArchiveException::endOfFile, "C:\\data.bin");
    EXPECT_EQ(message(archive, 200), "The data of C:\\data.bin ended before everything was read.");
    CArchiveException write(CArchiveException::readOnly);
    EXPECT_EQ(message(write, 200), "An attempt was made to write to an unnamed file while it was being read.");
}

TEST(ExceptionTest, OleExceptions) {
    COleException ole;
    // The message is looked up from m_sc at the time of the call, so one object can be given a new
    // code and asked again.
    ole.m_sc = E_OUTOFMEMORY;
    BOOL result = FALSE;
    std::string text = message(ole, 300, &result);
    EXPECT_TRUE(result);
    EXPECT_FALSE(text.empty());
    ole.m_sc = static_cast<SCODE>(0x8FFF1234u);  // no text for it
    EXPECT_EQ(message(ole, 300, &result), "");
    EXPECT_FALSE(result);

    CMemoryException memory;
    CNotSupportedException unsupported;
    CFileException file;
    ole.m_sc = E_ACCESSDENIED;
    EXPECT_EQ(COleException::Process(&ole), E_ACCESSDENIED);
    // Process turns an exception into a result code: an OLE exception gives its own m_sc, memory
    // and unsupported have fixed codes, and another class, here the file exception, gives
    // E_UNEXPECTED.
    EXPECT_EQ(COleException::Process(&memory), E_OUTOFMEMORY);
    EXPECT_EQ(COleException::Process(&unsupported), E_NOTIMPL);
    EXPECT_EQ(COleException::Process(&file), E_UNEXPECTED);

    // The constructor takes the help id before the error code, here 5 and then 4;
    // AfxThrowOleDispatchException takes the code first.
    COleDispatchException d("Engine error", 5, 4);
    EXPECT_EQ(d.m_wCode, 4);
    // With a code other than 0, m_wCode carries the error and m_scError stays S_OK. With code 0,
    // as in no_code below, m_scError carries it instead.
    EXPECT_EQ(d.m_scError, S_OK);
    EXPECT_EQ(d.m_dwHelpContext, HID_BASE_DISPATCH + 5);
    UINT help = 0;
    EXPECT_EQ(message(d, 100, &result, &help), "Engine error");
    EXPECT_EQ(help, HID_BASE_DISPATCH + 5);
    COleDispatchException no_code("", 0, 0);
    EXPECT_EQ(no_code.m_scError, static_cast<SCODE>(0x80020009u));  // DISP_E_EXCEPTION
    // A help id of 0 means no help and stays 0; the base is added only to other ids.
    EXPECT_EQ(no_code.m_dwHelpContext, 0u);
    EXPECT_EQ(message(no_code, 100, &result), "");
    EXPECT_FALSE(result);

    try {
        AfxThrowOleDispatchException(3, AFX_IDS_INVALID_ARG_EXCEPTION);
    } catch (COleDispatchException* e) {
        EXPECT_EQ(e->m_wCode, 3);
        EXPECT_EQ(str(e->m_strDescription), "An argument is not valid.");
        EXPECT_EQ(e->m_dwHelpContext, HID_BASE_DISPATCH + AFX_IDS_INVALID_ARG_EXCEPTION);  // help id -1: the string id
        e->Delete();
    }
    try {
        AfxThrowOleDispatchException(4, 0xE123u, 0);  // a missing string leaves the description empty
    } catch (COleDispatchException* e) {
        EXPECT_TRUE(e->m_strDescription.IsEmpty());
        EXPECT_EQ(e->m_dwHelpContext, 0u);
        e->Delete();
    }
}

// What the hook was last given.
struct Report {
    std::string text;
    UINT type = 0;
    UINT help = 0;
};
// The hook is a plain function without a context argument, so it hands its values to the test
// through this global.
Report g_report;

int capture(LPCSTR text, UINT type, UINT help) {
    // Replaces the whole record, so only the latest report can be checked.
    g_report = {text, type, help};
    return 7;  // IDNO
}

TEST(ExceptionTest, ReportErrorGoesThroughTheHook) {
    // From here on reports go to capture. The earlier hook is kept because it has to be put back
    // at the end, or later tests would report here too.
    AFX_REPORT_ERROR_HOOK previous = AfxSetReportErrorHook(&capture);
    CFileException e(CFileException::accessDenied, 5, "C:\\a");
    // ReportError passes the hook's answer back to its caller and hands the box type on unchanged.
    EXPECT_EQ(e.ReportError(4 /* MB_YESNO */), 7);
    EXPECT_EQ(g_report.text, "Access to C:\\a was denied.");
    EXPECT_EQ(g_report.type, 4u);
    COleDispatchException d("described", 2, 1);
    d.ReportError();
    EXPECT_EQ(g_report.text, "described");
    EXPECT_EQ(g_report.help, HID_BASE_DISPATCH + 2);
    CException silent(FALSE);
    silent.ReportError(0, AFX_IDS_USER_EXCEPTION);  // no message of its own: the one given
    EXPECT_EQ(g_report.text, "The operation was stopped.");
    // With neither a message of its own nor a string id from the caller, the library's general
    // text is reported.
    silent.ReportError();
    EXPECT_EQ(g_report.text, "An error has occurred, and no message is available for it.");
    // Restores the earlier hook; the returned pointer also confirms that capture was installed
    // until now.
    EXPECT_EQ(AfxSetReportErrorHook(previous), &capture);
}

}  // namespace

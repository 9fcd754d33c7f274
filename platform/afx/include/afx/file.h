// Files of the class library: CFile over the platform's file handles (so names go through the
// machine's path rules), CStdioFile for buffered text lines, CMemFile in memory. Errors are thrown as
// CFileException with the cause and the platform's error code (m_lOsError); Open reports them
// through its pError argument instead.
//
// Decisions:
// - Open maps the flags onto CreateFile: access modeRead GENERIC_READ, modeWrite GENERIC_WRITE,
//   modeReadWrite both; sharing shareCompat and shareExclusive nothing, shareDenyWrite
//   FILE_SHARE_READ, shareDenyRead FILE_SHARE_WRITE, shareDenyNone both; modeCreate CREATE_ALWAYS, or
//   OPEN_ALWAYS with modeNoTruncate; without modeCreate OPEN_EXISTING. modeNoInherit has no effect
//   (handles are not inherited). The access value 3 or an unknown bit fails with
//   ERROR_INVALID_PARAMETER (cause genericException). CFile is binary whatever typeText says.
// - GetFilePath is the full name (GetFullPathName of the name given), GetFileName its last part.
// - A CFile made from a handle (CFile(HANDLE)) does not close it when destroyed; one it opened
//   closes it. The destructor never throws (an error while closing is dropped).
// - Flush on a file open only for reading fails as the platform's FlushFileBuffers does
//   (ERROR_ACCESS_DENIED).
// - CStdioFile keeps its own buffer. In text mode (the default, or typeText) a "\n" written is
//   stored as "\r\n", and "\r\n" read back is "\n" (a lone "\r" stays as it is). ReadString(CString&)
//   gives the line without its "\n"; ReadString(LPSTR, n) keeps the "\n" as fgets does. A byte 0x1A
//   is data, not an end of file.
// - CMemFile grows by nGrowBytes (rounded up to whole steps); a memory file made over the caller's
//   buffer with nGrowBytes 0 cannot grow: a write past it throws CMemoryException. A seek before the
//   start throws CFileException badSeek; a seek past the end is allowed and a write there fills the
//   gap with zeros. When a caller's buffer must grow (nGrowBytes not 0), the data moves to a buffer of
//   the file's own; the caller's buffer is never reallocated or freed. Open throws
//   CNotSupportedException.
#pragma once

#include <vector>

#include "afx/exception.h"
#include "afx/object.h"
#include "afx/string.h"
#include "base/types.h"

class CFile : public CObject {
    DECLARE_DYNAMIC(CFile)
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000,
    };
    enum SeekPosition : UINT { begin = 0x0, current = 0x1, end = 0x2 };

    static const HANDLE hFileNull;

    CFile();
    explicit CFile(HANDLE hFile);
    // Opens the file; throws CFileException when it cannot.
    CFile(LPCSTR lpszFileName, UINT nOpenFlags);
    ~CFile() override;

    operator HANDLE() const { return m_hFile; }

    // FALSE when the file cannot be opened; *pError (when given) then says why.
    virtual BOOL Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException* pError = nullptr);
    // The number of bytes read: fewer than nCount only at the end of the file.
    virtual UINT Read(void* lpBuf, UINT nCount);
    virtual void Write(const void* lpBuf, UINT nCount);
    // The new position.
    virtual ULONGLONG Seek(LONGLONG lOff, UINT nFrom);
    ULONGLONG SeekToBegin() { return Seek(0, begin); }
    ULONGLONG SeekToEnd() { return Seek(0, end); }
    virtual ULONGLONG GetPosition() const;
    virtual ULONGLONG GetLength() const;
    // The file ends at dwNewLen; the position moves there.
    virtual void SetLength(ULONGLONG dwNewLen);
    virtual void Flush();
    virtual void Close();
    // Closes without reporting errors.
    virtual void Abort();

    virtual CString GetFileName() const;
    virtual CString GetFileTitle() const;
    virtual CString GetFilePath() const;
    virtual void SetFilePath(LPCSTR lpszNewName);

    HANDLE m_hFile;

protected:
    BOOL m_bCloseOnDelete;
    CString m_strFileName;
};

class CStdioFile : public CFile {
    DECLARE_DYNAMIC(CStdioFile)
public:
    CStdioFile();
    CStdioFile(LPCSTR lpszFileName, UINT nOpenFlags);
    ~CStdioFile() override;

    BOOL Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException* pError = nullptr) override;
    // The line without its line end; FALSE at the end of the file (rString is then empty).
    virtual BOOL ReadString(CString& rString);
    // At most nMax - 1 bytes up to and with the first "\n", terminated; NULL at the end of the file.
    virtual LPSTR ReadString(LPSTR lpsz, UINT nMax);
    virtual void WriteString(LPCSTR lpsz);

    UINT Read(void* lpBuf, UINT nCount) override;
    void Write(const void* lpBuf, UINT nCount) override;
    ULONGLONG Seek(LONGLONG lOff, UINT nFrom) override;
    ULONGLONG GetPosition() const override;
    ULONGLONG GetLength() const override;
    void SetLength(ULONGLONG dwNewLen) override;
    void Flush() override;
    void Close() override;
    void Abort() override;

private:
    void write_out() const;        // the pending writes to the file
    void drop_read_ahead() const;  // the file position back to the first unread byte
    void settle() const;           // both: the file and its position are as the caller sees them
    bool fill();                   // more bytes into the read buffer; false at the end
    int peek_raw();                // the next byte, or -1 at the end
    int next_char();               // the next byte, or -1; in text mode CR LF comes as one "\n"
    void put(const char* p, size_t n);  // into the write buffer, with the text mode's "\n" -> CR LF

    bool m_bText = true;
    mutable std::vector<char> m_out;  // written, not yet in the file
    mutable std::vector<char> m_in;   // read ahead
    mutable size_t m_inPos = 0;
};

class CMemFile : public CFile {
    DECLARE_DYNAMIC(CMemFile)
public:
    explicit CMemFile(UINT nGrowBytes = 1024);
    CMemFile(BYTE* lpBuffer, UINT nBufferSize, UINT nGrowBytes = 0);
    ~CMemFile() override;

    // Works on the caller's buffer; with nGrowBytes 0 the file cannot grow past nBufferSize.
    void Attach(BYTE* lpBuffer, UINT nBufferSize, UINT nGrowBytes = 0);
    // The buffer, which the caller then owns (free it with free() unless it was attached); the file
    // is empty again.
    BYTE* Detach();

    BOOL Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException* pError = nullptr) override;
    UINT Read(void* lpBuf, UINT nCount) override;
    void Write(const void* lpBuf, UINT nCount) override;
    ULONGLONG Seek(LONGLONG lOff, UINT nFrom) override;
    ULONGLONG GetPosition() const override;
    ULONGLONG GetLength() const override;
    void SetLength(ULONGLONG dwNewLen) override;
    void Flush() override;
    void Close() override;
    void Abort() override;

protected:
    virtual BYTE* Alloc(SIZE_T nBytes);
    virtual BYTE* Realloc(BYTE* lpMem, SIZE_T nBytes);
    virtual void Free(BYTE* lpMem);
    virtual void GrowFile(SIZE_T dwNewLen);

    SIZE_T m_nGrowBytes;
    SIZE_T m_nPosition;
    SIZE_T m_nBufferSize;
    SIZE_T m_nFileSize;
    BYTE* m_lpBuffer;
    BOOL m_bAutoDelete;  // the buffer is ours and freed with the file
};

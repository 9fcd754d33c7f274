// CStdioFile: a CFile with a buffer of its own and the text mode's line ends.
#include <cstring>

#include "afx/file.h"
#include "base/errors.h"

// Puts a read-ahead buffer and a write buffer in front of CFile and converts line ends in text
// mode. Reads go through next_char, which refills from the file when the buffer runs out; writes
// go through put. At a switch of direction, fill writes out pending output and put gives back
// unread input, so the two buffers never hold live data together. Calls that depend on the file
// position settle both buffers first.
IMPLEMENT_DYNAMIC(CStdioFile, CFile)

namespace {
constexpr size_t kBufferSize = 4096;
}  // namespace

CStdioFile::CStdioFile() = default;

CStdioFile::CStdioFile(LPCSTR lpszFileName, UINT nOpenFlags) {
    CFileException e;
    if (!Open(lpszFileName, nOpenFlags, &e)) AfxThrowFileException(e.m_cause, e.m_lOsError, e.m_strFileName);
}

// The write must happen here, because the buffer is destroyed before the base class destructor
// runs.
CStdioFile::~CStdioFile() {
    try {
        write_out();
    } catch (CException* e) {
        e->Delete();  // a destructor cannot report it; Close does
    }
}

BOOL CStdioFile::Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException* pError) {
    if ((nOpenFlags & typeText) && (nOpenFlags & typeBinary)) {
        if (pError != nullptr) {
            pError->m_cause = CFileException::genericException;
            pError->m_lOsError = ERROR_INVALID_PARAMETER;
            pError->m_strFileName = lpszFileName;
        }
        return FALSE;
    }
    // The mode flags stay in this class; the base opens the file without them.
    if (!CFile::Open(lpszFileName, nOpenFlags & ~static_cast<UINT>(typeText | typeBinary), pError)) return FALSE;
    // Text mode is the default: only typeBinary turns it off.
    m_bText = (nOpenFlags & typeBinary) == 0;
    m_out.clear();
    m_in.clear();
    m_inPos = 0;
    return TRUE;
}

// ---- buffers ----------------------------------------------------------------------------------

void CStdioFile::write_out() const {
    if (m_out.empty()) return;
    std::vector<char> pending;
    pending.swap(m_out);  // gone whether or not the write succeeds, as a failed fflush loses it
    const_cast<CStdioFile*>(this)->CFile::Write(pending.data(), static_cast<UINT>(pending.size()));
}

// Moves the file position back over bytes read but not yet handed out. After 100 of 4096 buffered
// bytes the file goes back by 3996. The count is of raw bytes, so text mode does not disturb it.
void CStdioFile::drop_read_ahead() const {
    size_t unread = m_in.size() - m_inPos;
    m_in.clear();
    m_inPos = 0;
    if (unread > 0) const_cast<CStdioFile*>(this)->CFile::Seek(-static_cast<LONGLONG>(unread), current);
}

void CStdioFile::settle() const {
    write_out();
    drop_read_ahead();
}

bool CStdioFile::fill() {
    write_out();
    m_in.resize(kBufferSize);
    m_inPos = 0;
    UINT n = CFile::Read(m_in.data(), static_cast<UINT>(m_in.size()));
    m_in.resize(n);
    return n > 0;
}

int CStdioFile::peek_raw() {
    if (m_inPos == m_in.size() && !fill()) return -1;
    return static_cast<unsigned char>(m_in[m_inPos]);
}

// Returns the next character, or -1 at the end. In text mode \r\n becomes \n, while a lone \r is
// passed on. The peek may refill the buffer, so a pair split between two blocks is still
// recognised; c is already a copy by then.
int CStdioFile::next_char() {
    int c = peek_raw();
    if (c < 0) return -1;
    ++m_inPos;
    if (m_bText && c == '\r' && peek_raw() == '\n') {
        ++m_inPos;
        return '\n';
    }
    return c;
}

void CStdioFile::put(const char* p, size_t n) {
    drop_read_ahead();
    for (size_t i = 0; i < n; ++i) {
        if (m_bText && p[i] == '\n') m_out.push_back('\r');
        m_out.push_back(p[i]);
        // Tested after both bytes of a line end, so \r\n goes out in one write even if the buffer
        // reaches 4097 bytes.
        if (m_out.size() >= kBufferSize) write_out();
    }
}

// ---- text lines -------------------------------------------------------------------------------

BOOL CStdioFile::ReadString(CString& rString) {
    std::string line;
    int c;
    bool any = false;
    while ((c = next_char()) >= 0) {
        any = true;
        if (c == '\n') break;
        line += static_cast<char>(c);
    }
    rString = CString(line.data(), static_cast<int>(line.size()));
    return any;
}

// Works as fgets: the \n is kept and at most nMax - 1 characters are stored. With nMax 4, the line
// "hello\n" arrives as "hel" and then "lo\n".
LPSTR CStdioFile::ReadString(LPSTR lpsz, UINT nMax) {
    if (lpsz == nullptr || nMax == 0) AfxThrowInvalidArgException();
    UINT n = 0;
    // Room for the NUL alone gives an empty string without reading, which is not the end of the
    // file.
    bool any = nMax == 1;
    while (n + 1 < nMax) {
        int c = next_char();
        if (c < 0) break;
        any = true;
        lpsz[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    lpsz[n] = '\0';
    return any ? lpsz : nullptr;
}

void CStdioFile::WriteString(LPCSTR lpsz) {
    if (lpsz == nullptr) AfxThrowInvalidArgException();
    put(lpsz, std::strlen(lpsz));
}

// ---- the CFile operations through the buffers -------------------------------------------------

UINT CStdioFile::Read(void* lpBuf, UINT nCount) {
    if (nCount == 0) return 0;
    if (lpBuf == nullptr) AfxThrowInvalidArgException();
    auto* out = static_cast<char*>(lpBuf);
    UINT n = 0;
    for (int c; n < nCount && (c = next_char()) >= 0;) out[n++] = static_cast<char>(c);
    return n;
}

void CStdioFile::Write(const void* lpBuf, UINT nCount) {
    if (nCount == 0) return;
    if (lpBuf == nullptr) AfxThrowInvalidArgException();
    put(static_cast<const char*>(lpBuf), nCount);
}

// The real file position runs ahead of the caller's by the unread input and behind it by the
// pending output; without settling, an offset from the current position would start at the wrong
// place.
ULONGLONG CStdioFile::Seek(LONGLONG lOff, UINT nFrom) {
    settle();
    return CFile::Seek(lOff, nFrom);
}

ULONGLONG CStdioFile::GetPosition() const {
    settle();
    return CFile::GetPosition();
}

ULONGLONG CStdioFile::GetLength() const {
    settle();
    return CFile::GetLength();
}

void CStdioFile::SetLength(ULONGLONG dwNewLen) {
    settle();
    CFile::SetLength(dwNewLen);
}

void CStdioFile::Flush() {
    // As fflush: the buffer goes to the file; the file's own flush to disk is not asked for.
    write_out();
}

void CStdioFile::Close() {
    try {
        // If the last write fails, the file is still closed through Abort before the exception
        // goes on to the caller.
        write_out();
    } catch (...) {
        m_in.clear();
        m_inPos = 0;
        CFile::Abort();
        throw;
    }
    m_in.clear();
    m_inPos = 0;
    CFile::Close();
}

// Pending output is thrown away, not written.
void CStdioFile::Abort() {
    m_out.clear();
    m_in.clear();
    m_inPos = 0;
    CFile::Abort();
}

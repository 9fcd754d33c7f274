// CArchive: buffered little-endian store and load over a CFile.
#include "afx/archive.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

namespace {
// The smallest buffer the archive allocates for itself. A buffer supplied by the caller may be
// smaller.
constexpr size_t kMinBufSize = 128;
// Limits how far memory runs ahead of the data when a stored length is larger than what the file
// holds.
constexpr size_t kStringPiece = 64 * 1024;  // a string is loaded this much at a time
}  // namespace

// The archive borrows both the file and a supplied buffer, so both must outlive its use. A
// supplied buffer needs a positive size.
CArchive::CArchive(CFile* pFile, UINT nMode, int nBufSize, void* lpBuf) : m_pFile(pFile), m_nMode(nMode) {
    if (pFile == nullptr || (lpBuf != nullptr && nBufSize <= 0)) AfxThrowInvalidArgException();
    if (lpBuf != nullptr) {
        m_pBuf = static_cast<BYTE*>(lpBuf);
        m_nBufSize = static_cast<size_t>(nBufSize);
    } else {
        // The comparison is made on signed numbers, so a zero or negative size also gives 128
        // bytes instead of turning into a huge size_t.
        m_nBufSize = nBufSize < static_cast<int>(kMinBufSize) ? kMinBufSize : static_cast<size_t>(nBufSize);
        m_own.resize(m_nBufSize);
        m_pBuf = m_own.data();
    }
    m_strFileName = pFile->GetFilePath();
}

CArchive::~CArchive() {
    // With bNoFlushOnDelete, data still in the buffer is dropped here, so such an archive needs
    // its own Close.
    if (m_pFile == nullptr || (m_nMode & bNoFlushOnDelete)) return;
    try {
        Close();
    } catch (CException* e) {
        e->Delete();  // a destructor cannot report it; call Close to see it
    }
    m_pFile = nullptr;
}

// Close and Abort both clear m_pFile, so every later transfer ends here in an exception.
void CArchive::check_open() const {
    if (m_pFile == nullptr) AfxThrowArchiveException(CArchiveException::genericException, m_strFileName);
}

void CArchive::check_storing() const {
    check_open();
    if (!IsStoring()) AfxThrowArchiveException(CArchiveException::readOnly, m_strFileName);
}

void CArchive::check_loading() const {
    check_open();
    if (!IsLoading()) AfxThrowArchiveException(CArchiveException::writeOnly, m_strFileName);
}

// ---- raw bytes --------------------------------------------------------------------------------

void CArchive::write_buffer() {
    if (m_nCur == 0) return;
    size_t n = m_nCur;
    // Emptied before the write, so that a write that throws is not repeated with the same bytes by
    // a later Flush or Close.
    m_nCur = 0;
    m_pFile->Write(m_pBuf, static_cast<UINT>(n));
}

void CArchive::Write(const void* lpBuf, UINT nMax) {
    check_storing();
    if (nMax == 0) return;
    if (lpBuf == nullptr) AfxThrowInvalidArgException();
    const BYTE* p = static_cast<const BYTE*>(lpBuf);
    while (nMax > 0) {
        // A full buffer is written only when more bytes arrive. With 128 bytes of buffer and 100
        // in use, a write of 50 copies 28, writes out the 128 and then copies the other 22.
        if (m_nCur == m_nBufSize) write_buffer();
        size_t n = std::min<size_t>(nMax, m_nBufSize - m_nCur);
        std::memcpy(m_pBuf + m_nCur, p, n);
        m_nCur += n;
        p += n;
        nMax -= static_cast<UINT>(n);
    }
}

// Returns fewer bytes than asked for only when the file gives no more. Callers that need them all
// use read_exact.
UINT CArchive::Read(void* lpBuf, UINT nMax) {
    check_loading();
    if (nMax == 0) return 0;
    if (lpBuf == nullptr) AfxThrowInvalidArgException();
    BYTE* p = static_cast<BYTE*>(lpBuf);
    UINT done = 0;
    while (done < nMax) {
        // While loading, m_nCur to m_nMax is the part read ahead but not yet taken. When the two
        // meet, the buffer is filled again from its start.
        if (m_nCur == m_nMax) {
            m_nCur = m_nMax = 0;
            m_nMax = m_pFile->Read(m_pBuf, static_cast<UINT>(m_nBufSize));
            if (m_nMax == 0) break;
        }
        size_t n = std::min<size_t>(nMax - done, m_nMax - m_nCur);
        std::memcpy(p + done, m_pBuf + m_nCur, n);
        m_nCur += n;
        done += static_cast<UINT>(n);
    }
    return done;
}

void CArchive::read_exact(void* lpBuf, UINT n) {
    if (Read(lpBuf, n) != n) AfxThrowArchiveException(CArchiveException::endOfFile, m_strFileName);
}

void CArchive::Flush() {
    check_open();
    if (IsLoading()) {
        // Give back what was read ahead, so that the file stands after the last byte loaded.
        size_t unread = m_nMax - m_nCur;
        m_nCur = m_nMax = 0;
        // If 128 bytes were read ahead and 100 taken, the file moves back by 28.
        if (unread > 0) m_pFile->Seek(-static_cast<LONGLONG>(unread), CFile::current);
    } else {
        write_buffer();
    }
}

// Close detaches the archive from the file but does not close the file itself. The pointer is
// cleared even when the flush throws, so the destructor does not try again.
void CArchive::Close() {
    check_open();
    try {
        Flush();
    } catch (...) {
        m_pFile = nullptr;
        throw;
    }
    m_pFile = nullptr;
}

// Drops whatever is buffered, without writing it or moving the file back. The destructor then has
// nothing to do.
void CArchive::Abort() {
    m_pFile = nullptr;
    m_nCur = m_nMax = 0;
}

// ---- numbers ----------------------------------------------------------------------------------

void CArchive::put(ULONGLONG value, int bytes) {
    BYTE b[8];
    // Lowest byte first, whatever the host's own order: 0x1234 in two bytes is stored as 34 12.
    // The count must not exceed 8, the size of b.
    for (int i = 0; i < bytes; ++i) b[i] = static_cast<BYTE>(value >> (8 * i));
    Write(b, static_cast<UINT>(bytes));
}

ULONGLONG CArchive::get(int bytes) {
    BYTE b[8];
    read_exact(b, static_cast<UINT>(bytes));
    ULONGLONG v = 0;
    // Widened before the shift, because a shift by 32 or more would be undefined on an int. The
    // bytes 34 12 give 0x1234 again.
    for (int i = 0; i < bytes; ++i) v |= static_cast<ULONGLONG>(b[i]) << (8 * i);
    return v;
}

void CArchive::WriteCount(DWORD_PTR dwCount) {
    // The stored count has 32 bits, so a larger one is refused rather than cut short.
    if (dwCount > 0xFFFFFFFFu) AfxThrowArchiveException(CArchiveException::badIndex, m_strFileName);
    put(dwCount, 4);
}

DWORD_PTR CArchive::ReadCount() { return static_cast<DWORD_PTR>(get(4)); }

CArchive& CArchive::operator<<(bool b) { put(b ? 1 : 0, 1); return *this; }
CArchive& CArchive::operator<<(char ch) { put(static_cast<BYTE>(ch), 1); return *this; }
CArchive& CArchive::operator<<(BYTE by) { put(by, 1); return *this; }
// The detour through the unsigned type of the same width keeps the bit pattern: -2 becomes 0xFFFE
// and is stored as FE FF. The load operators reverse it.
CArchive& CArchive::operator<<(short w) { put(static_cast<WORD>(w), 2); return *this; }
CArchive& CArchive::operator<<(WORD w) { put(w, 2); return *this; }
CArchive& CArchive::operator<<(int i) { put(static_cast<DWORD>(i), 4); return *this; }
CArchive& CArchive::operator<<(unsigned u) { put(u, 4); return *this; }
// The platform's long is 32 bits: a host long is stored as one, and one that does not fit is refused.
CArchive& CArchive::operator<<(long l) {
    if (l < INT32_MIN || l > INT32_MAX) AfxThrowArchiveException(CArchiveException::badIndex, m_strFileName);
    put(static_cast<DWORD>(static_cast<LONG>(l)), 4);
    return *this;
}
CArchive& CArchive::operator<<(unsigned long ul) {
    // The same limit as for long: 32 bits are stored, so a value above UINT32_MAX throws before
    // anything is written.
    if (ul > UINT32_MAX) AfxThrowArchiveException(CArchiveException::badIndex, m_strFileName);
    put(ul, 4);
    return *this;
}
CArchive& CArchive::operator<<(long long ll) { put(static_cast<ULONGLONG>(ll), 8); return *this; }
CArchive& CArchive::operator<<(unsigned long long ull) { put(ull, 8); return *this; }

CArchive& CArchive::operator<<(float f) {
    DWORD bits;
    // The bits are copied, not converted, so a load gives back exactly the same value, and put
    // fixes the byte order.
    std::memcpy(&bits, &f, sizeof bits);
    put(bits, 4);
    return *this;
}

CArchive& CArchive::operator<<(double d) {
    ULONGLONG bits;
    std::memcpy(&bits, &d, sizeof bits);
    put(bits, 8);
    return *this;
}

CArchive& CArchive::operator>>(bool& b) { b = get(1) != 0; return *this; }
CArchive& CArchive::operator>>(char& ch) { ch = static_cast<char>(get(1)); return *this; }
CArchive& CArchive::operator>>(BYTE& by) { by = static_cast<BYTE>(get(1)); return *this; }
CArchive& CArchive::operator>>(short& w) { w = static_cast<short>(get(2)); return *this; }
CArchive& CArchive::operator>>(WORD& w) { w = static_cast<WORD>(get(2)); return *this; }
CArchive& CArchive::operator>>(int& i) { i = static_cast<int>(static_cast<DWORD>(get(4))); return *this; }
CArchive& CArchive::operator>>(unsigned& u) { u = static_cast<unsigned>(get(4)); return *this; }
// The step through LONG restores the sign on a host with a wider long: the stored FF FF FF FF
// loads as -1, not 4294967295.
CArchive& CArchive::operator>>(long& l) { l = static_cast<LONG>(static_cast<DWORD>(get(4))); return *this; }
CArchive& CArchive::operator>>(unsigned long& ul) { ul = static_cast<DWORD>(get(4)); return *this; }
CArchive& CArchive::operator>>(long long& ll) { ll = static_cast<long long>(get(8)); return *this; }
CArchive& CArchive::operator>>(unsigned long long& ull) { ull = get(8); return *this; }

CArchive& CArchive::operator>>(float& f) {
    DWORD bits = static_cast<DWORD>(get(4));
    std::memcpy(&f, &bits, sizeof f);
    return *this;
}

CArchive& CArchive::operator>>(double& d) {
    ULONGLONG bits = get(8);
    std::memcpy(&d, &bits, sizeof d);
    return *this;
}

// ---- strings ----------------------------------------------------------------------------------

void CArchive::write_string(const char* p, size_t n) {
    check_storing();
    // The length prefix grows with the text. Up to 254 it is one byte; 255 is stored as FF, FF 00;
    // from 65534 on it is FF, FF FF and then four bytes. The values FF and FFFF announce the next
    // wider field and so cannot be lengths themselves.
    if (n < 0xFF) {
        put(n, 1);
    } else if (n < 0xFFFE) {
        put(0xFF, 1);
        put(n, 2);
    } else {
        if (n > 0xFFFFFFFFu) AfxThrowArchiveException(CArchiveException::badIndex, m_strFileName);
        put(0xFF, 1);
        put(0xFFFF, 2);
        put(n, 4);
    }
    Write(p, static_cast<UINT>(n));
}

CArchive& CArchive::operator<<(const CString& s) {
    write_string(s, static_cast<size_t>(s.GetLength()));
    return *this;
}

CArchive& CArchive::operator<<(LPCSTR psz) {
    // A null pointer is stored like an empty string, so it loads as an empty one.
    write_string(psz != nullptr ? psz : "", psz != nullptr ? std::strlen(psz) : 0);
    return *this;
}

CArchive& CArchive::operator>>(CString& s) {
    ULONGLONG length = get(1);
    if (length == 0xFF) {
        length = get(2);
        // write_string does not produce 0xFFFE in this place, since a text of that length already
        // takes the four-byte form.
        if (length == 0xFFFE) AfxThrowArchiveException(CArchiveException::badIndex, m_strFileName);
        if (length == 0xFFFF) length = get(4);
    }
    // The CString made below takes its length as an int.
    if (length > static_cast<ULONGLONG>(INT_MAX)) AfxThrowArchiveException(CArchiveException::badIndex, m_strFileName);
    std::string text;
    // The text grows piece by piece, so a false length fails in read_exact at the end of the file,
    // before its full size is allocated. A length of 100000 is read as 65536 and then 34464 bytes.
    while (text.size() < length) {
        size_t piece = std::min<size_t>(kStringPiece, static_cast<size_t>(length) - text.size());
        size_t old = text.size();
        text.resize(old + piece);
        read_exact(text.data() + old, static_cast<UINT>(piece));
    }
    // Assigned only after everything has been read, so a load that throws leaves s as it was.
    s = CString(text.data(), static_cast<int>(text.size()));
    return *this;
}

// CMemFile: a file in memory.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "afx/file.h"

// Keeps a byte buffer in memory behind the CFile calls. Reading, writing and seeking share one
// position, which may lie past the end of the data. Write and SetLength go through GrowFile before
// they touch memory, so buffer size and ownership change there during writing. m_bAutoDelete tells
// whether the file must free the buffer: Attach clears it, and GrowFile sets it once it has put a
// buffer of its own in place.
IMPLEMENT_DYNAMIC(CMemFile, CFile)

CMemFile::CMemFile(UINT nGrowBytes)
    : m_nGrowBytes(nGrowBytes), m_nPosition(0), m_nBufferSize(0), m_nFileSize(0), m_lpBuffer(nullptr),
      m_bAutoDelete(TRUE) {}

// The delegated constructor runs first, so Attach finds m_lpBuffer null.
CMemFile::CMemFile(BYTE* lpBuffer, UINT nBufferSize, UINT nGrowBytes) : CMemFile(nGrowBytes) {
    Attach(lpBuffer, nBufferSize, nGrowBytes);
}

CMemFile::~CMemFile() {
    if (m_lpBuffer != nullptr && m_bAutoDelete) Free(m_lpBuffer);
}

void CMemFile::Attach(BYTE* lpBuffer, UINT nBufferSize, UINT nGrowBytes) {
    // A second buffer is refused while one is held, and a null buffer is accepted only with size
    // 0.
    if (m_lpBuffer != nullptr || (lpBuffer == nullptr && nBufferSize != 0)) AfxThrowInvalidArgException();
    m_nGrowBytes = nGrowBytes;
    m_nPosition = 0;
    m_nBufferSize = nBufferSize;
    // A buffer that cannot grow holds data to read; one that can is written from its start.
    m_nFileSize = nGrowBytes == 0 ? nBufferSize : 0;
    m_lpBuffer = lpBuffer;
    m_bAutoDelete = FALSE;
}

// Hands the buffer over whoever owned it, so the caller must free one that the file allocated. The
// growth step is kept, and the file is empty again.
BYTE* CMemFile::Detach() {
    BYTE* buffer = m_lpBuffer;
    m_lpBuffer = nullptr;
    m_nFileSize = m_nBufferSize = m_nPosition = 0;
    m_bAutoDelete = TRUE;
    return buffer;
}

BOOL CMemFile::Open(LPCSTR, UINT, CFileException*) { AfxThrowNotSupportedException(); }

BYTE* CMemFile::Alloc(SIZE_T nBytes) { return static_cast<BYTE*>(std::malloc(nBytes)); }
BYTE* CMemFile::Realloc(BYTE* lpMem, SIZE_T nBytes) { return static_cast<BYTE*>(std::realloc(lpMem, nBytes)); }
void CMemFile::Free(BYTE* lpMem) { std::free(lpMem); }

void CMemFile::GrowFile(SIZE_T dwNewLen) {
    // The buffer never shrinks here, and a fixed one passes as long as the data fits.
    if (dwNewLen <= m_nBufferSize) return;
    // A step of 0 marks a fixed buffer; leaving here also keeps 0 out of the divisions below.
    if (m_nGrowBytes == 0) AfxThrowMemoryException();
    // Whole steps of m_nGrowBytes past the current size.
    SIZE_T steps = (dwNewLen - m_nBufferSize + m_nGrowBytes - 1) / m_nGrowBytes;
    if (steps > (std::numeric_limits<SIZE_T>::max() - m_nBufferSize) / m_nGrowBytes) AfxThrowMemoryException();
    // With 100 bytes, a step of 64 and 200 needed, steps is (100 + 63) / 64 = 2 and the new size
    // 228. The check above keeps this sum from wrapping.
    SIZE_T size = m_nBufferSize + steps * m_nGrowBytes;
    BYTE* buffer;
    if (m_lpBuffer == nullptr) {
        buffer = Alloc(size);
    } else if (!m_bAutoDelete) {
        // The caller's buffer is never reallocated: the data moves to one of our own.
        buffer = Alloc(size);
        if (buffer != nullptr) std::memcpy(buffer, m_lpBuffer, m_nFileSize);
    } else {
        buffer = Realloc(m_lpBuffer, size);
    }
    // The members are still unchanged here, so after a failure the old buffer and its data remain
    // in use.
    if (buffer == nullptr) AfxThrowMemoryException();
    m_lpBuffer = buffer;
    m_nBufferSize = size;
    m_bAutoDelete = TRUE;
}

UINT CMemFile::Read(void* lpBuf, UINT nCount) {
    if (nCount == 0) return 0;
    if (lpBuf == nullptr) AfxThrowInvalidArgException();
    // Seek may have gone past the end, where the unsigned subtraction below would wrap.
    if (m_nPosition >= m_nFileSize) return 0;
    // A short read is normal: 10 bytes of data, position 8 and a count of 5 give 2.
    SIZE_T n = std::min<SIZE_T>(nCount, m_nFileSize - m_nPosition);
    std::memcpy(lpBuf, m_lpBuffer + m_nPosition, n);
    m_nPosition += n;
    return static_cast<UINT>(n);
}

void CMemFile::Write(const void* lpBuf, UINT nCount) {
    // Writing nothing does not extend the file, even with the position past its end.
    if (nCount == 0) return;
    if (lpBuf == nullptr) AfxThrowInvalidArgException();
    if (m_nPosition > std::numeric_limits<SIZE_T>::max() - nCount) AfxThrowMemoryException();
    SIZE_T end = m_nPosition + nCount;
    // Grows before any change, so if this throws, position and length stay as they were.
    GrowFile(end);
    // Clears the gap a seek left: length 4 and position 10 zero bytes 4 to 9.
    if (m_nPosition > m_nFileSize) std::memset(m_lpBuffer + m_nFileSize, 0, m_nPosition - m_nFileSize);
    std::memcpy(m_lpBuffer + m_nPosition, lpBuf, nCount);
    m_nPosition = end;
    if (m_nPosition > m_nFileSize) m_nFileSize = m_nPosition;
}

ULONGLONG CMemFile::Seek(LONGLONG lOff, UINT nFrom) {
    LONGLONG base;
    switch (nFrom) {
    case begin: base = 0; break;
    case current: base = static_cast<LONGLONG>(m_nPosition); break;
    case end: base = static_cast<LONGLONG>(m_nFileSize); break;
    default: AfxThrowInvalidArgException();
    }
    LONGLONG pos;
    // Positions past the end are accepted, those before the start are not. From the end of 10
    // bytes, -3 gives 7 and -11 throws.
    if (__builtin_add_overflow(base, lOff, &pos) || pos < 0) AfxThrowFileException(CFileException::badSeek);
    m_nPosition = static_cast<SIZE_T>(pos);
    return static_cast<ULONGLONG>(pos);
}

ULONGLONG CMemFile::GetPosition() const { return m_nPosition; }
ULONGLONG CMemFile::GetLength() const { return m_nFileSize; }

void CMemFile::SetLength(ULONGLONG dwNewLen) {
    if (dwNewLen > std::numeric_limits<SIZE_T>::max()) AfxThrowMemoryException();
    SIZE_T n = static_cast<SIZE_T>(dwNewLen);
    GrowFile(n);
    if (n > m_nFileSize) std::memset(m_lpBuffer + m_nFileSize, 0, n - m_nFileSize);
    // Cutting the file pulls the position back to the new end; lengthening it leaves the position
    // alone.
    if (n < m_nPosition) m_nPosition = n;
    m_nFileSize = n;
}

void CMemFile::Flush() {}

// An attached buffer is only forgotten, not freed. The reset makes a second Close, or the
// destructor after it, free nothing.
void CMemFile::Close() {
    if (m_lpBuffer != nullptr && m_bAutoDelete) Free(m_lpBuffer);
    m_lpBuffer = nullptr;
    m_nPosition = m_nBufferSize = m_nFileSize = 0;
    m_bAutoDelete = TRUE;
}

void CMemFile::Abort() { Close(); }

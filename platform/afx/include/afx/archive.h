// CArchive: the class library's binary store and load of values through a CFile, buffered.
//
// Byte layout (every value little-endian, whatever the host):
// - bool, char, BYTE: 1 byte (bool as 0 or 1); short, WORD: 2; int, UINT (LONG, DWORD): 4;
//   long and unsigned long: 4, as the platform's 32-bit long, so that records keep their 32-bit
//   layout; long long and unsigned long long: 8; float: 4 and double: 8 (IEEE).
// - LONGLONG and ULONGLONG are long long types and store as 8 bytes; int64_t and uint64_t are the
//   host's long types on this host and store as 32 bits: persisted 64-bit values use LONGLONG.
// - A string: its length in bytes, then its bytes without a terminator. The length is one byte when
//   it is below 255; else the byte 0xFF and a 16-bit length when it is below 0xFFFE; else 0xFF, the
//   16-bit 0xFFFF and a 32-bit length.
// - A count (WriteCount / ReadCount): a plain 32-bit integer.
//
// Decisions:
// - A store on an archive that loads throws CArchiveException readOnly, a load on one that stores
//   writeOnly; data that ends before a value is whole throws endOfFile. Read itself returns fewer
//   bytes at the end instead.
// - On load, a 16-bit string length of 0xFFFE (the marker of UTF-16 text, which this archive does not
//   read) and a 32-bit length past INT_MAX throw badIndex; a string is read in pieces, so a length
//   that the data does not hold costs no more memory than the data.
// - A count above 0xFFFFFFFF cannot be stored: badIndex. Nor can a long outside the 32-bit range (an
//   unsigned long above 0xFFFFFFFF): badIndex, and nothing is written. A long loads sign-extended,
//   an unsigned long zero-extended.
// - Close (and the destructor, unless the mode has bNoFlushOnDelete) writes what is buffered; on a
//   loading archive it moves the file back to the first byte not loaded. The destructor never throws.
//   After Close or Abort every operation throws CArchiveException genericException.
// - The buffer is nBufSize bytes, at least 128 when the archive makes it; a caller's buffer (lpBuf) is
//   used with the size given.
#pragma once

#include <vector>

#include "afx/exception.h"
#include "afx/file.h"
#include "afx/string.h"
#include "base/types.h"

class CArchive {
public:
    enum Mode : UINT { store = 0, load = 1, bNoFlushOnDelete = 2, bNoByteSwap = 4 };

    CArchive(CFile* pFile, UINT nMode, int nBufSize = 4096, void* lpBuf = nullptr);
    ~CArchive();
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    BOOL IsLoading() const { return (m_nMode & load) != 0; }
    BOOL IsStoring() const { return (m_nMode & load) == 0; }
    BOOL IsByteSwapping() const { return FALSE; }
    BOOL IsBufferEmpty() const { return m_nCur == m_nMax; }
    CFile* GetFile() const { return m_pFile; }

    // Loads up to nMax bytes; fewer only at the end of the data.
    UINT Read(void* lpBuf, UINT nMax);
    void Write(const void* lpBuf, UINT nMax);
    void Flush();
    void Close();
    // Lets go of the file without writing what is buffered.
    void Abort();

    void WriteCount(DWORD_PTR dwCount);
    DWORD_PTR ReadCount();

    CArchive& operator<<(bool b);
    CArchive& operator<<(char ch);
    CArchive& operator<<(BYTE by);
    CArchive& operator<<(short w);
    CArchive& operator<<(WORD w);
    CArchive& operator<<(int i);
    CArchive& operator<<(unsigned u);
    CArchive& operator<<(long l);
    CArchive& operator<<(unsigned long ul);
    CArchive& operator<<(long long ll);
    CArchive& operator<<(unsigned long long ull);
    CArchive& operator<<(float f);
    CArchive& operator<<(double d);
    CArchive& operator<<(const CString& s);
    CArchive& operator<<(LPCSTR psz);  // stored as a string (NULL as an empty one)

    CArchive& operator>>(bool& b);
    CArchive& operator>>(char& ch);
    CArchive& operator>>(BYTE& by);
    CArchive& operator>>(short& w);
    CArchive& operator>>(WORD& w);
    CArchive& operator>>(int& i);
    CArchive& operator>>(unsigned& u);
    CArchive& operator>>(long& l);
    CArchive& operator>>(unsigned long& ul);
    CArchive& operator>>(long long& ll);
    CArchive& operator>>(unsigned long long& ull);
    CArchive& operator>>(float& f);
    CArchive& operator>>(double& d);
    CArchive& operator>>(CString& s);

    CString m_strFileName;  // the file's name, for the exceptions

private:
    void check_open() const;
    void check_storing() const;
    void check_loading() const;
    void put(ULONGLONG value, int bytes);
    ULONGLONG get(int bytes);
    void read_exact(void* lpBuf, UINT n);
    void write_string(const char* p, size_t n);
    void write_buffer();  // the stored bytes to the file

    CFile* m_pFile;
    UINT m_nMode;
    std::vector<BYTE> m_own;
    BYTE* m_pBuf;
    size_t m_nBufSize;
    size_t m_nCur = 0;  // next byte to use
    size_t m_nMax = 0;  // loading: end of the bytes read; storing: unused
};

// CString: the class library's string of narrow text, with the platform's semantics. Text is UTF-8
// (the ANSI code page of every machine); lengths and indexes count bytes.
//
// Decisions:
// - Single characters (GetAt, Find(ch), Replace(ch, ch), Remove(ch), Insert(i, ch)) are bytes.
//   Operations over a set of characters (FindOneOf, SpanIncluding, SpanExcluding, Trim and its
//   Left/Right forms with a set) and MakeReverse take whole UTF-8 sequences as the characters, as the
//   platform's multi-byte string functions do; a byte that starts no well-formed sequence counts alone.
// - MakeUpper, MakeLower and CompareNoCase follow the C runtime in its "C" locale: only ASCII letters
//   change or fold (CompareNoCase compares as lower case, so "A_B" < "AB"). Collate and CollateNoCase
//   compare as the C runtime's "C" locale collates: as Compare and CompareNoCase.
// - Whitespace for Trim is the C locale's: space, tab, LF, VT, FF, CR.
// - Format, FormatV, AppendFormat use the platform's printf rules in the C locale whatever the
//   process or thread locale: 'l' is 32 bits for integers (a Windows long), "I64"/"ll" 64 bits,
//   "I32" 32, "I"/"z"/"t"/"j" pointer-sized, 'h' 16, "hh" 8; "%S", "%ls", "%ws" take UTF-16 text
//   (const char16_t*) and "%C", "%lc", "%wc" a UTF-16 unit; "%hs"/"%hc" narrow; 'L' with a floating
//   conversion is a double (a Windows long double); "%p" gives the pointer as upper-case hex digits,
//   two per byte, without "0x". "%n", an unknown conversion or a NULL format throw
//   CInvalidArgException.
// - FormatMessage runs the platform's FormatMessage on the text (inserts "%1", "%1!d!" ...); a text it
//   refuses throws CMemoryException, as the class library does.
// - LoadString reads the string table of the process's own module, then the class library's own
//   strings (afx/resource_ids.h). A missing string: FALSE, and the string is left as it was.
// - Construction from a const char* whose value is below 0x10000 (MAKEINTRESOURCE) loads that
//   string id instead.
// - Construction and assignment from UTF-16 text (const char16_t*: LPCWSTR, LPCOLESTR, a BSTR)
//   convert to UTF-8; an unpaired surrogate becomes U+FFFD. A BSTR is read up to its first zero
//   character, as any UTF-16 text.
// - AllocSysString and SetSysString give the whole text (embedded zeros included) as a UTF-16 BSTR;
//   one that cannot be had throws CMemoryException.
// - A bad index (GetAt, SetAt, operator[]) throws CInvalidArgException; a buffer that cannot be had
//   (GetBuffer of a negative or impossible size, a string past INT_MAX bytes) throws
//   CMemoryException. Mid, Left, Right, Insert and Delete clamp their arguments as the platform does.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "base/types.h"
#include "com/bstr.h"

class CString {
public:
    CString() = default;
    CString(const CString& other) = default;
    CString(CString&& other) noexcept = default;
    CString(LPCSTR psz);  // NULL gives an empty string; a value below 0x10000 is a string id
    CString(LPCSTR pch, int nLength);
    CString(const unsigned char* psz);
    CString(char ch, int nRepeat = 1);
    CString(LPCWSTR pwsz);
    CString(LPCWSTR pwch, int nLength);
    ~CString() = default;

    CString& operator=(const CString& other) = default;
    CString& operator=(CString&& other) noexcept = default;
    CString& operator=(LPCSTR psz);
    CString& operator=(LPCWSTR pwsz);
    CString& operator=(const unsigned char* psz);
    CString& operator=(char ch);

    CString& operator+=(const CString& s);
    CString& operator+=(LPCSTR psz);
    CString& operator+=(char ch);
    CString& operator+=(LPCWSTR pwsz);

    // ---- size and elements
    int GetLength() const { return static_cast<int>(m_str.size()); }
    BOOL IsEmpty() const { return m_str.empty(); }
    void Empty();
    char GetAt(int nIndex) const;
    char operator[](int nIndex) const { return GetAt(nIndex); }
    void SetAt(int nIndex, char ch);
    operator LPCSTR() const { return m_str.c_str(); }
    LPCSTR GetString() const { return m_str.c_str(); }

    // ---- comparison: <0, 0, >0
    int Compare(LPCSTR psz) const;
    int CompareNoCase(LPCSTR psz) const;
    int Collate(LPCSTR psz) const;
    int CollateNoCase(LPCSTR psz) const;

    // ---- parts
    CString Mid(int nFirst) const;
    CString Mid(int nFirst, int nCount) const;
    CString Left(int nCount) const;
    CString Right(int nCount) const;
    CString SpanIncluding(LPCSTR pszCharSet) const;
    CString SpanExcluding(LPCSTR pszCharSet) const;

    // ---- changes
    CString& MakeUpper();
    CString& MakeLower();
    CString& MakeReverse();
    CString& Trim();
    CString& Trim(char chTarget);
    CString& Trim(LPCSTR pszTargets);
    CString& TrimLeft();
    CString& TrimLeft(char chTarget);
    CString& TrimLeft(LPCSTR pszTargets);
    CString& TrimRight();
    CString& TrimRight(char chTarget);
    CString& TrimRight(LPCSTR pszTargets);
    // The number of replacements / removals made.
    int Replace(char chOld, char chNew);
    int Replace(LPCSTR pszOld, LPCSTR pszNew);
    int Remove(char chRemove);
    // The new length.
    int Insert(int nIndex, char ch);
    int Insert(int nIndex, LPCSTR psz);
    int Delete(int nIndex, int nCount = 1);

    // ---- searching: the byte index, or -1
    int Find(char ch) const;
    int Find(char ch, int nStart) const;
    int Find(LPCSTR pszSub) const;
    int Find(LPCSTR pszSub, int nStart) const;
    int ReverseFind(char ch) const;
    int FindOneOf(LPCSTR pszCharSet) const;

    // ---- formatting
    void Format(LPCSTR pszFormat, ...);
    void Format(UINT nFormatID, ...);
    void FormatV(LPCSTR pszFormat, va_list args);
    void AppendFormat(LPCSTR pszFormat, ...);
    void AppendFormatV(LPCSTR pszFormat, va_list args);
    void FormatMessage(LPCSTR pszFormat, ...);
    void FormatMessage(UINT nFormatID, ...);
    void FormatMessageV(LPCSTR pszFormat, va_list* pArgList);

    // ---- BSTRs
    // A new BSTR of the text; the caller frees it with SysFreeString.
    BSTR AllocSysString() const;
    // Replaces *pbstr (freeing the old string) with a BSTR of the text and returns it.
    BSTR SetSysString(BSTR* pbstr) const;

    // ---- resources
    BOOL LoadString(UINT nID);
    BOOL LoadString(HINSTANCE hInstance, UINT nID);

    // ---- the buffer
    // A writable buffer of at least nMinBufLength bytes plus a terminator, holding the current text.
    // Call ReleaseBuffer before any other member.
    LPSTR GetBuffer(int nMinBufLength);
    LPSTR GetBuffer() { return GetBuffer(0); }
    LPSTR GetBufferSetLength(int nNewLength);
    // nNewLength -1: the text ends at the first NUL in the buffer.
    void ReleaseBuffer(int nNewLength = -1);
    void Preallocate(int nLength);
    void FreeExtra();
    int GetAllocLength() const { return static_cast<int>(m_str.capacity()); }
    LPSTR LockBuffer() { return GetBuffer(0); }
    void UnlockBuffer() {}

private:
    std::string m_str;
};

CString operator+(const CString& a, const CString& b);
CString operator+(const CString& a, LPCSTR b);
CString operator+(LPCSTR a, const CString& b);
CString operator+(const CString& a, char b);
CString operator+(char a, const CString& b);

bool operator==(const CString& a, const CString& b);
bool operator==(const CString& a, LPCSTR b);
bool operator==(LPCSTR a, const CString& b);
bool operator!=(const CString& a, const CString& b);
bool operator!=(const CString& a, LPCSTR b);
bool operator!=(LPCSTR a, const CString& b);
bool operator<(const CString& a, const CString& b);
bool operator<(const CString& a, LPCSTR b);
bool operator<(LPCSTR a, const CString& b);
bool operator>(const CString& a, const CString& b);
bool operator>(const CString& a, LPCSTR b);
bool operator>(LPCSTR a, const CString& b);
bool operator<=(const CString& a, const CString& b);
bool operator<=(const CString& a, LPCSTR b);
bool operator<=(LPCSTR a, const CString& b);
bool operator>=(const CString& a, const CString& b);
bool operator>=(const CString& a, LPCSTR b);
bool operator>=(LPCSTR a, const CString& b);

// The string nIDS with "%1" (and "%2") replaced by the texts given. The inserts are "%1".."%9"; an
// insert without a text given becomes '?', and any other '%' is copied as it is. When nIDS cannot be
// loaded, rString is left as it was.
void AfxFormatString1(CString& rString, UINT nIDS, LPCSTR lpsz1);
void AfxFormatString2(CString& rString, UINT nIDS, LPCSTR lpsz1, LPCSTR lpsz2);
void AfxFormatStrings(CString& rString, UINT nIDS, LPCSTR const* rglpsz, int nString);
void AfxFormatStrings(CString& rString, LPCSTR lpszFormat, LPCSTR const* rglpsz, int nString);

// CString over a std::string of UTF-8 bytes.
#include "afx/string.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "afx/exception.h"
#include "base/message.h"
#include "base/text.h"
#include "internal.h"

namespace {

using rwd::afx::utf8_char_len;

// Windows passes a resource number as a pointer below 0x10000, as MAKEINTRESOURCE does. Null is
// not a number here; it means no text.
bool is_resource_id(LPCSTR psz) { return psz != nullptr && reinterpret_cast<uintptr_t>(psz) < 0x10000; }

// Lets null stand for empty text, so callers need no test of their own.
std::string_view view(LPCSTR psz) { return psz != nullptr ? std::string_view(psz) : std::string_view(); }

// Refuses a string that would pass the platform's int length.
void check_size(size_t n) {
    if (n > static_cast<size_t>(INT_MAX)) AfxThrowMemoryException();
}

bool is_c_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether the character ch (one UTF-8 sequence or one byte) is one of the characters of set.
bool in_set(std::string_view set, std::string_view ch) {
    // Steps by whole characters. Comparing single bytes would let é (C3 A9) match è (C3 A8) on the
    // byte they share.
    for (size_t i = 0; i < set.size();) {
        size_t len = utf8_char_len(set, i);
        if (set.substr(i, len) == ch) return true;
        i += len;
    }
    return false;
}

// The byte index where the leading run of characters that are (or are not) in set ends.
size_t span(std::string_view text, std::string_view set, bool inside) {
    // For "123abc" and a set of the ten digits, inside = true gives 3 and inside = false gives 0.
    // The text's full size comes back when nothing ends the run.
    size_t i = 0;
    while (i < text.size()) {
        size_t len = utf8_char_len(text, i);
        if (in_set(set, text.substr(i, len)) != inside) break;
        i += len;
    }
    return i;
}

// The byte index after the last character of text that is not in set.
size_t trailing_start(std::string_view text, std::string_view set) {
    // Scans forwards, because a character's length is found from its first byte. For "ab  " and a
    // set holding a space, end stops at 2, which is the length to keep. If every character is in
    // the set the result is 0.
    size_t end = 0;
    for (size_t i = 0; i < text.size();) {
        size_t len = utf8_char_len(text, i);
        if (!in_set(set, text.substr(i, len))) end = i + len;
        i += len;
    }
    return end;
}

// Brings the result of a C comparison, of which only the sign is defined, to -1, 0 or 1.
int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

// ---- construction and assignment --------------------------------------------------------------

CString::CString(LPCSTR psz) {
    // A number in place of a pointer loads that string resource; if there is none, the new string
    // stays empty.
    if (is_resource_id(psz)) {
        LoadString(static_cast<UINT>(reinterpret_cast<uintptr_t>(psz)));
    } else if (psz != nullptr) {
        m_str = psz;
    }
}

// Takes exactly nLength bytes, NULs included. Null is accepted only with length 0.
CString::CString(LPCSTR pch, int nLength) {
    if (nLength < 0 || (pch == nullptr && nLength > 0)) AfxThrowInvalidArgException();
    if (nLength > 0) m_str.assign(pch, static_cast<size_t>(nLength));
}

CString::CString(const unsigned char* psz) : CString(reinterpret_cast<LPCSTR>(psz)) {}

// A zero or negative count gives an empty string, not an error.
CString::CString(char ch, int nRepeat) {
    if (nRepeat > 0) m_str.assign(static_cast<size_t>(nRepeat), ch);
}

CString::CString(LPCWSTR pwsz) {
    if (pwsz != nullptr) m_str = rwd::utf16_to_utf8(std::u16string_view(pwsz));
}

// nLength counts UTF-16 units, not the bytes of the result, which can differ: é is one unit and
// two bytes.
CString::CString(LPCWSTR pwch, int nLength) {
    if (nLength < 0 || (pwch == nullptr && nLength > 0)) AfxThrowInvalidArgException();
    if (nLength > 0) m_str = rwd::utf16_to_utf8(std::u16string_view(pwch, static_cast<size_t>(nLength)));
}

CString& CString::operator=(LPCSTR psz) {
    if (is_resource_id(psz)) {
        // Loads through the constructor, so a number without a string leaves this string empty
        // instead of keeping the old text.
        CString loaded(psz);
        m_str = std::move(loaded.m_str);
    } else {
        m_str = view(psz);  // also right when psz points into this string
    }
    return *this;
}

CString& CString::operator=(LPCWSTR pwsz) {
    m_str = pwsz != nullptr ? rwd::utf16_to_utf8(std::u16string_view(pwsz)) : std::string();
    return *this;
}

CString& CString::operator=(const unsigned char* psz) { return *this = reinterpret_cast<LPCSTR>(psz); }

CString& CString::operator=(char ch) {
    m_str.assign(1, ch);
    return *this;
}

// The size is tested before the append, so when it throws the string is unchanged.
CString& CString::operator+=(const CString& s) {
    check_size(m_str.size() + s.m_str.size());
    m_str += s.m_str;
    return *this;
}

CString& CString::operator+=(LPCSTR psz) {
    std::string_view v = view(psz);
    check_size(m_str.size() + v.size());
    m_str.append(v.data(), v.size());
    return *this;
}

CString& CString::operator+=(char ch) {
    check_size(m_str.size() + 1);
    m_str += ch;
    return *this;
}

// Converts to UTF-8 first; null converts to empty text and adds nothing.
CString& CString::operator+=(LPCWSTR pwsz) { return *this += CString(pwsz); }

// ---- elements ---------------------------------------------------------------------------------

void CString::Empty() { m_str.clear(); }

char CString::GetAt(int nIndex) const {
    // The index counts bytes and must lie below the length; the position of the terminating NUL is
    // refused too.
    if (nIndex < 0 || nIndex >= GetLength()) AfxThrowInvalidArgException();
    return m_str[static_cast<size_t>(nIndex)];
}

// Replaces one byte. A character outside ASCII takes several bytes, so changing one of them alone
// breaks its sequence.
void CString::SetAt(int nIndex, char ch) {
    if (nIndex < 0 || nIndex >= GetLength()) AfxThrowInvalidArgException();
    m_str[static_cast<size_t>(nIndex)] = ch;
}

// ---- comparison -------------------------------------------------------------------------------

int CString::Compare(LPCSTR psz) const {
    if (psz == nullptr) AfxThrowInvalidArgException();
    // strcmp stops at the first NUL, so bytes after an embedded NUL do not count.
    return sign(std::strcmp(m_str.c_str(), psz));
}

int CString::CompareNoCase(LPCSTR psz) const {
    if (psz == nullptr) AfxThrowInvalidArgException();
    return sign(_stricmp(m_str.c_str(), psz));
}

// Collation follows no locale: the order is the byte order of Compare.
int CString::Collate(LPCSTR psz) const { return Compare(psz); }
int CString::CollateNoCase(LPCSTR psz) const { return CompareNoCase(psz); }

// ---- parts ------------------------------------------------------------------------------------

CString CString::Mid(int nFirst) const { return Mid(nFirst, GetLength() - std::max(nFirst, 0)); }

// Out-of-range arguments are brought into range instead of failing. Mid(4, 5) of "abcdef" has len
// - nFirst = 2, so nCount becomes 2 and the result is "ef". Comparing with len - nFirst avoids the
// sum nFirst + nCount, which could overflow an int. Positions are bytes, as in Left and Right, so
// a cut can fall inside a UTF-8 character.
CString CString::Mid(int nFirst, int nCount) const {
    if (nFirst < 0) nFirst = 0;
    if (nCount < 0) nCount = 0;
    int len = GetLength();
    if (nFirst >= len) return CString();
    if (nCount > len - nFirst) nCount = len - nFirst;
    return CString(m_str.data() + nFirst, nCount);
}

CString CString::Left(int nCount) const {
    if (nCount < 0) nCount = 0;
    return CString(m_str.data(), std::min(nCount, GetLength()));
}

CString CString::Right(int nCount) const {
    if (nCount < 0) nCount = 0;
    int len = GetLength();
    nCount = std::min(nCount, len);
    // The tail starts at len - nCount, which cannot be negative after the min above.
    return CString(m_str.data() + (len - nCount), nCount);
}

// The leading run of characters found in the set; empty if the first character is not among them.
CString CString::SpanIncluding(LPCSTR pszCharSet) const {
    if (pszCharSet == nullptr) AfxThrowInvalidArgException();
    return Left(static_cast<int>(span(m_str, pszCharSet, true)));
}

// The text before the first character found in the set, or the whole text if there is none.
CString CString::SpanExcluding(LPCSTR pszCharSet) const {
    if (pszCharSet == nullptr) AfxThrowInvalidArgException();
    return Left(static_cast<int>(span(m_str, pszCharSet, false)));
}

// ---- changes ----------------------------------------------------------------------------------

CString& CString::MakeUpper() {
    for (char& c : m_str) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return *this;
}

CString& CString::MakeLower() {
    for (char& c : m_str) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return *this;
}

CString& CString::MakeReverse() {
    // Whole characters change places; the bytes of each stay in order.
    std::vector<std::pair<size_t, size_t>> chars;
    // Records start and length of each character. "aé" (61 C3 A9) gives (0, 1) and (1, 2);
    // appended from the back they make C3 A9 61.
    for (size_t i = 0; i < m_str.size();) {
        size_t len = utf8_char_len(m_str, i);
        chars.emplace_back(i, len);
        i += len;
    }
    std::string out;
    out.reserve(m_str.size());
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) out.append(m_str, it->first, it->second);
    m_str = std::move(out);
    return *this;
}

// Trims the end first, so the erase at the front has fewer bytes to move.
CString& CString::Trim() { return TrimRight().TrimLeft(); }
CString& CString::Trim(char chTarget) { return TrimRight(chTarget).TrimLeft(chTarget); }
CString& CString::Trim(LPCSTR pszTargets) { return TrimRight(pszTargets).TrimLeft(pszTargets); }

// Removes ASCII white space only: the space and the characters from \t to \r.
CString& CString::TrimLeft() {
    size_t i = 0;
    while (i < m_str.size() && is_c_space(static_cast<unsigned char>(m_str[i]))) ++i;
    m_str.erase(0, i);
    return *this;
}

// Compares single bytes, so chTarget can only be an ASCII character; the overload with a set
// handles longer ones.
CString& CString::TrimLeft(char chTarget) {
    size_t i = 0;
    while (i < m_str.size() && m_str[i] == chTarget) ++i;
    m_str.erase(0, i);
    return *this;
}

CString& CString::TrimLeft(LPCSTR pszTargets) {
    // With no characters to trim the text stays as it is; this overload does not fall back to
    // white space.
    if (pszTargets == nullptr || *pszTargets == '\0') return *this;
    m_str.erase(0, span(m_str, pszTargets, true));
    return *this;
}

CString& CString::TrimRight() {
    size_t n = m_str.size();
    while (n > 0 && is_c_space(static_cast<unsigned char>(m_str[n - 1]))) --n;
    m_str.resize(n);
    return *this;
}

CString& CString::TrimRight(char chTarget) {
    size_t n = m_str.size();
    while (n > 0 && m_str[n - 1] == chTarget) --n;
    m_str.resize(n);
    return *this;
}

// Cuts after the last character that is not in the set, so matching characters further inside the
// text remain.
CString& CString::TrimRight(LPCSTR pszTargets) {
    if (pszTargets == nullptr || *pszTargets == '\0') return *this;
    m_str.resize(trailing_start(m_str, pszTargets));
    return *this;
}

int CString::Replace(char chOld, char chNew) {
    int n = 0;
    // Nothing would change, but the matches are still counted for the result.
    if (chOld == chNew) return static_cast<int>(std::count(m_str.begin(), m_str.end(), chOld));
    for (char& c : m_str) {
        if (c == chOld) {
            c = chNew;
            ++n;
        }
    }
    return n;
}

// Replaces from left to right without overlaps and returns the number of replacements. For "aaa",
// "aa" and "b" the hit at 0 moves pos to 2, nothing more is found, and the result is "ba" with 1.
// Inserted text is not searched again. A null pszNew deletes the matches.
int CString::Replace(LPCSTR pszOld, LPCSTR pszNew) {
    std::string_view from = view(pszOld), to = view(pszNew);
    // An empty search text would match at every position without moving pos, so it is refused
    // here.
    if (from.empty()) return 0;
    // The result is built apart, so pszOld and pszNew may point into this string and a failure
    // leaves it unchanged.
    std::string out;
    int n = 0;
    size_t pos = 0;
    for (size_t hit; (hit = m_str.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(m_str, pos, hit - pos);
        out.append(to);
        ++n;
        check_size(out.size());
    }
    if (n == 0) return 0;
    // The rest after the last match.
    out.append(m_str, pos, std::string::npos);
    check_size(out.size());
    m_str = std::move(out);
    return n;
}

int CString::Remove(char chRemove) {
    size_t before = m_str.size();
    // std::remove moves the kept bytes to the front and returns their end; erase then drops what
    // is left behind it.
    m_str.erase(std::remove(m_str.begin(), m_str.end(), chRemove), m_str.end());
    return static_cast<int>(before - m_str.size());
}

int CString::Insert(int nIndex, char ch) {
    char text[2] = {ch, '\0'};
    // As a C string a NUL would be empty and insert nothing, so it is inserted by count.
    if (ch == '\0') {
        nIndex = std::clamp(nIndex, 0, GetLength());
        check_size(m_str.size() + 1);
        m_str.insert(static_cast<size_t>(nIndex), 1, '\0');
        return GetLength();
    }
    return Insert(nIndex, text);
}

int CString::Insert(int nIndex, LPCSTR psz) {
    std::string_view v = view(psz);
    // An index below 0 inserts at the front and one past the end appends. The new length is
    // returned.
    nIndex = std::clamp(nIndex, 0, GetLength());
    check_size(m_str.size() + v.size());
    m_str.insert(static_cast<size_t>(nIndex), v.data(), v.size());
    return GetLength();
}

int CString::Delete(int nIndex, int nCount) {
    // A negative index starts at 0 without shortening nCount: Delete(-2, 3) removes the first
    // three bytes.
    if (nIndex < 0) nIndex = 0;
    int len = GetLength();
    if (nCount > 0 && nIndex < len) {
        nCount = std::min(nCount, len - nIndex);
        m_str.erase(static_cast<size_t>(nIndex), static_cast<size_t>(nCount));
    }
    return GetLength();
}

// ---- searching --------------------------------------------------------------------------------

int CString::Find(char ch) const { return Find(ch, 0); }

int CString::Find(char ch, int nStart) const {
    // A start at the length finds nothing, as no byte is left there.
    if (nStart < 0 || nStart >= GetLength()) return -1;
    size_t hit = m_str.find(ch, static_cast<size_t>(nStart));
    return hit == std::string::npos ? -1 : static_cast<int>(hit);
}

int CString::Find(LPCSTR pszSub) const { return Find(pszSub, 0); }

int CString::Find(LPCSTR pszSub, int nStart) const {
    if (pszSub == nullptr) AfxThrowInvalidArgException();
    // Unlike the search for a char, a start equal to the length is allowed, since empty text is
    // found there: Find("", 3) in "abc" gives 3.
    if (nStart < 0 || nStart > GetLength()) return -1;
    size_t hit = m_str.find(pszSub, static_cast<size_t>(nStart));
    return hit == std::string::npos ? -1 : static_cast<int>(hit);
}

// Searches from the end by bytes; the result is still an index from the front.
int CString::ReverseFind(char ch) const {
    size_t hit = m_str.rfind(ch);
    return hit == std::string::npos ? -1 : static_cast<int>(hit);
}

int CString::FindOneOf(LPCSTR pszCharSet) const {
    if (pszCharSet == nullptr) AfxThrowInvalidArgException();
    // The run of characters outside the set ends at the first one inside it. If the run covers the
    // whole text there was no match.
    size_t i = span(m_str, pszCharSet, false);
    return i < m_str.size() ? static_cast<int>(i) : -1;
}

// ---- formatting -------------------------------------------------------------------------------

void CString::Format(LPCSTR pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    // va_end must run on every way out, so an exception is caught, the list ended and the
    // exception passed on. The other variadic functions below do the same.
    try {
        FormatV(pszFormat, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

void CString::Format(UINT nFormatID, ...) {
    CString format;
    // A missing format string is an error here, unlike in the LPCSTR constructor, which leaves the
    // string empty.
    if (!format.LoadString(nFormatID)) AfxThrowInvalidArgException();
    va_list args;
    va_start(args, nFormatID);
    try {
        FormatV(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

namespace {

// Formats with the class library's printf rules into a new text; the caller's va_list stays untouched.
std::string render_format(LPCSTR pszFormat, va_list args) {
    std::string out;
    va_list copy;
    va_copy(copy, args);
    try {
        rwd::afx::append_format(out, pszFormat, &copy);
    } catch (...) {
        va_end(copy);
        throw;
    }
    va_end(copy);
    return out;
}

}  // namespace

// The text is finished before m_str is replaced, so an argument may point to this string's own
// text.
void CString::FormatV(LPCSTR pszFormat, va_list args) {
    std::string out = render_format(pszFormat, args);
    check_size(out.size());
    m_str = std::move(out);
}

void CString::AppendFormat(LPCSTR pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    try {
        AppendFormatV(pszFormat, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

// Renders the whole addition first, so here too the arguments may refer to this string.
void CString::AppendFormatV(LPCSTR pszFormat, va_list args) {
    *this += render_format(pszFormat, args).c_str();
}

void CString::FormatMessage(LPCSTR pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    try {
        FormatMessageV(pszFormat, &args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

void CString::FormatMessage(UINT nFormatID, ...) {
    CString format;
    if (!format.LoadString(nFormatID)) AfxThrowInvalidArgException();
    va_list args;
    va_start(args, nFormatID);
    try {
        FormatMessageV(format, &args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

// Uses the numbered inserts of the Windows FormatMessage (%1, %2) and not the printf rules of
// FormatV.
void CString::FormatMessageV(LPCSTR pszFormat, va_list* pArgList) {
    if (pszFormat == nullptr) AfxThrowInvalidArgException();
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // here, hence the cast of the pointer's own address. The buffer is then ours to free with
    // LocalFree.
    LPSTR buffer = nullptr;
    DWORD n = ::FormatMessage(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER, pszFormat, 0, 0,
                              reinterpret_cast<LPSTR>(&buffer), 0, pArgList);
    if (buffer == nullptr) AfxThrowMemoryException();  // the text was refused (an empty result has a buffer)
    m_str.assign(buffer, n);
    LocalFree(buffer);
}

// ---- resources --------------------------------------------------------------------------------

BOOL CString::LoadString(UINT nID) {
    std::string text;
    if (!rwd::afx::load_chain_string(nID, text)) return FALSE;
    m_str = std::move(text);
    return TRUE;
}

// Looks in the given module, with the same rule on failure.
BOOL CString::LoadString(HINSTANCE hInstance, UINT nID) {
    std::string text;
    if (!rwd::afx::load_module_string(hInstance, nID, text)) return FALSE;
    m_str = std::move(text);
    return TRUE;
}

// ---- the buffer -------------------------------------------------------------------------------

LPSTR CString::GetBuffer(int nMinBufLength) {
    if (nMinBufLength < 0) AfxThrowInvalidArgException();
    // The text and at least nMinBufLength bytes; the bytes past the text are NUL, so a caller who
    // writes nothing gets back what was there from ReleaseBuffer(-1).
    try {
        if (static_cast<size_t>(nMinBufLength) > m_str.size()) m_str.resize(static_cast<size_t>(nMinBufLength), '\0');
    } catch (const std::bad_alloc&) {
        AfxThrowMemoryException();
    }
    return m_str.data();
}

// Sets the length at once: a longer text is cut and a shorter one padded with NULs.
// ReleaseBuffer(-1) afterwards would cut at the first NUL, so pass the length if NULs belong to
// the data.
LPSTR CString::GetBufferSetLength(int nNewLength) {
    if (nNewLength < 0) AfxThrowInvalidArgException();
    try {
        m_str.resize(static_cast<size_t>(nNewLength), '\0');
    } catch (const std::bad_alloc&) {
        AfxThrowMemoryException();
    }
    return m_str.data();
}

void CString::ReleaseBuffer(int nNewLength) {
    // A negative length means the caller wrote a C string: it ends at the first NUL, or at the
    // buffer's end if there is none before.
    if (nNewLength < 0) {
        m_str.resize(std::strlen(m_str.c_str()));
    } else {
        // A length beyond the buffer cannot have been written by the caller and is refused rather
        // than padded.
        if (static_cast<size_t>(nNewLength) > m_str.size()) AfxThrowInvalidArgException();
        m_str.resize(static_cast<size_t>(nNewLength));
    }
}

// Reserves memory only; text and length stay the same.
void CString::Preallocate(int nLength) {
    if (nLength < 0) AfxThrowInvalidArgException();
    try {
        m_str.reserve(static_cast<size_t>(nLength));
    } catch (const std::bad_alloc&) {
        AfxThrowMemoryException();
    }
}

// May move the text, so pointers taken from GetBuffer before it must not be used after it.
void CString::FreeExtra() { m_str.shrink_to_fit(); }

// ---- free operators ---------------------------------------------------------------------------

CString operator+(const CString& a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}
CString operator+(const CString& a, LPCSTR b) {
    CString r(a);
    r += b;
    return r;
}
// The left operand goes through the LPCSTR constructor, so null counts as empty and a resource
// number loads its string.
CString operator+(LPCSTR a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}
CString operator+(const CString& a, char b) {
    CString r(a);
    r += b;
    return r;
}
CString operator+(char a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}

namespace {
// The base of all the relational operators below. Null equals empty text here, while Compare
// throws on null. strcmp compares unsigned bytes, which for UTF-8 is also the order of the code
// points.
int cmp(LPCSTR a, LPCSTR b) { return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : ""); }
}  // namespace

bool operator==(const CString& a, const CString& b) { return cmp(a, b) == 0; }
bool operator==(const CString& a, LPCSTR b) { return cmp(a, b) == 0; }
bool operator==(LPCSTR a, const CString& b) { return cmp(a, b) == 0; }
bool operator!=(const CString& a, const CString& b) { return cmp(a, b) != 0; }
bool operator!=(const CString& a, LPCSTR b) { return cmp(a, b) != 0; }
bool operator!=(LPCSTR a, const CString& b) { return cmp(a, b) != 0; }
bool operator<(const CString& a, const CString& b) { return cmp(a, b) < 0; }
bool operator<(const CString& a, LPCSTR b) { return cmp(a, b) < 0; }
bool operator<(LPCSTR a, const CString& b) { return cmp(a, b) < 0; }
bool operator>(const CString& a, const CString& b) { return cmp(a, b) > 0; }
bool operator>(const CString& a, LPCSTR b) { return cmp(a, b) > 0; }
bool operator>(LPCSTR a, const CString& b) { return cmp(a, b) > 0; }
bool operator<=(const CString& a, const CString& b) { return cmp(a, b) <= 0; }
bool operator<=(const CString& a, LPCSTR b) { return cmp(a, b) <= 0; }
bool operator<=(LPCSTR a, const CString& b) { return cmp(a, b) <= 0; }
bool operator>=(const CString& a, const CString& b) { return cmp(a, b) >= 0; }
bool operator>=(const CString& a, LPCSTR b) { return cmp(a, b) >= 0; }
bool operator>=(LPCSTR a, const CString& b) { return cmp(a, b) >= 0; }

// ---- inserts of the class library's messages --------------------------------------------------

void AfxFormatStrings(CString& rString, LPCSTR lpszFormat, LPCSTR const* rglpsz, int nString) {
    if (lpszFormat == nullptr) AfxThrowInvalidArgException();
    // Built apart from rString, so the inserts may point into it; inserted text is not searched
    // for further % marks.
    std::string out;
    for (const char* p = lpszFormat; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
            int i = p[1] - '1';
            if (i >= nString || rglpsz == nullptr) {
                out += '?';
            } else if (rglpsz[i] != nullptr) {
                out += rglpsz[i];
            }
            // Skips the digit; the loop itself steps past the percent sign.
            ++p;
        } else {
            // A % without a digit from 1 to 9 after it is ordinary text, so %% stays as two signs.
            out += *p;
        }
    }
    check_size(out.size());
    rString = CString(out.data(), static_cast<int>(out.size()));
}

void AfxFormatStrings(CString& rString, UINT nIDS, LPCSTR const* rglpsz, int nString) {
    CString format;
    // If the format cannot be loaded, rString keeps its old text and the caller is not told.
    if (!format.LoadString(nIDS)) return;
    AfxFormatStrings(rString, format, rglpsz, nString);
}

// The address of the parameter serves as an array of one, so a %2 in the format shows as ?.
void AfxFormatString1(CString& rString, UINT nIDS, LPCSTR lpsz1) { AfxFormatStrings(rString, nIDS, &lpsz1, 1); }

void AfxFormatString2(CString& rString, UINT nIDS, LPCSTR lpsz1, LPCSTR lpsz2) {
    LPCSTR texts[2] = {lpsz1, lpsz2};
    AfxFormatStrings(rString, nIDS, texts, 2);
}

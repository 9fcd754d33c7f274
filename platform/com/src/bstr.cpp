/*
 * Allocates and frees length-prefixed UTF-16 strings and converts them to and from UTF-8. The
 * allocation functions lead to alloc_bytes, which writes the byte length in front of the text, and
 * the length functions read it back, so text may contain zero characters. A BSTR points inside its
 * malloc block and must be released with SysFreeString.
 */
#include "com/bstr.h"

#include "base/text.h"

#include <cstdlib>
#include <cstring>

namespace {

// Block: [uint32 byte length][bytes][two zero bytes]. The BSTR points just past the length.
BSTR alloc_bytes(const void* data, UINT cb) {
    if (cb > 0x7FFFFFF0u) return nullptr;
    // An odd byte count gets one more zero byte: 3 bytes take 4 + 3 + 3 = 10.
    auto* block = static_cast<unsigned char*>(std::malloc(size_t(cb) + 4 + 2 + (cb & 1)));
    if (!block) return nullptr;
    uint32_t len = cb;
    std::memcpy(block, &len, 4);
    if (data)
        std::memcpy(block + 4, data, cb);
    else
        std::memset(block + 4, 0, cb);
    std::memset(block + 4 + cb, 0, 2 + (cb & 1));
    return reinterpret_cast<BSTR>(block + 4);
}

uint32_t prefix(BSTR b) {
    uint32_t len;
    std::memcpy(&len, reinterpret_cast<unsigned char*>(b) - 4, 4);
    return len;
}

}  // namespace

BSTR SysAllocString(LPCOLESTR text) {
    if (!text) return nullptr;
    UINT n = 0;
    while (text[n]) ++n;
    return alloc_bytes(text, n * 2);
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT cch) {
    // Checked before doubling, which could wrap: 0x80000001 * 2 is 2 in 32 bits.
    if (cch > 0x3FFFFFF0u) return nullptr;
    return alloc_bytes(text, cch * 2);
}

BSTR SysAllocStringByteLen(LPCSTR bytes, UINT cb) { return alloc_bytes(bytes, cb); }

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* text, UINT cch) {
    if (!pbstr) return FALSE;
    BSTR fresh = SysAllocStringLen(text, cch);  // text may lie inside *pbstr: copy before freeing
    if (!fresh) return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

// Null text yields an empty string, not a null one.
INT SysReAllocString(BSTR* pbstr, LPCOLESTR text) {
    if (!pbstr) return FALSE;
    UINT n = 0;
    if (text)
        while (text[n]) ++n;
    return SysReAllocStringLen(pbstr, text ? text : u"", n);
}

void SysFreeString(BSTR bstr) {
    if (bstr) std::free(reinterpret_cast<unsigned char*>(bstr) - 4);
}

UINT SysStringByteLen(BSTR bstr) { return bstr ? prefix(bstr) : 0; }
// Counts whole characters: a 3-byte string has length 1.
UINT SysStringLen(BSTR bstr) { return bstr ? prefix(bstr) / 2 : 0; }

namespace rwd::com {

BSTR bstr_from_utf8(std::string_view text) {
    std::u16string w = rwd::utf8_to_utf16(text);
    return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

std::u16string_view bstr_view(BSTR bstr) { return bstr ? std::u16string_view(bstr, SysStringLen(bstr)) : std::u16string_view(); }

std::string bstr_to_utf8(BSTR bstr) { return rwd::utf16_to_utf8(bstr_view(bstr)); }

}  // namespace rwd::com

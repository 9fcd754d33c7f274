/*
 * Converts GUIDs to and from their 36-character text, with or without braces around it. One
 * formatter writes the braced upper-case form and one parser reads either form in either letter
 * case; the other conversions wrap these two. The wide-character entry points deal only in the
 * braced form and report bad input by their return value, whereas make_guid ends the process on
 * it.
 */
#include "com/guid.h"
#include "com/hresult.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace rwd::com {

std::string guid_to_string(REFGUID g) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, upper-case hex digits (every class lookup builds one).
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Filling with dashes first means the code below only has to step over positions 9, 14, 19 and
    // 24.
    std::string out(38, '-');
    out.front() = '{';
    out.back() = '}';
    size_t at = 1;
    auto put = [&](uint32_t v, int digits) {
        for (int i = digits - 1; i >= 0; --i) out[at++] = kHex[(v >> (4 * i)) & 0xF];
    };
    put(g.Data1, 8);
    ++at;
    put(g.Data2, 4);
    ++at;
    put(g.Data3, 4);
    ++at;
    put(g.Data4[0], 2);
    put(g.Data4[1], 2);
    ++at;
    for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
    return out;
}

static int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Leaves *out untouched on failure, since the fields are written only after all 16 bytes have been
// read.
bool parse_guid(std::string_view t, GUID* out) {
    if (t.size() == 38) {
        if (t.front() != '{' || t.back() != '}') return false;
        t = t.substr(1, 36);
    }
    if (t.size() != 36) return false;
    uint8_t b[16];
    size_t pos = 0;
    for (int i = 0; i < 16; ++i) {
        if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
            if (t[pos] != '-') return false;
            ++pos;
        }
        int hi = hexval(t[pos]), lo = hexval(t[pos + 1]);
        if (hi < 0 || lo < 0) return false;
        b[i] = static_cast<uint8_t>(hi << 4 | lo);
        pos += 2;
    }
    // The first three fields are numbers written highest digits first, so bytes 12 34 56 78 give
    // Data1 = 0x12345678 on any byte order.
    out->Data1 = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    out->Data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
    out->Data3 = static_cast<uint16_t>(b[6] << 8 | b[7]);
    for (int i = 0; i < 8; ++i) out->Data4[i] = b[8 + i];
    return true;
}

GUID make_guid(const char* text) {
    GUID g{};
    if (!parse_guid(text, &g)) {
        std::fprintf(stderr, "make_guid: bad GUID literal %s\n", text);
        std::abort();
    }
    return g;
}

}  // namespace rwd::com

int StringFromGUID2(REFGUID guid, LPOLESTR buf, int cchMax) {
    // The 38 characters and the closing zero need 39 places, and the return value counts that zero
    // too.
    if (!buf || cchMax < 39) return 0;
    std::string s = rwd::com::guid_to_string(guid);
    for (size_t i = 0; i < s.size(); ++i) buf[i] = static_cast<OLECHAR>(s[i]);
    buf[38] = 0;
    return 39;
}

static HRESULT from_string(LPCOLESTR text, GUID* out, HRESULT bad) {
    if (!out) return E_POINTER;
    // Null text is not an error: it yields GUID_NULL.
    if (!text) {
        *out = GUID_NULL;
        return S_OK;
    }
    std::string narrow;
    for (const OLECHAR* p = text; *p; ++p) {
        // Stops early on overlong input. With non-ASCII units rejected, the narrowing cast loses
        // nothing.
        if (*p > 0x7F || narrow.size() > 38) return bad;
        narrow.push_back(static_cast<char>(*p));
    }
    // Only the braced form is accepted from callers, as the platform does.
    if (narrow.size() != 38 || !rwd::com::parse_guid(narrow, out)) return bad;
    return S_OK;
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) { return from_string(text, clsid, CO_E_CLASSSTRING); }
HRESULT IIDFromString(LPCOLESTR text, LPIID iid) { return from_string(text, iid, E_INVALIDARG); }

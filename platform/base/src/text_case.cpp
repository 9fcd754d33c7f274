#include "base/text_case.h"

#include <cwctype>
#include <locale.h>

#include "utf.h"

namespace rwd {
namespace {

// The C.UTF-8 locale carries the Unicode simple case mappings; it is used through its own locale
// object so the process's global locale (and number formatting) is never touched.
locale_t unicode_locale() {
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l;
    }();
    return loc;
}

char32_t upper_char(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
    locale_t loc = unicode_locale();
    if (!loc) return c;
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc));
}

// Next comparable unit of a UTF-8 text: an upper-cased code point, or a stray byte mapped above the
// Unicode range so that invalid bytes sort after all characters and compare only to themselves.
char32_t next_unit(std::string_view s, size_t& i) {
    const size_t start = i;
    const char32_t cp = utf::decode_utf8(s, i);
    if (cp != utf::kInvalid) return upper_char(cp);
    i = start + 1;
    return 0x110000 + static_cast<unsigned char>(s[start]);
}

}  // namespace

std::string upper_case(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const size_t start = i;
        const char32_t cp = utf::decode_utf8(s, i);
        if (cp != utf::kInvalid) {
            utf::append_utf8(upper_char(cp), out);
        } else {
            out += s[start];  // an ill-formed byte is carried through as it is
            i = start + 1;
        }
    }
    return out;
}

std::u16string upper_case(std::u16string_view s) {
    std::u16string out(s);
    for (size_t i = 0; i < out.size(); ++i) {
        char16_t c = out[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < out.size() && out[i + 1] >= 0xDC00 && out[i + 1] <= 0xDFFF) {
            char32_t cp = 0x10000 + ((c - 0xD800) << 10) + (out[i + 1] - 0xDC00);
            char32_t up = upper_char(cp);
            if (up >= 0x10000) {
                up -= 0x10000;
                out[i] = static_cast<char16_t>(0xD800 + (up >> 10));
                out[i + 1] = static_cast<char16_t>(0xDC00 + (up & 0x3FF));
            }
            ++i;
        } else if (c < 0xD800 || c > 0xDFFF) {
            char32_t up = upper_char(c);
            if (up < 0x10000) out[i] = static_cast<char16_t>(up);
        }
    }
    return out;
}

int compare_no_case(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    // Both at an ASCII byte: its unit is the byte upper-cased, without the UTF-8 decoding.
    while (i < a.size() && i < b.size() && static_cast<unsigned char>(a[i]) < 0x80 && static_cast<unsigned char>(b[i]) < 0x80) {
        const char32_t ca = upper_char(static_cast<unsigned char>(a[i]));
        const char32_t cb = upper_char(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
    }
    j = i;
    while (i < a.size() && j < b.size()) {
        char32_t ca = next_unit(a, i);
        char32_t cb = next_unit(b, j);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

int compare_no_case(std::u16string_view a, std::u16string_view b) {
    std::u16string ua = upper_case(a), ub = upper_case(b);
    // Compare by code point: surrogate pairs sort above the rest of the basic plane.
    auto key = [](char16_t c) -> uint32_t { return (c >= 0xD800 && c <= 0xDFFF) ? c + 0x2000u : (c >= 0xE000 ? c - 0x800u : c); };
    size_t n = std::min(ua.size(), ub.size());
    for (size_t k = 0; k < n; ++k) {
        if (ua[k] != ub[k]) return key(ua[k]) < key(ub[k]) ? -1 : 1;
    }
    return ua.size() == ub.size() ? 0 : (ua.size() < ub.size() ? -1 : 1);
}

bool equal_no_case(std::string_view a, std::string_view b) { return compare_no_case(a, b) == 0; }

}  // namespace rwd

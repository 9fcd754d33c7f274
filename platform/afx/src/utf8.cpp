// UTF-8 character boundaries for the string classes.
#include <cstring>

#include "internal.h"

namespace rwd::afx {

// Finds where UTF-8 characters end, so that text can be cut without splitting one: utf8_char_len
// sizes the character at pos, utf8_prefix adds those sizes up to a limit, and copy_truncated
// copies that prefix into a buffer.
size_t utf8_char_len(std::string_view text, size_t pos) {
    auto at = [&](size_t i) -> unsigned { return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0u; };
    auto cont = [&](size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) { unsigned b = at(i); return b >= lo && b <= hi; };
    unsigned b0 = at(0);
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 1;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        // E0 needs a higher second byte to exclude overlong forms, ED a lower one to exclude
        // surrogates.
        unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
        return cont(1, lo, hi) && cont(2) ? 3 : 1;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        unsigned lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
        return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 1;
    }
    // A malformed lead byte counts as one, which keeps utf8_prefix moving forward.
    return 1;
}

size_t utf8_prefix(std::string_view text, size_t max) {
    if (max >= text.size()) return text.size();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t len = utf8_char_len(text, pos);
        // With bytes 61 C3 A9 and max 2 the result is 1, since 1 + 2 exceeds 2.
        if (pos + len > max) break;
        pos += len;
    }
    return pos;
}

void copy_truncated(char* dst, size_t size, std::string_view src) {
    if (dst == nullptr || size == 0) return;
    // One byte stays reserved for the terminator.
    size_t n = utf8_prefix(src, size - 1);
    if (n > 0) std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

}  // namespace rwd::afx

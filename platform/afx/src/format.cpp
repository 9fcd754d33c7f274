// printf formatting with the platform's rules (argument sizes of a Windows build, UTF-16 strings for
// %S and %ls) in the C locale. Each conversion reads its argument with the platform's type and is
// then formatted by the C library in the C locale.
#include <charconv>
#include <cinttypes>
#include <cstring>
#include <string>

#include "afx/exception.h"
#include "base/text.h"
#include "internal.h"

namespace rwd::afx {

namespace {

// Expands a printf format into a UTF-8 string, taking each argument at the width a Windows build
// gives it, whatever the host's own sizes are. append_format walks the format once: it copies
// literal text, parses flags, width, precision and size prefix, then fetches one argument by
// conversion and size. Integers without any decoration go through plain_integer_append, other
// numbers through host_append with a rebuilt directive, and strings, wide characters and pointers
// through pad_append. A malformed or unknown conversion throws, and text appended before that
// point stays in the output.
enum class Size { none, hh, h, l, ll, i32, i64, ptr, L, w };

// The directive must hold exactly one conversion, fitting T, because value is the only argument
// passed along with it. It must not contain a '*' either.
template <typename T>
void host_append(std::string& out, const std::string& directive, T value) {
    // Most conversions fit a small buffer: one formatting then; a longer one is measured first.
    char small[128];
    // n is the full length without the terminator, even when the text was cut. A result of 127
    // bytes still fits here; one of 128 takes the longer path below.
    int n = rwd::c_snprintf(small, sizeof small, directive.c_str(), value);
    if (n < 0) AfxThrowInvalidArgException();
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
        return;
    }
    size_t old = out.size();
    // The extra byte gives the terminator a place to go; the last resize takes it off again.
    out.resize(old + static_cast<size_t>(n) + 1);
    rwd::c_snprintf(out.data() + old, static_cast<size_t>(n) + 1, directive.c_str(), value);
    out.resize(old + static_cast<size_t>(n));
}

// An integer with neither flags, width nor precision, in the digits printf gives it in the C locale
// ("%lld", "%llu", "%llo", "%llx" and "%llX").
template <typename T>
void plain_integer_append(std::string& out, T value, char conv) {
    // The longest case is a 64-bit value in octal, 22 digits, so to_chars cannot run out of room
    // and its error code needs no test.
    char digits[72];
    const int base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
    char* end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
    if (conv == 'X') {
        // to_chars writes hexadecimal letters in lower case, so "%X" raises them afterwards.
        for (char* c = digits; c != end; ++c)
            if (*c >= 'a' && *c <= 'f') *c = static_cast<char>(*c - 'a' + 'A');
    }
    out.append(digits, static_cast<size_t>(end - digits));
}

// Text placed in a field of the given width (bytes), on the left when left-aligned.
void pad_append(std::string& out, std::string_view text, long long width, bool left) {
    // The sign is tested before the cast, since a width of -1 (none given) would turn into a huge
    // unsigned number. Width 8 with "abc" gives 5 spaces; a width shorter than the text gives none
    // and cuts nothing.
    size_t pad = width > 0 && static_cast<unsigned long long>(width) > text.size()
                     ? static_cast<size_t>(width) - text.size()
                     : 0;
    if (!left) out.append(pad, ' ');
    out.append(text);
    if (left) out.append(pad, ' ');
}

bool wide_size(Size s) { return s == Size::l || s == Size::w; }

}  // namespace

// The argument list comes by pointer, so the caller's list moves on as arguments are read.
// Arguments are taken strictly in format order: a '*' width, then a '*' precision, then the value.
void append_format(std::string& out, const char* format, va_list* args) {
    if (format == nullptr) AfxThrowInvalidArgException();
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            // Copies the whole run up to the next '%' or the end in one step.
            const char* next = std::strchr(p, '%');
            size_t n = next != nullptr ? static_cast<size_t>(next - p) : std::strlen(p);
            out.append(p, n);
            p += n;
            continue;
        }
        ++p;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }

        std::string flags;
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) flags += *p++;
        bool left = flags.find('-') != std::string::npos;

        // -1 means that no width was given, which differs from an explicit 0. Precision uses the
        // same mark.
        long long width = -1;
        if (*p == '*') {
            int w = va_arg(*args, int);
            ++p;
            if (w < 0) {
                left = true;
                flags += '-';
                // Widened before the sign is turned, because the negative of the smallest int does
                // not fit an int.
                width = -static_cast<long long>(w);
            } else {
                width = w;
            }
        } else if (*p >= '0' && *p <= '9') {
            width = 0;
            while (*p >= '0' && *p <= '9') {
                width = width * 10 + (*p++ - '0');
                // Checked after each digit, so the product stays far below the limit of long long
                // however many digits follow.
                if (width > INT32_MAX) AfxThrowInvalidArgException();
            }
        }

        long long precision = -1;
        if (*p == '.') {
            ++p;
            // A '.' without digits means precision 0, not "none": "%.s" prints no text.
            precision = 0;
            if (*p == '*') {
                int pr = va_arg(*args, int);
                ++p;
                precision = pr < 0 ? -1 : pr;  // a negative precision counts as none
            } else {
                while (*p >= '0' && *p <= '9') {
                    precision = precision * 10 + (*p++ - '0');
                    if (precision > INT32_MAX) AfxThrowInvalidArgException();
                }
            }
        }

        Size size = Size::none;
        // Longer prefixes are tried before their shorter forms, or "hh" would be read as "h" with
        // a stray 'h' as the conversion. In the same way I64 and I32 come before the bare I. A
        // later character is looked at only when the one before it matched, so the test never
        // passes the terminator.
        if (p[0] == 'h' && p[1] == 'h') {
            size = Size::hh;
            p += 2;
        } else if (p[0] == 'h') {
            size = Size::h;
            ++p;
        } else if (p[0] == 'l' && p[1] == 'l') {
            size = Size::ll;
            p += 2;
        } else if (p[0] == 'l') {
            size = Size::l;
            ++p;
        } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            size = Size::i64;
            p += 3;
        } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
            size = Size::i32;
            p += 3;
        } else if (p[0] == 'I' || p[0] == 'z' || p[0] == 't' || p[0] == 'j') {
            size = Size::ptr;
            ++p;
        } else if (p[0] == 'L') {
            size = Size::L;
            ++p;
        } else if (p[0] == 'w') {
            size = Size::w;
            ++p;
        }

        // Width and precision go in as numbers already read, so "%-*d" with 6 becomes "%-6" and
        // the type letters are added below. The size prefix is left out, as the value is widened
        // first.
        std::string directive = "%" + flags;
        if (width >= 0) directive += std::to_string(width);
        if (precision >= 0) directive += "." + std::to_string(precision);
        const bool plain = flags.empty() && width < 0 && precision < 0;

        char conv = *p;
        if (conv == '\0') AfxThrowInvalidArgException();  // a '%' that ends the format
        ++p;
        switch (conv) {
        case 'd':
        case 'i': {
            long long v;
            switch (size) {
            // Small types arrive promoted to int and are cut back here: "%hhd" with 300 gives 44.
            case Size::hh: v = static_cast<signed char>(va_arg(*args, int)); break;
            case Size::h: v = static_cast<short>(va_arg(*args, int)); break;
            case Size::ll:
            case Size::i64: v = va_arg(*args, long long); break;
            case Size::ptr: v = va_arg(*args, intptr_t); break;
            case Size::none:
            case Size::l:
            // A Windows long has 32 bits, so 'l' reads an int32_t even where the host's long has
            // 64.
            case Size::i32: v = va_arg(*args, int32_t); break;
            default: AfxThrowInvalidArgException();
            }
            if (plain) plain_integer_append(out, v, conv);
            else host_append(out, directive + "lld", v);
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            unsigned long long v;
            switch (size) {
            case Size::hh: v = static_cast<unsigned char>(va_arg(*args, unsigned)); break;
            case Size::h: v = static_cast<unsigned short>(va_arg(*args, unsigned)); break;
            case Size::ll:
            case Size::i64: v = va_arg(*args, unsigned long long); break;
            case Size::ptr: v = va_arg(*args, uintptr_t); break;
            case Size::none:
            case Size::l:
            // Read as unsigned 32 bits, so -1 under "%x" gives ffffffff and not sixteen digits.
            case Size::i32: v = va_arg(*args, uint32_t); break;
            default: AfxThrowInvalidArgException();
            }
            if (plain) plain_integer_append(out, v, conv);
            else host_append(out, directive + "ll" + conv, v);
            break;
        }
        case 'c':
        case 'C': {
            // The capital form is wide unless an 'h' narrows it; the small form is narrow unless
            // 'l' or 'w' widens it. Strings follow the same rule.
            bool wide = conv == 'C' ? size != Size::h : wide_size(size);
            int v = va_arg(*args, int);
            if (wide) {
                char16_t unit = static_cast<char16_t>(v);
                // The width counts the UTF-8 bytes after conversion, not characters.
                pad_append(out, rwd::utf16_to_utf8(std::u16string_view(&unit, 1)), width, left);
            } else {
                // Rebuilt without the precision, which has no meaning for a character.
                host_append(out, "%" + flags + (width >= 0 ? std::to_string(width) : "") + "c", v);
            }
            break;
        }
        case 's':
        case 'S': {
            bool wide = conv == 'S' ? size != Size::h : wide_size(size);
            if (wide) {
                const char16_t* s = va_arg(*args, const char16_t*);
                if (s == nullptr) s = u"(null)";
                // Precision counts UTF-16 units of the source here, while the width applies to the
                // converted bytes.
                size_t n = 0;
                while (s[n] != 0 && (precision < 0 || n < static_cast<size_t>(precision))) ++n;
                // never keep half of a surrogate pair
                if (n > 0 && precision >= 0 && s[n] != 0 && s[n - 1] >= 0xD800 && s[n - 1] < 0xDC00) --n;
                pad_append(out, rwd::utf16_to_utf8(std::u16string_view(s, n)), width, left);
            } else {
                const char* s = va_arg(*args, const char*);
                if (s == nullptr) s = "(null)";
                std::string_view text(s);
                if (precision >= 0) text = text.substr(0, utf8_prefix(text, static_cast<size_t>(precision)));
                pad_append(out, text, width, left);
            }
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            // The other size prefixes make no sense for a floating-point value and are refused
            // before the argument is read.
            if (size != Size::none && size != Size::l && size != Size::L) AfxThrowInvalidArgException();
            double v = va_arg(*args, double);  // a Windows long double is a double
            host_append(out, directive + conv, v);
            break;
        }
        case 'p': {
            void* v = va_arg(*args, void*);
            // A pointer prints in capitals, filled with zeros to its full size: 0x1F gives
            // 000000000000001F in a 64-bit build. The precision and all flags but '-' have no
            // effect.
            std::string digits = rwd::c_format("%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)),
                                               reinterpret_cast<uintptr_t>(v));
            pad_append(out, digits, width, left);
            break;
        }
        default:
            // "%n" writes into memory the caller did not mean to give; it is refused like any
            // conversion the platform does not know.
            AfxThrowInvalidArgException();
        }
    }
}

}  // namespace rwd::afx

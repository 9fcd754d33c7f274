// The case rule for names Windows compares without case (registry keys and values, file names on
// Windows and NetWare machines, program identifiers, machine names): compare after Unicode simple
// upper-casing, and sort by the upper-cased text, as Windows does ("AB" sorts before "A_B").
// Text is UTF-8; an invalid byte sequence is carried through unchanged, byte by byte.
#pragma once

#include <string>
#include <string_view>

namespace rwd {

std::string upper_case(std::string_view utf8);
std::u16string upper_case(std::u16string_view utf16);

// <0, 0, >0 as the upper-cased texts compare (by code point).
int compare_no_case(std::string_view a, std::string_view b);
int compare_no_case(std::u16string_view a, std::u16string_view b);
bool equal_no_case(std::string_view a, std::string_view b);

// Strict weak order for containers keyed by such names.
struct NoCaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return compare_no_case(a, b) < 0; }
};

}  // namespace rwd

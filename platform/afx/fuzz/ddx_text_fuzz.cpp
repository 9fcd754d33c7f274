// Reads an arbitrary field text as data exchange does: as every integer type and as a number.
// Nothing may crash, and an accepted value always lies in the range asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../src/ddx_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    struct Range {
        bool sign;
        long long min, max;
    };
    for (Range r : {Range{true, -2147483648LL, 2147483647LL}, Range{false, 0, 4294967295LL}, Range{false, 0, 255},
                    Range{true, -32768, 32767}}) {
        long long v = 0;
        if (rwd::afx::parse_integer(text, r.sign, r.min, r.max, v) && (v < r.min || v > r.max)) std::abort();
    }
    double d = 0;
    rwd::afx::parse_real(text, d);
    return 0;
}

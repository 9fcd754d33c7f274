// Fuzz entry point for the REGEDIT4 parser: any input either parses, formats and parses again to the
// same keys, or is refused with Regedit4Error.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "registry/regedit4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        auto keys = rwd::registry::parse_regedit4(text);
        auto again = rwd::registry::parse_regedit4(rwd::registry::format_regedit4(keys));
        if (again.size() != keys.size()) std::abort();
        for (size_t i = 0; i < keys.size(); ++i) {
            if (again[i].path != keys[i].path || again[i].values.size() != keys[i].values.size()) std::abort();
            for (size_t j = 0; j < keys[i].values.size(); ++j) {
                const auto& a = keys[i].values[j];
                const auto& b = again[i].values[j];
                if (a.name != b.name || a.type != b.type || a.data != b.data) std::abort();
            }
        }
    } catch (const rwd::registry::Regedit4Error&) {
    }
    return 0;
}

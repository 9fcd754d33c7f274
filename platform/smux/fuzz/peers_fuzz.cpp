// Fuzz entry point for the peers-file parser: any text parses or is refused with a line number, and
// every entry it gives has a name and an identity BER can carry.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "smux/smux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<smuxEntry> entries;
    std::string error;
    if (!smux_parse_peers(std::string_view(reinterpret_cast<const char*>(data), size), entries, error)) {
        if (error.empty() || !entries.empty()) std::abort();
        return 0;
    }
    for (const smuxEntry& e : entries)
        if (e.se_name.empty() || !oid_encodable(e.se_identity) || e.se_priority < -1) std::abort();
    return 0;
}

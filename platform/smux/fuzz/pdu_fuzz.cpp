// Fuzz entry point for the PDU decoder: any bytes decode, wait for more or are refused, and what
// decodes encodes again to bytes that decode to the same PDU.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "smux/smux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    while (!bytes.empty()) {
        SmuxPdu pdu;
        size_t used = 0;
        if (smux_decode(bytes, pdu, used) != SmuxDecode::Complete) break;
        if (used == 0 || used > bytes.size()) std::abort();
        const auto again = smux_encode(pdu);
        if (!again) std::abort();
        SmuxPdu back;
        size_t used2 = 0;
        if (smux_decode(*again, back, used2) != SmuxDecode::Complete || used2 != again->size() || !(back == pdu))
            std::abort();
        bytes.remove_prefix(used);
    }
    return 0;
}

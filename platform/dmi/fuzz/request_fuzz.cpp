// Fuzz entry point of the call bodies: the request decoder the daemon runs on every frame it
// receives, and the reply decoder of the client core. The first byte picks the operation (and, with
// its top bit, a reply); the rest is the body. A body that decodes must encode back to its bytes
// (the encoding is canonical), and a refused one must leave nothing allocated.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "dmi/protocol.h"

namespace pr = rwd::dmi::protocol;

namespace {

std::vector<uint16_t> all_ops() {
    std::vector<uint16_t> ops;
    for (uint32_t op = 0; op < 0x10000; ++op)
        if (pr::known_op(static_cast<uint16_t>(op))) ops.push_back(static_cast<uint16_t>(op));
    return ops;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<uint16_t> ops = all_ops();
    if (size == 0) return 0;
    const auto op = static_cast<pr::Op>(ops[(data[0] & 0x7F) % ops.size()]);
    const bool reply = data[0] & 0x80;
    const std::span<const uint8_t> body(data + 1, size - 1);
    std::vector<uint8_t> again;
    if (reply) {
        pr::Reply r;
        if (pr::decode_reply(op, body, r, nullptr) != DMIERR_NO_ERROR) return 0;
        if (pr::encode_reply(op, r, again) != DMIERR_NO_ERROR) std::abort();
    } else {
        pr::Request q;
        if (pr::decode_request(op, body, q, nullptr) != DMIERR_NO_ERROR) return 0;
        if (pr::encode_request(q, again) != DMIERR_NO_ERROR) std::abort();
    }
    if (!std::equal(again.begin(), again.end(), body.begin(), body.end())) {
        std::fprintf(stderr, "a body does not encode back to its bytes\n");
        std::abort();
    }
    return 0;
}

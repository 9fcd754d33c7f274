// Fuzz entry point: a frame body as wvrepod or the client core reads it from its peer. A message that
// decodes must encode to the same body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "worldview/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    rwd::worldview::wire::Message m;
    if (rwd::worldview::wire::decode(body, &m)) {
        const std::string again = rwd::worldview::wire::encode(m);
        if (std::string_view(again).substr(4) != body) std::abort();
    }
    return 0;
}

// The manager's message reader over arbitrary bytes: every message it takes encodes back to the bytes
// it consumed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string buffer(reinterpret_cast<const char*>(data), size);
    rwd::services::wire::Message m;
    for (;;) {
        const std::string before = buffer;
        const int r = rwd::services::wire::take(buffer, m);
        if (r != 1) break;
        const std::string again = rwd::services::wire::encode(m);
        if (before.compare(0, again.size(), again) != 0) std::abort();
    }
    return 0;
}

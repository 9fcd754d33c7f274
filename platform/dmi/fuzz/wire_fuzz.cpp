// Fuzz entry point of the frame reader. The first byte sets the size of the pieces the rest is fed
// in and the reader's body limit. Every frame given out must encode back to the bytes it came from,
// and the reader must end in a definite state.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "dmi/wire.h"

namespace wire = rwd::dmi::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = 1 + (data[0] & 0x3F);
    const uint32_t limit = (data[0] & 0x40) ? 64 : wire::kMaxBodyBytes;
    const std::span<const uint8_t> stream(data + 1, size - 1);
    wire::FrameReader reader(limit);
    size_t consumed = 0;  // bytes of the stream given out as frames
    for (size_t at = 0; at < stream.size(); at += piece) {
        reader.feed(stream.subspan(at, std::min(piece, stream.size() - at)));
        for (size_t guard = 0; guard <= stream.size(); ++guard) {
            wire::Frame f;
            const auto r = reader.next(f);
            if (r != wire::FrameReader::Result::Frame) {
                if (r == wire::FrameReader::Result::Failed && reader.status() == DMIERR_NO_ERROR) std::abort();
                break;
            }
            std::vector<uint8_t> again;
            if (wire::encode_frame(f, again) != DMIERR_NO_ERROR || f.body.size() > limit ||
                consumed + again.size() > stream.size() ||
                !std::equal(again.begin(), again.end(), stream.begin() + static_cast<std::ptrdiff_t>(consumed))) {
                std::fprintf(stderr, "a frame does not encode back to its bytes\n");
                std::abort();
            }
            consumed += again.size();
        }
    }
    if (reader.status() == DMIERR_NO_ERROR && consumed + reader.buffered() != stream.size()) std::abort();
    return 0;
}

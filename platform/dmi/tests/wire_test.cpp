// Frames of the wire protocol: the exact header layout, frames split and joined arbitrarily in
// the stream, several requests in flight, and the refusal of malformed, foreign and oversized
// frames (judged from the header, and lasting).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dmi/wire.h"

namespace {

namespace wire = rwd::dmi::wire;
using Bytes = std::vector<uint8_t>;

// Builds one complete frame, header and body, for the other tests to feed or corrupt. The
// encoder's status is checked with EXPECT rather than ASSERT because gtest's ASSERT macros need a
// function returning void.
Bytes frame_bytes(wire::FrameType type, uint32_t id, uint16_t op, std::string_view body) {
    Bytes out;
    EXPECT_EQ(wire::encode_frame(type, id, op, {reinterpret_cast<const uint8_t*>(body.data()), body.size()}, out),
              DMIERR_NO_ERROR);
    return out;
}

TEST(WireTest, HeaderLayout) {
    const Bytes b = frame_bytes(wire::FrameType::Reply, 0x01020304, 0x0506, "xy");
    // Numbers are little-endian: id 0x01020304 becomes 4, 3, 2, 1 at offsets 8 to 11, and op
    // 0x0506 becomes 6, 5 at 12. The body length, 2, fills offsets 16 to 19, so the body starts at
    // 20.
    const Bytes expected = {'R', 'D', 'M', 'W', 1, 0, 2, 0, 4, 3, 2, 1, 6, 5, 0, 0, 2, 0, 0, 0, 'x', 'y'};
    EXPECT_EQ(b, expected);
}

TEST(WireTest, FramesSplitAndJoinedInAnyPieces) {
    Bytes stream;
    for (uint32_t id = 1; id <= 5; ++id) {
        // Bodies of 7, 14, 21, 28 and 35 bytes with 20-byte headers give frames of 27 to 55 bytes,
        // 205 in all, each filled with its own letter so that mixed-up bodies show.
        const Bytes f = frame_bytes(wire::FrameType::Request, id, static_cast<uint16_t>(id * 3),
                                    std::string(id * 7, static_cast<char>('a' + id)));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // 1 and 3 cut inside header fields, 19 and 20 fall just short of and exactly on a header's
    // end, and 64 delivers two whole frames (61 bytes) plus 3 bytes of the third.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{19}, size_t{20}, size_t{64}, stream.size()}) {
        SCOPED_TRACE(piece);
        wire::FrameReader reader;
        std::vector<wire::Frame> got;
        for (size_t at = 0; at < stream.size(); at += piece) {
            reader.feed({stream.data() + at, std::min(piece, stream.size() - at)});
            wire::Frame f;
            // One feed can complete several frames, so the reader is drained until it asks for
            // more. The bound, above the five frames sent, keeps a reader that never does so from
            // hanging the test.
            for (int guard = 0; guard < 10; ++guard) {
                const auto r = reader.next(f);
                ASSERT_NE(r, wire::FrameReader::Result::Failed);
                if (r == wire::FrameReader::Result::NeedMore) break;
                got.push_back(f);
            }
        }
        // Must stop the test on a mismatch, since the loop below indexes got by id.
        ASSERT_EQ(got.size(), 5u);
        for (uint32_t id = 1; id <= 5; ++id) {
            EXPECT_EQ(got[id - 1].id, id);
            EXPECT_EQ(got[id - 1].op, id * 3);
            EXPECT_EQ(got[id - 1].body, Bytes(id * 7, static_cast<uint8_t>('a' + id)));
        }
        EXPECT_EQ(reader.buffered(), 0u);
    }
}

// One byte to overwrite in a valid frame, and the status the reader must then report.
struct Refusal {
    const char* name;
    size_t offset;
    uint8_t value;
    DmiErrorStatus status;
};

TEST(WireTest, RefusesMalformedFramesFromTheHeader) {
    const Refusal cases[] = {
        {"magic", 0, 'X', DMIERR_ILL_FORMED_COMMAND},
        {"version", 4, 2, DMIERR_ILLEGAL_DMI_LEVEL},
        {"type zero", 6, 0, DMIERR_ILL_FORMED_COMMAND},
        {"type three", 6, 3, DMIERR_ILL_FORMED_COMMAND},
        {"reserved byte", 7, 1, DMIERR_ILL_FORMED_COMMAND},
        {"reserved bits", 15, 1, DMIERR_ILL_FORMED_COMMAND},
        {"oversized", 19, 0x7F, DMIERR_BUFFER_FULL},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = frame_bytes(wire::FrameType::Request, 9, 1, "body");
        // For "oversized", 0x7F lands in the length's top byte, turning 4 into 0x7F000004.
        b[c.offset] = c.value;
        wire::FrameReader reader;
        // Only the header is given: the refusal must not wait for a body.
        reader.feed({b.data(), wire::kHeaderSize});
        wire::Frame f;
        EXPECT_EQ(reader.next(f), wire::FrameReader::Result::Failed);
        EXPECT_EQ(reader.status(), c.status);
        // It lasts: a good frame afterwards is not taken.
        const Bytes good = frame_bytes(wire::FrameType::Request, 10, 1, "");
        reader.feed(good);
        EXPECT_EQ(reader.next(f), wire::FrameReader::Result::Failed);
        EXPECT_EQ(reader.buffered(), 0u);
    }
}

TEST(WireTest, ReaderLimitAndEncoderLimit) {
    // The limit counts body bytes only: 8 pass although the whole frame is 28 bytes, and 9 fail.
    wire::FrameReader reader(8);
    const Bytes fits = frame_bytes(wire::FrameType::Request, 1, 1, "12345678");
    const Bytes over = frame_bytes(wire::FrameType::Request, 2, 1, "123456789");
    reader.feed(fits);
    wire::Frame f;
    EXPECT_EQ(reader.next(f), wire::FrameReader::Result::Frame);
    reader.feed(over);
    EXPECT_EQ(reader.next(f), wire::FrameReader::Result::Failed);
    EXPECT_EQ(reader.status(), DMIERR_BUFFER_FULL);

    Bytes out;
    const Bytes huge(wire::kMaxBodyBytes + 1u, 0);
    EXPECT_EQ(wire::encode_frame(wire::FrameType::Request, 1, 1, huge, out), DMIERR_BUFFER_FULL);
    EXPECT_TRUE(out.empty());
}

TEST(WireTest, TruncatedFrameWaits) {
    const Bytes b = frame_bytes(wire::FrameType::Reply, 4, 2, "abcdef");
    wire::FrameReader reader;
    reader.feed({b.data(), b.size() - 1});
    wire::Frame f;
    EXPECT_EQ(reader.next(f), wire::FrameReader::Result::NeedMore);
    // Waiting consumes nothing: the header stays buffered with the partial body, 25 of 26 bytes.
    EXPECT_EQ(reader.buffered(), b.size() - 1);
    reader.feed({b.data() + b.size() - 1, 1});
    ASSERT_EQ(reader.next(f), wire::FrameReader::Result::Frame);
    EXPECT_EQ(f.type, wire::FrameType::Reply);
    EXPECT_EQ(f.body, Bytes(b.end() - 6, b.end()));
}

}  // namespace

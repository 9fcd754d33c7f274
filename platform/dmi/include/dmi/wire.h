// The wire protocol between DMI clients and the service provider daemon: framed requests and
// replies over a byte stream (the local socket or TCP).
//
// A frame is a 20-byte header and a body. Header (little-endian): magic "RDMW" (32 bits,
// kMagic), protocol version (16 bits, kVersion), frame type (8 bits: 1 request, 2 reply),
// a zero byte, the request id (32 bits, chosen by the client; a reply carries the id of its
// request, so that several requests of one client may be in flight), the operation (16 bits:
// the call a request asks for, repeated in its reply), 16 zero bits, and the length of the body
// (32 bits). A request's body holds the call's arguments, a reply's body the call's status
// (32 bits) followed by its outputs, both written with the field-level functions of dmi/codec.h.
//
// The reader refuses, with a status, a frame that is malformed (DMIERR_ILL_FORMED_COMMAND: wrong
// magic, unknown frame type, non-zero reserved bits), of another version (DMIERR_ILLEGAL_DMI_LEVEL)
// or longer than its limit (DMIERR_BUFFER_FULL, decided from the header alone, before the body is
// read). After a refusal it stays failed: the stream cannot be resynchronised, and the daemon
// closes that connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dmi/codec.h"
#include "dmi/types.h"

namespace rwd::dmi::wire {

inline constexpr uint32_t kMagic = 0x574D4452;  // "RDMW" in the byte order of the stream
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kHeaderSize = 20;
// The largest body: one codec document's worth (a MIF travels as one octet string).
inline constexpr uint32_t kMaxBodyBytes = static_cast<uint32_t>(codec::kMaxDocumentBytes);

enum class FrameType : uint8_t { Request = 1, Reply = 2 };

struct Frame {
    FrameType type = FrameType::Request;
    uint32_t id = 0;
    uint16_t op = 0;
    std::vector<uint8_t> body;
};

// Appends the frame's bytes to `out`. DMIERR_BUFFER_FULL (and nothing appended) when the body is
// longer than kMaxBodyBytes.
// Writes all of `bytes` to a stream socket (retrying after signals, never raising SIGPIPE); false
// when the socket is gone.
bool send_all(int fd, std::span<const uint8_t> bytes);

DmiErrorStatus encode_frame(const Frame& frame, std::vector<uint8_t>& out);
// The header of a frame whose body of `body_size` bytes follows it as it is (the same errors as
// encode_frame), for writers that send the two parts without joining them.
DmiErrorStatus encode_header(FrameType type, uint32_t id, uint16_t op, size_t body_size,
                             std::span<uint8_t, kHeaderSize> out);
// Writes one frame as its header and its body with one system call where the socket takes them
// whole (the body is not copied); the same retries as send_all. False when the socket is gone or
// the frame cannot be encoded.
bool send_frame(int fd, FrameType type, uint32_t id, uint16_t op, std::span<const uint8_t> body);
// The same from the parts (the body as a span), for writers that build the body first.
DmiErrorStatus encode_frame(FrameType type, uint32_t id, uint16_t op, std::span<const uint8_t> body,
                            std::vector<uint8_t>& out);

// Takes the bytes of a stream in pieces of any size and gives the frames they hold, in order.
// It holds at most one header and one body of at most `max_body` bytes at a time.
class FrameReader {
public:
    explicit FrameReader(uint32_t max_body = kMaxBodyBytes) : max_body_(max_body) {}

    enum class Result { NeedMore, Frame, Failed };

    // Adds bytes of the stream (ignored once failed).
    void feed(std::span<const uint8_t> bytes);
    // The next complete frame into `frame`; NeedMore while it is not all there; Failed (with
    // status()) for a refused frame, now and for every later call.
    Result next(Frame& frame);

    DmiErrorStatus status() const { return status_; }
    // Bytes received and not yet given out as a frame.
    size_t buffered() const { return buffer_.size() - start_; }

private:
    Result fail(DmiErrorStatus status);
    uint32_t max_body_;
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
    DmiErrorStatus status_ = DMIERR_NO_ERROR;
};

// Checks a header alone (kHeaderSize bytes): the statuses of the reader; on success the body
// length into `body_length` and the other fields into `frame` (its body left empty).
DmiErrorStatus parse_header(std::span<const uint8_t, kHeaderSize> header, uint32_t max_body, Frame& frame,
                            uint32_t& body_length);

}  // namespace rwd::dmi::wire

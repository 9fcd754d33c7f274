// Frames of the wire protocol (dmi/wire.h).
#include "dmi/wire.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

namespace rwd::dmi::wire {

namespace {

// Turns requests and replies into bytes and back, as a fixed header with its numbers stored low
// byte first, followed by the body. For sending, encode_header checks and fills the header, which
// encode_frame appends to a buffer and send_frame writes to a socket. For receiving, FrameReader
// collects bytes through feed, and next cuts whole frames out of them with parse_header. The first
// bad header stops a reader for good.
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The upper half is widened to 32 bits before the shift, since shifting it as a signed int could
// overflow.
uint32_t get32(const uint8_t* p) { return get16(p) | (static_cast<uint32_t>(get16(p + 2)) << 16); }

}  // namespace

DmiErrorStatus encode_header(FrameType type, uint32_t id, uint16_t op, size_t body_size,
                             std::span<uint8_t, kHeaderSize> out) {
    // Both checks come before any write, so out is untouched on failure. The size limit also keeps
    // the cast of body_size to 32 bits from losing digits.
    if (body_size > kMaxBodyBytes) return DMIERR_BUFFER_FULL;
    if (type != FrameType::Request && type != FrameType::Reply) return DMIERR_ILL_FORMED_COMMAND;
    uint8_t* p = out.data();
    put32(p, kMagic);
    put16(p + 4, kVersion);
    p[6] = static_cast<uint8_t>(type);
    p[7] = 0;
    put32(p + 8, id);
    put16(p + 12, op);
    put16(p + 14, 0);
    put32(p + 16, static_cast<uint32_t>(body_size));
    return DMIERR_NO_ERROR;
}

DmiErrorStatus encode_frame(FrameType type, uint32_t id, uint16_t op, std::span<const uint8_t> body,
                            std::vector<uint8_t>& out) {
    uint8_t header[kHeaderSize];
    // Nothing has been appended yet when the header is refused, so out keeps its earlier frames
    // intact.
    if (DmiErrorStatus st = encode_header(type, id, op, body.size(), header)) return st;
    out.reserve(out.size() + kHeaderSize + body.size());
    out.insert(out.end(), header, header + kHeaderSize);
    out.insert(out.end(), body.begin(), body.end());
    return DMIERR_NO_ERROR;
}

bool send_frame(int fd, FrameType type, uint32_t id, uint16_t op, std::span<const uint8_t> body) {
    uint8_t header[kHeaderSize];
    if (encode_header(type, id, op, body.size(), header)) return false;
    // Header and body go out in one call without being joined in memory first. The const_cast is
    // needed because iovec has no const form; sendmsg only reads the bytes.
    iovec parts[2] = {{header, kHeaderSize}, {const_cast<uint8_t*>(body.data()), body.size()}};
    msghdr m{};
    m.msg_iov = parts;
    m.msg_iovlen = body.empty() ? 1 : 2;
    for (;;) {
        const ssize_t k = ::sendmsg(fd, &m, MSG_NOSIGNAL);
        if (k < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // What the socket did not take goes on with the blocking writes of send_all.
        auto n = static_cast<size_t>(k);
        if (n < kHeaderSize)
            return send_all(fd, std::span<const uint8_t>(header + n, kHeaderSize - n)) && send_all(fd, body);
        // If 40 bytes of a 100-byte body went out with the header, this sends the other 60. When
        // all was taken, the rest is empty and send_all returns true at once.
        return send_all(fd, body.subspan(n - kHeaderSize));
    }
}

DmiErrorStatus encode_frame(const Frame& frame, std::vector<uint8_t>& out) {
    return encode_frame(frame.type, frame.id, frame.op, frame.body, out);
}

DmiErrorStatus parse_header(std::span<const uint8_t, kHeaderSize> header, uint32_t max_body, Frame& frame,
                            uint32_t& body_length) {
    const uint8_t* p = header.data();
    if (get32(p) != kMagic) return DMIERR_ILL_FORMED_COMMAND;
    if (get16(p + 4) != kVersion) return DMIERR_ILLEGAL_DMI_LEVEL;
    const uint8_t type = p[6];
    if ((type != static_cast<uint8_t>(FrameType::Request) && type != static_cast<uint8_t>(FrameType::Reply)) ||
        p[7] != 0 || get16(p + 14) != 0)
        return DMIERR_ILL_FORMED_COMMAND;
    const uint32_t length = get32(p + 16);
    // Judged on the announced length alone, so a caller can refuse a large body before storing it.
    // frame and body_length are written only after this last check.
    if (length > max_body || length > kMaxBodyBytes) return DMIERR_BUFFER_FULL;
    frame.type = static_cast<FrameType>(type);
    frame.id = get32(p + 8);
    frame.op = get16(p + 12);
    frame.body.clear();
    body_length = length;
    return DMIERR_NO_ERROR;
}

void FrameReader::feed(std::span<const uint8_t> bytes) {
    if (status_ || bytes.empty()) return;
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

FrameReader::Result FrameReader::fail(DmiErrorStatus status) {
    // The error sticks: feed then ignores bytes and next keeps failing, because after a bad header
    // there is no telling where the next frame starts.
    status_ = status;
    buffer_.clear();
    buffer_.shrink_to_fit();
    start_ = 0;
    return Result::Failed;
}

FrameReader::Result FrameReader::next(Frame& frame) {
    if (status_) return Result::Failed;
    const size_t have = buffer_.size() - start_;
    // A header is judged as soon as its fixed part is there, so that an oversized or foreign
    // frame is refused before its body is waited for.
    if (have < kHeaderSize) return Result::NeedMore;
    Frame head;
    uint32_t length = 0;
    if (DmiErrorStatus st =
            parse_header(std::span<const uint8_t, kHeaderSize>(buffer_.data() + start_, kHeaderSize), max_body_,
                         head, length))
        return fail(st);
    // have is at least kHeaderSize here, so the subtraction cannot wrap. Nothing has been consumed
    // yet, and the next call parses the same header again.
    if (have - kHeaderSize < length) return Result::NeedMore;
    const uint8_t* body = buffer_.data() + start_ + kHeaderSize;
    head.body.assign(body, body + length);
    start_ += kHeaderSize + length;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > (1u << 16) && start_ > buffer_.size() / 2) {
        // Shifts the rest down only when more is dropped than moved: with 100000 bytes buffered
        // and 70000 consumed, 30000 are moved.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    frame = std::move(head);
    return Result::Frame;
}

bool send_all(int fd, std::span<const uint8_t> bytes) {
    const uint8_t* p = bytes.data();
    size_t n = bytes.size();
    while (n > 0) {
        // MSG_NOSIGNAL makes a closed peer show up as an error here instead of a SIGPIPE that
        // could end the process.
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

}  // namespace rwd::dmi::wire

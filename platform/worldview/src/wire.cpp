// The repository protocol's codec.
#include "worldview/wire.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace rwd::worldview::wire {

namespace {

// Writes into a buffer made to the message's size first (encoded_size), so that each piece is one copy
// to where it goes; a buffer found too short grows.
struct Writer {
    std::string out;
    // `at` is the next byte to write and `end` the end of the buffer. Both point into `out`, so
    // whatever resizes `out` must set them again.
    char* at = nullptr;
    char* end = nullptr;
    void start(size_t n) {
        out.resize(n);
        at = out.data();
        end = at + n;
    }
    [[gnu::noinline]] void grow(size_t n) {
        // The offset is taken before the resize, which may move the buffer and leave `at`
        // dangling.
        const size_t used = size_t(at - out.data());
        // Doubling keeps repeated growth cheap, and the second term covers a piece larger than
        // that: with 10 bytes, 8 used and 20 wanted, the new size is 28.
        out.resize(std::max(out.size() * 2, used + n));
        at = out.data() + used;
        end = out.data() + out.size();
    }
    // The pointer handed out holds only until the next call, which may move the buffer; callers
    // fill it at once.
    [[gnu::always_inline]] char* room(size_t n) {
        if (size_t(end - at) < n) grow(n);
        char* p = at;
        at += n;
        return p;
    }
    size_t used() const { return size_t(at - out.data()); }
    void u8(uint8_t v) { *room(1) = char(v); }
    void u16(uint16_t v) {
        // Low byte first, by shifts, so the layout does not depend on the host's byte order:
        // 0x1234 goes out as 34 12.
        const char b[2] = {char(uint8_t(v)), char(uint8_t(v >> 8))};
        std::memcpy(room(2), b, 2);
    }
    void u32(uint32_t v) {
        const char b[4] = {char(uint8_t(v)), char(uint8_t(v >> 8)), char(uint8_t(v >> 16)), char(uint8_t(v >> 24))};
        std::memcpy(room(4), b, 4);
    }
    void str(std::string_view s) {
        u32(uint32_t(s.size()));
        // An empty view may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!s.empty()) std::memcpy(room(s.size()), s.data(), s.size());
    }
    void value(const Value& v) {
        u8(uint8_t(v.type));
        u8(v.null ? 1 : 0);
        str(v.bytes);
    }
    void fields(const std::vector<Field>& f) {
        u32(uint32_t(f.size()));
        for (const Field& x : f) {
            str(x.name);
            value(x.value);
        }
    }
};

// The bytes encode makes of a message, so that its buffer is allocated once.
size_t fields_size(const std::vector<Field>& f) {
    // Four bytes for the count, then per field two length prefixes and the type and null bytes.
    // One field "id" with the value "7" takes 4 + 4 + 2 + 2 + 4 + 1 = 17.
    size_t n = 4;
    for (const Field& x : f) n += 4 + x.name.size() + 2 + 4 + x.value.bytes.size();
    return n;
}

size_t encoded_size(const Message& m) {
    // In encode's order: frame length, id, op, six 32-bit numbers, three string lengths, the uuid,
    // both field lists, and the counts of rows and classes. A message with nothing in it takes 78
    // bytes. A change to encode belongs here too; a low sum costs a regrowth, a high one is
    // trimmed at the end.
    size_t n = 4 + 4 + 2 + 6 * 4 + 3 * 4 + m.class_name.size() + m.text.size() + m.text2.size() + 16 +
               fields_size(m.criteria) + fields_size(m.record) + 4 + 4;
    for (const Object& o : m.rows) n += 4 + 16 + 4 + o.class_name.size() + fields_size(o.fields);
    for (const ClassInfo& c : m.classes) {
        n += 4 + c.name.size() + 4 + c.parent.size() + 4;
        for (const Attribute& a : c.attributes) n += 4 + a.name.size() + 1;
    }
    return n;
}

// Failure is sticky: after one short read or refused value, each later read gives zero or an empty
// string. A caller can therefore read a whole message straight through and test `ok` once at the
// end.
struct Reader {
    std::string_view in;
    bool ok = true;
    bool take(size_t n, const char** p) {
        if (!ok || in.size() < n) return ok = false;
        *p = in.data();
        in.remove_prefix(n);
        return true;
    }
    uint8_t u8() {
        const char* p;
        return take(1, &p) ? uint8_t(*p) : 0;
    }
    uint16_t u16() {
        const char* p;
        if (!take(2, &p)) return 0;
        // Plain char may be signed; without the cast a byte such as 0xFF would spread its sign
        // over the higher bits.
        const auto* b = reinterpret_cast<const unsigned char*>(p);
        return uint16_t(b[0] | (b[1] << 8));
    }
    uint32_t u32() {
        const char* p;
        if (!take(4, &p)) return 0;
        const auto* b = reinterpret_cast<const unsigned char*>(p);
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    std::string str() {
        std::string s;
        str_to(&s);
        return s;
    }
    // The same into a string where it lies (a field's own, in the message being decoded), so that
    // nothing is moved after.
    void str_to(std::string* s) {
        const uint32_t n = u32();
        const char* p;
        // The length is checked against the bytes left before anything is copied, so a false
        // length allocates nothing and leaves an empty string.
        if (!take(n, &p)) return s->clear();
        s->clear();
        s->append(p, n);
    }
    // A count of items, each at least `least` bytes: no count can claim more than what is there.
    uint32_t count(size_t least) {
        const uint32_t n = u32();
        // Checked before the caller resizes a vector by it: a count of 1000 with a least size of
        // 10 and 50 bytes left fails and becomes 0.
        if (ok && size_t(n) * least > in.size()) ok = false;
        return ok ? n : 0;
    }
    void value_to(Value* v) {
        v->type = u8();
        const uint8_t null = u8();
        str_to(&v->bytes);
        // Only the three known types pass, and below only 0 or 1 for the null byte, so a value has
        // one accepted form for each state.
        if (v->type != kText && v->type != kInt && v->type != kUuid) ok = false;
        if (null > 1) ok = false;
        v->null = null == 1;
    }
    void fields_to(std::vector<Field>* f) {
        // 10 is the smallest field: an empty name's length (4), type and null (2), and an empty
        // value's length (4).
        f->resize(count(10));
        for (Field& x : *f) {
            str_to(&x.name);
            value_to(&x.value);
        }
    }
};

void put_uuid(Writer& w, const Uuid& u) { std::memcpy(w.room(16), u.data(), 16); }

Uuid get_uuid(Reader& r) {
    Uuid u{};
    const char* p;
    if (r.take(16, &p)) std::memcpy(u.data(), p, 16);
    return u;
}

}  // namespace

// WV_OPERATIONS expands to one case per operation. A number it does not list gives an empty view,
// which decode relies on to refuse it.
std::string_view op_name(uint16_t op) {
    switch (op) {
#define WV_OP_NAME(Name, Number, Text) \
    case Number: return Text;
        WV_OPERATIONS(WV_OP_NAME)
#undef WV_OP_NAME
    }
    return {};
}

std::optional<Op> op_of(std::string_view name) {
#define WV_OP_FIND(Name, Number, Text) \
    if (name == Text) return Op::Name;
    WV_OPERATIONS(WV_OP_FIND)
#undef WV_OP_FIND
    return std::nullopt;
}

std::string encode(const Message& m) {
    Writer w;
    w.start(encoded_size(m));
    // Holds the place of the frame's length, known only once the rest is written. From here on the
    // order must match decode's, since the format carries no field tags.
    w.u32(0);
    w.u32(m.id);
    w.u16(uint16_t(m.op));
    w.u32(uint32_t(m.answer));
    w.u32(uint32_t(m.detail));
    w.u32(uint32_t(m.kind));
    w.u32(m.cursor);
    w.u32(m.count);
    w.u32(m.start);
    w.str(m.class_name);
    w.str(m.text);
    w.str(m.text2);
    put_uuid(w, m.uuid);
    w.fields(m.criteria);
    w.fields(m.record);
    w.u32(uint32_t(m.rows.size()));
    for (const Object& o : m.rows) {
        w.u32(uint32_t(o.seq));
        put_uuid(w, o.uuid);
        w.str(o.class_name);
        w.fields(o.fields);
    }
    w.u32(uint32_t(m.classes.size()));
    for (const ClassInfo& c : m.classes) {
        w.str(c.name);
        w.str(c.parent);
        w.u32(uint32_t(c.attributes.size()));
        for (const Attribute& a : c.attributes) {
            w.str(a.name);
            w.u8(uint8_t(a.type));
        }
    }
    w.out.resize(w.used());
    // The length leaves out its own four bytes: the 78-byte empty message starts with 74, as 4A 00
    // 00 00.
    const uint32_t len = uint32_t(w.out.size() - 4);
    for (int i = 0; i < 4; ++i) w.out[size_t(i)] = char(uint8_t(len >> (8 * i)));
    return w.out;
}

// Takes a frame's body without its length prefix. The message is built aside and moved over at the
// end, so *m is untouched when false is returned.
bool decode(std::string_view body, Message* m) {
    Reader r{body};
    Message x;
    x.id = r.u32();
    const uint16_t op = r.u16();
    // A body too short to hold an op reads as 0 here; if that passes, the test of `r.ok` at the
    // end still refuses it.
    if (op_name(op).empty()) return false;
    x.op = Op(op);
    // Negative numbers travel as their unsigned 32-bit pattern and come back by this cast: -1 is
    // sent as FF FF FF FF.
    x.answer = int32_t(r.u32());
    x.detail = int32_t(r.u32());
    x.kind = int32_t(r.u32());
    x.cursor = r.u32();
    x.count = r.u32();
    x.start = r.u32();
    x.class_name = r.str();
    x.text = r.str();
    x.text2 = r.str();
    x.uuid = get_uuid(r);
    r.fields_to(&x.criteria);
    r.fields_to(&x.record);
    // 28 is the smallest row: seq (4), uuid (16), an empty class name (4) and an empty field list
    // (4).
    x.rows.resize(r.count(28));
    for (Object& o : x.rows) {
        o.seq = r.u32();
        o.uuid = get_uuid(r);
        r.str_to(&o.class_name);
        r.fields_to(&o.fields);
    }
    // 12 is a class with empty name and parent and no attributes; the 5 below is an attribute with
    // an empty name and its type byte.
    x.classes.resize(r.count(12));
    for (ClassInfo& c : x.classes) {
        c.name = r.str();
        c.parent = r.str();
        c.attributes.resize(r.count(5));
        for (Attribute& a : c.attributes) {
            a.name = r.str();
            a.type = r.u8();
        }
    }
    // Bytes left over are refused as well as missing ones: a body must be used up exactly.
    if (!r.ok || !r.in.empty()) return false;
    *m = std::move(x);
    return true;
}

namespace {

// Waits until the socket has bytes to read, at most until the deadline; false when the time is up or
// the socket fails.
bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Worked out anew on each pass, so an interrupted poll does not extend the deadline. Less
        // than a whole millisecond left rounds down to 0 and counts as time up.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, int(left));
        if (r < 0 && errno == EINTR) continue;
        // An error or hang-up also makes poll return 1; the recv that follows then reports it.
        return r > 0;
    }
}

// Reads exactly n bytes; the deadline applies once `begun` (the first byte of the frame is in).
bool read_exact(int fd, char* out, size_t n, bool begun, std::chrono::steady_clock::time_point deadline) {
    size_t got = 0;
    while (got < n) {
        // Without `begun` the first recv is made with no poll and no limit, and the deadline
        // applies from the second one on.
        if ((begun || got > 0) && !wait_readable(fd, deadline)) return false;
        const ssize_t k = ::recv(fd, out + got, n - got, 0);
        if (k < 0 && errno == EINTR) continue;
        // 0 means the peer closed; bytes already read are then of no use, as the piece is
        // incomplete.
        if (k <= 0) return false;
        got += size_t(k);
    }
    return true;
}

}  // namespace

// The bytes from begin_ to end_ are received but not yet taken; a recv may bring several frames or
// part of one. The result and errno of recv are passed on as they are.
ssize_t FrameReader::receive(int flags) {
    constexpr size_t kChunk = 64 * 1024;
    if (begin_ == end_) begin_ = end_ = 0;
    if (buf_.size() - end_ < kChunk) {
        // The bytes still to take go to the front before the buffer grows.
        if (begin_ > 0) {
            // memmove, as the two ranges may overlap. With a size of 65536, begin_ 60000 and end_
            // 65000, the 5000 bytes move to the front; 60536 free is still under a chunk, so the
            // buffer grows to 70536.
            std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (buf_.size() - end_ < kChunk) buf_.resize(end_ + kChunk);
    }
    const ssize_t k = ::recv(fd_, buf_.data() + end_, buf_.size() - end_, flags);
    if (k > 0) end_ += size_t(k);
    return k;
}

// Looks only at what is buffered and never reads the socket. Only a whole frame moves begin_;
// after any other result the same bytes are there for the next call.
FrameReader::Held FrameReader::take(std::string* body) {
    if (begin_ == end_) return Held::Nothing;
    if (end_ - begin_ < 4) return Held::Part;
    const auto* len = reinterpret_cast<const unsigned char*>(buf_.data() + begin_);
    const uint32_t n = uint32_t(len[0]) | uint32_t(len[1]) << 8 | uint32_t(len[2]) << 16 | uint32_t(len[3]) << 24;
    // Judged from the header alone, before any of the body is waited for.
    if (n > kMaxFrame) return Held::Bad;
    if (end_ - begin_ < 4 + size_t(n)) return Held::Part;
    body->assign(buf_.data() + begin_ + 4, n);
    begin_ += 4 + size_t(n);
    return Held::Frame;
}

bool FrameReader::fill(bool begun, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (begun && !wait_readable(fd_, deadline)) return false;
        const ssize_t k = receive(0);
        if (k < 0 && errno == EINTR) continue;
        return k > 0;
    }
}

bool FrameReader::next(std::string* body, int frame_ms) {
    // The first byte may take as long as the peer likes; the rest of the frame has frame_ms.
    if (begin_ == end_ && !fill(false, {})) return false;
    // If an earlier recv already brought bytes of this frame, its time starts at this call, not
    // when they arrived.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(frame_ms);
    for (;;) {
        switch (take(body)) {
        case Held::Frame:
            return true;
        case Held::Bad:
            return false;
        default:
            if (!fill(true, deadline)) return false;
        }
    }
}

// Takes from the socket exactly one frame's bytes and keeps nothing between calls, where
// FrameReader may read ahead. Mixing the two on one socket would lose what the reader has
// buffered.
bool read_frame(int fd, std::string* body, int frame_ms) {
    unsigned char len[4];
    const auto deadline_after = [&] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(frame_ms); };
    // The first byte may take as long as the peer likes; the rest of the frame has frame_ms.
    if (!read_exact(fd, reinterpret_cast<char*>(len), 1, false, {})) return false;
    const auto deadline = deadline_after();
    if (!read_exact(fd, reinterpret_cast<char*>(len) + 1, 3, true, deadline)) return false;
    const uint32_t n = uint32_t(len[0]) | uint32_t(len[1]) << 8 | uint32_t(len[2]) << 16 | uint32_t(len[3]) << 24;
    if (n > kMaxFrame) return false;
    // Sized only after the limit check, so an announced length cannot allocate more than
    // kMaxFrame.
    body->resize(n);
    return n == 0 || read_exact(fd, body->data(), n, true, deadline);
}


// Loops because send may take only part. After false some bytes may have gone out, so the stream
// no longer stands at a frame's start. MSG_NOSIGNAL turns a closed peer into an error instead of a
// SIGPIPE that would end the process.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t k = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        bytes.remove_prefix(size_t(k));
    }
    return true;
}

}  // namespace rwd::worldview::wire

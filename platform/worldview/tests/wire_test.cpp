// The frames of a stream as the client reads them: however the bytes arrive (several frames in one
// read, a frame in pieces), each body once and in order; a frame begun and not finished in time, an
// overlong length or the stream's end stop the reading.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "worldview/wire.h"

namespace {

namespace wire = rwd::worldview::wire;

std::string frame(const std::string& body) {
    const uint32_t n = uint32_t(body.size());
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[size_t(i)] = char(n >> (8 * i) & 0xFF);
    return out + body;
}

// The bytes of a message as the protocol lays them out, built by hand: little-endian integers, texts
// as their length and bytes, UUIDs as their 16 bytes.
struct Bytes {
    std::string out;
    Bytes& u8(uint8_t v) { return raw(std::string(1, char(v))); }
    Bytes& u16(uint16_t v) { return raw({char(v & 0xFF), char(v >> 8)}); }
    Bytes& u32(uint32_t v) { return raw({char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)}); }
    Bytes& str(const std::string& t) { return u32(uint32_t(t.size())).raw(t); }
    Bytes& raw(const std::string& t) {
        out += t;
        return *this;
    }
};

TEST(Codec, EveryPartOfAMessageLiesWhereTheProtocolPutsIt) {
    namespace wv = rwd::worldview;
    wv::Uuid u{};
    for (size_t i = 0; i < u.size(); ++i) u[i] = uint8_t(0xA0 + i);
    const std::string ub(reinterpret_cast<const char*>(u.data()), u.size());
    const wire::Message m{.id = 0x01020304, .op = wire::Op::Fetch, .answer = -2, .detail = 29, .kind = 2, .cursor = 7,
                          .count = 70000, .start = 512, .class_name = "Walk_Server", .text = "uuid,name", .text2 = "",
                          .uuid = u, .criteria = {{"name", wv::Value::text("W1")}},
                          .record = {{"address_type", wv::Value::integer(4)}, {"label", wv::Value{wv::kText, true, ""}}},
                          .rows = {wv::Object{9, u, "Walk_Server",
                                              {{"uuid", wv::Value::uuid(u)}, {"name", wv::Value::text(std::string(300, 'x'))}}}},
                          .classes = {{"Unispace", "", {{"label", wv::kText}}}}};
    Bytes b;
    b.u32(0x01020304).u16(3).u32(uint32_t(-2)).u32(29).u32(2).u32(7).u32(70000).u32(512);
    b.str("Walk_Server").str("uuid,name").str("").raw(ub);
    b.u32(1).str("name").u8(0).u8(0).str("W1");
    b.u32(2).str("address_type").u8(1).u8(0).str(std::string("\x04\0\0\0", 4)).str("label").u8(0).u8(1).str("");
    b.u32(1).u32(9).raw(ub).str("Walk_Server").u32(2).str("uuid").u8(10).u8(0).str(ub).str("name").u8(0).u8(0).str(std::string(300, 'x'));
    b.u32(1).str("Unispace").str("").u32(1).str("label").u8(0);
    const std::string body = b.out;
    EXPECT_EQ(wire::encode(m), frame(body));

    wire::Message back;
    ASSERT_TRUE(wire::decode(body, &back));
    EXPECT_EQ(back.id, m.id);
    EXPECT_EQ(back.count, 70000u);
    EXPECT_EQ(back.text, "uuid,name");
    ASSERT_EQ(back.record.size(), 2u);
    EXPECT_EQ(back.record[1].name, "label");
    EXPECT_TRUE(back.record[1].value.null);
    ASSERT_EQ(back.rows.size(), 1u);
    EXPECT_EQ(back.rows[0].class_name, "Walk_Server");
    ASSERT_EQ(back.rows[0].fields.size(), 2u);
    EXPECT_EQ(back.rows[0].fields[0].value.bytes, ub);
    EXPECT_EQ(back.rows[0].fields[1].value.bytes, std::string(300, 'x'));
    EXPECT_EQ(wire::encode(back), frame(body)) << "decoded and made again: the same bytes";
    // A body cut short or with a byte more is refused.
    for (const std::string& bad : {body.substr(0, body.size() - 1), body + "x"}) EXPECT_FALSE(wire::decode(bad, &back));
}

TEST(FrameReader, EachBodyOnceHoweverTheBytesArrive) {
    const std::string big(200000, 'x');  // more than one read's buffer
    const std::string stream = frame("one") + frame("") + frame(big) + frame("two");
    struct Case {
        const char* what;
        std::vector<size_t> pieces;  // the sizes the stream is written in (the rest at the end)
        std::vector<std::string> bodies;  // what is read, in order, before the reading stops
        bool ends_early;  // the writer stops after the pieces (a begun frame never finishes)
    } cases[] = {
        {"all at once", {}, {"one", "", big, "two"}, false},
        {"a byte at a time at first", {1, 1, 1, 1, 1, 1, 1}, {"one", "", big, "two"}, false},
        {"a length split over two writes", {9, 2}, {"one", "", big, "two"}, false},
        {"a frame begun and never finished", {9, 2, 5}, {"one", ""}, true},
    };
    for (const Case& c : cases) {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        std::thread writer([&] {
            size_t at = 0;
            for (size_t n : c.pieces) {
                (void)!::write(sv[1], stream.data() + at, n);
                at += n;
            }
            if (!c.ends_early) {
                for (size_t done = at; done < stream.size();) {
                    const ssize_t k = ::write(sv[1], stream.data() + done, stream.size() - done);
                    if (k <= 0) break;
                    done += size_t(k);
                }
                ::shutdown(sv[1], SHUT_WR);  // the stream's end after the last frame
            }
        });
        wire::FrameReader in(sv[0]);
        std::vector<std::string> got;
        std::string body;
        // A begun frame has 100 ms; the writer that stops early keeps its end open.
        while (in.next(&body, 100)) got.push_back(body);
        writer.join();
        EXPECT_EQ(got, c.bodies) << c.what;
        ::close(sv[0]);
        ::close(sv[1]);
    }
}

TEST(FrameReader, AnOverlongLengthOrTheStreamsEndStopsTheReading) {
    for (const std::string& bytes : {frame("a") + std::string("\xff\xff\xff\xff", 4), frame("a")}) {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        ASSERT_EQ(::write(sv[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ::shutdown(sv[1], SHUT_WR);
        wire::FrameReader in(sv[0]);
        std::string body;
        EXPECT_TRUE(in.next(&body, 1000));
        EXPECT_EQ(body, "a");
        EXPECT_FALSE(in.next(&body, 1000));
        ::close(sv[0]);
        ::close(sv[1]);
    }
}

}  // namespace

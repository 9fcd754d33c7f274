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

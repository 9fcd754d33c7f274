// The client's frame reader against read_frame: the same bodies, whatever way the bytes arrive.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "worldview/wire.h"

namespace {

namespace wire = rwd::worldview::wire;

// The length goes in front as four bytes, least significant first, and counts the body alone:
// "abc" becomes 03 00 00 00 and then its three bytes, seven in all.
std::string frame(const std::string& body) {
    std::string f(4, '\0');
    for (int i = 0; i < 4; ++i) f[size_t(i)] = char(uint8_t(body.size() >> (8 * i)));
    return f + body;
}

struct Case {
    const char* what;
    std::vector<std::string> writes;   // each sent by itself, in order, then the writing end closes
    std::vector<std::string> bodies;   // what the reader gives before it answers false
};

TEST(FrameReader, GivesEachBodyOnceHoweverTheBytesArrive) {
    const std::string big(100000, 'x');
    // 19 bytes: the first length at 0, "first" at 4, the second length at 9, "second" at 13. The
    // cuts at 7 and 15 below therefore leave a middle piece holding "st", a whole length and "se".
    const std::string two = frame("first") + frame("second");
    const std::string longest = "\xff\xff\xff\x7f";  // a length over the protocol's most
    const Case cases[] = {
        {"one frame", {frame("abc")}, {"abc"}},
        {"an empty body", {frame("")}, {""}},
        {"two frames in one write", {two}, {"first", "second"}},
        {"a frame split inside its length", {two.substr(0, 2), two.substr(2)}, {"first", "second"}},
        {"a frame split inside its body", {two.substr(0, 7), two.substr(7, 8), two.substr(15)}, {"first", "second"}},
        {"a body larger than one receive", {frame(big), frame("after")}, {big, "after"}},
        {"a length over the most", {frame("ok") + longest + "yy"}, {"ok"}},
        {"a frame cut by the end", {frame("whole") + frame("cut").substr(0, 5)}, {"whole"}},
    };
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // Nothing reads until every write is done, on this same thread, so a case has to fit in
        // what the socket pair buffers, or this would block.
        for (const std::string& w : c.writes) ASSERT_TRUE(wire::write_all(fds[1], w)) << c.what;
        ::close(fds[1]);
        wire::FrameReader reader(fds[0], 10000);
        std::vector<std::string> got;
        std::string body;
        while (reader.next(&body)) got.push_back(body);
        EXPECT_EQ(got, c.bodies) << c.what;
        ::close(fds[0]);
    }
}

TEST(FrameReader, ABegunFrameNotCompletedWithinItsTimeLimitEndsTheReading) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Six bytes of the second frame: its whole length, announcing 10, and only "ne" of the body.
    ASSERT_TRUE(wire::write_all(fds[1], frame("done") + frame("never ends").substr(0, 6)));
    wire::FrameReader reader(fds[0], 20);
    std::string body;
    ASSERT_TRUE(reader.next(&body));
    EXPECT_EQ(body, "done");
    // With fds[1] open there is no end of stream to see, so only the limit of 20 can give this
    // false.
    EXPECT_FALSE(reader.next(&body)) << "the writer still holds its end open";
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace

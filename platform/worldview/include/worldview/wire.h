// The repository protocol between the client core and wvrepod, written once: the operation list below
// makes the operation numbers, their names (logs, `wvrepo fault` and the counts) and the daemon's
// dispatch; every message is one Message in one frame.
//
// Frame: u32 length of what follows (little-endian, at most kMaxFrame), u32 request id (0: a
// notification from the daemon), u16 operation, then the Message's fields in their fixed order. A
// reply carries its request's id and operation.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "worldview/store.h"

namespace rwd::worldview::wire {

// X(Name, number, name): the operations. Request fields used / reply fields used are in the comments.
#define WV_OPERATIONS(X)                                                                              \
    X(Hello, 1, "hello")        /* text: application id              -> answer, text: repository name     */ \
    X(Query, 2, "query")        /* class, criteria                     -> answer, cursor, count, rows      */ \
    X(Fetch, 3, "fetch")        /* cursor, start (the next page)       -> answer, rows                     */ \
    X(CloseCursor, 4, "close-cursor")  /* cursor                              -> answer                           */ \
    X(Create, 5, "create")       /* class, record                       -> answer, detail, uuid             */ \
    X(Update, 6, "update")       /* class, criteria, record             -> answer, count                    */ \
    X(Delete, 7, "delete")       /* class, criteria                     -> answer, count                    */ \
    X(RemoveClass, 8, "remove-class")  /* class                               -> answer                           */ \
    X(DefineClass, 9, "define-class")  /* class, text: parent, record: names and types -> answer                  */ \
    X(Classes, 10, "classes")     /*                                     -> classes                          */ \
    X(Subscribe, 11, "subscribe")   /* kind                                -> answer                           */ \
    X(Unsubscribe, 12, "unsubscribe") /* kind                                -> answer                           */ \
    X(Deliver, 13, "deliver")     /* (the client starts posting)         -> answer                           */ \
    X(Seed, 14, "seed")        /* text: a seed file, text2: its name  -> answer, text: the reason         */ \
    X(Fault, 15, "fault")       /* text: the switch's words            -> answer, text: its output         */ \
    X(Notify, 16, "notify")      /* daemon to client: kind, class, uuid, text: repository                  */

enum class Op : uint16_t {
#define WV_OP_ENUM(Name, Number, Text) Name = Number,
    WV_OPERATIONS(WV_OP_ENUM)
#undef WV_OP_ENUM
};

// The operation's name in lower case ("query"), or empty for a number that is none.
std::string_view op_name(uint16_t op);
// The operation of a lower-case name, for `wvrepo fault`.
std::optional<Op> op_of(std::string_view name);

inline constexpr uint32_t kMaxFrame = 16u << 20;
// Rows per round trip of a query: the first page comes with the query's reply (unless a test switch
// waits for the fetch), the others one fetch each.
inline constexpr uint32_t kPageRows = 512;

struct Message {
    uint32_t id = 0;
    Op op = Op::Hello;
    int32_t answer = 0;
    int32_t detail = 0;
    int32_t kind = 0;
    uint32_t cursor = 0;
    uint32_t count = 0;
    uint32_t start = 0;
    std::string class_name;
    std::string text;
    std::string text2;
    Uuid uuid{};
    std::vector<Field> criteria;
    std::vector<Field> record;
    std::vector<Object> rows;
    std::vector<ClassInfo> classes;
};

// The whole frame, its length word included.
std::string encode(const Message& m);
// A frame's body (after the length word). False for anything malformed: a short or overlong field, an
// unknown operation, a value type that is none, trailing bytes.
bool decode(std::string_view body, Message* m);

// Socket helpers of both sides. read_frame: one frame's body; false at the end of the stream, on an
// error, on a length over kMaxFrame, or when a begun frame is not complete within `frame_ms`.
bool read_frame(int fd, std::string* body, int frame_ms);
// The frames of one stream as read_frame reads them, through a buffer: one recv takes whatever has
// arrived, so frames that came together cost one system call, not three reads and two polls each.
class FrameReader {
public:
    explicit FrameReader(int fd) : fd_(fd) {}
    // The next frame's body; false as for read_frame.
    bool next(std::string* body, int frame_ms);

    // For a reader that waits in its own way: what the buffer holds (a whole frame, taken into *body;
    // part of one; nothing; a length over kMaxFrame), and one recv into the buffer with `flags` (its
    // result: the bytes, 0 at the end, -1 with errno).
    enum class Held { Frame, Part, Nothing, Bad };
    Held take(std::string* body);
    ssize_t receive(int flags);

private:
    // Reads what has arrived (waiting until the deadline once `begun`); false at the end or on time-out.
    bool fill(bool begun, std::chrono::steady_clock::time_point deadline);
    int fd_;
    std::vector<char> buf_;
    size_t begin_ = 0, end_ = 0;  // the bytes not yet taken
};
// Writes all of `bytes` (MSG_NOSIGNAL); false when the peer is gone.
bool write_all(int fd, std::string_view bytes);

}  // namespace rwd::worldview::wire

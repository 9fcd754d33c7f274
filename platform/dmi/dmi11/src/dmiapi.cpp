// libdmiapi.so: DMI 1.1 commands carried out as DMI 2.0 calls on the machine's own provider, and
// the provider's DMI 1.1 feed turned into indication blocks (dmi/dmi11.h).
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dmi/client.h"
#include "dmi/dmi11.h"
#include "dmi/protocol.h"
#include "dmi/status.h"
#include "dmi/util.h"
#include "dmi/wire.h"
#include "site/site.h"

namespace {

using rwd::dmi::Owned;
using rwd::dmi::text_of;
namespace pr = rwd::dmi::protocol;
namespace client = rwd::dmi::client;

// ---- reading a command block ------------------------------------------------------------------

// The caller's command block, read with every offset checked against its iCmdLen.
struct Block {
    // Start and length of the caller's block. Reads through this struct go by offset and are
    // refused when they would leave the first len bytes; the bytes stay the caller's, so a Block
    // must not outlive the command.
    const uint8_t* p;
    uint32_t len;

    // Compares n with the space left rather than adding off and n, because the sum can wrap in 32
    // bits. With len 64, off 60 and n 0xFFFFFFF0 the sum would wrap to 44 and look valid, while n
    // <= 64 - 60 refuses it. An n of 0 at off == len is accepted.
    bool has(uint32_t off, uint32_t n) const { return off <= len && n <= len - off; }
    bool u32(uint32_t off, uint32_t& v) const {
        if (!has(off, 4)) return false;
        // Copied rather than read through a cast pointer, since a caller's offset need not be
        // aligned.
        std::memcpy(&v, p + off, 4);
        return true;
    }
    bool bytes(uint32_t off, std::string& out) const {  // a counted string
        uint32_t n = 0;
        // The addition off + 4 cannot wrap here: u32 has already shown that four bytes lie at off.
        // For "abc" at offset 64 the block must be at least 71 bytes long: 4 for the length, 3 for
        // the text.
        if (!u32(off, n) || !has(off + 4, n)) return false;
        out.assign(reinterpret_cast<const char*>(p + off + 4), n);
        return true;
    }
};

// A value of `type` in its DMI 1.1 encoding, `n` bytes at `at`, as a DMI 2.0 value.
DmiErrorStatus read_value(uint32_t type, const uint8_t* at, uint32_t n, DmiDataUnion& v) {
    // Cleared before the type is looked at, so after a refusal the pointers in v are null and not
    // left over from an earlier use.
    v = {};
    v.type = type;
    DmiErrorStatus st = 0;
    switch (type) {
    case MIF_COUNTER:
    case MIF_GAUGE:
    case MIF_INTEGER:
        if (n != 4) return DMIERR_ILL_FORMED_COMMAND;
        std::memcpy(&v.value.integer, at, 4);
        return 0;
    case MIF_COUNTER64:
    case MIF_INTEGER64:
        if (n != 8) return DMIERR_ILL_FORMED_COMMAND;
        std::memcpy(&v.value.integer64, at, 8);
        return 0;
    case MIF_OCTETSTRING:
    case MIF_DISPLAYSTRING: {
        uint32_t len = 0;
        if (n < 4) return DMIERR_ILL_FORMED_COMMAND;
        std::memcpy(&len, at, 4);
        // The inner length and the outer byte count must agree exactly, with no padding counted.
        // "abc" is accepted with n = 7 (4 + 3); n = 8 is refused even though the length word still
        // says 3.
        if (len != n - 4) return DMIERR_ILL_FORMED_COMMAND;
        if (type == MIF_OCTETSTRING) {
            if (!(v.value.octetstring = DmiNewOctetString(len, at + 4, nullptr, &st))) return st;
        } else {
            if (!(v.value.string = DmiNewStringSized(len, at + 4, nullptr, &st))) return st;
        }
        return 0;
    }
    case MIF_DATE:
        if (n != 28) return DMIERR_ILL_FORMED_COMMAND;
        if (!(v.value.date = DmiNewTimestamp(nullptr, &st))) return st;
        std::memcpy(v.value.date, at, 28);
        return 0;
    default: return DMIERR_ILL_FORMED_COMMAND;
    }
}

// The encoded size of a value at `off` of the block (the types' fixed sizes, or a counted string).
bool value_size(const Block& b, uint32_t type, uint32_t off, uint32_t& n) {
    // Gives read_value the n it expects for the same type, so the two switches must list the same
    // types with the same sizes. For strings the length word is read from the block first, and n
    // includes its four bytes.
    switch (type) {
    case MIF_COUNTER:
    case MIF_GAUGE:
    case MIF_INTEGER: n = 4; return b.has(off, 4);
    case MIF_COUNTER64:
    case MIF_INTEGER64: n = 8; return b.has(off, 8);
    case MIF_DATE: n = 28; return b.has(off, 28);
    case MIF_OCTETSTRING:
    case MIF_DISPLAYSTRING: {
        uint32_t len = 0;
        if (!b.u32(off, len) || !b.has(off + 4, len)) return false;
        n = len + 4;
        return true;
    }
    default: return false;
    }
}

// A request's key list (count, entries, values) as DMI 2.0 key values; null for offset 0.
DmiErrorStatus read_keys(const Block& b, uint32_t off, Owned<DmiAttributeValues>& out) {
    if (off == 0) return 0;
    uint32_t count = 0;
    // The count is bounded by the block length before it is multiplied, because count * 12 can
    // wrap: 357913942 * 12 comes out as 8 in 32 bits and would pass has(). An 88-byte block allows
    // at most 7 entries by this test, and the space after off may allow fewer.
    if (!b.u32(off, count) || count > (b.len / sizeof(DMI_KeyEntry_t)) || !b.has(off + 4, count * 12))
        return DMIERR_ILL_FORMED_COMMAND;
    // An empty list leaves out null, the same result as offset 0, so the callers have one form of
    // "no keys" to handle.
    if (count == 0) return 0;
    DmiErrorStatus st = 0;
    out.reset(DmiNewAttributeValues(count, nullptr, &st));
    if (!out) return st;
    for (uint32_t i = 0; i < count; ++i) {
        DMI_KeyEntry_t e;
        std::memcpy(&e, b.p + off + 4 + i * 12, 12);
        uint32_t n = 0;
        // Value offsets count from the start of the command block, not from the key list. A key
        // without a value cannot address a row, so offset 0 is refused here, although group
        // confirms use it.
        if (e.oKeyValue == 0 || !value_size(b, e.iAttributeType, e.oKeyValue, n)) return DMIERR_ILL_FORMED_COMMAND;
        out->list[i].id = e.iAttributeId;
        // An error part way through returns with out partly filled; the caller's Owned releases it
        // together with the values already read.
        if ((st = read_value(e.iAttributeType, b.p + e.oKeyValue, n, out->list[i].data))) return st;
    }
    return 0;
}

// ---- writing a confirm or an indication -------------------------------------------------------

// A confirm being built: items start on 4-byte boundaries; offsets count from its start.
class Out {
public:
    // The bytes built so far. The size stays a multiple of 4, which is what keeps the next item
    // aligned.
    std::vector<uint8_t> b;

    // Reserves n zeroed bytes, rounded up to a multiple of 4, and returns their offset: alloc(7)
    // on an empty buffer returns 0 and leaves 8 bytes. Callers keep offsets, not pointers, because
    // a later alloc may move the vector's storage.
    uint32_t alloc(size_t n) {
        const uint32_t at = static_cast<uint32_t>(b.size());
        b.resize(b.size() + ((n + 3) & ~size_t{3}), 0);
        return at;
    }
    // Overwrites bytes that alloc has already reserved and does not grow the buffer. Nested calls
    // such as put(at, str(...)) work because the argument is built before b.data() is read, so a
    // move of the storage in between does no harm.
    template <class T>
    void put(uint32_t at, const T& v) {
        std::memcpy(b.data() + at, &v, sizeof v);
    }
    uint32_t str(std::string_view s) {
        const uint32_t at = alloc(4 + s.size());
        // The length word holds the true size, without the padding that alloc adds: "abc" stores 3
        // and takes 8 bytes.
        put(at, static_cast<uint32_t>(s.size()));
        if (!s.empty()) std::memcpy(b.data() + at + 4, s.data(), s.size());
        return at;
    }
    // Appends one value in its DMI 1.1 encoding and returns its offset. This is the counterpart of
    // read_value, so a change to one encoding has to be made in both.
    uint32_t value(const DmiDataUnion& v) {
        switch (v.type) {
        case MIF_COUNTER64:
        case MIF_INTEGER64: {
            const uint32_t at = alloc(8);
            put(at, v.value.integer64);
            return at;
        }
        case MIF_OCTETSTRING:
            return str(v.value.octetstring ? std::string_view(reinterpret_cast<const char*>(v.value.octetstring->body),
                                                              v.value.octetstring->size)
                                           : std::string_view());
        case MIF_DISPLAYSTRING: return str(text_of(v.value.string));
        case MIF_DATE: {
            const uint32_t at = alloc(28);
            // A missing date still takes its 28 bytes, left as the zeros from alloc, so a reader
            // can rely on the fixed size.
            if (v.value.date) std::memcpy(b.data() + at, v.value.date, 28);
            return at;
        }
        // Counters, gauges and integers land here, and so does a type not named above, which is
        // written as the four bytes of the integer member.
        default: {
            const uint32_t at = alloc(4);
            put(at, v.value.integer);
            return at;
        }
        }
    }
    // A key list of values (a row's): entries, then the values.
    uint32_t keys(const DmiAttributeValues* k, uint32_t& count) {
        count = k ? k->size : 0;
        if (!count) return 0;
        // The entries are reserved as one array before the first value is appended, so they stay
        // back to back. With one integer key at the start of an empty buffer, the entry takes
        // bytes 0-11 and its value offset is 12.
        const uint32_t at = alloc(count * sizeof(DMI_KeyEntry_t));
        for (uint32_t i = 0; i < count; ++i) {
            DMI_KeyEntry_t e{k->list[i].id, k->list[i].data.type, value(k->list[i].data)};
            put(at + i * 12, e);
        }
        return at;
    }
    // A row (DMI_RowCnf_t) whose attributes are values[first, last).
    uint32_t row(DmiId group, const DmiAttributeValues* keyList, const std::vector<const DmiAttributeData*>& values) {
        // The header is reserved first and written last, since its offsets are known only once the
        // lists exist. From an empty buffer, one integer key and two integer attributes give:
        // header at 0, key entry at 20, key value at 32, attribute entries at 36 and 52, their
        // values at 68 and 72, 76 bytes in all.
        const uint32_t at = alloc(sizeof(DMI_RowCnf_t));
        DMI_RowCnf_t r{};
        r.iGroupId = group;
        r.oKeyList = keys(keyList, r.iKeyCount);
        r.iAttributeCount = static_cast<uint32_t>(values.size());
        if (!values.empty()) {
            r.oAttributeList = alloc(values.size() * sizeof(DMI_GetAttributeCnf_t));
            for (size_t i = 0; i < values.size(); ++i) {
                DMI_GetAttributeCnf_t a{group, values[i]->id, values[i]->data.type, value(values[i]->data)};
                put(static_cast<uint32_t>(r.oAttributeList + i * sizeof a), a);
            }
        }
        put(at, r);
        return at;
    }
    // A component entry at `at` (reserved by the caller).
    void component(uint32_t at, const DmiComponentInfo& c, const DmiClassNameList* classes, uint32_t match) {
        // Fields not set below stay 0, which reports no files. A null class list likewise gives a
        // count of 0 and offset 0, so a removal indication without class data uses the same
        // layout.
        DMI_ComponentCnf_t e{};
        e.iComponentId = c.id;
        e.iMatchType = match;
        e.osName = str(text_of(c.name));
        e.iClassCount = classes ? classes->size : 0;
        if (e.iClassCount) {
            e.oClassList = alloc(e.iClassCount * sizeof(DMI_ClassCnf_t));
            for (uint32_t i = 0; i < e.iClassCount; ++i)
                put(e.oClassList + i * 8, DMI_ClassCnf_t{classes->list[i].id, str(text_of(classes->list[i].className))});
        }
        put(at, e);
    }
};

// ---- the library ------------------------------------------------------------------------------

struct Registration {
    // Called with the command block when a command of this registration is answered. DmiInvoke
    // copies it into the job, so the confirm of an unregister still has its function after the
    // entry is gone.
    DMI_ConfirmFunc_t confirm = nullptr;
    DMI_IndicationFunc_t indicate = nullptr;
};

// One command on its way through the library. It is shared because DmiInvoke may stop waiting and
// return while the worker still holds it. The block behind cmd belongs to the caller and is read
// and written until the confirm, so it has to stay valid that long. The flags done and cancelled
// are guarded by the state's m.
struct Job {
    DMI_MgmtCommand_t* cmd = nullptr;
    DMI_ConfirmFunc_t confirm = nullptr;
    bool done = false;
    bool cancelled = false;
};

class Feed;
// Shared by the callers' threads, the worker and the feed's thread. Where both locks are needed,
// write_m is taken before m, as finish and the cancel branch of DmiInvoke do; the opposite order
// could deadlock. Neither m may be held while a caller's function runs, because response_done and
// DmiInvoke lock it themselves.
struct State {
    std::mutex m;                // everything below but write_m
    std::condition_variable cv;  // jobs queued, jobs done
    std::mutex write_m;          // held while a confirm is written and its function called
    std::map<uint32_t, Registration> regs;
    std::deque<std::shared_ptr<Job>> jobs;
    std::shared_ptr<Job> running;  // the job the worker carries out
    bool worker_started = false;
    std::shared_ptr<client::Connection> conn;
    Feed* feed = nullptr;  // owned; made and stopped with the registrations
    std::set<void*> outstanding;  // indication blocks not yet answered
};

// The library's state lives as long as the process (its threads are never joined at exit).
State& S() {
    static State* s = new State;
    return *s;
}

// Read once and kept for the process, so later changes of the variable have no effect. The whole
// text has to be a number: "250" gives 250 ms, while "250ms" is ignored and gives the default
// 2000.
uint32_t invoke_wait_ms() {
    static const uint32_t ms = [] {
        const char* t = std::getenv("RWD_DMIAPI_INVOKE_WAIT_MS");
        char* end = nullptr;
        const unsigned long v = t ? std::strtoul(t, &end, 10) : 0;
        return t && *t && end && !*end ? static_cast<uint32_t>(v) : DMI_INVOKE_WAIT_MS;
    }();
    return ms;
}

// The connection to the machine's provider (made again after it broke); null when nothing answers.
std::shared_ptr<client::Connection> connection() {
    // The lock is held while connecting, so two threads that find the connection broken do not
    // both open one. Callers get their own shared reference and keep using it even if another
    // thread replaces the stored connection meanwhile. This locks m, so it must not be called with
    // m held.
    std::lock_guard lock(S().m);
    if (S().conn && S().conn->alive()) return S().conn;
    S().conn.reset();
    try {
        client::Endpoint e;
        e.kind = client::Endpoint::Kind::Local;
        e.socket = client::local_socket(rwd::site::current_machine());
        e.rpc = "local";
        DmiErrorStatus st = 0;
        // An exception from finding the machine or from connecting is swallowed below, which
        // leaves conn null; callers treat that as a provider that is not there, and the next call
        // tries again.
        S().conn = client::open_connection(e, nullptr, &st);
    } catch (const std::exception&) {
    }
    return S().conn;
}

// ---- the indication feed -------------------------------------------------------------------------

class Feed {
public:
    ~Feed() { stop(); }

    bool start() {
        std::string path;
        try {
            path = client::local_socket(rwd::site::current_machine()).string();
        } catch (const std::exception&) {
            return false;
        }
        sockaddr_un ua{};
        ua.sun_family = AF_UNIX;
        // The path needs room for its terminating zero in sun_path, so a path of exactly that
        // array's size is refused rather than cut.
        if (path.size() >= sizeof ua.sun_path) return false;
        std::memcpy(ua.sun_path, path.c_str(), path.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // From here on a failed start leaves the socket open; stop, called by the destructor,
        // closes it.
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&ua), sizeof ua) != 0) return false;
        DmiErrorStatus st = 0;
        Owned<DmiString> rpc(DmiNewString("local", nullptr, &st)), transport(DmiNewString("", nullptr, &st));
        pr::Request hello(pr::Op::Hello);
        hello.string = rpc.get();
        hello.string2 = transport.get();
        // The listen request follows the hello without waiting for the hello's reply. The ids 1
        // and 2 tell the replies apart, and await_listen_reply decides by id 2.
        if (!send(1, hello) || !send(2, pr::Request(pr::Op::ListenDmi11))) return false;
        // The registration is complete only once the provider has taken the listener: an event it
        // originates after the confirm then reaches the feed.
        if (!await_listen_reply()) return false;
        // Started last, so while start is still reading replies no second thread reads the socket
        // or reader_.
        thread_ = std::thread([this] { run(); });
        return true;
    }

    void stop() {
        // The order matters. The shutdown wakes a recv that blocks in run, so the join can end;
        // the descriptor is closed only after the join, since its number could otherwise be reused
        // while the thread still reads from it. The join also waits for an indication function
        // that is running. A second call does nothing.
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    bool send(uint32_t id, const pr::Request& q) {
        std::vector<uint8_t> body, bytes;
        // A nonzero result means the request could not be encoded, and nothing is sent.
        if (pr::encode_request(q, body)) return false;
        rwd::dmi::wire::encode_frame(rwd::dmi::wire::FrameType::Request, id, static_cast<uint16_t>(q.op), body, bytes);
        return rwd::dmi::wire::send_all(fd_, bytes);
    }

    void run() {
        // The same reader that await_listen_reply used. Bytes that arrived behind the listen reply
        // are still in it, and next is asked before recv, so a push received together with the
        // reply is not lost.
        rwd::dmi::wire::FrameReader& reader = reader_;
        std::vector<uint8_t> buf(64 * 1024);
        for (;;) {
            rwd::dmi::wire::Frame f;
            const auto res = reader.next(f);
            if (res == rwd::dmi::wire::FrameReader::Result::Failed) return;
            if (res == rwd::dmi::wire::FrameReader::Result::Frame) {
                if (f.type == rwd::dmi::wire::FrameType::Request) indicate(f);
                // One recv may bring several frames, so the reader is emptied before the thread
                // blocks again. Frames that are not requests are dropped.
                continue;
            }
            const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            // The end of the connection, an error or the shutdown from stop all end the thread
            // here.
            if (n <= 0) return;
            reader.feed(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)));
        }
    }

    void indicate(const rwd::dmi::wire::Frame& f);

    // Reads the provider's replies to the hello and the listen request (10 s at most); false when the
    // connection ends, the wait runs out or the listen was refused. Nothing is pushed before them.
    bool await_listen_reply() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<uint8_t> buf(4096);
        for (;;) {
            rwd::dmi::wire::Frame f;
            const auto res = reader_.next(f);
            if (res == rwd::dmi::wire::FrameReader::Result::Failed) return false;
            if (res == rwd::dmi::wire::FrameReader::Result::Frame) {
                // Decided by the reply to request 2; the hello's own reply is passed over by the
                // continue below.
                if (f.type == rwd::dmi::wire::FrameType::Reply && f.id == 2) {
                    pr::Reply r;
                    const bool taken = pr::decode_reply(static_cast<pr::Op>(f.op), f.body, r, nullptr) == DMIERR_NO_ERROR &&
                                       r.status == DMIERR_NO_ERROR;
                    r.clear();
                    return taken;
                }
                continue;
            }
            // Worked out anew in each round, so interrupted polls and other frames do not extend
            // the ten seconds.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            reader_.feed(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)));
        }
    }

    rwd::dmi::wire::FrameReader reader_;  // the start's replies, then the run's pushes

    int fd_ = -1;
    std::thread thread_;
};

// Counted over the blocks of all receivers together, because they share one set. At the limit a
// further block is dropped, which bounds the memory held for receivers that do not answer.
constexpr size_t kOutstandingLimit = 4096;

// Given to receivers as pResponseFunc. The block is freed only if its address was still in the
// set, so a second answer finds nothing to erase and returns without touching the memory. It locks
// m, so indicate must not hold that lock while it calls a receiver.
void response_done(DMI_Indicate_t* block) {
    {
        std::lock_guard lock(S().m);
        if (!S().outstanding.erase(block)) return;  // not ours, or answered twice
    }
    std::free(block);
}

void Feed::indicate(const rwd::dmi::wire::Frame& f) {
    const auto op = static_cast<pr::Op>(f.op);
    // Other requests from the provider are ignored, as is one that cannot be decoded; the feed
    // goes on with the next frame.
    if (op != pr::Op::DeliverEvent && op != pr::Op::ComponentAdded && op != pr::Op::ComponentDeleted) return;
    pr::Request q;
    if (pr::decode_request(op, f.body, q, nullptr)) return;
    Out o;
    const uint32_t head = o.alloc(sizeof(DMI_Indicate_t));
    DMI_Indicate_t h{};
    h.iLevelCheck = DMI_LEVEL_CHECK;
    h.iComponentId = q.comp;
    if (op == pr::Op::DeliverEvent) {
        h.iIndicationType = DMI_INDICATE_EVENT;
        if (q.time) std::memcpy(h.timestamp, q.time, sizeof h.timestamp);
        const uint32_t classes = q.rows ? q.rows->size : 0;
        // The class entries are reserved in one piece before any string or row is appended. With
        // two rows the data begins at 64, after the header; the count is at 64, the entries are at
        // 68 and 84, and the first class string starts at 100.
        h.oIndicationData = o.alloc(4 + classes * sizeof(DMI_ClassData_t));
        o.put(h.oIndicationData, classes);
        for (uint32_t i = 0; i < classes; ++i) {
            const DmiRowData& row = q.rows->list[i];
            DMI_ClassData_t c{};
            // A row with component id 0 takes the component of the event itself.
            c.iComponentId = row.compId ? row.compId : q.comp;
            c.osClassString = o.str(text_of(row.className));
            c.iRowCount = 1;
            c.oRowList = o.alloc(4);
            std::vector<const DmiAttributeData*> values;
            for (DmiUnsigned v = 0; row.values && v < row.values->size; ++v) values.push_back(&row.values->list[v]);
            // Two levels of offsets: oRowList points to an array of one offset, and that offset
            // points to the row. All of them count from the start of the indication block.
            o.put(c.oRowList, o.row(row.groupId, row.keyList, values));
            o.put(h.oIndicationData + 4 + i * static_cast<uint32_t>(sizeof c), c);
        }
    } else {
        h.iIndicationType = op == pr::Op::ComponentAdded ? DMI_INDICATE_INSTALL : DMI_INDICATE_REMOVE;
        DmiComponentInfo info{};
        info.id = q.comp;
        if (q.components && q.components->size == 1) info = q.components->list[0];
        h.iComponentId = info.id;  // an addition carries its id in the entry
        h.oIndicationData = o.alloc(sizeof(DMI_ComponentCnf_t));
        o.component(h.oIndicationData, info, nullptr, 0);
        // The time of a change is the receiver's moment of hearing it: the feed carries none.
    }
    // Filled in once the block is complete, and the header is then written over the bytes reserved
    // at its start.
    h.iCmdLen = static_cast<uint32_t>(o.b.size());
    h.pResponseFunc = &response_done;
    o.put(head, h);

    // The functions are copied under the lock and called after it is released: a receiver may call
    // its response function straight away, and that locks m again.
    std::vector<DMI_IndicationFunc_t> receivers;
    {
        std::lock_guard lock(S().m);
        for (const auto& [handle, reg] : S().regs)
            if (reg.indicate) receivers.push_back(reg.indicate);
    }
    for (DMI_IndicationFunc_t fn : receivers) {
        // Each receiver gets a copy of its own, because each answers, and thereby frees, its block
        // at a time of its own choosing. It comes from malloc to match the free in response_done.
        void* block = std::malloc(o.b.size());
        if (!block) return;
        std::memcpy(block, o.b.data(), o.b.size());
        {
            std::lock_guard lock(S().m);
            if (S().outstanding.size() >= kOutstandingLimit) {  // the receiver stopped answering
                std::free(block);
                continue;
            }
            // Recorded before the receiver is called, so an answer given from inside the call
            // already finds the block.
            S().outstanding.insert(block);
        }
        fn(static_cast<DMI_Indicate_t*>(block));
    }
}

// ---- carrying out one command ---------------------------------------------------------------------

constexpr DmiBoolean kTrue = 1;

// Writes a list confirm: the first entries that fit (each with its strings), back to back, their
// strings after them. More data when entries were left out or the provider has more.
template <class Fn>
DmiErrorStatus list_confirm(Out& o, uint32_t cap, uint32_t entry_size, size_t n, bool more_after, uint32_t& count,
                            Fn write) {
    // The first pass builds each entry alone to measure it, the second writes those that fit. The
    // sum is exact because entry sizes and items are multiples of 4. With 28-byte entries that
    // each have an 8-byte string and a cap of 100, two fit (72) and a third would need 108: the
    // entries lie at 0 and 28, the strings at 56 and 64. As write runs twice for an entry, it must
    // give the same bytes count both times.
    size_t total = 0, k = 0;
    for (; k < n; ++k) {
        Out part;
        part.alloc(entry_size);
        write(part, 0, k);
        if (total + part.b.size() > cap) break;
        total += part.b.size();
    }
    // Not even the first entry fits. Answering "more data" with no entries would leave the caller
    // no id to go on from. An empty list does not come here as an error.
    if (k == 0 && n > 0) return DMIERR_BUFFER_FULL;
    const uint32_t base = o.alloc(k * entry_size);
    for (size_t i = 0; i < k; ++i) write(o, static_cast<uint32_t>(base + i * entry_size), i);
    count = static_cast<uint32_t>(k);
    return k < n || more_after ? DMIERR_NO_ERROR_MORE_DATA : DMIERR_NO_ERROR;
}

// Carries out one command: it reads the request from the block, calls the provider and leaves the
// answer in an Out. It does not write the caller's confirm buffer; finish or the install path of
// DmiInvoke copies the answer there. The request structs are read by casting the block, which
// relies on DmiInvoke having compared iCmdLen with min_length first.
class Runner {
public:
    Runner(DMI_MgmtCommand_t* cmd, rwd::dmi::Management& m)
        : cmd_(cmd), m_(m), b_{reinterpret_cast<const uint8_t*>(cmd), cmd->iCmdLen} {}

    DmiErrorStatus run(Out& o, uint32_t& count);

private:
    uint32_t field(size_t off) const {
        // Stays 0, which means "absent", if the field lies outside the block.
        uint32_t v = 0;
        b_.u32(static_cast<uint32_t>(off), v);
        return v;
    }
    uint32_t cap() const { return cmd_->iCnfBufLen; }
    // For answers that cannot be cut into entries: they fit whole or give DMIERR_BUFFER_FULL. The
    // oversized Out may be returned as it is, since finish does not copy one that exceeds the
    // buffer.
    DmiErrorStatus fits(const Out& o) const { return o.b.size() > cap() ? DMIERR_BUFFER_FULL : DMIERR_NO_ERROR; }
    DmiErrorStatus description(Out& o, const DmiString* d) {
        if (!d) return DMIERR_NO_DESCRIPTION;
        const uint32_t at = o.alloc(sizeof(DMI_DescriptionCnf_t));
        // The string is appended behind the reserved offset field, so in a fresh Out the field at
        // 0 holds 4.
        o.put(at, o.str(text_of(d)));
        return fits(o);
    }
    DmiErrorStatus register_mgmt(Out& o);
    DmiErrorStatus components(Out& o, uint32_t& count);
    DmiErrorStatus groups(Out& o, uint32_t& count);
    DmiErrorStatus attributes(Out& o, uint32_t& count);
    DmiErrorStatus get(Out& o);
    DmiErrorStatus set(DmiSetMode mode);
    DmiErrorStatus row(Out& o);
    DmiErrorStatus install(Out& o);
    DmiErrorStatus attribute_type(DmiId comp, DmiId group, DmiId attr, DmiDataType& type);

    DMI_MgmtCommand_t* cmd_;
    rwd::dmi::Management& m_;
    Block b_;
};

// The request mode of a list or row command; "next" from id 0 is the first item.
DmiRequestMode mode_of(uint32_t command, uint32_t unique, uint32_t first, uint32_t id = 1) {
    // The unique test comes first, so id 0 does not turn a plain list command into a "first".
    // DmiListNextComponentCmd from id 5 gives DMI_NEXT, and from id 0 DMI_FIRST. Row commands have
    // no id to pass; the default of 1 keeps their "next" as it is.
    return command == unique ? DMI_UNIQUE : command == first || id == 0 ? DMI_FIRST : DMI_NEXT;
}

DmiErrorStatus Runner::register_mgmt(Out& o) {
    DmiHandle h = 0;
    if (DmiErrorStatus st = m_.DmiRegister(&h)) return st;
    DmiString *level = nullptr, *desc = nullptr;
    DmiFileTypeList* types = nullptr;
    m_.DmiGetVersion(h, &level, &desc, &types);
    Owned<DmiString> l(level), d(desc);
    Owned<DmiFileTypeList> t(types);
    const auto* req = reinterpret_cast<const DMI_RegisterMgmtReq_t*>(cmd_);
    bool start_feed = false;
    {
        std::lock_guard lock(S().m);
        // Entered before the feed starts, so an indication that arrives right after the provider
        // takes the listener already finds its receiver. If the start fails, the entry, the feed
        // and the provider's handle are all taken back below.
        S().regs[h] = Registration{req->pConfirmFunc, req->pIndicationFunc};
        start_feed = req->pIndicationFunc && !S().feed;
        if (start_feed) S().feed = new Feed;
    }
    // Called without the lock, because start waits for the provider for up to ten seconds and the
    // thread it creates locks m when an indication comes.
    if (start_feed && !S().feed->start()) {
        std::lock_guard lock(S().m);
        S().regs.erase(h);
        delete S().feed;
        S().feed = nullptr;
        m_.DmiUnregister(h);
        return DMIERR_SP_INACTIVE;
    }
    const uint32_t at = o.alloc(sizeof(DMI_RegisterCnf_t));
    DMI_RegisterCnf_t c{o.str("DMI 1.1"), o.str(text_of(d.get())), h};
    o.put(at, c);
    return fits(o);
}

DmiErrorStatus Runner::components(Out& o, uint32_t& count) {
    const uint32_t comp = field(offsetof(DMI_ListComponentReq_t, iComponentId));
    const uint32_t osClass = field(offsetof(DMI_ListComponentReq_t, osClassString));
    const uint32_t c = cmd_->iCommand;
    const DmiHandle h = cmd_->iMgmtHandle;
    const bool desc = c == DmiListComponentDescCmd;
    // A description is asked for by exact id and one at a time; the caller's request count plays
    // no part in it.
    const DmiRequestMode mode = desc ? DMI_UNIQUE : mode_of(c, DmiListComponentCmd, DmiListFirstComponentCmd, comp);
    const uint32_t max = desc ? 1 : cmd_->iRequestCount;
    DmiComponentList* list = nullptr;
    DmiErrorStatus st;
    std::string cls;
    if (!desc && osClass) {
        if (!b_.bytes(osClass, cls)) return DMIERR_ILL_FORMED_COMMAND;
        DmiErrorStatus s2 = 0;
        Owned<DmiString> pattern(DmiNewString(cls.c_str(), nullptr, &s2));
        if (!pattern) return s2;
        st = m_.DmiListComponentsByClass(h, mode, max, 0, 0, comp, pattern.get(), nullptr, &list);
    } else {
        st = m_.DmiListComponents(h, mode, max, 0, desc ? kTrue : 0, comp, &list);
    }
    Owned<DmiComponentList> owned(list);
    // The statuses 0 and 1 both carry a usable list; anything above DMIERR_NO_ERROR_MORE_DATA is a
    // failure. The list is already owned at this point, so it is released on this path too.
    if (st > DMIERR_NO_ERROR_MORE_DATA) return st;
    if (!list || list->size == 0) return DMIERR_COMPONENT_NOT_FOUND;
    if (desc) return description(o, list->list[0].description);
    // Each entry names its component's groups by class.
    std::vector<Owned<DmiClassNameList>> classes(list->size);
    for (DmiUnsigned i = 0; i < list->size; ++i) {
        DmiClassNameList* cl = nullptr;
        // If the class names of one component cannot be had, its entry shows no classes and the
        // rest of the list is still answered. They are fetched before list_confirm because its
        // writer runs twice per entry.
        if (m_.DmiListClassNames(h, 0, list->list[i].id, &cl) == 0) classes[i].reset(cl);
    }
    return list_confirm(o, cap(), sizeof(DMI_ComponentCnf_t), list->size, st == DMIERR_NO_ERROR_MORE_DATA, count,
                        [&](Out& out, uint32_t at, size_t i) {
                            out.component(at, list->list[i], classes[i].get(), osClass ? 1 : 0);
                        });
}

DmiErrorStatus Runner::attribute_type(DmiId comp, DmiId group, DmiId attr, DmiDataType& type) {
    DmiAttributeList* list = nullptr;
    // Asks for the one attribute by exact id, for callers that need its type because the request
    // or the group's key list does not carry it.
    DmiErrorStatus st = m_.DmiListAttributes(cmd_->iMgmtHandle, DMI_UNIQUE, 1, 0, 0, comp, group, attr, &list);
    Owned<DmiAttributeList> owned(list);
    if (st > DMIERR_NO_ERROR_MORE_DATA) return st;
    if (!list || list->size == 0) return DMIERR_ATTRIBUTE_NOT_FOUND;
    type = list->list[0].type;
    return 0;
}

DmiErrorStatus Runner::groups(Out& o, uint32_t& count) {
    const uint32_t comp = field(offsetof(DMI_ListGroupReq_t, iComponentId));
    const uint32_t group = field(offsetof(DMI_ListGroupReq_t, iGroupId));
    const uint32_t c = cmd_->iCommand;
    const bool desc = c == DmiListGroupDescCmd;
    const DmiRequestMode mode = desc ? DMI_UNIQUE : mode_of(c, DmiListGroupCmd, DmiListFirstGroupCmd, group);
    DmiGroupList* list = nullptr;
    DmiErrorStatus st = m_.DmiListGroups(cmd_->iMgmtHandle, mode, desc ? 1 : cmd_->iRequestCount, 0, desc ? kTrue : 0,
                                         comp, group, &list);
    Owned<DmiGroupList> owned(list);
    if (st > DMIERR_NO_ERROR_MORE_DATA) return st;
    if (!list || list->size == 0) return DMIERR_GROUP_NOT_FOUND;
    if (desc) return description(o, list->list[0].description);
    // The key entries carry the key attributes' types.
    std::vector<std::vector<DmiDataType>> types(list->size);
    for (DmiUnsigned i = 0; i < list->size; ++i) {
        const DmiAttributeIds* k = list->list[i].keyList;
        for (DmiUnsigned j = 0; k && j < k->size; ++j) {
            DmiDataType t = 0;
            // The result is not checked on purpose of position: a type that cannot be found is
            // recorded as 0, so types[i] keeps one element for each key and the index j below fits
            // both lists.
            attribute_type(comp, list->list[i].id, k->list[j], t);
            types[i].push_back(t);
        }
    }
    return list_confirm(o, cap(), sizeof(DMI_GroupCnf_t), list->size, st == DMIERR_NO_ERROR_MORE_DATA, count,
                        [&](Out& out, uint32_t at, size_t i) {
                            const DmiGroupInfo& g = list->list[i];
                            DMI_GroupCnf_t e{};
                            e.iGroupId = g.id;
                            e.osGroupName = out.str(text_of(g.name));
                            e.osClassString = out.str(text_of(g.className));
                            e.iKeyCount = static_cast<uint32_t>(types[i].size());
                            if (e.iKeyCount) {
                                e.oKeyList = out.alloc(e.iKeyCount * sizeof(DMI_KeyEntry_t));
                                for (uint32_t j = 0; j < e.iKeyCount; ++j)
                                    out.put(e.oKeyList + j * 12, DMI_KeyEntry_t{g.keyList->list[j], types[i][j], 0});
                            }
                            out.put(at, e);
                        });
}

DmiErrorStatus Runner::attributes(Out& o, uint32_t& count) {
    const uint32_t comp = field(offsetof(DMI_ListAttributeReq_t, iComponentId));
    const uint32_t group = field(offsetof(DMI_ListAttributeReq_t, iGroupId));
    const uint32_t attr = field(offsetof(DMI_ListAttributeReq_t, iAttributeId));
    const uint32_t c = cmd_->iCommand;
    const bool desc = c == DmiListAttributeDescCmd;
    const DmiRequestMode mode = desc ? DMI_UNIQUE : mode_of(c, DmiListAttributeCmd, DmiListFirstAttributeCmd, attr);
    DmiAttributeList* list = nullptr;
    DmiErrorStatus st = m_.DmiListAttributes(cmd_->iMgmtHandle, mode, desc ? 1 : cmd_->iRequestCount, 0,
                                             desc ? kTrue : 0, comp, group, attr, &list);
    Owned<DmiAttributeList> owned(list);
    if (st > DMIERR_NO_ERROR_MORE_DATA) return st;
    if (!list || list->size == 0) return DMIERR_ATTRIBUTE_NOT_FOUND;
    if (desc) return description(o, list->list[0].description);
    return list_confirm(o, cap(), sizeof(DMI_AttributeCnf_t), list->size, st == DMIERR_NO_ERROR_MORE_DATA, count,
                        [&](Out& out, uint32_t at, size_t i) {
                            const DmiAttributeInfo& a = list->list[i];
                            DMI_AttributeCnf_t e{};
                            e.iAttributeId = a.id;
                            e.osName = out.str(text_of(a.name));
                            e.iAccess = a.access;
                            e.iType = a.type;
                            e.iMaxSize = a.maxSize;
                            e.iEnumCount = a.enumList ? a.enumList->size : 0;
                            if (e.iEnumCount) {
                                e.oEnumList = out.alloc(e.iEnumCount * sizeof(DMI_EnumCnf_t));
                                for (uint32_t j = 0; j < e.iEnumCount; ++j)
                                    out.put(e.oEnumList + j * 8, DMI_EnumCnf_t{a.enumList->list[j].value,
                                                                               out.str(text_of(a.enumList->list[j].name))});
                            }
                            out.put(at, e);
                        });
}

DmiErrorStatus Runner::get(Out& o) {
    const auto* q = reinterpret_cast<const DMI_AttributeReq_t*>(cmd_);
    Owned<DmiAttributeValues> keys;
    if (DmiErrorStatus st = read_keys(b_, q->oKeyList, keys)) return st;
    DmiDataUnion* v = nullptr;
    DmiErrorStatus st = m_.DmiGetAttribute(cmd_->iMgmtHandle, q->iComponentId, q->iGroupId, q->iAttributeId,
                                           keys.get(), &v);
    Owned<DmiDataUnion> value(v);
    if (st) return st;
    if (!v) return DMIERR_UNKNOWN_VALUE;
    const uint32_t at = o.alloc(sizeof(DMI_GetAttributeCnf_t));
    // The value is appended while the entry is being put together, so it follows the reserved 16
    // bytes: an integer lies at offset 16 and the confirm is 20 bytes long.
    o.put(at, DMI_GetAttributeCnf_t{q->iGroupId, q->iAttributeId, v->type, o.value(*v)});
    return fits(o);
}

DmiErrorStatus Runner::set(DmiSetMode mode) {
    const auto* q = reinterpret_cast<const DMI_AttributeReq_t*>(cmd_);
    Owned<DmiAttributeValues> keys;
    if (DmiErrorStatus st = read_keys(b_, q->oKeyList, keys)) return st;
    DmiDataUnion v{};
    Owned<DmiDataUnion> current;
    // A plain set must bring a value. Reserve and release may leave it out, and then the branch
    // below fetches the current one.
    if (q->oValue || mode == DMI_SET) {
        if (!q->oValue || !b_.has(q->oValue, q->iValueLen)) return DMIERR_ILL_FORMED_COMMAND;
        DmiDataType type = 0;
        // The block gives the value's length but not its type, so the type comes from the
        // provider's definition. read_value then refuses a length that does not suit it, for
        // example 8 bytes for an integer.
        if (DmiErrorStatus st = attribute_type(q->iComponentId, q->iGroupId, q->iAttributeId, type)) return st;
        if (DmiErrorStatus st = read_value(type, b_.p + q->oValue, q->iValueLen, v)) return st;
    } else {
        // A reservation or release without a value concerns the value the attribute has.
        DmiDataUnion* cur = nullptr;
        if (DmiErrorStatus st = m_.DmiGetAttribute(cmd_->iMgmtHandle, q->iComponentId, q->iGroupId, q->iAttributeId,
                                                   keys.get(), &cur))
            return st;
        current.reset(cur);
    }
    const DmiErrorStatus st = m_.DmiSetAttribute(cmd_->iMgmtHandle, q->iComponentId, q->iGroupId, q->iAttributeId,
                                                 mode, keys.get(), current ? current.get() : &v);
    // v is not an Owned, so what read_value allocated is freed by hand, after the provider call
    // and whatever its status. When the current value was used, v.type is still 0 and none of
    // these lines applies.
    if (v.type == MIF_OCTETSTRING) DmiFreeOctetString(v.value.octetstring, nullptr);
    if (v.type == MIF_DISPLAYSTRING) DmiFreeString(v.value.string, nullptr);
    if (v.type == MIF_DATE) DmiFreeTimestamp(v.value.date, nullptr);
    return st;
}

DmiErrorStatus Runner::row(Out& o) {
    const auto* q = reinterpret_cast<const DMI_AttributeReq_t*>(cmd_);
    Owned<DmiAttributeValues> keys;
    if (DmiErrorStatus st = read_keys(b_, q->oKeyList, keys)) return st;
    DmiErrorStatus st = 0;
    Owned<DmiMultiRowRequest> rq(DmiNewMultiRowRequest(1, nullptr, &st));
    if (!rq) return st;
    DmiRowRequest& r = rq->list[0];
    r.compId = q->iComponentId;
    r.groupId = q->iGroupId;
    r.requestMode = mode_of(cmd_->iCommand, DmiGetRowCmd, DmiGetFirstRowCmd);
    r.keyList = keys.release();  // the request owns it now
    DmiMultiRowData* reply = nullptr;
    st = m_.DmiGetMultiple(cmd_->iMgmtHandle, rq.get(), &reply);
    Owned<DmiMultiRowData> owned(reply);
    // A row the provider cut short is still whole up to where it stopped.
    if (st > DMIERR_NO_ERROR_MORE_DATA && !(reply && reply->size)) return st;
    if (!reply || reply->size == 0) return DMIERR_ROW_NOT_FOUND;
    const DmiRowData& row = reply->list[0];
    // The attributes after the starting one, by id.
    std::vector<const DmiAttributeData*> values;
    // The provider is asked for the row without a starting attribute, so the filter is applied
    // here. With ids 1, 2, 5 and a start of 2, just 5 remains. Sorting matters for the walk: the
    // caller goes on from the last id it saw, so an unsorted answer that was cut short would skip
    // attributes.
    for (DmiUnsigned i = 0; row.values && i < row.values->size; ++i)
        if (row.values->list[i].id > q->iAttributeId) values.push_back(&row.values->list[i]);
    std::sort(values.begin(), values.end(), [](auto* a, auto* b) { return a->id < b->id; });
    // As many attributes as fit.
    auto build = [&](size_t k) {
        Out t;
        t.row(row.groupId, row.keyList, std::vector<const DmiAttributeData*>(values.begin(), values.begin() + k));
        return t;
    };
    size_t lo = 0, hi = values.size();
    if (build(hi).b.size() > cap()) {
        // A row grows with the number of attributes, so a binary search finds the cut. Rounding
        // mid up makes lo advance when one step is left; rounding down would loop forever. With 5
        // values of which 3 fit: mid 3 fits, lo = 3; mid 4 does not, hi = 3; the row is built with
        // 3.
        while (lo < hi) {  // the largest k whose row fits
            const size_t mid = (lo + hi + 1) / 2;
            if (build(mid).b.size() <= cap()) lo = mid;
            else hi = mid - 1;
        }
        // Not one attribute fits beside the header and the keys, so there is no last id from which
        // the caller could go on.
        if (lo == 0) return DMIERR_BUFFER_FULL;
        o = build(lo);
        return DMIERR_NO_ERROR_MORE_DATA;
    }
    o = build(hi);
    return st == DMIERR_NO_ERROR_MORE_DATA ? DMIERR_NO_ERROR_MORE_DATA : DMIERR_NO_ERROR;
}

DmiErrorStatus Runner::install(Out& o) {
    const auto* q = reinterpret_cast<const DMI_CiInstallReq_t*>(cmd_);
    if (cmd_->iCommand == DmiCiUninstallCmd) return m_.DmiDeleteComponent(cmd_->iMgmtHandle, q->iComponentId);
    std::string path;
    // Exactly one file, given as a path on this machine, is accepted; the path is a counted string
    // inside the block.
    if (q->iFileCount != 1 || q->iFileType != DMI_FILE_MIF_PATH || !b_.bytes(q->osFileData, path) || path.empty())
        return DMIERR_ILL_FORMED_COMMAND;
    DmiErrorStatus st = 0;
    Owned<DmiFileDataList> files(DmiNewFileDataList(1, nullptr, &st));
    if (!files) return st;
    files->list[0].fileType = DMI_MIF_FILE_NAME;
    if (!(files->list[0].fileData = DmiNewOctetString(static_cast<DmiUnsigned>(path.size()), path.data(), nullptr, &st)))
        return st;
    DmiId comp = 0;
    DmiStringList* errors = nullptr;
    st = m_.DmiAddComponent(cmd_->iMgmtHandle, files.get(), &comp, &errors);
    Owned<DmiStringList> e(errors);
    if (st) return st;
    const uint32_t at = o.alloc(sizeof(DMI_InstallCnf_t));
    o.put(at, DMI_InstallCnf_t{comp});
    return 0;
}

DmiErrorStatus Runner::run(Out& o, uint32_t& count) {
    // Commands that give no entries leave it at 0. Get and row set it to 1 before they run, and
    // finish sets it back to 0 when the status is an error.
    count = 0;
    switch (cmd_->iCommand) {
    case DmiRegisterMgmtCmd: return register_mgmt(o);
    case DmiUnregisterMgmtCmd: {
        const DmiErrorStatus st = m_.DmiUnregister(cmd_->iMgmtHandle);
        // Declared outside the locked scope so that the feed is destroyed after m is released. Its
        // destructor joins the feed's thread, which may be waiting for m in indicate; joining with
        // the lock held would never end.
        std::unique_ptr<Feed> idle;
        {
            std::lock_guard lock(S().m);
            S().regs.erase(cmd_->iMgmtHandle);
            bool listening = false;
            // The feed goes when no remaining registration has an indication function;
            // registrations that have just a confirm function do not keep it alive.
            for (const auto& [h, r] : S().regs) listening = listening || r.indicate;
            if (!listening) {
                idle.reset(S().feed);
                S().feed = nullptr;
            }
        }
        return st;  // `idle` stops the feed (outside the lock)
    }
    case DmiCancelCmd: return 0;  // carried out by DmiInvoke; this is its confirm
    case DmiListComponentCmd:
    case DmiListFirstComponentCmd:
    case DmiListNextComponentCmd:
    case DmiListComponentDescCmd: return components(o, count);
    case DmiListGroupCmd:
    case DmiListFirstGroupCmd:
    case DmiListNextGroupCmd:
    case DmiListGroupDescCmd: return groups(o, count);
    case DmiListAttributeCmd:
    case DmiListFirstAttributeCmd:
    case DmiListNextAttributeCmd:
    case DmiListAttributeDescCmd: return attributes(o, count);
    case DmiGetAttributeCmd: count = 1; return get(o);
    case DmiSetAttributeCmd: return set(DMI_SET);
    case DmiReserveAttributeCmd: return set(DMI_RESERVE);
    case DmiReleaseAttributeCmd: return set(DMI_RELEASE);
    case DmiGetRowCmd:
    case DmiGetFirstRowCmd:
    case DmiGetNextRowCmd: count = 1; return row(o);
    case DmiCiInstallCmd:
    case DmiCiUninstallCmd: return install(o);
    default: return DMIERR_ILLEGAL_COMMAND;
    }
}

// The least length of each command's block.
uint32_t min_length(uint32_t command) {
    // Also serves as the list of known commands: 0 means unknown, and DmiInvoke refuses it. A new
    // command needs a case here as well as in Runner::run. For example, unregister needs 64 bytes,
    // a group list 80 and a get 88.
    switch (command) {
    case DmiRegisterMgmtCmd: return sizeof(DMI_RegisterMgmtReq_t);
    case DmiUnregisterMgmtCmd: return sizeof(DMI_MgmtCommand_t);
    case DmiCancelCmd: return sizeof(DMI_CancelReq_t);
    case DmiListComponentCmd:
    case DmiListFirstComponentCmd:
    case DmiListNextComponentCmd:
    case DmiListComponentDescCmd: return sizeof(DMI_ListComponentReq_t);
    case DmiListGroupCmd:
    case DmiListFirstGroupCmd:
    case DmiListNextGroupCmd:
    case DmiListGroupDescCmd:
    case DmiListAttributeCmd:
    case DmiListFirstAttributeCmd:
    case DmiListNextAttributeCmd:
    case DmiListAttributeDescCmd: return sizeof(DMI_ListAttributeReq_t);
    case DmiGetAttributeCmd:
    case DmiSetAttributeCmd:
    case DmiReserveAttributeCmd:
    case DmiReleaseAttributeCmd:
    case DmiGetRowCmd:
    case DmiGetFirstRowCmd:
    case DmiGetNextRowCmd: return sizeof(DMI_AttributeReq_t);
    case DmiCiInstallCmd:
    case DmiCiUninstallCmd: return sizeof(DMI_CiInstallReq_t);
    default: return 0;
    }
}

// Writes the answer of a command into its confirm buffer and calls the confirm function, unless the
// command was cancelled meanwhile.
void finish(Job& j, Out& o, uint32_t count, DmiErrorStatus st) {
    // Held across the check, the writing and the confirm function. A cancel from another thread
    // takes the same lock, so it either comes before the check and suppresses the confirm, or
    // waits until the confirm function has returned.
    std::lock_guard write(S().write_m);
    {
        std::lock_guard lock(S().m);
        if (j.cancelled) return;
    }
    if (o.b.size() > j.cmd->iCnfBufLen) {
        st = DMIERR_BUFFER_FULL;
        count = 0;
    } else if (!o.b.empty()) {
        std::memcpy(j.cmd->pCnfBuf, o.b.data(), o.b.size());
    }
    // The buffer is filled before the count and status are set, and the function is called last,
    // so the receiver finds a complete block.
    j.cmd->iCnfCount = st > DMIERR_NO_ERROR_MORE_DATA ? 0 : count;
    j.cmd->iStatus = st;
    if (j.confirm) j.confirm(j.cmd);
}

// Carries out the running job `j` (S().running), calls its confirm function and marks it done. A
// job carried out on its caller's thread (`own_thread`) has no one waiting for it: the library's
// thread is woken only when commands wait for their turn.
void carry_out(const std::shared_ptr<Job>& j, bool own_thread) {
    Out o;
    uint32_t count = 0;
    DmiErrorStatus st;
    {
        std::lock_guard lock(S().m);
        // A command cancelled while it waited is not sent to the provider. The status set here
        // does not reach the caller, since finish sees the same flag and returns without a
        // confirm.
        st = j->cancelled ? DMIERR_COMMAND_CANCELED : 0;
    }
    if (!st) {
        auto conn = connection();
        // The connection may have broken since DmiInvoke tested it. The command has been accepted
        // by then, so the failure is told through the confirm.
        st = conn ? Runner(j->cmd, *conn).run(o, count) : DMIERR_SP_INACTIVE;
    }
    finish(*j, o, count, st);
    bool waiting;
    {
        std::lock_guard lock(S().m);
        j->done = true;
        // Releases the turn. Until this is done the worker takes no job and other callers queue
        // theirs, which is how commands stay one at a time.
        S().running.reset();
        waiting = !own_thread || !S().jobs.empty();
    }
    if (waiting) S().cv.notify_all();
}

// The library's thread: the commands that found another one in flight, one at a time in order.
void worker() {
    for (;;) {
        std::shared_ptr<Job> j;
        {
            std::unique_lock lock(S().m);
            // Waits for running to be empty as well, because a command carried out on its caller's
            // thread occupies the turn without passing through the queue. The job is popped and
            // made the running one under the same lock, so a cancel finds it in one place or the
            // other.
            S().cv.wait(lock, [] { return !S().jobs.empty() && !S().running; });
            j = S().jobs.front();
            S().jobs.pop_front();
            S().running = j;
        }
        carry_out(j, false);
    }
}

}  // namespace

extern "C" uint32_t DmiInvoke(DMI_MgmtCommand_t* cmd) {
    if (!cmd) return DMIERR_NO_RESPONSE_BUFFER;
    if (cmd->iLevelCheck != DMI_LEVEL_CHECK) return DMIERR_ILLEGAL_DMI_LEVEL;
    const uint32_t c = cmd->iCommand;
    if (c == DmiRegisterCiCmd || c == DmiUnregisterCiCmd) return DMIERR_ILLEGAL_COMMAND;
    const uint32_t least = min_length(c);
    if (least == 0) return DMIERR_ILLEGAL_COMMAND;
    // After this test the fixed fields of the command's struct can be read directly. Offsets
    // inside them are still unchecked and go through Block.
    if (cmd->iCmdLen < least) return DMIERR_ILL_FORMED_COMMAND;
    try {
        if (c == DmiCiInstallCmd || c == DmiCiUninstallCmd) {
            // Carried out here; the status is the answer.
            auto conn = connection();
            if (!conn) return DMI_INVOKE_BUSY;
            // The provider's management calls need a handle of their own.
            DmiHandle h = 0;
            if (DmiErrorStatus st = conn->DmiRegister(&h)) return st;
            // Runner takes the handle from the block, so the temporary one is put there for the
            // call and the caller's value is restored afterwards. Install and uninstall do not
            // enter the queue and may run while another command is in flight.
            const uint32_t caller = cmd->iMgmtHandle;
            cmd->iMgmtHandle = h;
            Out o;
            uint32_t count = 0;
            DmiErrorStatus st = Runner(cmd, *conn).run(o, count);
            conn->DmiUnregister(h);
            cmd->iMgmtHandle = caller;
            // These commands may come without a confirm buffer, since their answer is the return
            // value; the test for a null buffer further down does not apply to them.
            if (cmd->pCnfBuf && o.b.size() <= cmd->iCnfBufLen && !o.b.empty())
                std::memcpy(cmd->pCnfBuf, o.b.data(), o.b.size());
            cmd->iStatus = st;
            return st;
        }
        if (!cmd->pCnfBuf) return DMIERR_NO_RESPONSE_BUFFER;
        auto job = std::make_shared<Job>();
        job->cmd = cmd;
        {
            std::lock_guard lock(S().m);
            if (c == DmiRegisterMgmtCmd) {
                // A registration has no entry yet, so its confirm function comes from the request
                // itself. Other commands use the function stored under their handle, which also
                // rejects handles this library did not give out.
                job->confirm = reinterpret_cast<const DMI_RegisterMgmtReq_t*>(cmd)->pConfirmFunc;
                if (!job->confirm) return DMIERR_NO_COMPLETION_FUNCTION;
            } else {
                auto it = S().regs.find(cmd->iMgmtHandle);
                if (it == S().regs.end()) return DMIERR_ILLEGAL_HANDLE;
                job->confirm = it->second.confirm;
            }
        }
        // Tested before the job is queued, so that a provider out of reach is answered as busy
        // with no confirm to follow.
        if (!connection()) return DMI_INVOKE_BUSY;
        if (c == DmiCancelCmd) {
            // From here on no confirm of that command is written (one being written is finished first).
            const uint32_t target = reinterpret_cast<const DMI_CancelReq_t*>(cmd)->iCancelHandle;
            // A job that has already begun is not interrupted: a set that has reached the provider
            // still takes effect, and the flag just keeps its confirm from being called. Both the
            // handle and the command number must match, so one registration cannot cancel
            // another's commands. Finding no match is no error.
            std::lock_guard write(S().write_m);
            std::lock_guard lock(S().m);
            for (auto& q : S().jobs)
                if (q->cmd->iMgmtHandle == cmd->iMgmtHandle && q->cmd->iCmdHandle == target) q->cancelled = true;
            if (S().running && S().running->cmd->iMgmtHandle == cmd->iMgmtHandle &&
                S().running->cmd->iCmdHandle == target)
                S().running->cancelled = true;
        }
        std::unique_lock lock(S().m);
        if (!S().worker_started) {
            std::thread(worker).detach();
            S().worker_started = true;
        }
        if (S().jobs.empty() && !S().running && c != DmiCancelCmd) {
            // Nothing else in flight: carried out on the caller's thread, with no hand-over to the
            // library's thread and back (the confirm function is called before DmiInvoke returns).
            S().running = job;
            // carry_out locks m itself, so it has to be free here. Setting running before the
            // unlock makes commands from other threads queue behind this one.
            lock.unlock();
            carry_out(job, true);
            return 0;
        }
        S().jobs.push_back(job);
        S().cv.notify_all();
        // The wait ends when the job is done or the time is up, and the answer is 0 in both cases:
        // the command was accepted, and the worker still calls the confirm of a slow one later.
        S().cv.wait_for(lock, std::chrono::milliseconds(invoke_wait_ms()), [&] { return job->done; });
        return 0;
    } catch (...) {
        return DMIERR_OUT_OF_MEMORY;
    }
}

// wvrepod's server: one thread per connection over the local socket and the TCP port, one store
// behind one lock, notifications to the subscribed connections, the daemon's limits (slots, time
// limits kept by a watchdog on the process clock, one budget for partial frames, a log whose floods
// collapse) and the test switches.
#include "worldview/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/clock.h"
#include "base/text_case.h"
#include "site/proof.h"
#include "worldview/log_file.h"
#include "worldview/seed.h"
#include "worldview/store.h"
#include "worldview/wire.h"

namespace rwd::worldview {

namespace fs = std::filesystem;
using wire::Message;
using wire::Op;

namespace {

using rwd::base::kNoDeadline;

// Bodies up to this size are not counted against the budget of partial frames, so that a full budget
// never keeps a client from its small calls; their memory is bounded by the slots.
constexpr uint32_t kSmallBody = 64 * 1024;

// A cursor's snapshot of rows. The rows wait in the connection's cursor file, each page of kPageRows
// encoded as one extent, so that the daemon's memory holds only the page a fetch hands out, whatever
// the size of the results a connection keeps open. A result of at most kKeptRows rows (a lookup by
// UUID or name) stays in memory instead: its bound is the cursor limit times those few rows.
constexpr size_t kKeptRows = 16;

// The length word at the front of received bytes (at least 4 of them).
uint32_t length_word(const std::string& buffer) {
    const auto* b = reinterpret_cast<const unsigned char*>(buffer.data());
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Whether the bytes received hold a whole frame.
bool whole_frame(const std::string& buffer) { return buffer.size() >= 4 && buffer.size() >= 4 + size_t(length_word(buffer)); }

// Whether the bytes received begin a frame that needs a time limit: one that is still coming, or one
// large enough to be reserved from the budget of partial frames. A small frame that is there whole
// needs none (arming it would wake the watchdog for every request).
bool begun_frame(const std::string& buffer) {
    return !buffer.empty() && (!whole_frame(buffer) || length_word(buffer) > kSmallBody);
}

struct Cursor {
    struct Extent {
        off_t at = 0;
        uint32_t size = 0;
    };
    uint32_t count = 0;
    std::vector<Extent> pages;
    std::vector<Object> kept;  // the rows of a small result, when `pages` is empty
};

struct Conn {
    int fd = -1;
    bool local = false;
    std::string source;  // TCP: the peer's address (what the per-peer share counts)
    std::string name;    // for the log: "127.X.Y.Z:PORT" or "local pid N"
    // Under Impl::conns_lock: the time limit running now (the hello's, then a begun frame's), and why
    // the watchdog shut the connection (1 the hello's, 2 a frame's).
    uint64_t deadline = kNoDeadline;
    bool greeted = false;
    int expired = 0;       // 3: gave way in the pool of unproven connections
    bool slotted = false;  // TCP: proven, holding a slot; until then in the pool of unproven ones
    std::mutex write_lock;
    std::atomic<bool> subscribed[3] = {false, false, false};
    std::map<uint32_t, Cursor> cursors;  // the connection's thread only, as the two below
    uint32_t next_cursor = 1;
    int cursor_fd = -1;                  // the cursor file: unlinked, in run/ (0700), made at the first query
    off_t cursor_end = 0;
    std::thread thread;
    std::atomic<bool> done{false};
    std::string notes;  // the connection's own thread only: notifications of its call, sent with its reply

    bool send(const Message& m) { return send_bytes(wire::encode(m)); }
    bool send_bytes(std::string_view frame) {
        std::lock_guard<std::mutex> l(write_lock);
        return wire::write_all(fd, frame);
    }
};

// What `wvrepo fault` set.
struct Faults {
    struct Answer {
        int code = 0;
        int count = 0;
    };
    // By operation and the upper-cased class the call names ("" for a call of any class).
    std::map<std::pair<Op, std::string>, Answer> answers;
    std::map<Op, int> delays;
    std::map<Op, bool> hangups;
    std::map<Op, bool> garbles;
    std::map<Op, uint64_t> counts;
    // Rows of one object as fetches hand them out: attributes left out (missing) or made null.
    struct RowChange {
        bool null;
        std::string attribute;
    };
    std::map<Uuid, std::vector<RowChange>> rows;
};

}  // namespace

struct Server::Impl {
    Config config;
    std::unique_ptr<Store> store;
    std::mutex store_lock;
    int listen_fd = -1;
    fs::path socket_path;
    std::mutex conns_lock;
    std::list<std::shared_ptr<Conn>> conns;
    std::atomic<bool> stopping{false};
    int tcp_fd = -1;
    size_t tcp_open = 0, local_open = 0;  // under conns_lock
    std::map<std::string, size_t> per_source;
    std::unique_ptr<rwd::site::proof::UnprovenPool> unproven;  // TCP connections before their proof (conns_lock)
    std::atomic<uint64_t> partial{0};     // bytes of partial frame bodies reserved
    std::atomic<uint64_t> cursor_bytes{0};  // bytes of the cursors' pages in the cursor files
    std::atomic<int> cursor_fault{0};       // the last write_page's answer when not 0 (logged once)
    std::mutex faults_lock;
    std::condition_variable faults_wake;
    Faults faults;
    std::mutex log_lock;
    // Refusals (0) and closes (1) that a flood repeats: the first log_lines of an interval in full,
    // the rest counted into one line at the interval's end.
    struct Flood {
        uint64_t start = 0;
        uint32_t written = 0, suppressed = 0;
    } floods[2];
    // The watchdog (under conns_lock): shuts the connections past their deadlines.
    std::thread watchdog;
    bool watch_stop = false;
    uint64_t watch_next = kNoDeadline;
    std::shared_ptr<rwd::base::Waker> watch_waker;

    void write_log_locked(const std::string& line) {
        append_log_line(config.machine.log() / "wvrepod.log", line, config.limits.log_bytes);
    }
    void log(const std::string& line) {
        std::lock_guard<std::mutex> l(log_lock);
        write_log_locked(line);
    }
    void flush_floods_locked(uint64_t now) {
        static const char* const what[] = {"refused %u more connections in the last %u s",
                                           "closed %u more connections in the last %u s for faults or time limits"};
        const uint64_t interval = uint64_t{config.limits.log_interval_seconds} * 1000;
        for (int k = 0; k < 2; ++k) {
            Flood& f = floods[k];
            if (f.written == 0 || now - f.start < interval) continue;
            if (f.suppressed > 0) {
                char text[160];
                std::snprintf(text, sizeof text, what[k], f.suppressed, config.limits.log_interval_seconds);
                write_log_locked(text);
            }
            f = Flood{};
        }
    }
    void log_flood(int kind, const std::string& line) {
        {
            std::lock_guard<std::mutex> l(log_lock);
            const uint64_t now = rwd::base::clock_now();
            flush_floods_locked(now);
            Flood& f = floods[kind];
            if (f.written == 0) f.start = now;
            if (f.written < config.limits.log_lines) {
                ++f.written;
                write_log_locked(line);
                if (f.written == 1) {
                    // The watchdog learns of the interval's end.
                    std::lock_guard<std::mutex> g(conns_lock);
                    if (watch_waker) watch_waker->wake();
                }
            } else {
                ++f.suppressed;
            }
        }
    }

    void arm_locked(Conn& c, uint64_t deadline) {
        c.deadline = deadline;
        if (deadline < watch_next && watch_waker) watch_waker->wake();
    }
    void arm(Conn& c, uint64_t deadline) {
        std::lock_guard<std::mutex> l(conns_lock);
        arm_locked(c, deadline);
    }
    uint64_t after_seconds(uint32_t s) const { return rwd::base::clock_now() + uint64_t{s} * 1000; }

    void watch() {
        for (;;) {
            uint64_t next = kNoDeadline;
            {
                std::lock_guard<std::mutex> l(conns_lock);
                if (watch_stop) return;
                watch_waker = rwd::base::current_waker();
                const uint64_t now = rwd::base::clock_now();
                for (auto& c : conns) {
                    if (c->deadline == kNoDeadline) continue;
                    if (c->deadline <= now) {
                        c->expired = c->greeted ? 2 : 1;
                        c->deadline = kNoDeadline;
                        ::shutdown(c->fd, SHUT_RDWR);
                    } else {
                        next = std::min(next, c->deadline);
                    }
                }
                watch_next = next;
            }
            {
                std::lock_guard<std::mutex> l(log_lock);
                flush_floods_locked(rwd::base::clock_now());
                for (const Flood& f : floods)
                    if (f.written) next = std::min(next, f.start + uint64_t{config.limits.log_interval_seconds} * 1000);
            }
            rwd::base::ClockWait wait(next);
            if (!wait.expired()) wait.park();
        }
    }

    bool reserve(uint64_t bytes) {
        uint64_t cur = partial.load();
        do {
            if (cur + bytes > config.limits.frame_budget) return false;
        } while (!partial.compare_exchange_weak(cur, cur + bytes));
        return true;
    }

    // The cursors' pages: written at the query (0; 12 the cursor budget is spent, 13 the file failed,
    // each said once in the log), read at a fetch, given back at the close and when the connection ends.
    int write_page(Conn& c, Cursor& cur, std::vector<Object>& rows);
    bool read_page(Conn& c, const Cursor::Extent& e, std::vector<Object>* rows);
    bool read_page_bytes(Conn& c, const Cursor::Extent& e, std::string* bytes);
    void drop_cursor(Conn& c, Cursor& cur);
    void drop_cursors(Conn& c);

    enum Received { kFrame, kEnd, kMalformed, kOverBudget };
    Received receive(Conn& c, std::string& buffer, std::string* body, uint64_t* held);
    void accept_on(int listen_fd, bool local);

    // The changes of a call made on `origin`: the other subscribed connections hear of them at once;
    // `origin` itself in front of the call's reply, in one send with it.
    void broadcast(const std::vector<Change>& changes, Conn* origin) {
        for (const Change& c : changes) notify(c.kind, c.class_name, c.uuid, config.machine.name, origin);
    }

    void notify(int kind, const std::string& cls, const Uuid& uuid, const std::string& repository, Conn* origin = nullptr) {
        if (kind < 0 || kind > 2) return;
        Message n;
        n.op = Op::Notify;
        n.kind = kind;
        n.class_name = cls;
        n.uuid = uuid;
        n.text = repository;
        const std::string frame = wire::encode(n);
        std::lock_guard<std::mutex> l(conns_lock);
        for (auto& c : conns) {
            if (!c->subscribed[kind]) continue;
            if (c.get() == origin) c->notes += frame;
            else c->send_bytes(frame);
        }
    }

    // The switches for one arriving call: false when the connection must be closed (hangup).
    // *forced: an answer the call gives without running; *garble: the reply is a malformed frame.
    bool apply_faults(Op op, const std::string& class_name, int* forced, bool* garble) {
        std::unique_lock<std::mutex> l(faults_lock);
        faults.counts[op]++;
        if (faults.hangups[op]) {
            faults.hangups[op] = false;
            return false;
        }
        if (int ms = faults.delays[op]) {
            // A delayed call ends early when the daemon stops.
            faults_wake.wait_for(l, std::chrono::milliseconds(ms), [&] { return stopping.load(); });
        }
        // A switch for the call's own class comes before one for any class.
        auto scoped = faults.answers.find({op, upper_case(class_name)});
        auto& a = !class_name.empty() && scoped != faults.answers.end() && scoped->second.count > 0
                      ? scoped->second
                      : faults.answers[{op, std::string()}];
        if (a.count > 0) {
            --a.count;
            *forced = a.code;
        }
        if (faults.garbles[op]) {
            faults.garbles[op] = false;
            *garble = true;
        }
        return !stopping;
    }

    // Whether a switch is set for the next fetch (its answer, delay, hangup or garble).
    // Whether a `row` switch changes rows that fetches hand out.
    bool rows_switched() {
        std::lock_guard<std::mutex> l(faults_lock);
        return !faults.rows.empty();
    }

    bool fetch_switched() {
        std::lock_guard<std::mutex> l(faults_lock);
        if (faults.hangups[Op::Fetch] || faults.garbles[Op::Fetch] || faults.delays[Op::Fetch] > 0) return true;
        for (const auto& [key, a] : faults.answers)
            if (key.first == Op::Fetch && a.count > 0) return true;
        return false;
    }

    // The `row` switches on the rows a fetch hands out.
    void apply_row_faults(std::vector<Object>* rows) {
        std::lock_guard<std::mutex> l(faults_lock);
        if (faults.rows.empty()) return;
        for (Object& o : *rows) {
            auto it = faults.rows.find(o.uuid);
            if (it == faults.rows.end()) continue;
            for (const Faults::RowChange& ch : it->second)
                for (size_t i = 0; i < o.fields.size(); ++i) {
                    if (!equal_no_case(o.fields[i].name, ch.attribute)) continue;
                    if (ch.null) o.fields[i].value.null = true, o.fields[i].value.bytes.clear();
                    else o.fields.erase(o.fields.begin() + long(i));
                    break;
                }
        }
    }

    std::string fault(const std::string& words, int* answer);
    void serve(std::shared_ptr<Conn> c);
    // *frame: the reply already encoded (a page as the cursor file holds it), else left empty for rp.
    void handle(Conn& c, const Message& rq, Message& rp, std::string* frame);
};

namespace {

std::vector<std::string> split_words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::optional<Op> fault_op(const std::string& name) {
    if (name == "connect") return Op::Hello;
    return wire::op_of(name);
}

bool parse_int(const std::string& s, int* out) {
    if (s.empty() || s.size() > 9) return false;
    int v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return false;
        v = v * 10 + (ch - '0');
    }
    *out = v;
    return true;
}

}  // namespace

std::string Server::Impl::fault(const std::string& text, int* answer) {
    const auto w = split_words(text);
    *answer = 0;
    auto bad = [&](const std::string& why) {
        *answer = 10;
        return why;
    };
    if (w.empty()) return bad("no switch");
    std::lock_guard<std::mutex> l(faults_lock);
    int n = 0;
    if (w[0] == "reset" && w.size() == 1) {
        faults = Faults{};
        return "";
    }
    if (w[0] == "counts") {
        std::string out;
        for (auto& [op, count] : faults.counts)
            if (count) out += std::string(wire::op_name(uint16_t(op))) + "\t" + std::to_string(count) + "\n";
        if (w.size() == 2 && w[1] == "reset") faults.counts.clear();
        return out;
    }
    if (w[0] == "notify" && (w.size() == 4 || w.size() == 5)) {
        Uuid u{};
        if (!parse_int(w[1], &n) || n > 2 || !parse_uuid(w[3], &u)) return bad("notify KIND CLASS UUID [REPOSITORY]");
        const std::string repo = w.size() == 5 ? w[4] : config.machine.name;
        faults_lock.unlock();
        notify(n, w[2], u, repo);
        faults_lock.lock();
        return "";
    }
    if (w[0] == "row" && w.size() == 4) {
        Uuid u{};
        if (!parse_uuid(w[1], &u) || (w[2] != "missing" && w[2] != "null") || w[3].empty())
            return bad("row UUID missing|null ATTR");
        faults.rows[u].push_back({w[2] == "null", w[3]});
        return "";
    }
    if (w.size() < 2) return bad("unknown switch");
    auto op = fault_op(w[1]);
    if (!op) return bad("unknown operation '" + w[1] + "'");
    if (w[0] == "answer" && w.size() >= 3 && w.size() <= 5) {
        int count = 1;
        if (!parse_int(w[2], &n) || (w.size() >= 4 && !parse_int(w[3], &count)))
            return bad("answer OP CODE [COUNT [CLASS]]");
        faults.answers[{*op, w.size() == 5 ? upper_case(w[4]) : std::string()}] = {n, count};
        return "";
    }
    if ((w[0] == "hangup" || w[0] == "garble") && w.size() == 2) {
        (w[0] == "hangup" ? faults.hangups : faults.garbles)[*op] = true;
        return "";
    }
    if (w[0] == "delay" && w.size() == 3 && parse_int(w[2], &n)) {
        faults.delays[*op] = n;
        return "";
    }
    return bad("unknown switch");
}

int Server::Impl::write_page(Conn& c, Cursor& cur, std::vector<Object>& rows) {
    Message m;
    m.op = Op::Fetch;
    m.rows.swap(rows);  // encoded where they are, then given back
    const std::string bytes = wire::encode(m);
    rows.swap(m.rows);
    auto fault = [&](int answer, const std::string& line) {
        if (cursor_fault.exchange(answer) != answer) log(c.name + ": " + line);
        return answer;
    };
    uint64_t held = cursor_bytes.load();
    do {
        if (held + bytes.size() > config.limits.cursor_budget)
            return fault(12, "queries answered busy: the open cursors hold the budget of " +
                                 std::to_string(config.limits.cursor_budget >> 20) + " MiB (cursor_mib)");
    } while (!cursor_bytes.compare_exchange_weak(held, held + bytes.size()));
    if (c.cursor_fd < 0) {
        c.cursor_fd = ::open(config.machine.run().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        c.cursor_end = 0;
    }
    size_t done = 0;
    while (c.cursor_fd >= 0 && done < bytes.size()) {
        const ssize_t n = ::pwrite(c.cursor_fd, bytes.data() + done, bytes.size() - done, c.cursor_end + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    if (done < bytes.size()) {
        const int err = errno;
        cursor_bytes -= bytes.size();
        return fault(13, std::string("queries refused: the cursor file in ") + config.machine.run().string() +
                             " cannot be written (" + std::strerror(err) + ")");
    }
    cur.pages.push_back({c.cursor_end, uint32_t(bytes.size())});
    c.cursor_end += off_t(bytes.size());
    if (cursor_fault.load()) cursor_fault = 0;
    return 0;
}

bool Server::Impl::read_page_bytes(Conn& c, const Cursor::Extent& e, std::string* bytes) {
    bytes->assign(e.size, '\0');
    size_t done = 0;
    while (c.cursor_fd >= 0 && done < bytes->size()) {
        const ssize_t n = ::pread(c.cursor_fd, bytes->data() + done, bytes->size() - done, e.at + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return done >= 8;
}

bool Server::Impl::read_page(Conn& c, const Cursor::Extent& e, std::vector<Object>* rows) {
    std::string bytes;
    Message m;
    if (!read_page_bytes(c, e, &bytes) || !wire::decode(std::string_view(bytes).substr(4), &m)) return false;
    *rows = std::move(m.rows);
    return true;
}

void Server::Impl::drop_cursor(Conn& c, Cursor& cur) {
    for (const Cursor::Extent& e : cur.pages) {
        // The file's blocks go back at once; its offsets only grow while the connection lasts.
        if (c.cursor_fd >= 0) ::fallocate(c.cursor_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, e.at, e.size);
        cursor_bytes -= e.size;
    }
    cur.pages.clear();
}

void Server::Impl::drop_cursors(Conn& c) {
    for (auto& [id, cur] : c.cursors) drop_cursor(c, cur);
    c.cursors.clear();
    if (c.cursor_fd >= 0) ::close(c.cursor_fd);
    c.cursor_fd = -1;
}

void Server::Impl::handle(Conn& c, const Message& rq, Message& rp, std::string* frame) {
    rp.id = rq.id;
    rp.op = rq.op;
    std::vector<Change> changes;
    switch (rq.op) {
    case Op::Hello:
        rp.text = config.machine.name;
        break;
    case Op::Query: {
        if (c.cursors.size() >= config.limits.cursors) {
            rp.answer = 12;
            break;
        }
        // The rows go to the cursor file page by page as the store reads them; the first page also
        // travels with the reply, unless a switch waits for the fetch that would bring it.
        const bool first_with_reply = !fetch_switched();
        Cursor cur;
        std::vector<Object> page;
        int kept = 0;
        auto put = [&] {
            if ((kept = write_page(c, cur, page)) != 0) return false;
            if (cur.pages.size() == 1 && first_with_reply) rp.rows = std::move(page);
            page.clear();
            return true;
        };
        {
            std::lock_guard<std::mutex> l(store_lock);
            rp.answer = store->query(rq.class_name, rq.criteria, [&](Object&& o) {
                page.push_back(std::move(o));
                ++cur.count;
                return page.size() < wire::kPageRows || put();
            });
            if (rp.answer == 0 && cur.pages.empty() && page.size() <= kKeptRows) {
                cur.kept = page;
                if (first_with_reply) rp.rows = std::move(page);
            } else if (rp.answer == 0 && !page.empty()) {
                put();
            }
            if (kept) rp.answer = kept;
            // The column list (text, comma-separated): each must be an attribute of the class; the
            // reply's record gives their types, for the library's row buffer.
            std::vector<Attribute> attrs;
            if (rp.answer == 0 && !rq.text.empty() && store->class_attributes(rq.class_name, &attrs)) {
                size_t pos = 0;
                while (pos <= rq.text.size() && rp.answer == 0) {
                    size_t end = rq.text.find(',', pos);
                    if (end == std::string::npos) end = rq.text.size();
                    const std::string col = rq.text.substr(pos, end - pos);
                    pos = end + 1;
                    const Attribute* found = nullptr;
                    for (const Attribute& a : attrs)
                        if (equal_no_case(a.name, col)) found = &a;
                    if (!found) rp.answer = 7;
                    else rp.record.push_back({found->name, Value{found->type, true, {}}});
                }
            }
        }
        if (rp.answer != 0) {
            drop_cursor(c, cur);
            rp.rows.clear();
            rp.record.clear();
            break;
        }
        apply_row_faults(&rp.rows);
        rp.count = cur.count;
        rp.cursor = c.next_cursor++;
        c.cursors[rp.cursor] = std::move(cur);
        break;
    }
    case Op::Fetch: {
        auto it = c.cursors.find(rq.cursor);
        if (it == c.cursors.end()) {
            rp.answer = 4;
            break;
        }
        const Cursor& cur = it->second;
        const size_t start = std::min<size_t>(rq.start, cur.count);
        const size_t end = std::min<size_t>(start + wire::kPageRows, cur.count);
        // A page asked for from its first row is the reply as the cursor file holds it (a fetch reply
        // of exactly its rows), but for the request's id: sent as it is, not decoded and made again.
        if (start < end && start % wire::kPageRows == 0 && start / wire::kPageRows < cur.pages.size() &&
            cur.kept.empty() && !rows_switched() && read_page_bytes(c, cur.pages[start / wire::kPageRows], frame)) {
            for (int i = 0; i < 4; ++i) (*frame)[size_t(4 + i)] = char(uint8_t(rq.id >> (8 * i)));
            break;
        }
        frame->clear();
        for (size_t i = start; i < std::min(end, cur.kept.size()); ++i) rp.rows.push_back(cur.kept[i]);
        for (size_t p = start / wire::kPageRows; p < cur.pages.size() && p * wire::kPageRows < end; ++p) {
            std::vector<Object> rows;
            if (!read_page(c, cur.pages[p], &rows)) {
                log(c.name + ": a page of cursor " + std::to_string(rq.cursor) + " cannot be read back");
                rp.rows.clear();
                rp.answer = 13;
                break;
            }
            const size_t base = p * wire::kPageRows;
            for (size_t i = std::max(start, base); i < std::min(end, base + rows.size()); ++i)
                rp.rows.push_back(std::move(rows[i - base]));
        }
        apply_row_faults(&rp.rows);
        break;
    }
    case Op::CloseCursor: {
        auto it = c.cursors.find(rq.cursor);
        rp.answer = it == c.cursors.end() ? 4 : 0;
        if (it != c.cursors.end()) {
            drop_cursor(c, it->second);
            c.cursors.erase(it);
        }
        break;
    }
    case Op::Create: {
        std::lock_guard<std::mutex> l(store_lock);
        int detail = 0;
        rp.answer = store->create(rq.class_name, rq.record, &rp.uuid, &detail, &changes);
        rp.detail = detail;
        break;
    }
    case Op::Update: {
        std::lock_guard<std::mutex> l(store_lock);
        int count = 0;
        rp.answer = store->update(rq.class_name, rq.criteria, rq.record, &count, &changes);
        rp.count = uint32_t(count);
        break;
    }
    case Op::Delete: {
        std::lock_guard<std::mutex> l(store_lock);
        int count = 0;
        rp.answer = store->remove(rq.class_name, rq.criteria, &count, &changes);
        rp.count = uint32_t(count);
        break;
    }
    case Op::RemoveClass: {
        std::lock_guard<std::mutex> l(store_lock);
        rp.answer = store->remove_class(rq.class_name, &changes);
        break;
    }
    case Op::DefineClass: {
        std::vector<Attribute> attrs;
        for (const Field& f : rq.record) attrs.push_back({f.name, f.value.type});
        std::lock_guard<std::mutex> l(store_lock);
        rp.answer = store->define_class(rq.class_name, rq.text, attrs);
        break;
    }
    case Op::Classes: {
        std::lock_guard<std::mutex> l(store_lock);
        rp.classes = store->classes();
        break;
    }
    case Op::Subscribe:
    case Op::Unsubscribe:
        if (rq.kind < 0 || rq.kind > 2) {
            rp.answer = 10;
            break;
        }
        c.subscribed[rq.kind] = rq.op == Op::Subscribe;
        break;
    case Op::Deliver:
        break;
    case Op::Seed: {
        std::lock_guard<std::mutex> l(store_lock);
        rp.answer = seed_store(*store, rq.text2, rq.text, &rp.text, &changes);
        break;
    }
    case Op::Fault:
        if (!c.local) {
            rp.answer = 13;
            rp.text = "the test switches are taken over the local socket only";
            break;
        }
        if (!config.test_switches) {
            rp.answer = 13;
            rp.text = "the daemon was started without --test-switches";
            break;
        }
        rp.text = fault(rq.text, &rp.answer);
        break;
    case Op::Notify:
        rp.answer = 10;
        break;
    }
    if (rp.answer == 0) broadcast(changes, &c);
}

// The next whole frame's body, under the connection's time limits: the hello's until its first frame
// has come, then a frame's from its first byte. A body over kSmallBody is reserved from the budget as
// soon as its length is there (*held, given back by the caller once the frame is served).
Server::Impl::Received Server::Impl::receive(Conn& c, std::string& buffer, std::string* body, uint64_t* held) {
    for (;;) {
        if (begun_frame(buffer)) {
            // A begun frame: its time limit runs from its first byte (before its body is reserved, so
            // that a reservation seen means a limit running).
            std::lock_guard<std::mutex> l(conns_lock);
            if (c.greeted && c.deadline == kNoDeadline) arm_locked(c, after_seconds(config.limits.frame_seconds));
        }
        if (buffer.size() >= 4) {
            const uint32_t n = length_word(buffer);
            if (n > wire::kMaxFrame) return kMalformed;
            if (*held == 0 && n > kSmallBody) {
                if (!reserve(n)) {
                    *body = std::to_string(n);
                    return kOverBudget;
                }
                *held = n;
            }
            if (buffer.size() >= 4 + size_t(n)) {
                body->assign(buffer, 4, n);
                buffer.erase(0, 4 + size_t(n));
                std::lock_guard<std::mutex> l(conns_lock);
                if (c.greeted) arm_locked(c, begun_frame(buffer) ? after_seconds(config.limits.frame_seconds) : kNoDeadline);
                return kFrame;
            }
        }
        char chunk[8192];
        const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return kEnd;
        buffer.append(chunk, size_t(n));
    }
}

void Server::Impl::serve(std::shared_ptr<Conn> c) {
    bool admitted = true;
    if (!c->local) {
        // A TCP peer first proves that it knows the site's secret; anything else is closed at once.
        std::string why;
        rwd::site::proof::Destination here;
        admitted = rwd::site::proof::accepted_destination(c->fd, config.machine.name,
                                                          rwd::site::proof::kRepositoryProtocol, &here) &&
                   rwd::site::proof::challenge_peer(c->fd, config.secret, here, &why);
        std::string refused;
        {
            std::lock_guard<std::mutex> l(conns_lock);
            const ServerLimits& lim = config.limits;
            unproven->leave(c.get());
            if (c->expired == 3)
                why = rwd::site::proof::gave_way_in_pool(lim.proof_connections);
            else if (c->expired)
                why = rwd::site::proof::unanswered_challenge(lim.proof_seconds);
            if (c->expired) admitted = false;
            if (admitted) {
                // Proven: now it takes a slot, or is refused as the slots are full.
                auto it = per_source.find(c->source);
                const size_t from_source = it == per_source.end() ? 0 : it->second;
                if (tcp_open >= lim.connections) refused = std::to_string(tcp_open) + " connections are open";
                else if (from_source >= lim.peer_connections)
                    refused = std::to_string(from_source) + " connections from " + c->source + " are open";
                if (refused.empty()) {
                    ++tcp_open, ++per_source[c->source];
                    c->slotted = true;
                    arm_locked(*c, after_seconds(lim.hello_seconds));
                } else {
                    admitted = false;
                }
            }
        }
        if (!refused.empty()) log_flood(0, c->name + ": refused, " + refused);
        else if (!admitted) log_flood(1, c->name + ": " + why + "; connection closed");
    }
    std::string buffer, body;
    std::string held_replies;  // answers of closes waiting for the next reply
    while (admitted && !stopping) {
        uint64_t held = 0;
        const Received got = receive(*c, buffer, &body, &held);
        if (got != kFrame) {
            int expired;
            {
                std::lock_guard<std::mutex> l(conns_lock);
                expired = c->expired;
            }
            if (got == kMalformed)
                log_flood(1, c->name + ": a frame longer than the protocol allows; connection closed");
            else if (got == kOverBudget)
                log_flood(1, c->name + ": a body of " + body + " bytes is over the budget of partial frames; connection closed");
            else if (expired == 1)
                log_flood(1, c->name + ": no hello within " + std::to_string(config.limits.hello_seconds) +
                                 " s; connection closed");
            else if (expired == 2)
                log_flood(1, c->name + ": a frame not completed within " + std::to_string(config.limits.frame_seconds) +
                                 " s; connection closed");
            if (held) partial -= held;
            break;
        }
        Message rq;
        const bool decoded = wire::decode(body, &rq);
        body = std::string();
        if (held) partial -= held;
        if (!decoded) {
            log_flood(1, c->name + ": a malformed frame; connection closed");
            break;
        }
        bool greeted;
        {
            std::lock_guard<std::mutex> l(conns_lock);
            greeted = c->greeted;
        }
        if (!greeted && rq.op != Op::Hello) {
            log_flood(1, c->name + ": a first frame that is no hello; connection closed");
            break;
        }
        int forced = -1;
        bool garble = false;
        if (!apply_faults(rq.op, rq.class_name, &forced, &garble)) break;
        Message rp;
        std::string frame;  // the reply's bytes when handle made them already
        if (forced >= 0) {
            rp.id = rq.id;
            rp.op = rq.op;
            rp.answer = forced;
            if (forced == 29) rp.detail = 13;
        } else {
            handle(*c, rq, rp, &frame);
        }
        if (!greeted && rq.op == Op::Hello && rp.answer == 0) {
            // Greeted: from now on only a begun frame has a time limit.
            std::lock_guard<std::mutex> l(conns_lock);
            c->greeted = true;
            arm_locked(*c, begun_frame(buffer) ? after_seconds(config.limits.frame_seconds) : kNoDeadline);
        }
        if (garble) {
            // A frame whose operation is none: the client must take it as a broken connection.
            std::string junk = frame.empty() ? wire::encode(rp) : std::move(frame);
            junk[8] = char(0xEE);
            junk[9] = char(0xEE);
            junk.insert(0, held_replies);
            junk.insert(0, c->notes);
            held_replies.clear();
            c->notes.clear();
            std::lock_guard<std::mutex> l(c->write_lock);
            if (!wire::write_all(c->fd, junk)) break;
            continue;
        }
        if (frame.empty()) frame = wire::encode(rp);
        if (rq.op == Op::CloseCursor && whole_frame(buffer)) {
            // A cursor's close is mostly sent without waiting for its answer: with the next request
            // already in, the answer leaves with that request's reply, one send for both.
            held_replies += frame;
            continue;
        }
        if (!held_replies.empty()) frame.insert(0, held_replies);
        // Its own notifications went out before the answers held for it.
        if (!c->notes.empty()) frame.insert(0, c->notes);
        held_replies.clear();
        c->notes.clear();
        if (!c->send_bytes(frame)) break;
        if (rq.op == Op::Hello && rp.answer != 0) break;  // a refused hello ends the connection
    }
    if (!c->notes.empty() || !held_replies.empty()) c->send_bytes(c->notes + held_replies);
    drop_cursors(*c);
    ::shutdown(c->fd, SHUT_RDWR);
    std::lock_guard<std::mutex> l(conns_lock);
    // The slot is free from now on; the thread is joined and the socket closed by the accept loop.
    if (c->local) {
        --local_open;
    } else {
        unproven->leave(c.get());
        if (c->slotted) {
            --tcp_open;
            if (--per_source[c->source] == 0) per_source.erase(c->source);
        }
    }
    c->deadline = kNoDeadline;
    c->done = true;
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
    Impl& m = *impl_;
    m.stopping = true;
    m.faults_wake.notify_all();
    std::list<std::shared_ptr<Conn>> conns;
    {
        std::lock_guard<std::mutex> l(m.conns_lock);
        conns = m.conns;
    }
    // Each connection's call in progress may end within a second; then its socket is closed under it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (auto& c : conns) ::shutdown(c->fd, SHUT_RD);
    for (auto& c : conns) {
        while (!c->done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::shutdown(c->fd, SHUT_RDWR);
    }
    for (auto& c : conns)
        if (c->thread.joinable()) c->thread.join();
    {
        std::lock_guard<std::mutex> l(m.conns_lock);
        for (auto& c : m.conns) ::close(c->fd);
        m.conns.clear();
        m.watch_stop = true;
        if (m.watch_waker) m.watch_waker->wake();
    }
    if (m.watchdog.joinable()) m.watchdog.join();
    if (m.listen_fd >= 0) ::close(m.listen_fd);
    if (m.tcp_fd >= 0) ::close(m.tcp_fd);
    std::error_code ec;
    fs::remove(m.socket_path, ec);
    m.store.reset();
    m.log("stopped");
}

std::unique_ptr<Server> Server::start(const Config& config, std::string* error) {
    auto m = std::make_unique<Impl>();
    m->config = config;
    m->unproven = std::make_unique<rwd::site::proof::UnprovenPool>(config.limits.proof_connections);
    std::string why;
    m->store = Store::open(config.machine.root / "worldview" / "repository.db", &why);
    if (!m->store) {
        *error = "cannot open the store: " + why;
        return nullptr;
    }
    std::error_code ec;
    fs::create_directories(config.machine.run(), ec);
    m->socket_path = config.machine.run() / "wvrepod.sock";
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (m->socket_path.string().size() >= sizeof sa.sun_path) {
        *error = "the socket path " + m->socket_path.string() + " is too long";
        return nullptr;
    }
    std::strcpy(sa.sun_path, m->socket_path.c_str());
    fs::remove(m->socket_path, ec);
    m->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The socket is made owner-only before anyone can connect.
    const mode_t old = ::umask(077);
    const bool bound = m->listen_fd >= 0 && ::bind(m->listen_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::umask(old);
    if (!bound || ::chmod(sa.sun_path, 0600) != 0 || ::listen(m->listen_fd, 64) != 0) {
        *error = "cannot listen on " + m->socket_path.string() + ": " + std::strerror(errno);
        if (m->listen_fd >= 0) ::close(m->listen_fd);
        m->listen_fd = -1;
        return nullptr;
    }
    std::string where = m->socket_path.string();
    if (config.port) {
        // TCP at the machine's own address only, never the wildcard address.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(config.port);
        const std::string at = config.machine.address + ":" + std::to_string(config.port);
        m->tcp_fd = ::inet_pton(AF_INET, config.machine.address.c_str(), &addr.sin_addr) == 1
                        ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)
                        : -1;
        const int one = 1;
        if (m->tcp_fd >= 0) ::setsockopt(m->tcp_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (m->tcp_fd < 0 || ::bind(m->tcp_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m->tcp_fd, 128) != 0) {
            *error = "cannot listen on " + at + ": " + std::strerror(errno);
            if (m->tcp_fd >= 0) ::close(m->tcp_fd);
            ::close(m->listen_fd);
            fs::remove(m->socket_path, ec);
            return nullptr;
        }
        where += ", " + at;
    }
    Impl* impl = m.get();
    m->watchdog = std::thread([impl] { impl->watch(); });
    m->log("started for machine " + config.machine.name + ": " + where);
    return std::unique_ptr<Server>(new Server(std::move(m)));
}

void Server::Impl::accept_on(int fd_listening, bool local) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    const int fd = ::accept4(fd_listening, local ? nullptr : reinterpret_cast<sockaddr*>(&addr), local ? nullptr : &len,
                             SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            log_flood(0, std::string("cannot accept a connection: ") + std::strerror(errno));
        return;
    }
    auto c = std::make_shared<Conn>();
    c->fd = fd;
    c->local = local;
    if (local) {
        // Local peers: only this user's processes.
        ucred cred{};
        socklen_t cl = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) != 0 || cred.uid != ::getuid()) {
            log_flood(0, "local connection refused: peer uid " + std::to_string(cred.uid) + " is not the daemon's");
            ::close(fd);
            return;
        }
        c->name = "local pid " + std::to_string(cred.pid);
    } else {
        char text[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
        c->source = text;
        c->name = std::string(text) + ":" + std::to_string(ntohs(addr.sin_port));
        // Replies and notifications leave at once, also when several follow each other.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    std::string refused;
    {
        std::lock_guard<std::mutex> l(conns_lock);
        const ServerLimits& lim = config.limits;
        // A TCP connection takes a slot only once it proves the site's secret (serve); until then it
        // waits in the small pool of unproven connections, for proof_seconds at most.
        if (local && local_open >= lim.local_connections) {
            refused = std::to_string(local_open) + " local connections are open";
        } else if (!local) {
            const auto entered = unproven->enter(c.get(), fd, c->source);
            if (!entered.admitted) refused = std::to_string(unproven->size()) + " unproven connections are waiting";
            if (entered.gave_way) {
                Conn* given = static_cast<Conn*>(const_cast<void*>(entered.gave_way));
                given->expired = 3;
                given->deadline = kNoDeadline;
            }
        }
        if (refused.empty()) {
            if (local) {
                ++local_open;
                arm_locked(*c, after_seconds(lim.hello_seconds));
            } else {
                arm_locked(*c, after_seconds(lim.proof_seconds));
            }
            conns.push_back(c);
            c->thread = std::thread([this, c] { serve(c); });
        }
    }
    if (!refused.empty()) {
        log_flood(0, c->name + ": refused, " + refused);
        ::close(fd);
    }
}

void Server::run(int stop_fd) {
    Impl& m = *impl_;
    for (;;) {
        pollfd p[3] = {{stop_fd, POLLIN, 0}, {m.listen_fd, POLLIN, 0}, {m.tcp_fd, POLLIN, 0}};
        const int r = ::poll(p, m.tcp_fd >= 0 ? 3 : 2, 1000);
        if (r < 0 && errno != EINTR) break;
        if (p[0].revents) break;
        {
            // Connections that ended: their threads joined, their sockets closed.
            std::list<std::shared_ptr<Conn>> ended;
            {
                std::lock_guard<std::mutex> l(m.conns_lock);
                for (auto it = m.conns.begin(); it != m.conns.end();) {
                    if ((*it)->done) {
                        ended.push_back(*it);
                        it = m.conns.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            for (auto& c : ended) {
                c->thread.join();
                ::close(c->fd);
            }
        }
        if (r > 0 && (p[1].revents & POLLIN)) m.accept_on(m.listen_fd, true);
        if (r > 0 && m.tcp_fd >= 0 && (p[2].revents & POLLIN)) m.accept_on(m.tcp_fd, false);
    }
    m.log("stopping: no new connections");
}

size_t Server::open_connections() {
    std::lock_guard<std::mutex> l(impl_->conns_lock);
    return impl_->tcp_open + impl_->local_open;
}

uint64_t Server::partial_bytes() { return impl_->partial.load(); }
uint64_t Server::cursor_bytes() { return impl_->cursor_bytes.load(); }

void Server::log(const std::string& line) { impl_->log(line); }

ServerLimits server_limits_from(const std::string& text) {
    ServerLimits l;
    std::string words = text;
    for (char& ch : words)
        if (ch == ',') ch = ' ';
    for (const std::string& w : split_words(words)) {
        const auto eq = w.find('=');
        int v = 0;
        if (eq == std::string::npos || !parse_int(w.substr(eq + 1), &v) || v <= 0)
            throw std::runtime_error("wv_limits: '" + w + "' is not name=positive number");
        std::string k = w.substr(0, eq);
        // Each limit's largest value keeps its arithmetic in range.
        struct Limit {
            const char* name;
            int most;
        };
        static const Limit known[] = {{"cursors", 1 << 20},          {"connections", 1 << 16},
                                      {"peer_connections", 1 << 16}, {"local_connections", 1 << 16},
                                      {"proof_connections", 1 << 16}, {"proof_seconds", 86400},
                                      {"hello_seconds", 86400},      {"frame_seconds", 86400},
                                      {"frame_budget_mib", 1 << 20}, {"log_interval_seconds", 86400},
                                      {"log_lines", 1 << 20},        {"log_kib", 1 << 22},
                                      {"cursor_mib", 1 << 20}};
        const Limit* found = nullptr;
        for (const Limit& x : known)
            if (equal_no_case(k, x.name)) found = &x;
        if (!found) throw std::runtime_error("wv_limits: unknown limit '" + k + "'");
        k = found->name;
        if (v > found->most)
            throw std::runtime_error("wv_limits: " + k + " is at most " + std::to_string(found->most));
        if (k == "cursors") l.cursors = size_t(v);
        else if (k == "connections") l.connections = size_t(v);
        else if (k == "peer_connections") l.peer_connections = size_t(v);
        else if (k == "local_connections") l.local_connections = size_t(v);
        else if (k == "proof_connections") l.proof_connections = size_t(v);
        else if (k == "proof_seconds") l.proof_seconds = uint32_t(v);
        else if (k == "hello_seconds") l.hello_seconds = uint32_t(v);
        else if (k == "frame_seconds") l.frame_seconds = uint32_t(v);
        else if (k == "frame_budget_mib") l.frame_budget = uint64_t(v) << 20;
        else if (k == "log_interval_seconds") l.log_interval_seconds = uint32_t(v);
        else if (k == "log_lines") l.log_lines = uint32_t(v);
        else if (k == "cursor_mib") l.cursor_budget = uint64_t(v) << 20;
        else l.log_bytes = uint64_t(v) << 10;
    }
    return l;
}

}  // namespace rwd::worldview

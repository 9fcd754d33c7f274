// dmispd's server (server.h): sockets, connections, the hello, requests dispatched onto provider
// sessions, the log.
#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/clock.h"
#include "ci_link.h"
#include "dmi11_feed.h"
#include "dmi/client.h"
#include "dmi/delivery.h"
#include "dmi/protocol.h"
#include "dmi/status.h"
#include "dmi/wire.h"
#include "site/proof.h"

namespace rwd::dmi::daemon {

namespace pr = rwd::dmi::protocol;
namespace dp = rwd::dmi::provider;

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::set<std::string> words(const std::string& key, const std::string& text, std::set<std::string> known) {
    std::set<std::string> out;
    std::string w;
    auto flush = [&] {
        if (w.empty()) return;
        const std::string l = lower(w);
        if (!known.count(l)) throw std::runtime_error("machine setting " + key + ": unknown word '" + w + "'");
        out.insert(l);
        w.clear();
    };
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == ',') flush();
        else w += c;
    }
    flush();
    if (out.empty()) throw std::runtime_error("machine setting " + key + " names nothing");
    return out;
}

std::string status_text(DmiErrorStatus st) {
    const char* name = DmiStatusName(st);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", st);
    return std::string(name ? name : "status") + " (" + hex + ")";
}

}  // namespace

// ---- delivery of indications -----------------------------------------------------------------------------

namespace {

// A delivery that takes longer than this to send or to be answered fails.
constexpr int kDeliverySeconds = 10;

bool send_bytes(int fd, const std::vector<uint8_t>& out) {
    const uint8_t* p = out.data();
    size_t n = out.size();
    while (n > 0) {
        ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// "127.x.y.z:port": the TCP form of a subscriber address.
bool tcp_subscriber(std::string_view address, sockaddr_in* out) {
    const size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return false;
    const std::string host(address.substr(0, colon));
    const std::string port(address.substr(colon + 1));
    if (!loopback_address(host) || port.empty() || port.size() > 5) return false;
    unsigned v = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v == 0 || v > 65535) return false;
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_port = htons(static_cast<uint16_t>(v));
    ::inet_pton(AF_INET, host.c_str(), &out->sin_addr);
    return true;
}

int connect_subscriber(const std::string& address) {
    int fd = -1;
    sockaddr_in ta{};
    if (!address.empty() && address[0] == '/') {
        sockaddr_un ua{};
        if (address.size() >= sizeof ua.sun_path) return -1;
        ua.sun_family = AF_UNIX;
        std::memcpy(ua.sun_path, address.c_str(), address.size() + 1);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        timeval tv{kDeliverySeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&ua), sizeof ua) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    if (!tcp_subscriber(address, &ta)) return -1;
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval tv{kDeliverySeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ta), sizeof ta) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

pr::Op op_of(dp::Indication::Kind kind) {
    using K = dp::Indication::Kind;
    switch (kind) {
    case K::Event: return pr::Op::DeliverEvent;
    case K::ComponentAdded: return pr::Op::ComponentAdded;
    case K::ComponentDeleted: return pr::Op::ComponentDeleted;
    case K::LanguageAdded: return pr::Op::LanguageAdded;
    case K::LanguageDeleted: return pr::Op::LanguageDeleted;
    case K::GroupAdded: return pr::Op::GroupAdded;
    case K::GroupDeleted: return pr::Op::GroupDeleted;
    }
    return pr::Op::DeliverEvent;
}

}  // namespace

// Delivers over the listener protocol to the subscriber's address: a local socket path, or
// "127.x.y.z:port". One connection per subscriber, kept for the next delivery; a delivery on a kept
// connection that fails is tried once more on a new one (the listener may have been restarted).
class SocketDeliverer : public dp::Deliverer {
public:
    ~SocketDeliverer() override {
        for (auto& [who, fd] : fds_) ::close(fd);
    }

    bool deliver(const dp::Delivery& d) override {
        std::vector<uint8_t> body;
        if (!encode(d, body)) return false;
        int fd = take(d.to);
        const bool kept = fd >= 0;
        if (fd < 0) fd = connect_subscriber(d.to.address);
        if (fd < 0) return false;
        bool ok = exchange(fd, op_of(d.record->kind), body);
        if (!ok && kept) {
            ::close(fd);
            fd = connect_subscriber(d.to.address);
            if (fd < 0) return false;
            ok = exchange(fd, op_of(d.record->kind), body);
        }
        if (!ok) {
            ::close(fd);
            return false;
        }
        put(d.to, fd);
        return true;
    }

private:
    static bool encode(const dp::Delivery& d, std::vector<uint8_t>& body) {
        const dp::IndicationRecord& r = *d.record;
        pr::Request q(op_of(r.kind));
        q.handle = d.handle;
        q.sender = d.sender.get();
        q.string = r.language.get();
        q.comp = r.component;
        q.group = r.group;
        q.time = &r.time;
        q.rows = r.rows.get();
        q.components = r.component_info.get();
        q.groups = r.group_info.get();
        return pr::encode_request(q, body) == DMIERR_NO_ERROR;
    }

    // Sends one delivery and reads its reply; true when the listener took it.
    bool exchange(int fd, pr::Op op, const std::vector<uint8_t>& body) {
        const uint32_t id = ++next_id_;
        std::vector<uint8_t> out;
        if (wire::encode_frame(wire::FrameType::Request, id, static_cast<uint16_t>(op), body, out)) return false;
        if (!send_bytes(fd, out)) return false;
        wire::FrameReader reader;
        uint8_t buf[512];
        for (;;) {
            wire::Frame f;
            const auto res = reader.next(f);
            if (res == wire::FrameReader::Result::Failed) return false;
            if (res == wire::FrameReader::Result::Frame) {
                if (f.type != wire::FrameType::Reply || f.id != id || f.body.size() != 4) return false;
                const uint32_t st = f.body[0] | f.body[1] << 8 | f.body[2] << 16 | static_cast<uint32_t>(f.body[3]) << 24;
                // The callback's own status is ignored; a listener's refusal is a failed delivery.
                return st != DMIERR_INSUFFICIENT_PRIVILEGES && st != DMIERR_ILLEGAL_COMMAND;
            }
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;  // closed, or the time-out passed
            reader.feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
        }
    }

    int take(const dp::Subscriber& who) {
        std::lock_guard lock(m_);
        auto it = fds_.find(who);
        if (it == fds_.end()) return -1;
        const int fd = it->second;
        fds_.erase(it);
        return fd;
    }
    void put(const dp::Subscriber& who, int fd) {
        std::lock_guard lock(m_);
        auto [it, added] = fds_.emplace(who, fd);
        if (!added) ::close(fd);
    }

    std::mutex m_;
    std::map<dp::Subscriber, int> fds_;
    std::atomic<uint32_t> next_id_{0};
};

// Whether a subscriber address lies inside the site: a loopback TCP address, or a socket directly in
// the run folder of one of the site's machines.
bool address_in_site(std::string_view address) {
    sockaddr_in ta{};
    if (tcp_subscriber(address, &ta)) return true;
    if (address.empty() || address[0] != '/') return false;
    const std::filesystem::path p = std::filesystem::path(address).lexically_normal();
    if (p.string() != address || p.filename().empty()) return false;
    try {
        const auto site = rwd::site::current_site();
        for (const auto& m : site->machines())
            if (p.parent_path() == m.run()) return true;
    } catch (...) {
    }
    return false;
}

// "name=value" words of the dmi_limits setting over the defaults.
Limits limits_from(const std::string& key, const std::string& text) {
    Limits l;
    struct Field {
        const char* name;
        uint64_t max;
        uint64_t scale;
        size_t* size;
        uint32_t* u32;
        uint64_t* u64;
    };
    const Field fields[] = {
        {"tcp_connections", 100000, 1, &l.tcp_connections, nullptr, nullptr},
        {"peer_connections", 100000, 1, &l.peer_connections, nullptr, nullptr},
        {"local_connections", 100000, 1, &l.local_connections, nullptr, nullptr},
        {"proof_connections", 100000, 1, &l.proof_connections, nullptr, nullptr},
        {"proof_seconds", 86400, 1, nullptr, &l.proof_seconds, nullptr},
        {"hello_seconds", 86400, 1, nullptr, &l.hello_seconds, nullptr},
        {"frame_seconds", 86400, 1, nullptr, &l.frame_seconds, nullptr},
        {"frame_budget_mib", 1 << 16, 1 << 20, nullptr, nullptr, &l.frame_budget},
        {"log_interval_seconds", 86400, 1, nullptr, &l.log_interval_seconds, nullptr},
        {"log_lines", 100000, 1, nullptr, &l.log_lines, nullptr},
        {"log_kib", 1 << 22, 1 << 10, nullptr, nullptr, &l.log_bytes},
    };
    std::string w;
    auto flush = [&] {
        if (w.empty()) return;
        const size_t eq = w.find('=');
        const std::string name = lower(w.substr(0, eq == std::string::npos ? w.size() : eq));
        const Field* f = nullptr;
        for (const Field& x : fields)
            if (name == x.name) f = &x;
        if (!f) throw std::runtime_error("machine setting " + key + ": unknown limit '" + w + "'");
        const std::string v = eq == std::string::npos ? std::string() : w.substr(eq + 1);
        uint64_t n = 0;
        bool ok = !v.empty() && v.size() <= 10;
        for (char ch : v) {
            if (ch < '0' || ch > '9') ok = false;
            else n = n * 10 + static_cast<uint64_t>(ch - '0');
        }
        if (!ok || n == 0 || n > f->max)
            throw std::runtime_error("machine setting " + key + ": " + name + " needs a number from 1 to " +
                                     std::to_string(f->max) + ", not '" + v + "'");
        if (f->size) *f->size = static_cast<size_t>(n);
        if (f->u32) *f->u32 = static_cast<uint32_t>(n);
        if (f->u64) *f->u64 = n * f->scale;
        w.clear();
    };
    for (char ch : text) {
        if (ch == ' ' || ch == '\t' || ch == ',') flush();
        else w += ch;
    }
    flush();
    return l;
}

Settings settings_for(const rwd::site::Machine& machine) {
    Settings s;
    std::set<std::string> rpc(std::begin(kRpcTypes), std::end(kRpcTypes));
    std::set<std::string> all_transports(std::begin(kTcpTransports), std::end(kTcpTransports));
    all_transports.insert(std::begin(kSpxIpxTransports), std::end(kSpxIpxTransports));
    s.rpc_types = machine.dmi_rpc_types.empty() ? rpc : words("dmi_rpc_types", machine.dmi_rpc_types, rpc);
    s.transports = machine.dmi_transports.empty()
                       ? std::set<std::string>(std::begin(kTcpTransports), std::end(kTcpTransports))
                       : words("dmi_transports", machine.dmi_transports, all_transports);
    s.description = machine.dmi_description;
    s.limits = limits_from("dmi_limits", machine.dmi_limits);
    return s;
}

DmiErrorStatus check_hello(const Settings& settings, bool local, std::string_view rpc, std::string_view transport) {
    if (local) return DMIERR_NO_ERROR;
    if (!settings.rpc_types.count(lower(rpc))) return DMIERR_RPC_TYPE_NOT_SUPPORTED;
    const std::string t = lower(transport);
    if (settings.transports.count(t)) return DMIERR_NO_ERROR;
    for (const char* k : kTcpTransports)
        if (t == k) return DMIERR_RPC_TRANSPORT_UNAVAILABLE;
    for (const char* k : kSpxIpxTransports)
        if (t == k) return DMIERR_RPC_TRANSPORT_UNAVAILABLE;
    return DMIERR_INVALID_RPC_TRANSPORT;
}

bool loopback_address(std::string_view address) {
    in_addr a{};
    const std::string s(address);
    if (::inet_pton(AF_INET, s.c_str(), &a) != 1) return false;
    return (ntohl(a.s_addr) >> 24) == 127;
}

// ---- the server ------------------------------------------------------------------------------------------

namespace {

using rwd::base::kNoDeadline;

// Bodies up to this size are not counted against the budget of partial frames, so that a full budget
// never keeps a client from its small calls; their memory is bounded by the slots (64 KiB each).
constexpr uint32_t kSmallBody = 64 * 1024;

// Why the watchdog closed a connection.
enum class Expiry : int { None = 0, Hello, Frame, GaveWay };

// Kinds of log lines that a flood repeats; each collapses into one line per interval.
enum class Flood : int { Refused = 0, Closed, Count };

}  // namespace

struct Connection {
    int fd = -1;
    bool local = false;
    std::string source;  // TCP: the peer's address (what the per-peer limit counts); local: empty
    std::string peer;
    std::atomic<bool> done{false};
    std::thread thread;
    // TCP: the connection proved the site's secret and holds a slot (under conn_mu); until then it
    // waits in the pool of unproven connections.
    bool slotted = false;
    std::atomic<bool> proven{false};
    // Deadlines on the process clock, watched by the watchdog: the proof (TCP, until it is given), the
    // hello and a DmiRegister (until a registration succeeds), the frame being received (while one is
    // partly there).
    std::atomic<uint64_t> hello_deadline{kNoDeadline};
    std::atomic<uint64_t> frame_deadline{kNoDeadline};
    std::atomic<int> expired{0};
    std::mutex write_lock;        // replies and calls into instrumentation share the socket
    std::shared_ptr<CiLink> ci;   // made by the connection's first DmiRegisterCi
    std::shared_ptr<Dmi11Feed> feed;  // made by its ListenDmi11

    // Reading the socket. One thread at a time holds the reading role: the connection's own thread
    // while no call into its instrumentation waits, otherwise one of the waiting calls. A reply goes
    // to its caller at once; a request waits in `inbox` for the connection's own thread, and no
    // more is read while it waits there (so at most one frame is held beyond the one being read).
    std::mutex rd_m;
    std::condition_variable rd_cv;  // the connection's own thread waits here
    bool reading = false;           // a thread holds the reading role
    bool ended = false;             // the stream ended or broke: nothing more is read
    // Wakes the connection's own thread out of its wait for the socket when another thread read for
    // it: a request in the inbox, or the end of the stream.
    int wake_fd = -1;
    // What the connection's own thread waits on once instrumentation registered over it (before,
    // it waits in its reads): wake_fd, and the socket while no call into its instrumentation waits. A waiting call takes the socket out (no wake-up of the connection's
    // thread when its reply comes) and the last one to leave puts it back; should that fail, the
    // thread waits with poll() on both instead (watch_lost).
    int ep_fd = -1;
    std::atomic<bool> watch_lost{false};
    std::vector<std::shared_ptr<rwd::base::Waker>> role_wakers;  // calls waiting for the role
    struct Held {
        wire::Frame frame;
        uint64_t reserved = 0;  // of the budget of partial frames, given back once it is handled
    };
    std::deque<Held> inbox;
    // The frame being taken apart, owned by the holder of the reading role.
    struct Inbound {
        uint8_t buf[64 * 1024];
        size_t pos = 0, end = 0;
        uint8_t header[wire::kHeaderSize];
        size_t header_have = 0;
        uint32_t length = 0;
        wire::Frame f;
        uint64_t began = 0;  // when the first byte of the frame being read came
        uint64_t held = 0;   // reserved of the budget for it
    } in;
};

struct Server::Impl {
    Config config;
    std::unique_ptr<dp::Provider> provider;
    std::shared_ptr<dp::DeliveryEngine> delivery;
    int unix_fd = -1;
    int tcp_fd = -1;
    std::filesystem::path socket_path;
    std::filesystem::path log_path;
    std::string site_secret;  // what a TCP peer proves it knows before anything else (site/proof.h)
    FILE* log_file = nullptr;
    std::mutex log_mu;  // taken after conn_mu where both are held
    struct FloodState {
        uint64_t window_end = 0;  // the end of the interval that began with a line written in full
        size_t written = 0;       // lines of this kind written in full in that interval
        size_t suppressed = 0;    // lines of this kind in that interval past log_lines
    };
    FloodState floods[static_cast<int>(Flood::Count)];
    std::mutex conn_mu;
    std::list<std::shared_ptr<Connection>> connections;
    size_t tcp_open = 0, local_open = 0;  // connections holding a slot (TCP: proven)
    std::unique_ptr<rwd::site::proof::UnprovenPool> unproven;  // TCP connections before their proof
    std::map<std::string, size_t> per_source;
    std::atomic<uint64_t> partial{0};  // bytes reserved by partial frames
    bool stopping = false;
    // The watchdog: closes connections past their deadlines and writes the flood summaries.
    std::thread watchdog;
    std::shared_ptr<rwd::base::Waker> watch_waker;  // guarded by conn_mu
    bool watch_changed = false;                     // guarded by conn_mu
    std::atomic<uint64_t> watch_deadline{0};        // what the watchdog waits for; kNoDeadline while it looks

    const Limits& limits() const { return config.settings.limits; }

    ~Impl() {
        stop_connections();
        stop_delivery();
        provider.reset();
        if (unix_fd >= 0) {
            ::close(unix_fd);
            std::error_code ec;
            std::filesystem::remove(socket_path, ec);
        }
        if (tcp_fd >= 0) ::close(tcp_fd);
        if (log_file) std::fclose(log_file);
    }

    // The engine leaves before the provider: no more indications reach it, its threads end, then it goes.
    void stop_delivery() {
        if (!delivery) return;
        if (provider) provider->remove_sink(delivery);
        delivery->stop();
        delivery.reset();
    }

    // ---- the log: a size bound with one predecessor, floods collapsed ----

    void write_line_locked(const std::string& line) {
        if (!log_file) return;
        char stamp[32];
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&t, &tm);
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
        std::fprintf(log_file, "%s %s\n", stamp, line.c_str());
        std::fflush(log_file);
        const long size = std::ftell(log_file);
        if (size >= 0 && static_cast<uint64_t>(size) >= limits().log_bytes) {
            // The full log becomes the predecessor (replacing the one before it); a new one begins.
            std::fclose(log_file);
            std::error_code ec;
            std::filesystem::rename(log_path, log_path.string() + ".1", ec);
            log_file = std::fopen(log_path.c_str(), "ae");
        }
    }

    void log(const std::string& line) {
        std::lock_guard lock(log_mu);
        write_line_locked(line);
    }

    std::string flood_summary_locked(Flood kind, size_t count) {
        const std::string n = std::to_string(count);
        const std::string secs = std::to_string(limits().log_interval_seconds);
        if (kind == Flood::Refused)
            return "refused " + n + " connections in the last " + secs + " s: " +
                   std::to_string(tcp_open_snapshot.load() + local_open_snapshot.load()) + " are open";
        return "closed " + n + " more connections in the last " + secs + " s for faults or time limits";
    }
    // Open counts as last seen under conn_mu, for summaries written without it.
    std::atomic<size_t> tcp_open_snapshot{0}, local_open_snapshot{0};

    // A line that a flood may repeat: the first log_lines of an interval are written, the others of
    // that interval are counted and written as one line when it ends. Never call with log_mu held.
    void log_flood(Flood kind, const std::string& line) {
        uint64_t arm_at = kNoDeadline;
        {
            std::lock_guard lock(log_mu);
            FloodState& f = floods[static_cast<int>(kind)];
            const uint64_t now = rwd::base::clock_now();
            if (now >= f.window_end) {
                if (f.suppressed) write_line_locked(flood_summary_locked(kind, f.suppressed));
                f.suppressed = 0;
                f.written = 0;
                f.window_end = now + uint64_t{limits().log_interval_seconds} * 1000;
            }
            if (f.written < limits().log_lines) {
                ++f.written;
                write_line_locked(line);
            } else if (f.suppressed++ == 0) {
                arm_at = f.window_end;
            }
        }
        if (arm_at != kNoDeadline) arm(arm_at);
    }

    // Writes the summaries of intervals that have ended; the earliest end still to come.
    uint64_t flush_floods(uint64_t now) {
        std::lock_guard lock(log_mu);
        uint64_t next = kNoDeadline;
        for (int k = 0; k < static_cast<int>(Flood::Count); ++k) {
            FloodState& f = floods[k];
            if (!f.suppressed) continue;
            if (now >= f.window_end) {
                write_line_locked(flood_summary_locked(static_cast<Flood>(k), f.suppressed));
                f.suppressed = 0;
            } else {
                next = std::min(next, f.window_end);
            }
        }
        return next;
    }

    // ---- the watchdog ----

    // Makes sure the watchdog looks again when `deadline` is earlier than what it waits for.
    void arm(uint64_t deadline) {
        if (deadline >= watch_deadline.load()) return;
        std::lock_guard lock(conn_mu);
        watch_changed = true;
        if (watch_waker) watch_waker->wake();
    }

    // Closes the connections past their deadlines and writes the flood summaries that are due; the
    // earliest deadline still to come. Under conn_mu.
    uint64_t scan_locked() {
        watch_deadline = kNoDeadline;  // while it looks, every new deadline wakes it
        const uint64_t now = rwd::base::clock_now();
        uint64_t next = flush_floods(now);
        for (auto& c : connections) {
            if (c->done) continue;
            const uint64_t d = std::min(c->hello_deadline.load(), c->frame_deadline.load());
            if (d > now) {
                next = std::min(next, d);
                continue;
            }
            // Past its deadline: the connection's own thread sees the end of its stream and leaves.
            c->expired = static_cast<int>(c->frame_deadline.load() <= now ? Expiry::Frame : Expiry::Hello);
            c->hello_deadline = kNoDeadline;
            c->frame_deadline = kNoDeadline;
            ::shutdown(c->fd, SHUT_RDWR);
        }
        return next;
    }

    void watch() {
        std::unique_lock lock(conn_mu);
        while (!stopping) {
            const uint64_t next = scan_locked();
            watch_deadline = next;
            rwd::base::ClockWait wait(next);
            while (!stopping && !watch_changed && !wait.expired()) {
                watch_waker = wait.waker();
                lock.unlock();
                wait.park();
                lock.lock();
            }
            watch_waker.reset();
            watch_changed = false;
            // What is due is done while the wait lasts, so that a driven clock's advance() returns
            // only after it.
            if (wait.expired() && !stopping) watch_deadline = scan_locked();
        }
    }

    void stop_connections() {
        std::list<std::shared_ptr<Connection>> all;
        {
            std::lock_guard lock(conn_mu);
            stopping = true;
            if (watch_waker) watch_waker->wake();
            all.swap(connections);
            for (auto& c : all) ::shutdown(c->fd, SHUT_RDWR);
        }
        if (watchdog.joinable()) watchdog.join();
        for (auto& c : all)
            if (c->thread.joinable()) c->thread.join();
    }

    void forget_locked(const Connection& c) {
        if (c.local) {
            --local_open;
        } else if (c.slotted) {
            --tcp_open;
            auto it = per_source.find(c.source);
            if (it != per_source.end() && --it->second == 0) per_source.erase(it);
        }
    }

    void reap() {
        std::list<std::shared_ptr<Connection>> gone;
        {
            std::lock_guard lock(conn_mu);
            for (auto it = connections.begin(); it != connections.end();) {
                if ((*it)->done) {
                    forget_locked(**it);
                    gone.push_back(*it);
                    it = connections.erase(it);
                } else {
                    ++it;
                }
            }
            tcp_open_snapshot = tcp_open;
            local_open_snapshot = local_open;
        }
        for (auto& c : gone) c->thread.join();
    }

    // Why a connection cannot have a slot now; empty when it can.
    std::string refusal_locked(const Connection& c) const {
        const Limits& l = limits();
        if (c.local) {
            if (local_open >= l.local_connections)
                return std::to_string(local_open) + " local connections are open";
            return {};
        }
        if (tcp_open >= l.tcp_connections) return std::to_string(tcp_open) + " TCP connections are open";
        auto it = per_source.find(c.source);
        if (it != per_source.end() && it->second >= l.peer_connections)
            return std::to_string(it->second) + " connections from " + c.source + " are open";
        return {};
    }

    void accept_on(int listen_fd, bool local) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
        if (fd < 0) return;
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        c->local = local;
        if (local) {
            ucred cred{};
            socklen_t cl = sizeof cred;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) != 0 || cred.uid != ::getuid()) {
                log_flood(Flood::Refused, "local connection refused: peer uid " + std::to_string(cred.uid) +
                                              " is not the provider's");
                ::close(fd);
                return;
            }
            c->peer = "local pid " + std::to_string(cred.pid);
        } else {
            int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
            char text[INET_ADDRSTRLEN] = "?";
            ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            c->source = text;
            c->peer = std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
        }
        std::string refused;
        {
            std::lock_guard lock(conn_mu);
            if (stopping) {
                ::close(fd);
                return;
            }
            // A TCP connection takes a slot only once it proves the site's secret; until then it waits
            // in the small pool of unproven connections, for proof_seconds at most.
            if (local) {
                refused = refusal_locked(*c);
            } else {
                const auto entered = unproven->enter(c.get(), fd, c->source);
                if (!entered.admitted) refused = std::to_string(unproven->size()) + " unproven connections are waiting";
                if (entered.gave_way) {
                    Connection* given = static_cast<Connection*>(const_cast<void*>(entered.gave_way));
                    given->expired = static_cast<int>(Expiry::GaveWay);
                    given->hello_deadline = kNoDeadline;
                }
            }
            if (refused.empty()) {
                if (local) {
                    ++local_open;
                    c->hello_deadline = rwd::base::clock_now() + uint64_t{limits().hello_seconds} * 1000;
                } else {
                    c->hello_deadline = rwd::base::clock_now() + uint64_t{limits().proof_seconds} * 1000;
                }
                local_open_snapshot = local_open;
                connections.push_back(c);
                c->thread = std::thread([this, c] {
                    try {
                        serve(*c);
                    } catch (const std::exception& e) {
                        log_flood(Flood::Closed, c->peer + ": connection closed: " + e.what());
                    } catch (...) {
                        log_flood(Flood::Closed, c->peer + ": connection closed after an internal error");
                    }
                    if (!c->local) {
                        // Out of the pool before the descriptor can be reused.
                        std::lock_guard lock(conn_mu);
                        unproven->leave(c.get());
                    }
                    ::close(c->fd);
                    if (c->wake_fd >= 0) ::close(c->wake_fd);
                    if (c->ep_fd >= 0) ::close(c->ep_fd);
                    c->done = true;
                });
            }
        }
        if (!refused.empty()) {
            log_flood(Flood::Refused, c->peer + ": refused, " + refused);
            ::close(fd);
            return;
        }
        arm(c->hello_deadline.load());
    }

    // ---- partial frames: one budget for all connections ----

    // Reserves `bytes` of the budget for a partial frame; false when the budget cannot hold them.
    bool reserve(uint64_t& held, uint64_t bytes) {
        uint64_t cur = partial.load();
        for (;;) {
            if (cur + bytes > limits().frame_budget) return false;
            if (partial.compare_exchange_weak(cur, cur + bytes)) break;
        }
        held += bytes;
        return true;
    }
    void give_back(uint64_t& held) {
        partial -= held;
        held = 0;
    }

    bool send_frame(Connection& c, uint32_t id, uint16_t op, const std::vector<uint8_t>& body,
                    wire::FrameType type = wire::FrameType::Reply) {
        std::lock_guard lock(c.write_lock);
        return wire::send_frame(c.fd, type, id, op, body);  // the body is not copied into a frame
    }
    // Whole frames with one write.
    static bool send_bytes(Connection& c, const std::vector<uint8_t>& frames) {
        std::lock_guard lock(c.write_lock);
        return wire::send_all(c.fd, frames);
    }

    // The link to the instrumentation registered over a connection, made by its first use.
    CiLink& ci_link(Connection& c) {
        if (!c.ci) {
            // From now on other threads may read the socket for their calls, and the connection's
            // own thread waits on it beside its wake-up (a failure makes it poll() both).
            watch_socket(c);
            c.ci = std::make_shared<CiLink>(
                *provider, [&c](const std::vector<uint8_t>& frames) { return send_bytes(c, frames); },
                config.ci_timeout_ms,
                CiLink::Reader{[this, &c](rwd::base::ClockWait& wait) { return read_for_call(c, wait); },
                               [&c] {
                                   watch_socket(c);
                                   std::lock_guard lock(c.rd_m);
                                   c.rd_cv.notify_all();
                               },
                               [&c] { ::epoll_ctl(c.ep_fd, EPOLL_CTL_DEL, c.fd, nullptr); }});
        }
        return *c.ci;
    }

    // Runs one decoded request of a connection past its hello. The reply's records are the
    // session's (default descriptor).
    void execute(Connection& c, dp::Session& session, const pr::Request& q, pr::Reply& r) {
        if (pr::dispatch_management(session, q, r)) return;
        if (!c.local) {
            r.status = DMIERR_INSUFFICIENT_PRIVILEGES;
            return;
        }
        if (q.op == pr::Op::OriginateEvent) {
            r.status = provider->DmiOriginateEvent(q.comp, q.string, q.time, q.rows);
            return;
        }
        if (q.op == pr::Op::RegisterCi) return ci_link(c).register_ci(q, r);
        if (q.op == pr::Op::UnregisterCi) return ci_link(c).unregister_ci(q, r);
        if (q.op == pr::Op::CiAnswers) return ci_link(c).set_answers(q.count);
        if (q.op == pr::Op::ListenDmi11) {
            if (!c.feed) {
                c.feed = std::make_shared<Dmi11Feed>([this, &c](uint32_t id, uint16_t op, const std::vector<uint8_t>& body) {
                    return send_frame(c, id, op, body, wire::FrameType::Request);
                });
                provider->add_sink(c.feed);
            }
            return;
        }
        dp::TestSwitches* sw = config.test_switches ? provider->switches() : nullptr;
        if (!sw) {
            r.status = DMIERR_ILLEGAL_COMMAND;
            return;
        }
        const bool call_ok = q.call < static_cast<uint32_t>(dp::Call::Count);
        const auto call = static_cast<dp::Call>(q.call);
        switch (q.op) {
        case pr::Op::SwitchInjectStatus:
            if (!call_ok) r.status = DMIERR_ILL_FORMED_COMMAND;
            else sw->inject_status(call, q.status, q.count);
            break;
        case pr::Op::SwitchReplyCap: sw->set_reply_cap(q.count); break;
        case pr::Op::SwitchFailAttribute: sw->fail_attribute(q.comp, q.group, q.attr, q.status); break;
        case pr::Op::SwitchDelay:
            if (!call_ok) r.status = DMIERR_ILL_FORMED_COMMAND;
            else sw->set_delay(call, q.ms);
            break;
        case pr::Op::SwitchSetValue: r.status = sw->set_value(q.comp, q.group, q.attr, q.keys, q.value); break;
        case pr::Op::SwitchSetAccess: r.status = sw->set_access(q.comp, q.group, q.attr, q.access); break;
        case pr::Op::SwitchOriginateEvent: r.status = sw->originate_event(q.comp, q.rows); break;
        case pr::Op::SwitchReset: sw->reset(); break;
        case pr::Op::SwitchCallCounts: r.counts = sw->call_counts(q.count != 0); break;
        case pr::Op::SwitchLoopRows: r.status = sw->loop_rows(q.comp, q.group, q.count); break;
        default: r.status = DMIERR_ILLEGAL_COMMAND; break;
        }
    }

    // One connection: the hello, then requests until the peer hangs up or breaks the protocol.

    // Why the stream of a connection ended, for the log; empty when the client simply hung up.
    std::string end_reason(const Connection& c) const {
        switch (static_cast<Expiry>(c.expired.load())) {
        case Expiry::Hello:
            if (!c.local && !c.proven)
                return rwd::site::proof::unanswered_challenge(limits().proof_seconds) + "; connection closed";
            return "no hello and registration within " + std::to_string(limits().hello_seconds) +
                   " s; connection closed";
        case Expiry::GaveWay:
            return rwd::site::proof::gave_way_in_pool(limits().proof_connections) + " and was closed";
        case Expiry::Frame:
            return "a frame not completed within " + std::to_string(limits().frame_seconds) +
                   " s; connection closed";
        case Expiry::None: break;
        }
        return {};
    }

    // One connection: the hello, then requests until the peer hangs up, breaks the protocol or
    // passes a time limit. Frames are taken apart here rather than by a FrameReader, so that a
    // body's memory is reserved from the budget once its header is there and freed once it is used.
    void serve(Connection& c) {
        // A TCP peer first proves that it knows the site's secret; anything else is closed at once.
        if (!c.local) {
            std::string why;
            rwd::site::proof::Destination here;
            const bool proven =
                rwd::site::proof::accepted_destination(c.fd, config.machine.name, rwd::site::proof::kDmiProtocol, &here) &&
                rwd::site::proof::challenge_peer(c.fd, site_secret, here, &why);
            std::string refused;
            {
                std::lock_guard lock(conn_mu);
                unproven->leave(&c);
                if (proven && c.expired.load() == 0) {
                    // Proven: now it takes a slot, or is refused as the slots are full.
                    refused = refusal_locked(c);
                    if (refused.empty()) {
                        c.slotted = true;
                        c.proven = true;
                        ++tcp_open, ++per_source[c.source];
                        tcp_open_snapshot = tcp_open;
                        c.hello_deadline = rwd::base::clock_now() + uint64_t{limits().hello_seconds} * 1000;
                    }
                }
            }
            if (!proven || !c.proven) {
                if (!refused.empty()) {
                    log_flood(Flood::Refused, c.peer + ": refused, " + refused);
                } else {
                    const std::string expired = end_reason(c);
                    log_flood(Flood::Closed, c.peer + ": " + (expired.empty() ? why + "; connection closed" : expired));
                }
                return;
            }
            arm(c.hello_deadline.load());
        }
        // However the connection ends, the instrumentation registered over it goes with it.
        struct CiWithdrawal {
            Connection& c;
            Impl& impl;
            ~CiWithdrawal() {
                {
                    std::lock_guard lock(c.rd_m);
                    c.ended = true;
                    for (auto& w : c.role_wakers) w->wake();
                    c.role_wakers.clear();
                }
                if (c.ci) {
                    // A call reading the socket sees its end at once; close() returns once it left.
                    ::shutdown(c.fd, SHUT_RDWR);
                    c.ci->close();
                }
                // Nobody reads any more: what the reading still held goes back to the budget.
                impl.give_back(c.in.held);
                for (auto& h : c.inbox) impl.give_back(h.reserved);
                c.inbox.clear();
                if (c.feed) {
                    impl.provider->remove_sink(c.feed);
                    c.feed->stop();
                    c.feed.reset();
                }
            }
        } withdrawal{c, *this};
        c.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        c.ep_fd = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.fd = c.wake_fd;
        // The socket joins the wake-up once instrumentation registers over the connection (ci_link):
        // until then the connection's own thread waits in its reads, and a frame that comes wakes
        // nothing else.
        if (c.wake_fd < 0 || c.ep_fd < 0 || ::epoll_ctl(c.ep_fd, EPOLL_CTL_ADD, c.wake_fd, &wake) != 0) {
            log_flood(Flood::Closed, c.peer + ": no wake-up descriptor could be made; connection closed");
            return;
        }
        std::unique_ptr<dp::Session> session;
        try {
            session = provider->open_session();
        } catch (...) {
            log_flood(Flood::Closed, c.peer + ": no session could be opened");
            return;
        }
        Connection::Held h;  // the request being handled
        struct GiveBack {
            Impl* impl;
            uint64_t* held;
            ~GiveBack() { impl->give_back(*held); }
        } give_back_on_exit{this, &h.reserved};

        bool greeted = false;
        for (;;) {
            if (!next_frame(c, h)) return;
            const bool go_on = handle(c, *session, h.frame, greeted);
            h.frame.body = std::vector<uint8_t>();  // its memory freed before the budget is given back
            give_back(h.reserved);
            if (!go_on) return;
        }
    }

    // The reading role given back (under rd_m): the calls waiting for it and the connection's own
    // thread look again.
    static void release_role_locked(Connection& c) {
        c.reading = false;
        wake_readers_locked(c);
    }
    static void wake_readers_locked(Connection& c) {
        for (auto& w : c.role_wakers) w->wake();
        c.role_wakers.clear();
        c.rd_cv.notify_all();
    }

    // Puts the socket (back) among what the connection's own thread waits on; false (and poll() from
    // then on) when it cannot be.
    static bool watch_socket(Connection& c) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = c.fd;
        if (::epoll_ctl(c.ep_fd, EPOLL_CTL_ADD, c.fd, &e) == 0 || errno == EEXIST) return true;
        c.watch_lost = true;
        poke(c);
        return false;
    }

    // Tells the connection's own thread to look at the inbox and the end of the stream.
    static void poke(Connection& c) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(c.wake_fd, &one, sizeof one);
    }

    // The stream of a connection is over (with the reading role): nothing more is read, and the
    // calls into its instrumentation fail now, even while the connection's own thread is still busy
    // with a request (which may itself wait for such a call).
    static void end_stream(Connection& c) {
        {
            std::lock_guard lock(c.rd_m);
            c.ended = true;
        }
        if (c.ci) c.ci->abort();
        poke(c);
    }

    // The next request of the connection for its own thread; false when the connection is to end.
    // It reads while no call into its instrumentation waits (those read for themselves); it waits
    // for the socket without the reading role, so that a call may take the role meanwhile.
    bool next_frame(Connection& c, Connection::Held& out) {
        std::unique_lock lock(c.rd_m);
        bool readable = false;
        for (;;) {
            // With no instrumentation registered over the connection (every TCP connection, and a
            // local one until its DmiRegisterCi), only this thread reads it and nothing else wakes
            // it: a TCP connection waits in the read itself, one system call per frame instead of a
            // wait and a read; a local one waits for the socket first (take_apart says why). Ends of
            // the stream still reach it: the watchdog and the stop shut the socket down.
            const bool alone = !c.ci;
            if (!c.inbox.empty()) {
                out = std::move(c.inbox.front());
                c.inbox.pop_front();
                wake_readers_locked(c);  // the calls that wait for the inbox to empty
                return true;
            }
            if (c.ended) return false;
            if (c.reading || (c.ci && c.ci->calls_waiting())) {
                c.rd_cv.wait(lock);
                readable = false;
                continue;
            }
            if (c.in.pos == c.in.end && !readable && !alone) {
                lock.unlock();
                bool woken = false;
                if (c.watch_lost) {
                    pollfd p[2] = {{c.fd, POLLIN, 0}, {c.wake_fd, POLLIN, 0}};
                    const int n = ::poll(p, 2, -1);
                    woken = n > 0 && p[1].revents;
                    readable = n < 0 || p[0].revents != 0;  // an error too: the read then says what it is
                } else {
                    epoll_event e[2];
                    const int n = ::epoll_wait(c.ep_fd, e, 2, -1);
                    readable = n < 0;
                    for (int i = 0; i < n; ++i) {
                        if (e[i].data.fd == c.wake_fd) woken = true;
                        else readable = true;
                    }
                }
                if (woken) {
                    uint64_t count = 0;
                    [[maybe_unused]] ssize_t r = ::read(c.wake_fd, &count, sizeof count);
                }
                lock.lock();
                continue;
            }
            readable = false;
            c.reading = true;
            lock.unlock();
            read_some(c, true, alone);
            lock.lock();
            release_role_locked(c);
        }
    }

    // A waiting call into the connection's instrumentation reads for itself: false when another
    // thread reads or a request waits for the connection's own thread (the waker is then woken when
    // that changes).
    bool read_for_call(Connection& c, rwd::base::ClockWait& wait) {
        {
            std::lock_guard lock(c.rd_m);
            if (c.ended || c.reading || !c.inbox.empty()) {
                if (!c.ended) c.role_wakers.push_back(wait.waker());
                return false;  // ended: close() wakes the call
            }
            c.reading = true;
        }
        bool go = true;
        if (c.in.pos == c.in.end) {
            // Waits in short slices, so that the deadline of the process clock is seen.
            const uint64_t now = rwd::base::clock_now(), deadline = wait.deadline();
            const uint64_t left = deadline > now ? deadline - now : 0;
            pollfd p{c.fd, POLLIN, 0};
            go = ::poll(&p, 1, static_cast<int>(std::min<uint64_t>(left, 100))) != 0;
        }
        if (go) read_some(c, false, false);
        std::lock_guard lock(c.rd_m);
        release_role_locked(c);
        return true;
    }

    // With the reading role: takes what has come on the socket apart. A reply goes to its call; a
    // complete request goes to the inbox and ends the pass. Frames are taken apart here rather than
    // by a FrameReader, so that a body's memory is reserved from the budget once its header is there
    // and freed once it is used.
    // Any thread may read, so a failure of memory ends the connection here rather than unwinding
    // through a call into instrumentation. `own`: the connection's own thread reads, which looks at
    // the inbox next without being woken. `wait`: the read waits for the socket (only where no other
    // thread may read it meanwhile).
    void read_some(Connection& c, bool own, bool wait) {
        try {
            take_apart(c, own, wait);
        } catch (...) {
            log_flood(Flood::Closed, c.peer + ": connection closed after an internal error");
            end_stream(c);
        }
    }
    void take_apart(Connection& c, bool own, bool wait) {
        Connection::Inbound& in = c.in;
        if (in.pos == in.end) {
            // A read that waits on a local socket is woken each time the client takes a reply in
            // (the kernel wakes whoever waits on a local stream socket when its peer frees what it
            // sent), a wake-up and two switches for nothing each request; poll() wakes only when a
            // frame comes.
            bool blocking = wait;
            if (wait && c.local) {
                pollfd p{c.fd, POLLIN, 0};
                ::poll(&p, 1, -1);
                blocking = false;
            }
            const ssize_t n = ::recv(c.fd, in.buf, sizeof in.buf, blocking ? 0 : MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) {  // the client hung up, a time limit passed, or the server is stopping
                const std::string why = end_reason(c);
                if (!why.empty()) log_flood(Flood::Closed, c.peer + ": " + why);
                end_stream(c);
                return;
            }
            in.pos = 0;
            in.end = static_cast<size_t>(n);
        }
        while (in.pos < in.end) {
            wire::Frame& f = in.f;
            if (in.header_have < wire::kHeaderSize) {
                if (in.header_have == 0) in.began = rwd::base::clock_now();  // it has frame_seconds to be complete
                const size_t k = std::min(wire::kHeaderSize - in.header_have, in.end - in.pos);
                std::memcpy(in.header + in.header_have, in.buf + in.pos, k);
                in.header_have += k;
                in.pos += k;
                if (in.header_have < wire::kHeaderSize) continue;
                if (DmiErrorStatus st = wire::parse_header(
                        std::span<const uint8_t, wire::kHeaderSize>(in.header), wire::kMaxBodyBytes, f, in.length)) {
                    log_flood(Flood::Closed,
                              c.peer + ": malformed frame (" + status_text(st) + "); connection closed");
                    end_stream(c);
                    return;
                }
                if (in.length > kSmallBody && !reserve(in.held, in.length)) {
                    log_flood(Flood::Closed, c.peer + ": a body of " + std::to_string(in.length) +
                                                 " bytes is over the budget of partial frames; connection closed");
                    end_stream(c);
                    return;
                }
                f.body.clear();
                f.body.reserve(in.length);
            }
            const size_t k = std::min<size_t>(in.length - f.body.size(), in.end - in.pos);
            f.body.insert(f.body.end(), in.buf + in.pos, in.buf + in.pos + k);
            in.pos += k;
            if (f.body.size() < in.length) continue;
            // The frame is complete.
            in.header_have = 0;
            if (c.frame_deadline.load() != kNoDeadline) c.frame_deadline = kNoDeadline;
            if (f.type != wire::FrameType::Request) {
                // A reply of the instrumentation registered over this connection to a call of the provider.
                const bool ok = c.ci && c.ci->deliver(std::move(f));
                f.body = std::vector<uint8_t>();
                give_back(in.held);
                if (!ok) {
                    log_flood(Flood::Closed,
                              c.peer + ": a reply frame the provider did not ask for; connection closed");
                    end_stream(c);
                    return;
                }
                continue;
            }
            {
                std::lock_guard lock(c.rd_m);
                c.inbox.push_back({std::move(f), in.held});
            }
            f = wire::Frame();
            in.held = 0;
            if (!own) poke(c);
            return;
        }
        // Waiting for more of a frame: from here on its time limit counts. A frame that comes whole
        // with one read (the usual case) never sets a deadline.
        if (in.header_have > 0 && c.frame_deadline.load() == kNoDeadline) {
            const uint64_t d = in.began + uint64_t{limits().frame_seconds} * 1000;
            c.frame_deadline = d;
            arm(d);
        }
    }

    // One complete frame of a connection; false when the connection is to be closed.
    // Replies never come here: whoever reads hands them to their calls (read_some).
    bool handle(Connection& c, dp::Session& session, wire::Frame& f, bool& greeted) {
        const auto op = static_cast<pr::Op>(f.op);
        if (!greeted && op != pr::Op::Hello) {
            log_flood(Flood::Closed, c.peer + ": the first frame is not a hello; connection closed");
            return false;
        }
        if (greeted && op == pr::Op::Hello) {
            log_flood(Flood::Closed, c.peer + ": a second hello; connection closed");
            return false;
        }
        if (!pr::known_op(f.op) || f.op >= pr::kFirstProviderRequest)
            return send_frame(c, f.id, f.op, pr::status_body(DMIERR_ILLEGAL_COMMAND));
        pr::Request q;
        if (DmiErrorStatus st = pr::decode_request(op, f.body, q, nullptr)) {
            log_flood(Flood::Closed, c.peer + ": malformed body of " + std::string(pr::op_name(op)) + " (" +
                                         status_text(st) + "); connection closed");
            return false;
        }
        pr::Reply r;
        r.dsc = session.reply_descriptor();
        if (op == pr::Op::Hello) {
            r.status = check_hello(config.settings, c.local, text_of(q.string), text_of(q.string2));
            std::vector<uint8_t> body;
            pr::encode_reply(op, r, body);
            const bool sent = send_frame(c, f.id, f.op, body);
            if (r.status) {
                log_flood(Flood::Closed, c.peer + ": hello refused for RPC type '" + std::string(text_of(q.string)) +
                                             "' over '" + std::string(text_of(q.string2)) +
                                             "': " + status_text(r.status));
                return false;
            }
            greeted = true;
            return sent;
        }
        try {
            execute(c, session, q, r);
        } catch (...) {
            r.clear();
            r.status = DMIERR_OUT_OF_MEMORY;
        }
        // A registration ends the time limit of the hello: a registered client may stay quiet as long
        // as it likes (the console keeps its registration for hours, component instrumentation as long
        // as it runs).
        if ((op == pr::Op::Register || op == pr::Op::RegisterCi || op == pr::Op::ListenDmi11) &&
            r.status == DMIERR_NO_ERROR)
            c.hello_deadline = kNoDeadline;
        std::vector<uint8_t> body;
        if (DmiErrorStatus st = pr::encode_reply(op, r, body)) {
            // A reply the protocol cannot carry: its status alone, in the call's shape.
            pr::Reply refused;
            refused.status = st;
            pr::encode_reply(op, refused, body);
        }
        r.clear();
        return send_frame(c, f.id, f.op, body);  // false: the client went away mid-call
    }
};


std::unique_ptr<Server> Server::start(const Config& config, std::string* error) {
    auto impl = std::make_unique<Impl>();
    impl->config = config;
    const auto& m = config.machine;
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return std::unique_ptr<Server>();
    };

    // Nothing is touched before the address is known to be a loopback one.
    if (!loopback_address(m.address))
        return fail("refusing to listen on " + m.address + ": not a loopback address");
    if (config.port == 0) return fail("the site has no DMI port");
    try {
        impl->site_secret = rwd::site::proof::serving_site_secret(rwd::site::current_site()->dir());
        impl->unproven = std::make_unique<rwd::site::proof::UnprovenPool>(config.settings.limits.proof_connections);
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    std::error_code ec;
    std::filesystem::create_directories(m.log(), ec);
    impl->log_path = m.log() / "dmispd.log";
    impl->log_file = std::fopen(impl->log_path.c_str(), "ae");
    if (!impl->log_file) return fail("cannot open the log " + impl->log_path.string());

    dp::Options options;
    options.description = config.settings.description;
    options.test_switches = config.test_switches;
    DmiErrorStatus st = 0;
    std::string why;
    impl->provider = dp::Provider::open(options, &st, &why);
    if (!impl->provider)
        return fail("cannot open the provider of " + m.name + ": " + status_text(st) + (why.empty() ? "" : ", " + why));

    // Delivery of indications to the subscribers of the site.
    dp::DeliveryOptions dopt;
    dopt.accept = [](const dp::Subscriber& who) { return address_in_site(who.address); };
    impl->delivery = dp::DeliveryEngine::create(*impl->provider, std::make_shared<SocketDeliverer>(), dopt);
    impl->provider->add_sink(impl->delivery);

    // The local socket, in the run folder made owner-only.
    std::filesystem::create_directories(m.run(), ec);
    if (::chmod(m.run().c_str(), 0700) != 0) return fail("cannot make " + m.run().string() + " owner-only");
    impl->socket_path = rwd::dmi::client::local_socket(m);
    sockaddr_un ua{};
    ua.sun_family = AF_UNIX;
    const std::string sp = impl->socket_path.string();
    if (sp.size() >= sizeof ua.sun_path) return fail("the socket path " + sp + " is too long");
    std::memcpy(ua.sun_path, sp.c_str(), sp.size() + 1);
    std::filesystem::remove(impl->socket_path, ec);  // a socket left by a provider that was killed
    impl->unix_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const mode_t old_mask = ::umask(0177);
    const int brc = impl->unix_fd < 0 ? -1 : ::bind(impl->unix_fd, reinterpret_cast<sockaddr*>(&ua), sizeof ua);
    ::umask(old_mask);
    if (brc != 0 || ::chmod(sp.c_str(), 0600) != 0 || ::listen(impl->unix_fd, 64) != 0) {
        const std::string e = std::strerror(errno);
        if (impl->unix_fd >= 0) ::close(impl->unix_fd);
        impl->unix_fd = -1;
        return fail("cannot listen on " + sp + ": " + e);
    }

    // TCP on the machine's own loopback address and the site's port.
    sockaddr_in ta{};
    ta.sin_family = AF_INET;
    ta.sin_port = htons(config.port);
    ::inet_pton(AF_INET, m.address.c_str(), &ta.sin_addr);
    impl->tcp_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    if (impl->tcp_fd >= 0) ::setsockopt(impl->tcp_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (impl->tcp_fd < 0 || ::bind(impl->tcp_fd, reinterpret_cast<sockaddr*>(&ta), sizeof ta) != 0 ||
        ::listen(impl->tcp_fd, 64) != 0)
        return fail("cannot listen on " + m.address + ":" + std::to_string(config.port) + ": " + std::strerror(errno));

    impl->watchdog = std::thread([p = impl.get()] { p->watch(); });
    impl->log("dmispd started for machine " + m.name + ": " + sp + ", " + m.address + ":" +
              std::to_string(config.port) + (config.test_switches ? ", test switches on" : ""));
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
    impl_->stop_connections();
    impl_->log("dmispd stopped");
}

void Server::log(const std::string& line) { impl_->log(line); }

size_t Server::open_connections() const {
    std::lock_guard lock(impl_->conn_mu);
    size_t n = 0;
    for (auto& c : impl_->connections) n += c->done ? 0 : 1;
    return n;
}

uint64_t Server::partial_bytes() const { return impl_->partial.load(); }

void Server::run(int stop_fd) {
    for (;;) {
        pollfd fds[3] = {{stop_fd, POLLIN, 0}, {impl_->unix_fd, POLLIN, 0}, {impl_->tcp_fd, POLLIN, 0}};
        const int n = ::poll(fds, 3, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            impl_->log(std::string("poll failed: ") + std::strerror(errno));
            return;
        }
        if (fds[0].revents) return;
        impl_->reap();
        if (fds[1].revents & POLLIN) impl_->accept_on(impl_->unix_fd, true);
        if (fds[2].revents & POLLIN) impl_->accept_on(impl_->tcp_fd, false);
    }
}

}  // namespace rwd::dmi::daemon

// The client core's connections: a stream socket to a provider (AF_UNIX or TCP), frames of the wire
// protocol, several requests in flight matched by request id.
//
// There is no reader thread: the callers waiting for replies take turns reading the socket. The one
// that reads hands every reply it finds to its waiter and goes on until its own reply is there; then
// another waiting caller takes over. A single caller thus gets its reply on its own thread, with no
// hand-over, and many callers share one connection.
//
// Every call has a deadline (call_timeout()): the reader waits until its own deadline, over TCP in its
// read of the socket bounded by the socket's receive time-out, on a local socket in poll(); the other
// waiters on the condition variable until theirs. The first deadline that passes
// breaks the connection, which ends every call in flight.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "dmi/client.h"
#include "dmi/status.h"
#include "dmi/wire.h"
#include "site/proof.h"

namespace rwd::dmi::client {

namespace {

namespace pr = rwd::dmi::protocol;

std::mutex g_mutex;
Connector g_connector;

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kDefaultCallTimeout{10000};
std::atomic<long long> g_timeout_for_tests{-1};

// The deadline of a call that starts now (time_point::max() when calls have no limit).
Clock::time_point deadline_from_now() {
    const auto t = call_timeout();
    if (t.count() <= 0) return Clock::time_point::max();
    return Clock::now() + t;
}

// What poll() is to wait for the rest of `deadline`: -1 for no limit, else the milliseconds left,
// rounded up so that the wait never ends before the deadline.
int poll_wait(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return -1;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Waits until `fd` is ready for `events` or the deadline passes; false when it passed (or poll failed).
bool wait_ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, poll_wait(deadline));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
        if (n == 0 && Clock::now() >= deadline) return false;
    }
}

// Sends every byte before the deadline (a provider that stopped reading fills the socket's buffer).
bool send_all(int fd, const uint8_t* p, size_t n, Clock::time_point deadline) {
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLOUT, deadline)) continue;
            return false;
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// A frame's header and body before the deadline, with one system call where the socket takes both
// (the body is not copied into a frame).
bool send_frame(int fd, std::span<const uint8_t, wire::kHeaderSize> header, std::span<const uint8_t> body,
                Clock::time_point deadline) {
    iovec parts[2] = {{const_cast<uint8_t*>(header.data()), header.size()},
                      {const_cast<uint8_t*>(body.data()), body.size()}};
    msghdr m{};
    m.msg_iov = parts;
    m.msg_iovlen = body.empty() ? 1 : 2;
    for (;;) {
        const ssize_t k = ::sendmsg(fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLOUT, deadline)) continue;
            return false;
        }
        // The rest, if the socket took only part.
        const auto n = static_cast<size_t>(k);
        if (n < header.size())
            return send_all(fd, header.data() + n, header.size() - n, deadline) &&
                   send_all(fd, body.data(), body.size(), deadline);
        return send_all(fd, body.data() + (n - header.size()), body.size() - (n - header.size()), deadline);
    }
}

class SocketConnection final : public Connection {
public:
    SocketConnection(int fd, bool local, DmiMemDsc dsc) : Connection(dsc), fd_(fd), local_(local) {}
    ~SocketConnection() override { ::close(fd_); }

    bool alive() const override {
        std::lock_guard lock(m_);
        return !broken_;
    }

    DmiErrorStatus call(const pr::Request& q, pr::Reply& reply) override {
        reply.clear();
        reply.dsc = reply_memdsc_;
        try {
            return call_inner(q, reply);
        } catch (...) {
            // Nothing may leave the client core as an exception (allocation failures included).
            reply.clear();
            return DMIERR_OUT_OF_MEMORY;
        }
    }

    // ---- the management calls -------------------------------------------------------------------------
#define DMI_IN(field, member, param) , in(&pr::Request::member, param)
#define DMI_OUT(slot, member, param) , out(&pr::Reply::member, param)
#define DMI_OUT_ID(slot, member, param) , out_id(&pr::Reply::member, param)
#define DMI_OPT_OUT(slot, member, param) , opt_out(&pr::Reply::member, param)
#define DMI_OPT_ID(slot, member, param) , opt_id(&pr::Reply::member, param)
#define RWD_DMI_CLIENT_CALL(name, params, args, wire) \
    DmiErrorStatus Dmi##name params override { return marshal(pr::Op::name DMI_WIRE_ITEMS wire); }
    DMI_MANAGEMENT_CALLS(RWD_DMI_CLIENT_CALL)
#undef RWD_DMI_CLIENT_CALL
#undef DMI_IN
#undef DMI_OUT
#undef DMI_OUT_ID
#undef DMI_OPT_OUT
#undef DMI_OPT_ID

private:
    struct Pending {
        bool done = false;
        bool failed = false;
        wire::Frame frame;
    };

    // How one parameter of a management call travels: an argument goes into the request; an output
    // is checked before the call (a required one may not be null) and taken from the reply after it.
    template <class M, class V>
    struct In {
        M pr::Request::*member;
        V value;
        bool missing() const { return false; }
        void put(pr::Request& q) const { q.*member = value; }
        void get(pr::Reply&, DmiErrorStatus) const {}
    };
    template <class T, bool Required, bool Number>
    struct Out {
        T pr::Reply::*member;
        T* to;
        bool missing() const { return Required && !to; }
        void put(pr::Request&) const {}
        void get(pr::Reply& r, DmiErrorStatus st) const {
            if (!to) return;
            if constexpr (Number) {
                *to = st ? 0 : r.*member;
            } else {
                *to = r.*member;  // the caller's now
                r.*member = nullptr;
            }
        }
    };
    template <class M, class V>
    static In<M, V> in(M pr::Request::*member, V value) { return {member, value}; }
    template <class T>
    static Out<T, true, false> out(T pr::Reply::*member, T* to) { return {member, to}; }
    template <class T>
    static Out<T, true, true> out_id(T pr::Reply::*member, T* to) { return {member, to}; }
    template <class T>
    static Out<T, false, false> opt_out(T pr::Reply::*member, T* to) { return {member, to}; }
    template <class T>
    static Out<T, false, true> opt_id(T pr::Reply::*member, T* to) { return {member, to}; }

    template <class... Items>
    DmiErrorStatus marshal(pr::Op op, const Items&... items) {
        if ((items.missing() || ...)) return DMIERR_NO_RESPONSE_BUFFER;
        pr::Request q(op);
        (items.put(q), ...);
        pr::Reply r;
        const DmiErrorStatus st = call(q, r);
        (items.get(r, st), ...);
        return st;
    }

    // Marks the connection broken: every call in flight fails, every later one finds it broken.
    // Called with m_ held.
    void break_locked() {
        if (!broken_) {
            broken_ = true;
            ::shutdown(fd_, SHUT_RDWR);
        }
        for (auto& [id, p] : pending_) {
            p->done = true;
            p->failed = true;
        }
        cv_.notify_all();
    }

    // Reads the socket until the reply of `mine` is there, the connection breaks or the deadline
    // passes (which breaks it). Called as the reader (reading_ set), without m_ held.
    void read_until(Pending& mine, Clock::time_point deadline) {
        uint8_t buf[64 * 1024];
        for (;;) {
            wire::Frame f;
            auto res = reader_.next(f);
            while (res == wire::FrameReader::Result::Frame) {
                if (!deliver(std::move(f), deadline)) return;
                {
                    std::lock_guard lock(m_);
                    if (mine.done) return;
                }
                res = reader_.next(f);
            }
            if (res == wire::FrameReader::Result::Failed) {
                std::lock_guard lock(m_);
                break_locked();
                return;
            }
            // Over TCP the read itself waits, bounded by the socket's receive time-out, so that a
            // call costs one system call for its reply rather than a wait and a read. A read that
            // waits on a local socket would be woken when the provider takes the request in (the
            // kernel wakes whoever waits on a local stream socket when its peer frees what it
            // sent), a wake-up and two switches for nothing each call: there poll() waits, which
            // wakes only when the reply comes.
            const int left = poll_wait(deadline);
            if (left == 0 || (!local_ && !bound_receive(left))) {
                std::lock_guard lock(m_);
                break_locked();
                return;
            }
            if (local_) {
                pollfd p{fd_, POLLIN, 0};
                ::poll(&p, 1, left);
            }
            const ssize_t n = ::recv(fd_, buf, sizeof buf, local_ ? MSG_DONTWAIT : 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;  // the deadline decides
            if (n <= 0) {
                std::lock_guard lock(m_);
                break_locked();
                return;
            }
            reader_.feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
        }
    }

    // Makes a blocking read of the socket end no later than `left` ms from now (-1: never), keeping
    // the receive time-out set before where it still fits: a read that ends early comes back here
    // with less left. False when the socket refuses the setting.
    bool bound_receive(int left) {
        if (left < 0) {
            if (rcv_timeout_ms_ == 0) return true;
            rcv_timeout_ms_ = 0;
        } else {
            if (rcv_timeout_ms_ > 0 && rcv_timeout_ms_ <= left && rcv_timeout_ms_ >= left / 2) return true;
            rcv_timeout_ms_ = left;
        }
        timeval tv{rcv_timeout_ms_ / 1000, (rcv_timeout_ms_ % 1000) * 1000};
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0) return true;
        rcv_timeout_ms_ = -1;  // unknown: set again next time
        return false;
    }

    // Hands a frame to its waiter; a request of the provider is answered "not known" (this client
    // takes no provider requests yet). False when the frame broke the connection.
    bool deliver(wire::Frame&& f, Clock::time_point deadline) {
        if (f.type == wire::FrameType::Request) {
            if (f.op < pr::kFirstProviderRequest) {
                std::lock_guard lock(m_);
                break_locked();
                return false;
            }
            std::vector<uint8_t> out;
            wire::encode_frame(wire::FrameType::Reply, f.id, f.op, pr::status_body(DMIERR_ILLEGAL_COMMAND), out);
            std::lock_guard wlock(write_m_);
            if (!send_all(fd_, out.data(), out.size(), deadline)) {
                std::lock_guard lock(m_);
                break_locked();
                return false;
            }
            return true;
        }
        std::lock_guard lock(m_);
        auto it = pending_.find(f.id);
        if (it == pending_.end() || it->second->done || f.op != it->second->frame.op) {
            // A reply nobody asked for: the stream is not to be trusted any more.
            break_locked();
            return false;
        }
        it->second->done = true;
        it->second->frame = std::move(f);
        cv_.notify_all();
        return true;
    }

    DmiErrorStatus call_inner(const pr::Request& q, pr::Reply& reply) {
        std::vector<uint8_t> body;
        if (DmiErrorStatus st = pr::encode_request(q, body)) return st;
        const Clock::time_point deadline = deadline_from_now();
        Pending mine;
        mine.frame.op = static_cast<uint16_t>(q.op);
        uint32_t id;
        {
            std::lock_guard lock(m_);
            if (broken_) return DMIERR_SERVER_UNAVAILABLE;
            do id = next_id_++;
            while (id == 0 || pending_.count(id));
            pending_[id] = &mine;
        }
        uint8_t header[wire::kHeaderSize];
        if (DmiErrorStatus st = wire::encode_header(wire::FrameType::Request, id, mine.frame.op, body.size(), header)) {
            std::lock_guard lock(m_);
            pending_.erase(id);
            return st;
        }
        bool sent;
        {
            std::lock_guard wlock(write_m_);
            sent = send_frame(fd_, header, body, deadline);
        }
        std::unique_lock lock(m_);
        if (!sent) break_locked();
        while (!mine.done) {
            if (!reading_) {
                reading_ = true;
                lock.unlock();
                try {
                    read_until(mine, deadline);
                } catch (...) {
                    // Out of memory while reading: the stream cannot be followed any more.
                    std::lock_guard relock(m_);
                    break_locked();
                }
                lock.lock();
                reading_ = false;
                cv_.notify_all();  // another waiter takes over the reading
            } else if (deadline == Clock::time_point::max()) {
                cv_.wait(lock);
            } else if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && !mine.done) {
                break_locked();  // this call's time ran out: the connection goes with it
            }
        }
        pending_.erase(id);
        if (mine.failed) return DMIERR_COMMUNICATION_FAILURE;
        lock.unlock();
        if (pr::decode_reply(q.op, mine.frame.body, reply, reply_memdsc_) != DMIERR_NO_ERROR) {
            std::lock_guard relock(m_);
            break_locked();
            return DMIERR_COMMUNICATION_FAILURE;
        }
        return reply.status;
    }

    int fd_;
    bool local_;  // an AF_UNIX socket
    std::mutex write_m_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool reading_ = false;
    bool broken_ = false;
    uint32_t next_id_ = 1;
    std::unordered_map<uint32_t, Pending*> pending_;
    wire::FrameReader reader_;  // used only by the caller that is reading
    int rcv_timeout_ms_ = 0;    // the socket's receive time-out (0: none); used only by the reader
};

int dial(const Endpoint& e, std::string* why) {
    if (e.kind == Endpoint::Kind::Local) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string path = e.socket.string();
        if (path.empty() || path.size() >= sizeof a.sun_path) return -1;
        std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (why) *why = "cannot connect to " + path + ": " + std::strerror(errno);
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // The provider's first exchange proves both sides to each other for this machine, address, port
    // and protocol; the connect and the proof stay within the call's time-out.
    try {
        const auto site = rwd::site::current_site();
        const rwd::site::Machine* target = site->find_by_address(e.address);
        if (!target) {
            if (why) *why = "no machine of the site has the address " + e.address;
            return -1;
        }
        const auto t = call_timeout();
        return rwd::site::proof::connect_daemon(*site, *target, e.port, rwd::site::proof::kDmiProtocol,
                                                t.count() <= 0 ? -1 : static_cast<int>(std::min<long long>(t.count(), INT_MAX)),
                                                why);
    } catch (const std::exception& x) {
        // No site: nothing to answer with.
        if (why) *why = x.what();
        return -1;
    }
}

}  // namespace

std::filesystem::path local_socket(const rwd::site::Machine& machine) { return machine.run() / "dmispd.sock"; }

std::chrono::milliseconds parse_call_timeout(const char* text, std::chrono::milliseconds fallback) {
    if (!text || !*text) return fallback;
    unsigned long long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return fallback;
        v = v * 10 + static_cast<unsigned>(*p - '0');
        if (v > 86400000ULL * 365) return fallback;  // more than a year is no time-out anyone meant
    }
    return std::chrono::milliseconds(static_cast<long long>(v));
}

std::chrono::milliseconds call_timeout() {
    const long long forced = g_timeout_for_tests.load(std::memory_order_relaxed);
    if (forced >= 0) return std::chrono::milliseconds(forced);
    static const std::chrono::milliseconds setting =
        parse_call_timeout(std::getenv("RWD_DMI_CALL_TIMEOUT_MS"), kDefaultCallTimeout);
    return setting;
}

void set_call_timeout_for_tests(std::chrono::milliseconds timeout) {
    g_timeout_for_tests.store(timeout.count() < 0 ? -1 : timeout.count(), std::memory_order_relaxed);
}

void set_connector_for_tests(Connector connector) {
    std::lock_guard lock(g_mutex);
    g_connector = std::move(connector);
}

std::shared_ptr<Connection> open_connection(const Endpoint& endpoint, DmiMemDsc reply_memdsc,
                                            DmiErrorStatus* status, std::string* why) {
    DmiErrorStatus dummy;
    if (!status) status = &dummy;
    try {
        const int fd = dial(endpoint, why);
        if (fd < 0) {
            *status = DMIERR_SERVER_UNAVAILABLE;
            return nullptr;
        }
        auto c = std::make_shared<SocketConnection>(fd, endpoint.kind == Endpoint::Kind::Local, reply_memdsc);
        Owned<DmiString> rpc(DmiNewString(endpoint.rpc.c_str(), nullptr, nullptr));
        Owned<DmiString> transport(DmiNewString(endpoint.transport.c_str(), nullptr, nullptr));
        if (!rpc || !transport) {
            *status = DMIERR_OUT_OF_MEMORY;
            return nullptr;
        }
        protocol::Request hello(protocol::Op::Hello);
        hello.string = rpc.get();
        hello.string2 = transport.get();
        protocol::Reply r;
        DmiErrorStatus st = c->call(hello, r);
        // A provider that hangs up before the hello is answered is not there for this caller.
        if (st == DMIERR_COMMUNICATION_FAILURE) st = DMIERR_SERVER_UNAVAILABLE;
        *status = st;
        if (st) return nullptr;
        return c;
    } catch (...) {
        *status = DMIERR_OUT_OF_MEMORY;
        return nullptr;
    }
}

std::shared_ptr<Management> connect(const Endpoint& endpoint, DmiMemDsc reply_memdsc, DmiErrorStatus* status) {
    Connector connector;
    {
        std::lock_guard lock(g_mutex);
        connector = g_connector;
    }
    if (connector) return connector(endpoint, reply_memdsc, status);
    return open_connection(endpoint, reply_memdsc, status);
}

Endpoint endpoint_for(const rwd::site::Site& site, const rwd::site::Machine& machine, std::string_view here,
                      std::string rpc, std::string transport) {
    Endpoint e;
    e.rpc = std::move(rpc);
    e.transport = std::move(transport);
    if (rwd::site::same_machine_name(machine.name, here)) {
        e.kind = Endpoint::Kind::Local;
        e.socket = local_socket(machine);
    } else {
        e.kind = Endpoint::Kind::Tcp;
        e.address = machine.address;
        e.port = site.dmi_port();
    }
    return e;
}

}  // namespace rwd::dmi::client

// The repository's client core.
#include "worldview/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <mutex>
#include <thread>

#include "site/proof.h"
#include "site/site.h"

namespace rwd::worldview {

using wire::Message;

namespace {

uint32_t call_timeout_ms() {
    if (const char* t = std::getenv("RWD_WV_CALL_TIMEOUT_MS")) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(t, &end, 10);
        if (*t && *end == '\0' && v > 0 && v <= 3600000) return uint32_t(v);
    }
    return 10000;
}

// One call waiting for its reply: woken alone when it comes (many calls wait at once on a connection),
// or when its turn to read the socket has come.
struct Pending {
    bool done = false;
    wire::Op op = wire::Op::Hello;  // the request's: the end of a subscription is seen in its reply
    int32_t kind = 0;
    Message reply;
    std::condition_variable wake;
};

using Clock = std::chrono::steady_clock;

// How long the listener lets a connection without calls stay so before it reads the socket itself.
constexpr std::chrono::milliseconds kListenerPause{1};

// This machine's repository over its local socket.
int dial_local(const rwd::site::Machine& target) {
    const std::string path = (target.run() / "wvrepod.sock").string();
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (path.size() >= sizeof sa.sun_path) return -1;
    std::strcpy(sa.sun_path, path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Another machine's over TCP, leaving from this machine's address (the daemon counts its per-peer
// share by source address); both sides prove the site's secret for this machine, address, port and
// protocol, and the connect and the proof stay within the call's time-out.
int dial_tcp(const rwd::site::Site& site, const rwd::site::Machine& target, uint32_t timeout_ms) {
    return rwd::site::proof::connect_daemon(site, target, repository_port(site), rwd::site::proof::kRepositoryProtocol,
                                            int(timeout_ms));
}

}  // namespace

uint16_t repository_port(const rwd::site::Site& site) { return uint16_t(site.dmi_port() + 2); }

// The socket is read by one thread at a time, the one with the turn: a call reads its own reply (and
// hands on whatever else comes before it), so that a lone call costs the daemon's wake-up and its own,
// as a plain request and reply would. While another thread reads, a call waits for its reply or for the
// turn. Once notifications are subscribed they may come while no call is out: then the listener thread
// waits for bytes whenever no call waits, and reads them when nobody else does.
struct Client::Impl {
    int fd = -1;
    std::string repository;
    std::mutex lock;  // everything below but write_lock and what the turn's holder alone uses
    std::map<uint32_t, std::shared_ptr<Pending>> pending;  // the calls waiting for their replies
    uint32_t next_id = 1;
    bool broken = false;
    bool reading = false;     // a thread has the turn to read the socket
    unsigned subscribed = 0;  // a bit per kind of notification asked for: frames may come unasked
    std::condition_variable listener_wake;
    bool listener_idle = false;  // the listener waits for a moment without calls (woken when one comes)
    std::mutex write_lock;
    std::function<void(const Message&)> handler;
    std::thread listener;
    uint32_t timeout_ms = call_timeout_ms();
    // The turn's holder's alone.
    wire::FrameReader in{-1};
    int rcv_timeout_ms = 0;  // the socket's receive time-out (0: none; -1: not known)

    void break_locked() {
        if (!broken) {
            broken = true;
            ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& [id, p] : pending) p->wake.notify_all();
        listener_wake.notify_all();
    }
    void break_connection() {
        std::lock_guard<std::mutex> l(lock);
        break_locked();
    }

    // Gives the request its id, registers `waiting` for its reply (when given) and writes it. 0; 5 when
    // the connection is or becomes broken.
    int send(Message* request, const std::shared_ptr<Pending>& waiting) {
        {
            std::lock_guard<std::mutex> l(lock);
            if (broken) return 5;
            request->id = next_id++;
            if (next_id == 0) next_id = 1;
            if (waiting) pending[request->id] = waiting;
            if (request->op == wire::Op::Subscribe && request->kind >= 0 && request->kind <= 2) {
                subscribed |= 1u << request->kind;
                listener_wake.notify_one();
            }
        }
        bool sent;
        {
            std::lock_guard<std::mutex> l(write_lock);
            sent = wire::write_all(fd, wire::encode(*request));
        }
        if (!sent) {
            break_connection();
            return 5;
        }
        return 0;
    }

    // The turn's holder, once it let go (lock held): the oldest call still waiting takes the turn, or,
    // with none, the listener while notifications may come. Returns the call to wake (after unlocking).
    std::shared_ptr<Pending> next_turn_locked() {
        if (!pending.empty()) return pending.begin()->second;
        if (subscribed && !broken && listener_idle) listener_wake.notify_one();
        return nullptr;
    }

    // Hands one frame on (the turn's holder, without the lock): a notification to the handler, a
    // reply to its call; a reply nobody waits for (a posted request's, a call that gave up) is dropped.
    // False for a frame that does not decode: nothing after it can be trusted.
    bool deliver(const std::string& body) {
        Message m;
        if (!wire::decode(body, &m)) return false;
        if (m.id == 0 && m.op == wire::Op::Notify) {
            std::function<void(const Message&)> h;
            {
                std::lock_guard<std::mutex> l(lock);
                h = handler;
            }
            if (h) h(m);
            return true;
        }
        std::shared_ptr<Pending> p;
        {
            std::lock_guard<std::mutex> l(lock);
            auto it = pending.find(m.id);
            if (it == pending.end()) return true;
            p = std::move(it->second);
            pending.erase(it);
            if (p->op == wire::Op::Unsubscribe && m.answer == 0 && p->kind >= 0 && p->kind <= 2) subscribed &= ~(1u << p->kind);
            p->reply = std::move(m);
            p->done = true;
        }
        // Woken once the lock is free, so that the caller does not wake only to wait for it.
        p->wake.notify_all();
        return true;
    }

    // Hands on every whole frame the buffer holds. False when the connection broke.
    bool deliver_held(wire::FrameReader::Held* held) {
        std::string body;
        while ((*held = in.take(&body)) == wire::FrameReader::Held::Frame)
            if (!deliver(body)) return false;
        return *held != wire::FrameReader::Held::Bad;
    }

    // Makes a blocking read end no later than `left` ms from now, keeping the receive time-out set
    // before where it still fits (a read that ends early comes back with less left), so that waiting
    // for a reply costs its one read. False when the socket refuses the setting.
    bool bound_receive(int64_t left) {
        if (rcv_timeout_ms > 0 && rcv_timeout_ms <= left && rcv_timeout_ms >= left / 2) return true;
        rcv_timeout_ms = int(std::min<int64_t>(left, 3600000));
        const timeval tv{rcv_timeout_ms / 1000, (rcv_timeout_ms % 1000) * 1000};
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0) return true;
        rcv_timeout_ms = -1;
        return false;
    }

    // One blocking read that ends by the deadline. False at the end of the stream, on an error, or
    // when the deadline has passed.
    bool receive_by(Clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count() + 1;
            if (deadline <= Clock::now() || !bound_receive(left)) return false;
            const ssize_t n = in.receive(0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;  // the deadline decides
            return n > 0;
        }
    }

    // A call's reading (with the turn, without the lock): until its reply is there, then the whole
    // frames already in (they need no wait). False when the connection broke or the deadline passed.
    bool read_until(const Pending& mine, Clock::time_point deadline) {
        for (;;) {
            wire::FrameReader::Held held;
            if (!deliver_held(&held)) return false;
            {
                std::lock_guard<std::mutex> l(lock);
                if (mine.done) return true;
            }
            if (!receive_by(deadline)) return false;
        }
    }

    // The listener's reading (with the turn, without the lock), once bytes have come: what has arrived,
    // a begun frame finished within the call time-out. False when the connection broke.
    bool read_arrived() {
        Clock::time_point deadline{};
        for (;;) {
            wire::FrameReader::Held held;
            if (!deliver_held(&held)) return false;
            if (held == wire::FrameReader::Held::Part) {
                if (deadline == Clock::time_point{}) deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
                if (!receive_by(deadline)) return false;
                continue;
            }
            const ssize_t n = in.receive(MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n <= 0) return false;
        }
    }

    void listen() {
        std::unique_lock<std::mutex> l(lock);
        for (;;) {
            listener_idle = true;
            listener_wake.wait(l, [&] { return broken || (subscribed && !reading && pending.empty()); });
            listener_idle = false;
            if (broken) return;
            // A call that follows at once reads its reply and whatever comes before it: the listener
            // gives the next call a moment to begin before it waits on the socket itself, so that a run
            // of calls does not wake it twice for each reply (at the socket, then to find the turn
            // taken). A notification that comes meanwhile waits at most that moment.
            if (listener_wake.wait_for(l, kListenerPause, [&] { return broken || reading || !pending.empty(); })) {
                if (broken) return;
                continue;
            }
            l.unlock();
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, -1);
            l.lock();
            if (broken) return;
            if (r < 0 && errno != EINTR) {
                break_locked();
                return;
            }
            if (r <= 0 || reading || !pending.empty()) continue;  // a call reads what came
            reading = true;
            l.unlock();
            bool ok;
            try {
                ok = read_arrived();
            } catch (const std::bad_alloc&) {
                ok = false;  // the stream cannot be followed any more
            }
            l.lock();
            reading = false;
            if (!ok) {
                break_locked();
                return;
            }
            if (std::shared_ptr<Pending> next = next_turn_locked()) {
                l.unlock();
                next->wake.notify_all();
                l.lock();
            }
        }
    }
};

Client::Client() : impl_(std::make_shared<Impl>()) {}

Client::~Client() {
    close();
    if (impl_->listener.joinable()) {
        if (impl_->listener.get_id() == std::this_thread::get_id()) impl_->listener.detach();
        else impl_->listener.join();
    }
    ::close(impl_->fd);
}

int Client::connect(const std::string& server, const std::string& app_id, std::shared_ptr<Client>* out) {
    rwd::site::Machine target, me;
    std::shared_ptr<const rwd::site::Site> site;
    try {
        site = rwd::site::current_site();
        const rwd::site::Machine* m = site->find(rwd::site::strip_backslashes(server));
        if (!m) m = site->find_by_address(server);
        if (!m) return 11;
        target = *m;
        me = rwd::site::current_machine();
    } catch (const std::exception&) {
        return 11;
    }
    const int fd = rwd::site::same_machine_name(target.name, me.name) ? dial_local(target)
                                                                        : dial_tcp(*site, target, call_timeout_ms());
    if (fd < 0) return 11;
    std::shared_ptr<Client> c(new Client);
    c->impl_->fd = fd;
    c->impl_->in = wire::FrameReader(fd);
    c->impl_->repository = target.name;
    auto impl = c->impl_;
    c->impl_->listener = std::thread([impl] { impl->listen(); });
    Message hello, reply;
    hello.op = wire::Op::Hello;
    hello.text = app_id;
    if (c->call(hello, &reply) != 0) return 11;
    if (reply.answer != 0) return reply.answer == 13 ? 13 : reply.answer;
    *out = std::move(c);
    return 0;
}

int Client::call(Message request, Message* reply) {
    Impl& m = *impl_;
    auto p = std::make_shared<Pending>();
    p->op = request.op;
    p->kind = request.kind;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m.timeout_ms);
    if (m.send(&request, p) != 0) {
        std::lock_guard<std::mutex> l(m.lock);
        m.pending.erase(request.id);
        return 5;
    }
    std::unique_lock<std::mutex> l(m.lock);
    std::shared_ptr<Pending> next;
    while (!p->done && !m.broken) {
        if (!m.reading) {
            m.reading = true;
            l.unlock();
            bool ok;
            try {
                ok = m.read_until(*p, deadline);
            } catch (const std::bad_alloc&) {
                ok = false;  // the stream cannot be followed any more
            }
            l.lock();
            m.reading = false;
            // No reply within the call time-out: the daemon is stopped or gone; the connection is of no use.
            if (!ok) m.break_locked();
            else next = m.next_turn_locked();
            break;
        }
        if (p->wake.wait_until(l, deadline) == std::cv_status::timeout && !p->done) m.break_locked();
    }
    const bool answered = p->done;
    if (!answered) m.pending.erase(request.id);
    l.unlock();
    if (next) next->wake.notify_all();
    if (!answered) return 5;
    *reply = std::move(p->reply);
    return 0;
}

// Without a pending entry the request's id is one no caller waits for: whoever reads drops its reply.
int Client::post(Message request) { return impl_->send(&request, nullptr); }

void Client::on_notify(std::function<void(const Message&)> handler) {
    std::lock_guard<std::mutex> l(impl_->lock);
    impl_->handler = std::move(handler);
}

const std::string& Client::repository() const { return impl_->repository; }

bool Client::broken() const {
    std::lock_guard<std::mutex> l(impl_->lock);
    return impl_->broken;
}

void Client::close() { impl_->break_connection(); }

}  // namespace rwd::worldview

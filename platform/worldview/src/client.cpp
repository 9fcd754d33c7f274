// The repository's client core.
#include "worldview/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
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

// One call waiting for its reply: woken alone when it comes (many calls wait at once on a connection).
struct Pending {
    bool done = false;
    Message reply;
    std::condition_variable wake;
};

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

struct Client::Impl {
    int fd = -1;
    std::string repository;
    std::mutex lock;  // pending, broken, handler
    std::map<uint32_t, std::shared_ptr<Pending>> pending;
    uint32_t next_id = 1;
    bool broken = false;
    std::mutex write_lock;
    std::function<void(const Message&)> handler;
    std::thread reader;
    uint32_t timeout_ms = call_timeout_ms();

    void break_connection() {
        std::lock_guard<std::mutex> l(lock);
        if (!broken) {
            broken = true;
            ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& [id, p] : pending) p->wake.notify_all();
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

    void read_loop() {
        std::string body;
        wire::FrameReader frames(fd, int(timeout_ms));
        while (frames.next(&body)) {
            Message m;
            // A frame that does not decode breaks the connection: nothing after it can be trusted.
            if (!wire::decode(body, &m)) break;
            if (m.id == 0 && m.op == wire::Op::Notify) {
                std::function<void(const Message&)> h;
                {
                    std::lock_guard<std::mutex> l(lock);
                    h = handler;
                }
                if (h) h(m);
                continue;
            }
            std::lock_guard<std::mutex> l(lock);
            auto it = pending.find(m.id);
            if (it == pending.end()) continue;
            it->second->reply = std::move(m);
            it->second->done = true;
            it->second->wake.notify_all();
            pending.erase(it);
        }
        break_connection();
    }
};

Client::Client() : impl_(std::make_shared<Impl>()) {}

Client::~Client() {
    close();
    if (impl_->reader.joinable()) {
        if (impl_->reader.get_id() == std::this_thread::get_id()) impl_->reader.detach();
        else impl_->reader.join();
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
    c->impl_->repository = target.name;
    auto impl = c->impl_;
    c->impl_->reader = std::thread([impl] { impl->read_loop(); });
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
    if (m.send(&request, p) != 0) {
        std::lock_guard<std::mutex> l(m.lock);
        m.pending.erase(request.id);
        return 5;
    }
    std::unique_lock<std::mutex> l(m.lock);
    const bool answered =
        p->wake.wait_for(l, std::chrono::milliseconds(m.timeout_ms), [&] { return p->done || m.broken; });
    if (p->done) {
        *reply = std::move(p->reply);
        return 0;
    }
    m.pending.erase(request.id);
    l.unlock();
    // No reply within the call time-out: the daemon is stopped or gone; the connection is of no use.
    if (!answered) m.break_connection();
    return 5;
}

// Without a pending entry the request's id is one no caller waits for: the reader drops its reply.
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

// dmispd's server (server.h): sockets, connections, the hello, requests dispatched onto provider
// sessions, the log.
#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "ci_link.h"
#include "dmi/client.h"
#include "dmi/delivery.h"
#include "dmi/protocol.h"
#include "dmi/status.h"
#include "dmi/wire.h"

namespace rwd::dmi::daemon {

namespace pr = rwd::dmi::protocol;
namespace dp = rwd::dmi::provider;

namespace {

// At most this many connections at once; more are closed with a log line.
constexpr size_t kMaxConnections = 512;
// A connection has this long to send its hello.
constexpr int kHelloSeconds = 30;

void set_receive_timeout(int fd, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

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

struct Connection {
    int fd = -1;
    bool local = false;
    std::string peer;
    std::atomic<bool> done{false};
    std::thread thread;
    std::mutex write_lock;        // replies and calls into instrumentation share the socket
    std::shared_ptr<CiLink> ci;   // made by the connection's first DmiRegisterCi
};

struct Server::Impl {
    Config config;
    std::unique_ptr<dp::Provider> provider;
    std::shared_ptr<dp::DeliveryEngine> delivery;
    int unix_fd = -1;
    int tcp_fd = -1;
    std::filesystem::path socket_path;
    FILE* log_file = nullptr;
    std::mutex log_mu;
    std::mutex conn_mu;
    std::list<std::shared_ptr<Connection>> connections;
    bool stopping = false;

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

    void log(const std::string& line) {
        std::lock_guard lock(log_mu);
        if (!log_file) return;
        char stamp[32];
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&t, &tm);
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
        std::fprintf(log_file, "%s %s\n", stamp, line.c_str());
        std::fflush(log_file);
    }

    void stop_connections() {
        std::list<std::shared_ptr<Connection>> all;
        {
            std::lock_guard lock(conn_mu);
            stopping = true;
            all.swap(connections);
            for (auto& c : all) ::shutdown(c->fd, SHUT_RDWR);
        }
        for (auto& c : all)
            if (c->thread.joinable()) c->thread.join();
    }

    void reap() {
        std::list<std::shared_ptr<Connection>> gone;
        {
            std::lock_guard lock(conn_mu);
            for (auto it = connections.begin(); it != connections.end();) {
                if ((*it)->done) {
                    gone.push_back(*it);
                    it = connections.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& c : gone) c->thread.join();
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
                log("local connection refused: peer uid " + std::to_string(cred.uid) + " is not the provider's");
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
            c->peer = std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
        }
        std::lock_guard lock(conn_mu);
        if (stopping) {
            ::close(fd);
            return;
        }
        if (connections.size() >= kMaxConnections) {
            log(c->peer + ": refused, " + std::to_string(kMaxConnections) + " connections are open");
            ::close(fd);
            return;
        }
        connections.push_back(c);
        c->thread = std::thread([this, c] {
            try {
                serve(*c);
            } catch (const std::exception& e) {
                log(c->peer + ": connection closed: " + e.what());
            } catch (...) {
                log(c->peer + ": connection closed after an internal error");
            }
            ::close(c->fd);
            c->done = true;
        });
    }

    bool send_frame(Connection& c, uint32_t id, uint16_t op, const std::vector<uint8_t>& body,
                    wire::FrameType type = wire::FrameType::Reply) {
        std::vector<uint8_t> out;
        if (wire::encode_frame(type, id, op, body, out)) return false;
        std::lock_guard lock(c.write_lock);
        return wire::send_all(c.fd, out);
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
        if (q.op == pr::Op::RegisterCi || q.op == pr::Op::UnregisterCi) {
            if (!c.ci)
                c.ci = std::make_shared<CiLink>(
                    *provider,
                    [this, &c](uint32_t id, uint16_t op, const std::vector<uint8_t>& body) {
                        return send_frame(c, id, op, body, wire::FrameType::Request);
                    },
                    config.ci_timeout_ms);
            if (q.op == pr::Op::RegisterCi) c.ci->register_ci(q, r);
            else c.ci->unregister_ci(q, r);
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
        default: r.status = DMIERR_ILLEGAL_COMMAND; break;
        }
    }

    // One connection: the hello, then requests until the peer hangs up or breaks the protocol.
    void serve(Connection& c) {
        // However the connection ends, the instrumentation registered over it goes with it.
        struct CiWithdrawal {
            Connection& c;
            ~CiWithdrawal() {
                if (c.ci) c.ci->close();
            }
        } withdrawal{c};
        std::unique_ptr<dp::Session> session;
        try {
            session = provider->open_session();
        } catch (...) {
            log(c.peer + ": no session could be opened");
            return;
        }
        wire::FrameReader reader;
        bool greeted = false;
        set_receive_timeout(c.fd, kHelloSeconds);
        uint8_t buf[64 * 1024];
        for (;;) {
            wire::Frame f;
            auto res = reader.next(f);
            if (res == wire::FrameReader::Result::Failed) {
                log(c.peer + ": malformed frame (" + status_text(reader.status()) + "); connection closed");
                return;
            }
            if (res == wire::FrameReader::Result::NeedMore) {
                const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    log(c.peer + ": no hello within " + std::to_string(kHelloSeconds) + " s; connection closed");
                    return;
                }
                if (n <= 0) return;  // the client hung up (or the server is stopping)
                reader.feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
                continue;
            }
            if (f.type != wire::FrameType::Request) {
                if (c.ci && c.ci->deliver(std::move(f))) continue;
                log(c.peer + ": a reply frame the provider did not ask for; connection closed");
                return;
            }
            const auto op = static_cast<pr::Op>(f.op);
            if (!greeted && op != pr::Op::Hello) {
                log(c.peer + ": the first frame is not a hello; connection closed");
                return;
            }
            if (greeted && op == pr::Op::Hello) {
                log(c.peer + ": a second hello; connection closed");
                return;
            }
            if (!pr::known_op(f.op) || f.op >= pr::kFirstProviderRequest) {
                if (!send_frame(c, f.id, f.op, pr::status_body(DMIERR_ILLEGAL_COMMAND))) return;
                continue;
            }
            pr::Request q;
            if (DmiErrorStatus st = pr::decode_request(op, f.body, q, nullptr)) {
                log(c.peer + ": malformed body of " + std::string(pr::op_name(op)) + " (" + status_text(st) +
                    "); connection closed");
                return;
            }
            pr::Reply r;
            r.dsc = session->reply_descriptor();
            if (op == pr::Op::Hello) {
                r.status = check_hello(config.settings, c.local, text_of(q.string), text_of(q.string2));
                std::vector<uint8_t> body;
                pr::encode_reply(op, r, body);
                const bool sent = send_frame(c, f.id, f.op, body);
                if (r.status) {
                    log(c.peer + ": hello refused for RPC type '" + std::string(text_of(q.string)) +
                        "' over '" + std::string(text_of(q.string2)) + "': " + status_text(r.status));
                    return;
                }
                if (!sent) return;
                greeted = true;
                set_receive_timeout(c.fd, 0);  // past the hello a client may stay quiet as long as it likes
                continue;
            }
            try {
                execute(c, *session, q, r);
            } catch (...) {
                r.clear();
                r.status = DMIERR_OUT_OF_MEMORY;
            }
            std::vector<uint8_t> body;
            if (DmiErrorStatus st = pr::encode_reply(op, r, body)) {
                // A reply the protocol cannot carry: its status alone, in the call's shape.
                pr::Reply refused;
                refused.status = st;
                pr::encode_reply(op, refused, body);
            }
            r.clear();
            if (!send_frame(c, f.id, f.op, body)) return;  // the client went away mid-call
        }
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

    std::error_code ec;
    std::filesystem::create_directories(m.log(), ec);
    impl->log_file = std::fopen((m.log() / "dmispd.log").c_str(), "ae");
    if (!impl->log_file) return fail("cannot open the log " + (m.log() / "dmispd.log").string());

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

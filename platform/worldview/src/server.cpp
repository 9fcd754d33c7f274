// wvrepod's server: one thread per connection over the local socket, one store behind one lock,
// notifications to the subscribed connections, and the test switches.
#include "worldview/server.h"

#include <fcntl.h>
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

#include "base/text_case.h"
#include "worldview/log_file.h"
#include "worldview/seed.h"
#include "worldview/store.h"
#include "worldview/wire.h"

namespace rwd::worldview {

namespace fs = std::filesystem;
using wire::Message;
using wire::Op;

namespace {

struct Conn {
    int fd = -1;
    std::mutex write_lock;
    std::atomic<bool> subscribed[3] = {false, false, false};
    std::map<uint32_t, std::vector<Object>> cursors;  // the connection's thread only
    uint32_t next_cursor = 1;
    std::thread thread;
    std::atomic<bool> done{false};

    bool send(const Message& m) {
        std::lock_guard<std::mutex> l(write_lock);
        return wire::write_all(fd, wire::encode(m));
    }
};

// What `wvrepo fault` set.
struct Faults {
    struct Answer {
        int code = 0;
        int count = 0;
    };
    std::map<Op, Answer> answers;
    std::map<Op, int> delays;
    std::map<Op, bool> hangups;
    std::map<Op, bool> garbles;
    std::map<Op, uint64_t> counts;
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
    std::mutex faults_lock;
    std::condition_variable faults_wake;
    Faults faults;
    std::mutex log_lock;

    void log(const std::string& line) {
        std::lock_guard<std::mutex> l(log_lock);
        append_log_line(config.machine.log() / "wvrepod.log", line, config.limits.log_bytes);
    }

    void broadcast(const std::vector<Change>& changes) {
        for (const Change& c : changes) notify(c.kind, c.class_name, c.uuid, config.machine.name);
    }

    void notify(int kind, const std::string& cls, const Uuid& uuid, const std::string& repository) {
        if (kind < 0 || kind > 2) return;
        Message n;
        n.op = Op::Notify;
        n.kind = kind;
        n.class_name = cls;
        n.uuid = uuid;
        n.text = repository;
        std::lock_guard<std::mutex> l(conns_lock);
        for (auto& c : conns)
            if (c->subscribed[kind]) c->send(n);
    }

    // The switches for one arriving call: false when the connection must be closed (hangup).
    // *forced: an answer the call gives without running; *garble: the reply is a malformed frame.
    bool apply_faults(Op op, int* forced, bool* garble) {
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
        auto& a = faults.answers[op];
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

    std::string fault(const std::string& words, int* answer);
    void serve(std::shared_ptr<Conn> c);
    void handle(Conn& c, const Message& rq, Message& rp);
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
    if (w.size() < 2) return bad("unknown switch");
    auto op = fault_op(w[1]);
    if (!op) return bad("unknown operation '" + w[1] + "'");
    if (w[0] == "answer" && (w.size() == 3 || w.size() == 4)) {
        int count = 1;
        if (!parse_int(w[2], &n) || (w.size() == 4 && !parse_int(w[3], &count))) return bad("answer OP CODE [COUNT]");
        faults.answers[*op] = {n, count};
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

void Server::Impl::handle(Conn& c, const Message& rq, Message& rp) {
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
        std::vector<Object> rows;
        {
            std::lock_guard<std::mutex> l(store_lock);
            rp.answer = store->query(rq.class_name, rq.criteria, &rows);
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
        if (rp.answer != 0) break;
        // The rows wait here, one snapshot, until the library fetches them page by page.
        rp.count = uint32_t(rows.size());
        rp.cursor = c.next_cursor++;
        c.cursors[rp.cursor] = std::move(rows);
        break;
    }
    case Op::Fetch: {
        auto it = c.cursors.find(rq.cursor);
        if (it == c.cursors.end()) {
            rp.answer = 4;
            break;
        }
        const size_t start = std::min<size_t>(rq.start, it->second.size());
        const size_t end = std::min<size_t>(start + wire::kPageRows, it->second.size());
        rp.rows.assign(it->second.begin() + long(start), it->second.begin() + long(end));
        break;
    }
    case Op::CloseCursor:
        rp.answer = c.cursors.erase(rq.cursor) ? 0 : 4;
        break;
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
    if (rp.answer == 0) broadcast(changes);
}

void Server::Impl::serve(std::shared_ptr<Conn> c) {
    const int frame_ms = int(config.limits.frame_seconds * 1000);
    std::string body;
    while (!stopping && wire::read_frame(c->fd, &body, frame_ms)) {
        Message rq;
        if (!wire::decode(body, &rq)) {
            log("a malformed frame on the local socket; the connection is closed");
            break;
        }
        int forced = -1;
        bool garble = false;
        if (!apply_faults(rq.op, &forced, &garble)) break;
        Message rp;
        if (forced >= 0) {
            rp.id = rq.id;
            rp.op = rq.op;
            rp.answer = forced;
            if (forced == 29) rp.detail = 13;
        } else {
            handle(*c, rq, rp);
        }
        if (garble) {
            // A frame whose operation is none: the client must take it as a broken connection.
            std::string junk = wire::encode(rp);
            junk[8] = char(0xEE);
            junk[9] = char(0xEE);
            std::lock_guard<std::mutex> l(c->write_lock);
            if (!wire::write_all(c->fd, junk)) break;
            continue;
        }
        if (!c->send(rp)) break;
    }
    ::shutdown(c->fd, SHUT_RDWR);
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
    }
    if (m.listen_fd >= 0) ::close(m.listen_fd);
    std::error_code ec;
    fs::remove(m.socket_path, ec);
    m.store.reset();
    m.log("stopped");
}

std::unique_ptr<Server> Server::start(const Config& config, std::string* error) {
    auto m = std::make_unique<Impl>();
    m->config = config;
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
    m->log("started for machine " + config.machine.name);
    return std::unique_ptr<Server>(new Server(std::move(m)));
}

void Server::run(int stop_fd) {
    Impl& m = *impl_;
    for (;;) {
        pollfd p[2] = {{m.listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        const int r = ::poll(p, 2, 1000);
        if (r < 0 && errno != EINTR) break;
        if (p[1].revents) break;
        {
            // Connections that ended give their slots back.
            std::lock_guard<std::mutex> l(m.conns_lock);
            for (auto it = m.conns.begin(); it != m.conns.end();) {
                if ((*it)->done) {
                    (*it)->thread.join();
                    ::close((*it)->fd);
                    it = m.conns.erase(it);
                } else {
                    ++it;
                }
            }
        }
        if (!(p[0].revents & POLLIN)) continue;
        const int fd = ::accept4(m.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
            m.log("refused a local connection of uid " + std::to_string(cred.uid));
            ::close(fd);
            continue;
        }
        std::lock_guard<std::mutex> l(m.conns_lock);
        if (m.conns.size() >= m.config.limits.local_connections) {
            m.log("refused a local connection: all " + std::to_string(m.conns.size()) + " slots are taken");
            ::close(fd);
            continue;
        }
        auto c = std::make_shared<Conn>();
        c->fd = fd;
        m.conns.push_back(c);
        c->thread = std::thread([&m, c] { m.serve(c); });
    }
}

void Server::log(const std::string& line) { impl_->log(line); }

ServerLimits server_limits_from(const std::string& text) {
    ServerLimits l;
    for (const std::string& w : split_words(text)) {
        const auto eq = w.find('=');
        int v = 0;
        if (eq == std::string::npos || !parse_int(w.substr(eq + 1), &v) || v <= 0)
            throw std::runtime_error("wv_limits: '" + w + "' is not name=positive number");
        const std::string k = w.substr(0, eq);
        if (k == "cursors") l.cursors = size_t(v);
        else if (k == "local_connections") l.local_connections = size_t(v);
        else if (k == "frame_seconds") l.frame_seconds = uint32_t(v);
        else if (k == "log_kib") l.log_bytes = uint64_t(v) << 10;
        else throw std::runtime_error("wv_limits: unknown limit '" + k + "'");
    }
    return l;
}

}  // namespace rwd::worldview

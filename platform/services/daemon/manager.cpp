// The manager: one thread per connection (clients and service processes) over shared state under one
// lock; each started process has a thread that reaps it.
#include "manager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>

#include "base/env.h"
#include "base/path_layer.h"
#include "base/process.h"
#include "base/text_case.h"
#include "registry/registry.h"
#include "scm_common.h"
#include "service_config.h"
#include "services/winsvc.h"
#include "site/proof.h"

extern char** environ;

namespace rwd::services {
namespace {

using wire::Message;
using wire::to_u32;
using wire::u32;

// How long start_locked waits for a new process to connect, or for a dependency to leave
// SERVICE_START_PENDING, before it kills the process.
constexpr auto kStartWait = std::chrono::seconds(30);
// How long control_locked waits for the service to acknowledge one control.
constexpr auto kControlWait = std::chrono::seconds(30);

// An answer with nothing but its error number. The longer answers of handle begin with the same
// field, so a client can read field 0 first whatever it asked.
Message reply(DWORD error) { return {u32(error)}; }

// The name becomes a key of the service database, where a separator would reach into a subkey;
// hence the ban on both slashes.
bool valid_name(const std::string& n) {
    return !n.empty() && n.size() <= 256 && n.find_first_of("\\/") == std::string::npos;
}

// The token by which serve_service recognises the process that start_locked has just started: 16
// random bytes written as 32 hex digits, high half first, so the byte 0xA7 becomes "a7".
std::string random_token() {
    unsigned char bytes[16] = {};
    std::ifstream in("/dev/urandom", std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// SERVICE_DRIVER is a mask over the driver types, so one test covers kernel and file system
// drivers. Drivers get no process here: start_locked and control_locked only change their recorded
// state.
bool is_driver(DWORD type) { return (type & SERVICE_DRIVER) != 0; }

// The program and its own arguments from an image path: quotes and a "\??\" prefix handled.
std::pair<std::string, std::vector<std::string>> split_image(const std::string& image) {
    std::string text = image;
    if (text.rfind("\\??\\", 0) == 0) text = text.substr(4);
    std::vector<std::string> fields = base::split_command_line(text);
    if (fields.empty()) return {};
    // An unquoted path with blanks that names a file as a whole is that file.
    if (!text.empty() && text[0] != '"' && fields.size() > 1) {
        // "C:\Program Files\Svc\svc.exe" without quotes splits into two fields at the blank; when
        // the whole text names an existing file it is taken as the program, with no arguments.
        if (auto r = base::resolve_path(text); r && r->exists) return {text, {}};
    }
    std::string program = fields.front();
    fields.erase(fields.begin());
    return {program, fields};
}

// The machine's system environment: the values of Session Manager\Environment, expanded.
std::vector<std::string> system_environment() {
    std::vector<std::string> out;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", 0,
                     KEY_READ, &key) != ERROR_SUCCESS)
        return out;
    // Each value takes two calls: the first, with no data buffer, asks for the size, the second
    // reads the data. The loop ends at the first index that the size query refuses, which is how
    // the end of the list shows.
    for (DWORD i = 0;; ++i) {
        char name[512];
        DWORD name_size = sizeof name, type = 0, size = 0;
        if (RegEnumValue(key, i, name, &name_size, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
        std::string data(size, '\0');
        // The first call replaced name_size with the length of the name, so the full capacity has
        // to be set again.
        name_size = sizeof name;
        if (RegEnumValue(key, i, name, &name_size, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
            ERROR_SUCCESS)
            continue;
        // Registry strings usually carry their terminator in the data. It is cut off with the line
        // below, since a NUL inside the "NAME=value" text would end it early.
        data.resize(size);
        while (!data.empty() && data.back() == '\0') data.pop_back();
        if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
        if (type == REG_EXPAND_SZ) {
            char expanded[4096];
            // The call returns the size needed, terminator included. With 0 (failure) or more than
            // 4096 (did not fit) the value is kept unexpanded rather than cut short.
            const DWORD n = ExpandEnvironmentStrings(data.c_str(), expanded, sizeof expanded);
            if (n > 0 && n <= sizeof expanded) data = expanded;
        }
        out.push_back(std::string(name) + "=" + data);
    }
    RegCloseKey(key);
    return out;
}

}  // namespace

// The watchdog starts in the body, when the members are initialised, because watch uses the locks
// and the peer list at once.
Manager::Manager(site::Machine machine, std::string site_secret, Limits limits)
    : machine_(std::move(machine)), site_secret_(std::move(site_secret)), limits_(limits),
      unproven_(limits.proof_connections) {
    watchdog_ = std::thread([this] { watch(); });
}

// Shutting the sockets ends the blocked reads, so the connection threads leave by themselves. They
// are detached and use this object's members, so threads_, which also counts the reaper threads,
// is waited down to 0 for up to 10 seconds.
Manager::~Manager() {
    std::unique_lock<std::mutex> g(lock_);
    for (auto& p : peers_) ::shutdown(p->fd, SHUT_RDWR);
    changed_.wait_for(g, std::chrono::seconds(10), [&] { return threads_ == 0; });
    watch_stop_ = true;
    // Without a waker, watch has not made its first pass yet, and it will see watch_stop_ when it
    // does.
    if (watch_waker_) watch_waker_->wake();
    // Released before the join, because watch needs lock_ to see watch_stop_; joining with it held
    // would deadlock.
    g.unlock();
    watchdog_.join();
    if (log_fd_ >= 0) ::close(log_fd_);
}

size_t Manager::open_connections() {
    std::lock_guard<std::mutex> g(lock_);
    return peers_.size();
}

// Counts the connections that have a time limit running, which leaves out those idle between two
// messages.
size_t Manager::timed_connections() {
    std::lock_guard<std::mutex> g(lock_);
    return static_cast<size_t>(std::count_if(peers_.begin(), peers_.end(),
                                             [](const auto& p) { return p->deadline != base::kNoDeadline; }));
}

// ---- the log: log/rwdscm.log, bounded, floods of refusals and closes collapsed ----

// The log stays open (a manager out of descriptors still says so); at its bound it becomes .1.
void Manager::write_log_locked(const std::string& line) {
    const std::filesystem::path file = machine_.log() / "rwdscm.log";
    std::error_code ec;
    if (log_fd_ < 0) {
        std::filesystem::create_directories(machine_.log(), ec);
        log_fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log_fd_ < 0) return;
    }
    struct stat st {};
    // The size is checked before writing, so the file may pass its bound by one line. With a
    // log_kib of 64, the first line written at 65536 bytes or more goes to a new file.
    if (::fstat(log_fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) >= uint64_t{limits_.log_kib} * 1024) {
        std::filesystem::rename(file, machine_.log() / "rwdscm.log.1", ec);
        // The open descriptor follows the renamed file. If no new one can be opened it stays in
        // use, so lines go on into rwdscm.log.1 instead of being lost, and the next line tries
        // again.
        const int fresh = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fresh >= 0) {
            ::close(log_fd_);
            log_fd_ = fresh;
        }
    }
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    const std::string text = std::string(stamp) + " " + line + "\n";
    // The line goes out in one write on an O_APPEND descriptor, so it lands whole at the end of
    // the file.
    [[maybe_unused]] ssize_t n = ::write(log_fd_, text.data(), text.size());
}

// The log has its own lock, log_mu_. The code here takes it only when lock_ is not held, so the
// two locks are never nested and slow disk writes do not hold up the service state.
void Manager::log(const std::string& line) {
    std::lock_guard<std::mutex> g(log_mu_);
    write_log_locked(line);
}

// Ends each counting window that is over: writes how many lines it held back, if any, and clears
// the count so that the next event opens a new window. The caller holds log_mu_.
void Manager::flush_floods_locked(uint64_t now) {
    // The texts are picked by the same index as floods_, so their order has to match the kinds
    // passed to log_flood.
    static const char* const what[] = {"refused %u more connections in the last %u s",
                                       "closed %u more connections in the last %u s for faults or time limits"};
    for (int k = 0; k < 2; ++k) {
        FloodCount& f = floods_[k];
        if (f.written == 0 || now - f.start < uint64_t{limits_.log_interval_seconds} * 1000) continue;
        if (f.suppressed > 0) {
            char text[160];
            std::snprintf(text, sizeof text, what[k], f.suppressed, limits_.log_interval_seconds);
            write_log_locked(text);
        }
        f = FloodCount{};
    }
}

// Writes the first log_lines events of a kind in a window and only counts the others. With a limit
// of 5, twelve refusals in one window give five lines, and later one summary "refused 7 more
// connections".
void Manager::log_flood(int kind, const std::string& line) {
    std::lock_guard<std::mutex> g(log_mu_);
    const uint64_t now = base::clock_now();
    // Done first, so that a window already over is summed up and the new line counts in a fresh
    // one.
    flush_floods_locked(now);
    FloodCount& f = floods_[kind];
    if (f.written == 0) f.start = now;
    if (f.written < limits_.log_lines) {
        ++f.written;
        write_log_locked(line);
    } else {
        ++f.suppressed;
    }
}

// ---- time limits on the process clock ----

void Manager::arm_locked(Peer& p, uint64_t deadline) {
    p.deadline = deadline;
    if (deadline < watch_next_ && watch_waker_) watch_waker_->wake();
}

// Shuts the connections past their deadlines (their threads then see the end of their streams, log
// why and leave) and writes the flood summaries that are due.
void Manager::watch() {
    for (;;) {
        uint64_t next = base::kNoDeadline;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (watch_stop_) return;
            // Stored under lock_, where arm_locked and the destructor read it.
            watch_waker_ = base::current_waker();
            const uint64_t now = base::clock_now();
            for (auto& p : peers_) {
                if (p->deadline == base::kNoDeadline) continue;
                if (p->deadline <= now) {
                    // The reason is left for the connection's own thread to log: 1 means no first
                    // message came in time, 2 a later message was not completed. accept_on sets 3
                    // for a connection that gave way in the unproven pool.
                    p->expired = p->greeted ? 2 : 1;
                    // Cleared so that the next pass does not expire the same connection again
                    // while its thread is still leaving.
                    p->deadline = base::kNoDeadline;
                    ::shutdown(p->fd, SHUT_RDWR);
                } else {
                    next = std::min(next, p->deadline);
                }
            }
            watch_next_ = next;
        }
        {
            std::lock_guard<std::mutex> g(log_mu_);
            const uint64_t now = base::clock_now();
            flush_floods_locked(now);
            // Wakes for open windows too; otherwise a summary would wait until the next refused or
            // closed connection.
            for (const FloodCount& f : floods_)
                if (f.written) next = std::min(next, f.start + uint64_t{limits_.log_interval_seconds} * 1000);
        }
        base::ClockWait wait(next);
        if (!wait.expired()) wait.park();
    }
}

// Finds or creates the state of a service. The key is the upper-case name, so lookups ignore case,
// while name keeps the spelling it was first given. The caller holds lock_.
Manager::Service& Manager::entry(const std::string& name) {
    const std::string upper = upper_case(name);
    auto it = services_.find(upper);
    if (it == services_.end()) {
        it = services_.emplace(upper, Service{}).first;
        it->second.name = name;
    }
    return it->second;
}

// Takes a name already in upper case. Callers repeat this lookup after each wait on changed_,
// since the wait releases lock_ and the entry may be erased meanwhile.
Manager::Service* Manager::find(const std::string& upper) {
    auto it = services_.find(upper);
    return it == services_.end() ? nullptr : &it->second;
}

// Eight fields: error 0, then the seven numbers of a service status. "control" overwrites the
// first field with its own result, and "dependents" leaves it out.
Message Manager::status_of(const Service& s) const {
    return {u32(0), u32(s.type), u32(s.state), u32(s.accepted), u32(s.exit_code), u32(s.specific), u32(s.check_point),
            u32(s.wait_hint)};
}

void Manager::run(int unix_fd, int tcp_fd, int stop_fd) {
    // A failing accept (no descriptor left, no memory) leaves the connection waiting in the backlog:
    // the listeners rest for a while, doubling up to a second, rather than fail again at once.
    int rest_ms = 0;
    for (;;) {
        // The stop pipe comes first so that a poll of one descriptor, as done while resting, still
        // sees it. Connections then wait in the backlog, but a stop is noticed at once.
        pollfd fds[3] = {{stop_fd, POLLIN, 0}, {unix_fd, POLLIN, 0}, {tcp_fd, POLLIN, 0}};
        const bool resting = rest_ms > 0;
        if (::poll(fds, resting ? 1 : 3, resting ? rest_ms : -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        if (resting) {
            rest_ms = -rest_ms;  // listen again; the next failure rests longer
            continue;
        }
        bool failed = false;
        if (fds[1].revents & POLLIN) accept_on(unix_fd, true, failed);
        if (fds[2].revents & POLLIN) accept_on(tcp_fd, false, failed);
        // The sign of rest_ms tells the phase: positive while resting, negative once listening
        // again, with the length kept. Repeated failures rest 50, 100, 200, 400, 800 and then 1000
        // ms; an accept without such a failure sets it back to 0.
        if (failed) rest_ms = rest_ms < 0 ? std::min(-rest_ms * 2, 1000) : 50;
        else if (fds[1].revents || fds[2].revents) rest_ms = 0;
    }
    // The services are stopped while the connection threads still run, because serve_service has
    // to go on reading their status messages. stop_all gets the unique_lock itself, as its waits
    // have to release it.
    std::unique_lock<std::mutex> g(lock_);
    stopping_ = true;
    stop_all(g);
}

// Accepts one connection, checks it against the limits and gives it a thread. After that the
// thread owns the descriptor; on a refusal it is closed here.
void Manager::accept_on(int listen_fd, bool local, bool& failed) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    const int fd = ::accept4(listen_fd, local ? nullptr : reinterpret_cast<sockaddr*>(&addr), local ? nullptr : &len,
                             SOCK_CLOEXEC);
    if (fd < 0) {
        // Only a shortage of descriptors or memory makes the listeners rest. After other errors,
        // such as a client that has already gone, the next poll simply goes on.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            failed = true;
            log_flood(kRefused, std::string("cannot accept a connection: ") + std::strerror(errno) +
                                    "; accepting again shortly");
        }
        return;
    }
    auto p = std::make_shared<Peer>();
    p->fd = fd;
    p->local = local;
    if (local) {
        // Local peers: only this user's processes.
        ucred cred{};
        socklen_t cl = sizeof cred;
        // The kernel supplies these credentials, so the peer cannot choose what they say.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) != 0 || cred.uid != ::getuid()) {
            log_flood(kRefused, "local connection refused: peer uid " + std::to_string(cred.uid) + " is not the manager's");
            ::close(fd);
            return;
        }
        p->name = "local pid " + std::to_string(cred.pid);
    } else {
        char text[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
        p->source = text;
        p->name = std::string(text) + ":" + std::to_string(ntohs(addr.sin_port));
    }
    std::string refused;
    {
        std::lock_guard<std::mutex> g(lock_);
        // A TCP connection takes a slot only once it proves the site's secret (slot_locked); until then
        // it waits in the small pool of unproven connections, for proof_seconds at most.
        if (local && local_open_ >= limits_.local_connections) {
            refused = std::to_string(local_open_) + " local connections are open";
        } else if (!local) {
            const auto entered = unproven_.enter(p.get(), fd, p->source);
            if (!entered.admitted) refused = std::to_string(unproven_.size()) + " unproven connections are waiting";
            if (entered.gave_way) {
                // The pool hands back the pointer given to enter, so it is a Peer. It is still
                // alive: serve_connection takes a peer out of the pool and out of peers_ under
                // this same lock_.
                Peer* given = static_cast<Peer*>(const_cast<void*>(entered.gave_way));
                given->expired = 3;
                // Cleared so that watch does not replace reason 3 with a time limit.
                given->deadline = base::kNoDeadline;
            }
        }
        if (refused.empty()) {
            if (local) {
                ++local_open_;
                arm_locked(*p, base::clock_now() + uint64_t{limits_.hello_seconds} * 1000);
            } else {
                arm_locked(*p, base::clock_now() + uint64_t{limits_.proof_seconds} * 1000);
            }
            // Counted and listed under lock_ before the thread exists, so the destructor cannot
            // see threads_ at 0 with a connection about to start. The shared pointer in the lambda
            // keeps the Peer alive for the detached thread.
            ++threads_;
            peers_.push_back(p);
            std::thread([this, p] { serve_connection(p); }).detach();
        }
    }
    if (!refused.empty()) {
        log_flood(kRefused, p->name + ": refused, " + refused);
        ::close(fd);
    }
}

// Holds what the partial message in `buffer` takes of the budget: its whole memory once that is over
// kSmallMessage (smaller ones are bounded by the slots). False when the budget cannot hold it.
bool Manager::hold(Peer& p, const std::string& buffer) {
    const uint64_t want = buffer.capacity() > kSmallMessage ? buffer.capacity() : 0;
    if (want <= p.held) {
        // The need has shrunk or stayed the same, so the difference goes back to the budget. Only
        // the connection's own thread changes p.held, which is why no lock is needed.
        partial_ -= p.held - want;
        p.held = want;
        return true;
    }
    uint64_t cur = partial_.load();
    // When another connection changes partial_ in between, the exchange fails, reloads cur and the
    // limit is checked again, so two growing messages cannot both take the last of the budget.
    // With a budget of 65536 and 60000 in use, growing from 0 to 8192 fails, as 68192 is over it.
    do {
        if (cur + (want - p.held) > limits_.frame_budget) return false;
    } while (!partial_.compare_exchange_weak(cur, cur + (want - p.held)));
    p.held = want;
    return true;
}

// Takes the next whole message, under the connection's time limits: the hello's until its first
// message has come, then a message's from its first byte. False when the stream ended, broke or was
// shut by the watchdog (logged here).
bool Manager::receive(Peer& p, std::string& buffer, Message& out) {
    // The buffer is tried before the socket is read, because one recv may bring several messages;
    // what is left over stays in buffer for the next call.
    for (;;) {
        const int r = wire::take(buffer, out);
        if (r == 1) {
            // What is left is small again: its memory goes back to the budget.
            if (buffer.capacity() > kSmallMessage && buffer.size() <= kSmallMessage) buffer.shrink_to_fit();
            hold(p, buffer);
            std::lock_guard<std::mutex> g(lock_);
            p.greeted = true;
            // With nothing left over, the connection may be idle without limit. Leftover bytes are
            // the start of the next message, so its time runs from now.
            arm_locked(p, buffer.empty() ? base::kNoDeadline
                                         : base::clock_now() + uint64_t{limits_.frame_seconds} * 1000);
            return true;
        }
        if (r < 0) {
            log_flood(kClosed, p.name + ": a malformed message; connection closed");
            return false;
        }
        if (!buffer.empty()) {
            std::lock_guard<std::mutex> g(lock_);
            // Armed only when no limit is running. Arming again for each piece received would let
            // a peer that sends a byte at a time hold the connection without end.
            if (p.greeted && p.deadline == base::kNoDeadline)
                arm_locked(p, base::clock_now() + uint64_t{limits_.frame_seconds} * 1000);
        }
        if (!hold(p, buffer)) {
            log_flood(kClosed, p.name + ": a message begun with " + std::to_string(buffer.size()) +
                                   " bytes is over the budget of partial messages; connection closed");
            return false;
        }
        char chunk[4096];
        const ssize_t n = ::recv(p.fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int expired;
            {
                std::lock_guard<std::mutex> g(lock_);
                // watch sets this under lock_ before it shuts the socket, so the reason is already
                // there when recv returns. With 0 the peer closed by itself and nothing is logged.
                expired = p.expired;
            }
            if (expired == 1)
                log_flood(kClosed, p.name + ": no first message within " + std::to_string(limits_.hello_seconds) +
                                       " s; connection closed");
            else if (expired == 2)
                log_flood(kClosed, p.name + ": a message not completed within " +
                                       std::to_string(limits_.frame_seconds) + " s; connection closed");
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

// The whole life of one connection, on its own thread: proof (TCP only), then requests answered
// one at a time, or serve_service once a process says "dispatch", then the return of all it held.
void Manager::serve_connection(std::shared_ptr<Peer> p) {
    const int fd = p->fd;
    std::string buffer;
    Message request;
    Connection c;
    bool service_channel = false;
    bool admitted = true;
    if (!p->local) {
        // A TCP peer first proves that it knows the site's secret; anything else is closed at once.
        std::string why;
        site::proof::Destination here;
        // Runs without lock_, since it waits for the peer. The deadline set in accept_on bounds
        // it: watch shuts the socket after proof_seconds.
        admitted = site::proof::accepted_destination(fd, machine_.name, site::proof::kScmProtocol, &here) &&
                   site::proof::challenge_peer(fd, site_secret_, here, &why);
        std::string refused;
        {
            std::lock_guard<std::mutex> g(lock_);
            unproven_.leave(p.get());
            if (p->expired == 3)
                why = site::proof::gave_way_in_pool(limits_.proof_connections);
            else if (p->expired)
                why = site::proof::unanswered_challenge(limits_.proof_seconds);
            // The time may have run out just as the proof succeeded. The socket is then already
            // shut, so the connection is not admitted.
            if (p->expired) admitted = false;
            if (admitted) {
                // Proven: now it takes a slot, or is refused as the slots are full.
                if (tcp_open_ >= limits_.tcp_connections)
                    refused = std::to_string(tcp_open_) + " connections are open";
                else if (per_source_[p->source] >= limits_.peer_connections)
                    refused = std::to_string(per_source_[p->source]) + " connections from " + p->source + " are open";
                else if (per_source_[p->source] == 0)
                    per_source_.erase(p->source);
                if (refused.empty()) {
                    // Counted under the same lock as the checks above, so two connections that
                    // finish their proof together cannot both take the last slot. slotted tells
                    // the end of this method to give the slot back.
                    ++tcp_open_, ++per_source_[p->source];
                    p->slotted = true;
                    // Replaces the proof's deadline: the first message now has its own time.
                    arm_locked(*p, base::clock_now() + uint64_t{limits_.hello_seconds} * 1000);
                } else {
                    admitted = false;
                }
            }
        }
        if (!refused.empty()) log_flood(kRefused, p->name + ": refused, " + refused);
        else if (!admitted) log_flood(kClosed, p->name + ": " + why + "; connection closed");
    }
    while (admitted && receive(*p, buffer, request)) {
        // Only a local peer can become a service channel. From then on the connection carries no
        // client requests, so it has no handles to close at its end.
        if (!request.empty() && request[0] == "dispatch" && p->local) {
            service_channel = true;
            serve_service(*p, buffer, request);
            break;
        }
        const Message answer = handle(c, request);
        if (!wire::send(fd, answer)) break;
    }
    std::unique_lock<std::mutex> g(lock_);
    if (!service_channel) {
        // The client went: its handles close.
        for (auto& [id, upper] : c.handles) {
            // An empty name is a handle to the manager itself, which no service counts.
            if (Service* s = upper.empty() ? nullptr : find(upper)) {
                --s->handles;
                // If this was the last handle of a stopped service marked for deletion, the
                // service goes here, and s with it.
                maybe_delete(*s);
            }
        }
    }
    peers_.remove(p);
    unproven_.leave(p.get());
    partial_ -= p->held;
    p->held = 0;
    if (p->local) --local_open_;
    else if (p->slotted && (--tcp_open_, --per_source_[p->source] == 0)) per_source_.erase(p->source);
    ::close(fd);
    // Counted and notified with lock_ held, so the destructor cannot go on and destroy changed_
    // between the two steps.
    --threads_;
    changed_.notify_all();
}

// A service process: "dispatch TOKEN" -> "start NAME ARGS..."; then "status ..." and "done SERIAL" from
// it, "control CODE SERIAL" to it.
void Manager::serve_service(Peer& peer, std::string& buffer, const Message& hello) {
    const int fd = peer.fd;
    std::string upper;
    pid_t pid = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& [u, s] : services_) {
            // A token is good for one connection per process: once dispatched equals the pid, a
            // second "dispatch" with it is refused.
            if (hello.size() == 2 && !s.token.empty() && s.token == hello[1] && s.pid && s.dispatched != s.pid) {
                upper = u;
                pid = s.pid;
                s.connected = true;
                s.dispatched = pid;
                s.control_fd = fd;
                Message start{"start"};
                start.insert(start.end(), s.args.begin(), s.args.end());
                // Sent before lock_ is released. control_locked needs that lock to use control_fd,
                // so no "control" can reach the process ahead of its "start".
                wire::send(fd, start);
                break;
            }
        }
        // Wakes start_locked, which waits for dispatched to be set.
        changed_.notify_all();
    }
    if (upper.empty()) {
        wire::send(fd, {"refused", u32(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)});
        return;
    }
    // Everything the process sent is read, also after it has ended (its reaper then shuts our side
    // for reading, which ends this loop once the queued messages are taken).
    Message m;
    while (receive(peer, buffer, m)) {
        std::lock_guard<std::mutex> g(lock_);
        Service* s = find(upper);
        // The service may have been deleted, or restarted with another process, while this thread
        // waited for a message; a late message must not change the new state.
        if (!s || s->pid != pid) break;
        // The seven numbers come in the order in which status_of sends them to clients.
        if (m.size() == 8 && m[0] == "status") {
            s->type = to_u32(m[1]);
            s->state = to_u32(m[2]);
            s->accepted = to_u32(m[3]);
            s->exit_code = to_u32(m[4]);
            s->specific = to_u32(m[5]);
            s->check_point = to_u32(m[6]);
            s->wait_hint = to_u32(m[7]);
        } else if (m.size() == 2 && m[0] == "done") {
            // The highest serial counts, so an acknowledgement of 5 also ends a wait for 4, and
            // one that comes late does not lower it.
            s->controls_done = std::max<uint64_t>(s->controls_done, to_u32(m[1]));
        }
        changed_.notify_all();
    }
    std::lock_guard<std::mutex> g(lock_);
    if (Service* s = find(upper); s && s->pid == pid) {
        if (s->control_fd == fd) s->control_fd = -1;
        s->connected = false;
        // watch_process saw the process end while this connection was open and left the recording
        // to this thread, which has now read the last message.
        if (s->exited) record_end(*s);
    }
    changed_.notify_all();
}

// The end of a service's process is recorded once both its end and the last of its messages have
// been seen, in whichever order they come: a process that ends without having reported
// SERVICE_STOPPED is stopped with ERROR_PROCESS_ABORTED.
void Manager::watch_process(pid_t pid, std::string upper) {
    // Reaps one process. The caller has already counted this detached thread in threads_.
    std::thread([this, pid, upper] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard<std::mutex> g(lock_);
        // Without the pid check, the end of an old process could be recorded against a newer one
        // of the same service.
        if (Service* s = find(upper); s && s->pid == pid) {
            if (s->connected && s->control_fd >= 0) {
                // Its messages are all in our socket now; the connection's thread takes them, then ends.
                s->exited = true;
                ::shutdown(s->control_fd, SHUT_RD);
            } else {
                record_end(*s);
            }
        }
        --threads_;
        changed_.notify_all();
    }).detach();
}

// If the service reported SERVICE_STOPPED itself, its own exit code stays. The caller holds lock_
// and must not use s afterwards, because maybe_delete may erase it.
void Manager::record_end(Service& s) {
    if (s.state != SERVICE_STOPPED) {
        s.state = SERVICE_STOPPED;
        s.exit_code = ERROR_PROCESS_ABORTED;
    }
    s.accepted = 0;
    // A pid of 0 is what the waits in stop_locked and stop_all take as the process having gone.
    s.pid = 0;
    s.exited = false;
    s.token.clear();
    maybe_delete(s);
}

// A service marked for deletion goes when it has stopped and its last handle has closed (its process
// may still be ending; it is reaped all the same).
void Manager::maybe_delete(Service& s) {
    // Called wherever a handle closes or a service stops, since either may be the last condition
    // met. When it does delete, s is gone on return and has to be looked up again.
    if (!s.marked || s.handles > 0 || s.state != SERVICE_STOPPED) return;
    // Before the erase, which destroys s and its name.
    delete_service_key(s.name);
    services_.erase(upper_case(s.name));
}

// The direct dependents only, read from the registry at each call; stop_locked reaches the further
// ones by recursion. A service depends on this one by its name or by its group: if this one is in
// group "Disk", each service that lists the group "Disk" is returned.
std::vector<std::string> Manager::dependents_of(const std::string& name) {
    std::vector<std::string> out;
    std::string group;
    if (auto c = read_service(name)) group = c->group;
    for (const std::string& other : service_names()) {
        auto c = read_service(other);
        if (!c) continue;
        bool depends = false;
        for (const std::string& d : c->depend_on_service) depends = depends || compare_no_case(d, name) == 0;
        for (const std::string& g : c->depend_on_group) depends = depends || (!group.empty() && compare_no_case(g, group) == 0);
        if (depends) out.push_back(c->name);
    }
    return out;
}

// Starts the service and, before it, what it depends on. A client's start (wait_running false) is
// done when the process has connected; a dependency has to be running. g is held on entry and
// return but released during the waits, so entries are looked up again after them.
DWORD Manager::start_locked(std::unique_lock<std::mutex>& g, const std::string& name,
                            const std::vector<std::string>& args, std::set<std::string>& visiting, bool wait_running) {
    const std::string upper = upper_case(name);
    if (!visiting.insert(upper).second) return ERROR_CIRCULAR_DEPENDENCY;
    auto config = read_service(name);
    if (!config) return ERROR_SERVICE_DOES_NOT_EXIST;
    Service& s0 = entry(config->name);
    if (s0.marked) return ERROR_SERVICE_MARKED_FOR_DELETE;
    // As a dependency, a service that is not stopped is accepted as it is; a client asking for the
    // start is told that it already runs.
    if (s0.state != SERVICE_STOPPED) return wait_running ? ERROR_SUCCESS : ERROR_SERVICE_ALREADY_RUNNING;
    if (config->start == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
    // What it depends on runs first; a failure there is the dependency's failure.
    std::vector<std::string> deps = config->depend_on_service;
    // A dependency on a group becomes a dependency on each service whose group has that name.
    for (const std::string& group : config->depend_on_group)
        for (const std::string& other : service_names())
            if (auto c = read_service(other); c && compare_no_case(c->group, group) == 0) deps.push_back(c->name);
    for (const std::string& d : deps) {
        const DWORD rc = start_locked(g, d, {}, visiting, true);
        // A cycle is passed up unchanged; other failures reach the client as one error,
        // ERROR_SERVICE_DEPENDENCY_FAIL.
        if (rc == ERROR_CIRCULAR_DEPENDENCY) return rc;
        if (rc != ERROR_SUCCESS) return ERROR_SERVICE_DEPENDENCY_FAIL;
    }
    // Looked up anew, because starting the dependencies may have released lock_ and s0 may no
    // longer be valid.
    Service* s = find(upper);
    if (!s) return ERROR_SERVICE_DOES_NOT_EXIST;
    s->type = config->type;
    s->exit_code = 0;
    s->specific = 0;
    s->check_point = 0;
    s->wait_hint = 0;
    if (is_driver(config->type)) {
        auto [program, rest] = split_image(config->image_path);
        auto r = base::resolve_path(program);
        if (program.empty() || !r || !r->exists) return ERROR_FILE_NOT_FOUND;
        // A driver needs only an existing image file: it counts as running at once and accepts
        // nothing but a stop.
        s->state = SERVICE_RUNNING;
        s->accepted = SERVICE_ACCEPT_STOP;
        return ERROR_SUCCESS;
    }
    auto [program, image_args] = split_image(config->image_path);
    const std::optional<std::string> host = base::find_program(program);
    if (!host) return GetLastError();

    std::vector<std::string> env = system_environment();
    // The process does not inherit the manager's environment: it gets the machine's system
    // environment, these variables where they are set, and the RWD_ ones below.
    for (const char* keep : {"RWD_MODULE_DIRS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "HOME", "PATH",
                             "RWD_UI_HEADLESS", "RWD_SCM_STATUS_TRACE"})
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    const std::string token = random_token();
    try {
        // When no site can be found, RWD_SITE is left out and the start goes on.
        env.push_back("RWD_SITE=" + site::current_site()->dir().string());
    } catch (const std::exception&) {
    }
    env.push_back("RWD_MACHINE=" + machine_.name);
    // Token and socket path are what the process needs to connect back: serve_service looks for
    // this token in its "dispatch" message.
    env.push_back("RWD_SCM_TOKEN=" + token);
    env.push_back("RWD_SCM_SOCKET=" + scm_socket(machine_).string());
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), image_args.begin(), image_args.end());
    // These arrays point into argv_text and env, so neither may change between here and
    // posix_spawn. Both end with a null pointer, as exec requires.
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The current folder is the system folder; the output goes to the machine's log.
    std::string cwd;
    if (auto sys = base::host_path_for(base::windows_folder(machine_) + "\\system32")) {
        std::error_code ec;
        std::filesystem::create_directories(*sys, ec);
        cwd = sys->string();
    }
    std::error_code ec;
    std::filesystem::create_directories(machine_.log(), ec);
    const std::string out = (machine_.log() / "services.log").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Standard error follows standard output into services.log.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // Changes the folder of the new process only; the manager's own stays. The actions run in the
    // order added, so the log is opened before the folder changes.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, host->c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return ERROR_BAD_EXE_FORMAT;
    // lock_ has been held since before the spawn. A process that connects at once finds
    // serve_service waiting for the lock, and by then its pid and token are stored.
    s->pid = pid;
    s->token = token;
    s->args = args;
    // The name goes first, as ServiceMain expects its own service name as argument 0.
    s->args.insert(s->args.begin(), s->name);
    s->state = SERVICE_START_PENDING;
    s->accepted = 0;
    // Serials count per process, so the first control sent to it is number 1.
    s->controls_sent = s->controls_done = 0;
    s->dispatched = 0;
    s->exited = false;
    // Counted here, while lock_ is held, and taken back by the reaper thread when it ends.
    ++threads_;
    watch_process(pid, upper);
    // Started when its dispatcher has connected (a dependency: when it runs), also when the process
    // has ended since: its end is then recorded as any other.
    const bool ok = changed_.wait_for(g, kStartWait, [&] {
        Service* t = find(upper);
        if (!t || t->pid != pid) return true;
        return wait_running ? t->state != SERVICE_START_PENDING : t->dispatched == pid;
    });
    Service* t = find(upper);
    // The test is on dispatched, not pid: record_end clears pid but leaves dispatched, so a
    // process that connected and has already ended still counts as started.
    if (!t || t->dispatched != pid) {
        if (!ok) ::kill(pid, SIGKILL);
        return ERROR_SERVICE_REQUEST_TIMEOUT;  // no dispatcher connected: it ended first, or too late
    }
    // Only a dependency gets here: its process connected but was still in SERVICE_START_PENDING
    // after kStartWait.
    if (!ok) {
        ::kill(pid, SIGKILL);
        return ERROR_SERVICE_REQUEST_TIMEOUT;
    }
    // It left the pending state in time but for another one, such as stopped after a failure in
    // its own start.
    if (wait_running && t->state != SERVICE_RUNNING) return ERROR_SERVICE_DEPENDENCY_FAIL;
    return ERROR_SUCCESS;
}

// Sends one control and waits until the service has handled it. The wait releases g and the
// service may be deleted meanwhile, so the caller must not use s afterwards without a new lookup.
DWORD Manager::control_locked(std::unique_lock<std::mutex>& g, Service& s, DWORD control) {
    const std::string upper = upper_case(s.name);
    if (s.state == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
    if (control != SERVICE_CONTROL_INTERROGATE) {
        if (s.state == SERVICE_START_PENDING || s.state == SERVICE_STOP_PENDING) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        // Pause and continue share one accept bit. SERVICE_CONTROL_INTERROGATE skips these checks,
        // so it also goes to a service in a pending state.
        const DWORD need = control == SERVICE_CONTROL_STOP       ? SERVICE_ACCEPT_STOP
                           : control == SERVICE_CONTROL_SHUTDOWN ? SERVICE_ACCEPT_SHUTDOWN
                                                                 : SERVICE_ACCEPT_PAUSE_CONTINUE;
        if (!(s.accepted & need)) return ERROR_INVALID_SERVICE_CONTROL;
    }
    if (is_driver(s.type)) {
        if (control == SERVICE_CONTROL_STOP) {
            s.state = SERVICE_STOPPED;
            s.accepted = 0;
            maybe_delete(s);
        }
        return ERROR_SUCCESS;
    }
    if (s.control_fd < 0) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    // The number comes back in the service's "done" message, which tells this control's
    // acknowledgement from that of an earlier one.
    const uint64_t serial = ++s.controls_sent;
    {
        std::lock_guard<std::mutex> w(*s.write_lock);
        if (!wire::send(s.control_fd, {"control", u32(control), u32(static_cast<uint32_t>(serial))}))
            return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    const pid_t pid = s.pid;
    // Also satisfied when the process has ended, was replaced or has closed its connection: a
    // service told to stop may go before it acknowledges, and that counts as success. Only
    // kControlWait running out is a timeout.
    const bool done = changed_.wait_for(g, kControlWait, [&] {
        Service* t = find(upper);
        return !t || t->pid != pid || t->controls_done >= serial || t->control_fd < 0;
    });
    return done ? ERROR_SUCCESS : ERROR_SERVICE_REQUEST_TIMEOUT;
}

// Stops one service. Without with_dependents it refuses while a direct dependent is active. With
// it, dependents are stopped first, recursively, and a process that does not end is killed.
DWORD Manager::stop_locked(std::unique_lock<std::mutex>& g, const std::string& upper, bool with_dependents) {
    Service* s = find(upper);
    if (!s || s->state == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
    for (const std::string& d : dependents_of(s->name)) {
        Service* ds = find(upper_case(d));
        if (!ds || ds->state == SERVICE_STOPPED) continue;
        if (!with_dependents) return ERROR_DEPENDENT_SERVICES_RUNNING;
        // The result is not needed, because the recursive call itself kills a process that does
        // not leave.
        stop_locked(g, upper_case(d), true);
    }
    // Stopping the dependents released lock_. If the entry has been deleted meanwhile, there is
    // nothing left to stop.
    s = find(upper);
    if (!s) return ERROR_SUCCESS;
    // Kept apart from s, which may be gone after the control; the waits below compare against it.
    // A driver has pid 0, so its wait ends at once.
    const pid_t pid = s->pid;
    DWORD rc = control_locked(g, *s, SERVICE_CONTROL_STOP);
    if (with_dependents) {
        // The machine is going down: wait for the process, then end it.
        const bool gone = changed_.wait_for(g, std::chrono::seconds(20), [&] {
            Service* t = find(upper);
            return !t || t->pid == 0 || t->pid != pid;
        });
        // SIGKILL ends the process, but its pid is cleared only when the reaper or the connection
        // thread records the end, hence the second wait.
        if (!gone && pid > 0) {
            ::kill(pid, SIGKILL);
            changed_.wait_for(g, std::chrono::seconds(5), [&] {
                Service* t = find(upper);
                return !t || t->pid != pid;
            });
        }
        if (Service* t = find(upper); t && is_driver(t->type)) t->state = SERVICE_STOPPED;
    }
    return rc;
}

void Manager::stop_all(std::unique_lock<std::mutex>& g) {
    // The names are copied first, because stopping a service releases lock_ and may erase entries,
    // which would break a loop over services_ itself.
    std::vector<std::string> running;
    for (auto& [u, s] : services_)
        if (s.state != SERVICE_STOPPED || s.pid) running.push_back(u);
    for (const std::string& u : running) {
        Service* s = find(u);
        if (s && s->state != SERVICE_STOPPED) stop_locked(g, u, true);
        s = find(u);
        // A service can report SERVICE_STOPPED while its process lives on; such a process is
        // killed here and given 5 seconds to be reaped.
        if (s && s->pid) {
            ::kill(s->pid, SIGKILL);
            const pid_t pid = s->pid;
            changed_.wait_for(g, std::chrono::seconds(5), [&] {
                Service* t = find(u);
                return !t || t->pid != pid;
            });
        }
    }
}

// Starts the services set to automatic start. One failure does not keep the others from starting;
// the last error is what the caller gets.
DWORD Manager::start_auto(std::unique_lock<std::mutex>& g) {
    DWORD last = ERROR_SUCCESS;
    for (const std::string& name : service_names()) {
        auto c = read_service(name);
        if (!c || c->start != SERVICE_AUTO_START) continue;
        // New for each service, so that names visited for an earlier one are not taken for a
        // cycle.
        std::set<std::string> visiting;
        const DWORD rc = start_locked(g, c->name, {}, visiting, true);
        if (rc != ERROR_SUCCESS && rc != ERROR_SERVICE_ALREADY_RUNNING) last = rc;
    }
    return last;
}

// Answers one client request with lock_ held, apart from the waits inside starts, stops and
// controls. The Connection belongs to the calling thread alone. The operations up to
// "reboot-start" need no handle; the others name one in field 1.
Message Manager::handle(Connection& c, const Message& r) {
    if (r.empty()) return reply(ERROR_INVALID_PARAMETER);
    const std::string& op = r[0];
    std::unique_lock<std::mutex> g(lock_);
    if (op == "hello") {
        const uint32_t id = next_handle_++;
        // An empty name marks a handle to the manager. Ids come from one counter for all
        // connections, but each is looked up in its own connection's table, so another client's id
        // is invalid here.
        c.handles[id] = "";
        return {u32(0), u32(id), machine_.name};
    }
    if (op == "shutdown" && r.size() == 2) {
        return reply(record_shutdown(machine_, r[1]) ? ERROR_SUCCESS : ERROR_WRITE_FAULT);
    }
    if (op == "reboot-stop") {
        stop_all(g);
        return reply(ERROR_SUCCESS);
    }
    if (op == "reboot-start") return reply(start_auto(g));
    if (r.size() < 2) return reply(ERROR_INVALID_PARAMETER);
    auto h = c.handles.find(to_u32(r[1]));
    if (h == c.handles.end()) return reply(ERROR_INVALID_HANDLE);
    const bool is_manager = h->second.empty();

    if (op == "close") {
        if (Service* s = is_manager ? nullptr : find(h->second)) {
            --s->handles;
            maybe_delete(*s);
        }
        c.handles.erase(h);
        return reply(ERROR_SUCCESS);
    }
    if (is_manager && (op == "create" || op == "open")) {
        if (r.size() < 3 || !valid_name(r[2])) return reply(ERROR_INVALID_NAME);
        const std::string upper = upper_case(r[2]);
        Service* existing = find(upper);
        if (op == "create") {
            if (r.size() != 11) return reply(ERROR_INVALID_PARAMETER);
            // Checked before the registry, because a marked service keeps its key until it is
            // really deleted and would otherwise be reported as existing.
            if (existing && existing->marked) return reply(ERROR_SERVICE_MARKED_FOR_DELETE);
            if (read_service(r[2])) return reply(ERROR_SERVICE_EXISTS);
            ServiceConfig cfg;
            cfg.name = r[2];
            cfg.display_name = r[3].empty() ? r[2] : r[3];
            cfg.type = to_u32(r[4]);
            cfg.start = to_u32(r[5]);
            cfg.error_control = to_u32(r[6]);
            cfg.image_path = r[7];
            cfg.group = r[8];
            for (const std::string& d : split_multi(r[9].c_str())) {
                // A leading "+" marks a group: the entries "RpcSs" and "+TDI" become a dependency
                // on the service RpcSs and one on the group TDI.
                if (d[0] == '+') cfg.depend_on_group.push_back(d.substr(1));
                else cfg.depend_on_service.push_back(d);
            }
            cfg.object_name = r[10];
            // The interactive flag may be combined with either process type: 0x110 without 0x100
            // is 0x10, its own process. Driver types have to match exactly, so a driver with the
            // flag is refused.
            const bool own = (cfg.type & ~SERVICE_INTERACTIVE_PROCESS) == SERVICE_WIN32_OWN_PROCESS ||
                             (cfg.type & ~SERVICE_INTERACTIVE_PROCESS) == SERVICE_WIN32_SHARE_PROCESS;
            const bool driver = cfg.type == SERVICE_KERNEL_DRIVER || cfg.type == SERVICE_FILE_SYSTEM_DRIVER;
            if ((!own && !driver) || cfg.start > SERVICE_DISABLED || cfg.error_control > SERVICE_ERROR_CRITICAL ||
                cfg.image_path.empty())
                return reply(ERROR_INVALID_PARAMETER);
            if (const DWORD rc = write_service(cfg)) return reply(rc);
        } else if (!read_service(r[2])) {
            return reply(ERROR_SERVICE_DOES_NOT_EXIST);
        }
        // Read back, so that the entry gets the name as the registry spells it and the type is
        // right in a status asked for before the first start.
        auto cfg = read_service(r[2]);
        Service& s = entry(cfg ? cfg->name : r[2]);
        if (cfg) s.type = cfg->type;
        // Keeps the service from being deleted while the handle is open; "close" or the end of the
        // connection takes it back.
        ++s.handles;
        const uint32_t id = next_handle_++;
        c.handles[id] = upper;
        return {u32(0), u32(id)};
    }
    if (is_manager) return reply(ERROR_INVALID_HANDLE);
    const std::string upper = h->second;
    Service* s = find(upper);
    if (!s) return reply(ERROR_INVALID_HANDLE);
    // A copy, because start_locked and control_locked release lock_ and the entry that owns the
    // name may go meanwhile.
    const std::string name = s->name;

    if (op == "status") return status_of(*s);
    if (op == "start") {
        std::vector<std::string> args(r.begin() + 2, r.end());
        std::set<std::string> visiting;
        return reply(start_locked(g, name, args, visiting, false));
    }
    if (op == "control" && r.size() == 3) {
        const DWORD control = to_u32(r[2]);
        // The controls run from SERVICE_CONTROL_STOP, 1, to SERVICE_CONTROL_SHUTDOWN, 5, with
        // pause, continue and interrogate between them.
        if (control < SERVICE_CONTROL_STOP || control > SERVICE_CONTROL_SHUTDOWN) return reply(ERROR_INVALID_PARAMETER);
        if (control == SERVICE_CONTROL_STOP) {
            for (const std::string& d : dependents_of(name)) {
                Service* ds = find(upper_case(d));
                if (ds && ds->state != SERVICE_STOPPED) return reply(ERROR_DEPENDENT_SERVICES_RUNNING);
            }
        }
        const DWORD rc = control_locked(g, *s, control);
        Service* t = find(upper);
        if (!t) {
            Service gone;
            gone.name = name;
            return rc ? reply(rc) : status_of(gone);
        }
        Message m = status_of(*t);
        // The status goes along even when the control failed, with the error in the first field.
        m[0] = u32(rc);
        return m;
    }
    if (op == "config") {
        auto cfg = read_service(name);
        if (!cfg) return reply(ERROR_SERVICE_DOES_NOT_EXIST);
        std::vector<std::string> deps = cfg->depend_on_service;
        // Groups get their "+" back, so the list has the form that "create" and "change" take.
        for (const std::string& gname : cfg->depend_on_group) deps.push_back("+" + gname);
        return {u32(0), u32(cfg->type), u32(cfg->start), u32(cfg->error_control), cfg->image_path, cfg->group,
                u32(cfg->tag), join_multi(deps), cfg->object_name, cfg->display_name};
    }
    if (op == "change" && r.size() == 11) {
        auto cfg = read_service(name);
        if (!cfg) return reply(ERROR_SERVICE_DOES_NOT_EXIST);
        if (s->marked) return reply(ERROR_SERVICE_MARKED_FOR_DELETE);
        // Numbers: SERVICE_NO_CHANGE keeps; texts: "-" keeps, "=value" sets.
        auto num = [&](const std::string& f, DWORD& v) {
            if (f != u32(SERVICE_NO_CHANGE)) v = to_u32(f);
        };
        auto text = [&](const std::string& f, std::string& v) {
            // A lone "=" sets the text to empty, which differs from "-", which leaves it as it
            // was.
            if (!f.empty() && f[0] == '=') v = f.substr(1);
        };
        num(r[2], cfg->type);
        num(r[3], cfg->start);
        num(r[4], cfg->error_control);
        text(r[5], cfg->image_path);
        text(r[6], cfg->group);
        // The list is replaced as a whole, services and groups together; a lone "=" removes all
        // dependencies. The + 1 below skips the "=".
        if (!r[7].empty() && r[7][0] == '=') {
            cfg->depend_on_service.clear();
            cfg->depend_on_group.clear();
            for (const std::string& d : split_multi(r[7].c_str() + 1)) {
                if (d[0] == '+') cfg->depend_on_group.push_back(d.substr(1));
                else cfg->depend_on_service.push_back(d);
            }
        }
        text(r[8], cfg->object_name);
        text(r[9], cfg->display_name);
        // The changes so far are only in the local copy, so a refusal here leaves the registry as
        // it was. A running service keeps going as started, since start_locked reads the
        // configuration at the next start.
        if (cfg->start > SERVICE_DISABLED || cfg->error_control > SERVICE_ERROR_CRITICAL) return reply(ERROR_INVALID_PARAMETER);
        return reply(write_service(*cfg));
    }
    if (op == "dependents" && r.size() == 3) {
        const DWORD want = to_u32(r[2]);
        Message m{u32(0)};
        for (const std::string& d : dependents_of(name)) {
            auto cfg = read_service(d);
            // Creates the entry if this dependent has not been used yet, so that it has a status
            // to report.
            Service& ds = entry(cfg ? cfg->name : d);
            if (cfg) ds.type = cfg->type;
            const bool active = ds.state != SERVICE_STOPPED;
            if ((active && !(want & SERVICE_ACTIVE)) || (!active && !(want & SERVICE_INACTIVE))) continue;
            Message st = status_of(ds);
            m.push_back(ds.name);
            m.push_back(cfg ? cfg->display_name : ds.name);
            // Each dependent adds nine fields: name, display name and the seven status numbers
            // without the leading error.
            m.insert(m.end(), st.begin() + 1, st.end());
        }
        return m;
    }
    if (op == "delete") {
        if (s->marked) return reply(ERROR_SERVICE_MARKED_FOR_DELETE);
        // Only marks it: the handle used here is still open, so the deletion happens in
        // maybe_delete once the service has stopped and its last handle is closed.
        s->marked = true;
        return reply(ERROR_SUCCESS);
    }
    // Reached by an unknown operation and by a known one with the wrong number of fields.
    return reply(ERROR_INVALID_PARAMETER);
}

}  // namespace rwd::services

// The manager of one machine: its connections, its services' run-time state, and their processes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/types.h"
#include "site/proof.h"
#include "site/site.h"
#include "wire.h"

namespace rwd::services {

// What one manager admits, as dmispd's limits (platform/dmi/README.md, the rules for daemons).
struct Limits {
    uint32_t tcp_connections = 512;    // over TCP at once
    uint32_t peer_connections = 64;    // of those, from one source address
    uint32_t local_connections = 64;   // over the local socket, apart from the TCP ones
    uint32_t proof_connections = 64;   // TCP connections waiting to prove the site's secret, apart from the slots
    uint32_t proof_seconds = 5;        // to prove the site's secret (TCP), before a slot is taken
    uint32_t hello_seconds = 30;       // to send a first whole message (TCP: once proven)
    uint32_t frame_seconds = 30;       // to complete a message once its first byte has come
    uint64_t frame_budget = 128ull << 20;  // bytes of partial messages over 64 KiB, all connections
    uint32_t log_interval_seconds = 10;  // repeated refusals and closes collapse over this interval
    uint32_t log_lines = 5;            // lines of one kind written in full per interval
    uint32_t log_kib = 1024;           // the bound of log/rwdscm.log (then .1 and a new one)
};

class Manager {
public:
    // `site_secret`: what a TCP peer must prove it knows (site/proof.h).
    Manager(site::Machine machine, std::string site_secret, Limits limits = {});
    ~Manager();
    // Accepts on both sockets until stop_fd is readable, then stops every service (dependents first).
    void run(int unix_fd, int tcp_fd, int stop_fd);
    // One line in log/rwdscm.log.
    void log(const std::string& line);
    // For tests: connections open now, and those of them under a time limit now.
    size_t open_connections();
    size_t timed_connections();
    uint64_t partial_bytes() const { return partial_.load(); }

private:
    // One accepted connection: its slot, its deadline (the hello's, then a begun message's).
    struct Peer {
        int fd = -1;
        bool local = false;
        bool greeted = false;  // its first whole message has come
        std::string source;    // TCP: the peer's address (what the per-peer share counts)
        std::string name;      // for the log
        uint64_t deadline = ~uint64_t{0};
        int expired = 0;       // 1 past the hello's (or the proof's) limit, 2 past a message's, 3 gave way
        bool slotted = false;  // TCP: proven, holding a slot; until then in the pool of unproven ones
        uint64_t held = 0;     // of the budget of partial messages (the connection's thread only)
    };
    enum Flood { kRefused = 0, kClosed = 1 };
    void log_flood(int kind, const std::string& line);
    void flush_floods_locked(uint64_t now);
    void write_log_locked(const std::string& line);
    void watch();
    void arm_locked(Peer& p, uint64_t deadline);
    bool receive(Peer& p, std::string& buffer, wire::Message& out);
    bool hold(Peer& p, const std::string& buffer);
    // Partial messages up to this size are not counted against the budget, so that a full budget never
    // keeps a client from its small calls.
    static constexpr size_t kSmallMessage = 64 * 1024;
    void accept_on(int listen_fd, bool local, bool& backoff);

    struct Service {
        std::string name;  // as in the registry
        DWORD type = 0x10, state = 1, accepted = 0, exit_code = 0, specific = 0, check_point = 0, wait_hint = 0;
        pid_t pid = 0;
        pid_t dispatched = 0;  // the process whose dispatcher has connected (it may have ended since)
        bool exited = false;   // the process has ended; its connection is being read to its end
        int control_fd = -1;   // the service process's connection
        std::shared_ptr<std::mutex> write_lock = std::make_shared<std::mutex>();
        std::string token;
        std::vector<std::string> args;
        bool connected = false, marked = false;
        int handles = 0;
        uint64_t controls_sent = 0, controls_done = 0;
    };
    struct Connection {
        std::map<uint32_t, std::string> handles;  // id -> upper-cased service name ("" = the manager)
    };

    void serve_connection(std::shared_ptr<Peer> p);
    wire::Message handle(Connection& c, const wire::Message& request);
    void serve_service(Peer& p, std::string& buffer, const wire::Message& hello);

    // Under lock_.
    Service& entry(const std::string& name);
    Service* find(const std::string& upper);
    wire::Message status_of(const Service& s) const;
    DWORD start_locked(std::unique_lock<std::mutex>& g, const std::string& name, const std::vector<std::string>& args,
                       std::set<std::string>& visiting, bool wait_running);
    DWORD stop_locked(std::unique_lock<std::mutex>& g, const std::string& upper, bool with_dependents);
    DWORD control_locked(std::unique_lock<std::mutex>& g, Service& s, DWORD control);
    std::vector<std::string> dependents_of(const std::string& name);  // registry names, active or not
    void maybe_delete(Service& s);
    void stop_all(std::unique_lock<std::mutex>& g);
    DWORD start_auto(std::unique_lock<std::mutex>& g);
    void watch_process(pid_t pid, std::string upper);
    void record_end(Service& s);

    site::Machine machine_;
    std::string site_secret_;
    Limits limits_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, Service> services_;  // by upper-cased name
    uint32_t next_handle_ = 1;
    std::list<std::shared_ptr<Peer>> peers_;
    uint32_t tcp_open_ = 0, local_open_ = 0;
    std::map<std::string, uint32_t> per_source_;
    site::proof::UnprovenPool unproven_;  // TCP connections before their proof
    std::atomic<uint64_t> partial_{0};    // bytes of partial messages reserved (frame_budget)
    int threads_ = 0;
    bool stopping_ = false;
    // The watchdog: shuts the connections past their deadlines.
    std::thread watchdog_;
    bool watch_stop_ = false;
    uint64_t watch_next_ = ~uint64_t{0};
    std::shared_ptr<base::Waker> watch_waker_;
    // The log (under log_mu_): floods collapse per interval.
    std::mutex log_mu_;
    int log_fd_ = -1;
    struct FloodCount {
        uint64_t start = 0;
        uint32_t written = 0, suppressed = 0;
    } floods_[2];
};

}  // namespace rwd::services

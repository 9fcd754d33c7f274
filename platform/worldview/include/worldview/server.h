// wvrepod's server: the machine's store behind its local socket run/wvrepod.sock (this user only) and
// its TCP port at the machine's address (peers that prove the site's secret). main.cpp parses the
// command line, takes the pid-file lock and detaches; the rest is here.
#pragma once

#include <memory>
#include <string>

#include "site/site.h"

namespace rwd::worldview {

// The daemon's limits (the machine setting wv_limits, "name=value" words).
// As dmispd's (platform/dmi/README.md, the rules for the daemons); the time limits run on the process
// clock (base/clock.h).
struct ServerLimits {
    size_t cursors = 64;             // cursors: open cursors per connection
    size_t connections = 512;        // connections: over TCP at once
    size_t peer_connections = 64;    // peer_connections: of those, from one source address
    size_t local_connections = 64;   // local_connections: over the local socket, apart from the TCP ones
    size_t proof_connections = 64;   // proof_connections: TCP connections waiting to prove the site's secret
    uint32_t proof_seconds = 5;      // proof_seconds: to prove the site's secret (TCP), before a slot is taken
    uint32_t hello_seconds = 30;     // hello_seconds: to send the hello (TCP: once proven)
    uint32_t frame_seconds = 30;     // frame_seconds: to complete a frame once its first byte is there
    uint64_t frame_budget = 128ull << 20;  // frame_budget_mib: bytes of partial frame bodies, all connections
    uint32_t log_interval_seconds = 10;    // log_interval_seconds: refusals and closes collapse over this
    uint32_t log_lines = 5;          // log_lines: lines of one kind written in full per interval
    uint64_t log_bytes = 1ull << 20; // log_kib: wvrepod.log's bound; one predecessor wvrepod.log.1
    uint64_t cursor_budget = 1024ull << 20;  // cursor_mib: the open cursors' pages over all connections
};

class Server {
public:
    struct Config {
        rwd::site::Machine machine;  // the machine served (its worldview/repository.db, run/, log/)
        bool test_switches = false;  // `wvrepo fault` accepted (over the local socket only)
        ServerLimits limits;
        uint16_t port = 0;           // TCP at the machine's address (repository_port); 0: local socket only
        std::string secret;          // what a TCP peer must prove it knows (site/proof.h)
    };
    // Opens the store and listens. Null with `error` (a sentence) on failure.
    static std::unique_ptr<Server> start(const Config& config, std::string* error);
    ~Server();  // closes the connections and the store, removes the socket

    // Serves until `stop_fd` becomes readable. Each connection's call in progress may finish within a
    // second; past that its connection is closed.
    void run(int stop_fd);
    void log(const std::string& line);
    // For tests: connections open now; bytes of partial frame bodies reserved now.
    size_t open_connections();
    uint64_t partial_bytes();
    // Bytes of the open cursors' pages (kept in the connections' cursor files, not in memory).
    uint64_t cursor_bytes();

    struct Impl;

private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The limits of a wv_limits text over the defaults. Throws std::runtime_error naming the word.
ServerLimits server_limits_from(const std::string& text);

}  // namespace rwd::worldview

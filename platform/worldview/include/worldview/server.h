// wvrepod's server: the machine's store behind its local socket run/wvrepod.sock. main.cpp parses
// the command line, takes the pid-file lock and detaches; the rest is here.
#pragma once

#include <memory>
#include <string>

#include "site/site.h"

namespace rwd::worldview {

// The daemon's limits (the machine setting wv_limits, "name=value" words).
struct ServerLimits {
    size_t cursors = 64;             // cursors: open cursors per connection
    size_t local_connections = 64;   // local_connections: connections over the local socket at once
    uint32_t frame_seconds = 30;     // frame_seconds: to complete a frame once its first byte is there
    uint64_t log_bytes = 1ull << 20; // log_kib: wvrepod.log's bound; one predecessor wvrepod.log.1
};

class Server {
public:
    struct Config {
        rwd::site::Machine machine;  // the machine served (its worldview/repository.db, run/, log/)
        bool test_switches = false;  // `wvrepo fault` accepted
        ServerLimits limits;
    };
    // Opens the store and listens. Null with `error` (a sentence) on failure.
    static std::unique_ptr<Server> start(const Config& config, std::string* error);
    ~Server();  // closes the connections and the store, removes the socket

    // Serves until `stop_fd` becomes readable. Each connection's call in progress may finish within a
    // second; past that its connection is closed.
    void run(int stop_fd);
    void log(const std::string& line);

    struct Impl;

private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The limits of a wv_limits text over the defaults. Throws std::runtime_error naming the word.
ServerLimits server_limits_from(const std::string& text);

}  // namespace rwd::worldview

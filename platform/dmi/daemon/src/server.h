// dmispd's server: the provider core of one machine behind its local socket and its TCP socket.
// main.cpp only parses the command line, takes the pid-file lock and daemonises; everything else is
// here so that the tests reach it in process too.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "dmi/provider.h"
#include "site/site.h"

namespace rwd::dmi::daemon {

// The daemon's resource limits: what keeps a flood of connections or of partial frames from taking
// the provider from its legitimate clients. The machine setting dmi_limits changes them
// ("name=value" words, the names below).
struct Limits {
    size_t tcp_connections = 512;    // tcp_connections: connections over TCP at once
    size_t peer_connections = 64;    // peer_connections: of those, from one source address
    size_t local_connections = 64;   // local_connections: over the local socket (TCP cannot take them)
    size_t proof_connections = 64;   // proof_connections: TCP connections waiting to prove the site's secret
    uint32_t proof_seconds = 5;      // proof_seconds: to prove the site's secret (TCP), before any slot is held
    uint32_t hello_seconds = 30;     // hello_seconds: to complete the hello and a DmiRegister once proven
    uint32_t frame_seconds = 30;     // frame_seconds: to complete a frame once its first byte is there
    uint64_t frame_budget = 128ull << 20;  // frame_budget_mib: bytes of partial frames, all connections
    uint32_t log_interval_seconds = 10;    // log_interval_seconds: repeated log lines collapse per interval
    uint32_t log_lines = 5;                // log_lines: lines of one kind written in full per interval
    uint64_t log_bytes = 1ull << 20;       // log_kib: dmispd.log's bound; one predecessor dmispd.log.1
};

// What a machine's settings say the provider answers to (platform/site machine.conf, dmi_ keys).
struct Settings {
    std::set<std::string> rpc_types;   // lower case
    std::set<std::string> transports;  // lower case: those offered over TCP
    std::string description;           // DmiGetVersion's; empty: the kind's
    Limits limits;
};

// The RPC types and transports there are; the defaults of the settings.
inline constexpr const char* kRpcTypes[] = {"dce", "onc", "ti", "rap"};
inline constexpr const char* kTcpTransports[] = {"ncacn_ip_tcp", "tcpip", "tcp/ip"};
inline constexpr const char* kSpxIpxTransports[] = {"ncacn_spx", "spx", "ipx", "ncacn_ipx"};

// The settings of a machine: its dmi_ keys, or the defaults. Throws std::runtime_error naming the
// key for a word that is no RPC type or transport, or a list without any, or a limit that is unknown,
// not a positive number or out of range.
Settings settings_for(const rwd::site::Machine& machine);
// The limits of a dmi_limits text over the defaults (the same errors, naming `key`).
Limits limits_from(const std::string& key, const std::string& text);

// What the provider answers to a hello over TCP: 0, DMIERR_RPC_TYPE_NOT_SUPPORTED for an RPC type
// it does not answer to, DMIERR_RPC_TRANSPORT_UNAVAILABLE for a known transport it does not offer,
// DMIERR_INVALID_RPC_TRANSPORT for a text that is no transport. Texts compare without ASCII case.
// Over the local socket every hello is accepted.
DmiErrorStatus check_hello(const Settings& settings, bool local, std::string_view rpc, std::string_view transport);

// Whether an address is a dotted IPv4 address of the loopback network 127.0.0.0/8 (the only
// addresses dmispd listens on).
bool loopback_address(std::string_view address);

class Server {
public:
    struct Config {
        rwd::site::Machine machine;  // the machine served; must be the process's current machine
        uint16_t port = 0;           // the site's DMI port
        bool test_switches = false;
        Settings settings;
        // Longest wait for one call into component instrumentation (ms; $RWD_DMISPD_CI_TIMEOUT_MS).
        uint32_t ci_timeout_ms = 5000;
    };
    // Opens the provider and listens on both sockets. Null with `error` (a sentence) on failure.
    static std::unique_ptr<Server> start(const Config& config, std::string* error);
    ~Server();  // closes the connections and the provider, removes the socket

    // Serves until `stop_fd` becomes readable (the signal handler writes to it).
    void run(int stop_fd);
    // One line in the machine's log/dmispd.log.
    void log(const std::string& line);

    // For tests: connections open now, and bytes of partial frames held now.
    size_t open_connections() const;
    uint64_t partial_bytes() const;

    struct Impl;

private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace rwd::dmi::daemon

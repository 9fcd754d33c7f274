// Debian's snmpd and snmptrapd for a test: each runs in the test's folder on the test site's own
// loopback address and free high ports, with SNMP_PERSISTENT_DIR in that folder, and is stopped by its
// pid when the fixture goes. The SNMP tools (snmpget, snmpset, snmpwalk ...) run with the same
// environment and the site's address as their source, which the agent's communities require.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace rwd::smux::testing {

// A port of `address` that nothing listens on now (SOCK_STREAM or SOCK_DGRAM).
uint16_t free_port(const std::string& address, int type);

struct ToolOutput {
    int status = -1;  // exit status, -1 when it did not exit normally
    std::string out;  // standard output and error together
};

class Snmpd {
public:
    struct Peer {
        std::string identity;  // dotted object identifier
        std::string password;
    };
    // Starts `snmpd -f -C -c CONF -p PIDFILE -Lf LOG` with agentAddress udp:ADDRESS:PORT, the
    // communities "public" (read) and "private" (write) for ADDRESS only, smuxsocket ADDRESS:PORT, one
    // smuxpeer line per peer and, when trap_port is not 0, a trapsink to ADDRESS:trap_port with
    // v1trapaddress ADDRESS (the agent address of its v1 traps). The pid file
    // is `pid_file`, or dir/snmpd.pid. `extra` lines are appended to the configuration (`override`
    // lines of objects snmpd serves itself, for instance). Returns when the SMUX port accepts connections; throws
    // std::runtime_error (with the log) when snmpd does not come up.
    Snmpd(const std::filesystem::path& dir, std::string address, std::vector<Peer> peers, uint16_t trap_port = 0,
          std::filesystem::path pid_file = {}, const std::string& extra = {});
    ~Snmpd();
    Snmpd(const Snmpd&) = delete;
    Snmpd& operator=(const Snmpd&) = delete;

    const std::string& address() const { return address_; }
    uint16_t agent_port() const { return agent_port_; }
    uint16_t smux_port() const { return smux_port_; }
    // "ADDRESS:PORT" of the agent, for the tools.
    std::string target() const;
    const std::filesystem::path& log() const { return log_; }
    pid_t pid() const { return pid_; }

    // Runs /usr/bin/TOOL --clientaddr=ADDRESS ARGS... and waits for it.
    ToolOutput tool(const std::string& name, const std::vector<std::string>& args) const;

private:
    std::filesystem::path dir_, log_;
    std::string address_;
    uint16_t agent_port_ = 0, smux_port_ = 0;
    pid_t pid_ = -1;
};

// snmptrapd -f -Lo on ADDRESS and a free UDP port, accepting every trap; its output is collected.
class TrapListener {
public:
    TrapListener(const std::filesystem::path& dir, std::string address);
    ~TrapListener();
    TrapListener(const TrapListener&) = delete;
    TrapListener& operator=(const TrapListener&) = delete;

    uint16_t port() const { return port_; }
    // Waits until the output holds `text` (true) or `limit` passes (false); output() has what came.
    bool wait_for(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(20));
    const std::string& output() const { return output_; }

private:
    std::string address_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

}  // namespace rwd::smux::testing

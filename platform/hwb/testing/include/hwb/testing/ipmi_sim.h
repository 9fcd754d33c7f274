// OpenIPMI's simulator as a test peer: started on an address of the test's site and a free port with
// the test's SDRs, SEL capacity and FRU data, stopped by its pid; ipmitool reads the same simulator.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "hwb/lan.h"

namespace rwd::hwb::testing {

struct IpmiSimConfig {
    std::vector<std::vector<uint8_t>> sdrs;  // raw records, loaded as they stand
    unsigned sel_capacity = 64;
    std::vector<uint8_t> fru;  // the BMC's FRU device 0 (256 bytes when given)
    std::string user = "ipmiusr";
    std::string password = "test";
};

struct CommandResult {
    int status = -1;
    std::string out, err;
};

class IpmiSim {
public:
    // Starts the simulator and waits (on its socket) until it answers; throws std::runtime_error with
    // the simulator's log when it does not.
    IpmiSim(const std::string& address, IpmiSimConfig config);
    ~IpmiSim();
    IpmiSim(const IpmiSim&) = delete;
    IpmiSim& operator=(const IpmiSim&) = delete;

    const std::string& address() const { return address_; }
    uint16_t port() const { return port_; }
    const IpmiSimConfig& config() const { return config_; }
    // The simulator's process (for a test that stops it with SIGSTOP: a controller that says nothing).
    int pid() const { return pid_; }

    // ipmitool -I lan -H address -p port -U user -f passwordfile ARGS... (the password never on a
    // command line).
    CommandResult ipmitool(const std::vector<std::string>& args) const;
    std::string ipmitool_script_path() const { return (dir_ / "ipmitool.script").string(); }

    // Points the current machine's hwbapi settings at this simulator and writes its password file.
    void configure_current_machine(LanAuth auth = LanAuth::md5) const;
    LanSettings settings(LanAuth auth = LanAuth::md5) const;

private:
    std::string address_;
    uint16_t port_ = 0;
    IpmiSimConfig config_;
    std::filesystem::path dir_;
    int pid_ = -1;
};

// Runs a program (no shell) and collects its output.
CommandResult run_program(const std::vector<std::string>& argv, const std::filesystem::path& work_dir);

// "0x01 0x02 ..." as ipmi_sim's commands take bytes.
std::string hex_bytes(const std::vector<uint8_t>& bytes);

}  // namespace rwd::hwb::testing

// A client of the simulated module's control socket (tests and the probeioctl tool).
#pragma once

#include <string>

namespace rwd::probeio {

class ControlClient {
public:
    // Connects to the current machine's control socket; throws std::runtime_error when it cannot.
    ControlClient();
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;
    // Sends one request line and returns the reply line (without its newline).
    std::string request(const std::string& line);

private:
    int fd_ = -1;
    std::string pending_;
};

}  // namespace rwd::probeio

// A client of the simulated module's control socket (tests and the probeioctl tool).
#pragma once

#include <optional>
#include <string>

namespace rwd::probeio {

class ControlClient {
public:
    // Connects to the current machine's control socket; throws std::runtime_error when it cannot.
    ControlClient();
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;
    // Sends one request line and returns the reply line (without its newline). A session the
    // module closed (idle for 30 s) is opened again once and the line sent again.
    std::string request(const std::string& line);

private:
    void open();
    // The reply to one line on the session, or nothing when the session has ended.
    std::optional<std::string> exchange(const std::string& line);

    int fd_ = -1;
    std::string pending_;
};

}  // namespace rwd::probeio

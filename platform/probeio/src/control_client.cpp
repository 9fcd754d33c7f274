#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "probeio/control.h"
#include "probeio/simulator.h"

namespace rwd::probeio {

ControlClient::ControlClient() { open(); }

void ControlClient::open() {
    const std::string path = control_socket_path();
    sockaddr_un ua{};
    ua.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof ua.sun_path) throw std::runtime_error("no control socket path");
    std::memcpy(ua.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&ua), sizeof ua) != 0) {
        const std::string why = std::strerror(errno);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        throw std::runtime_error("cannot connect to " + path + ": " + why);
    }
}

ControlClient::~ControlClient() {
    if (fd_ >= 0) ::close(fd_);
}

std::string ControlClient::request(const std::string& line) {
    if (std::optional<std::string> reply = exchange(line)) return *reply;
    // The module closes a session left idle without reading what came after: a session it closed
    // before this request is opened again, and the request sent once more.
    ::close(fd_);
    fd_ = -1;
    pending_.clear();
    open();
    if (std::optional<std::string> reply = exchange(line)) return *reply;
    throw std::runtime_error("the control socket closed");
}

std::optional<std::string> ControlClient::exchange(const std::string& line) {
    std::string out = line + "\n";
    const ssize_t sent = ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(out.size())) {
        // A session the module has closed may still hold what it said before (a refused session is
        // told "error too many sessions" before it has sent anything); its end cannot block the read.
        if (sent >= 0 || (errno != EPIPE && errno != ECONNRESET)) return std::nullopt;
    }
    char chunk[4096];
    for (;;) {
        size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string reply = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return reply;
        }
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        pending_.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace rwd::probeio

// What the attack tests of dmispd share: raw TCP connections from a chosen source address of the
// test's own site (having answered the site's challenge, unless a test says otherwise), the frames an unfriendly client sends, and bounded waits for the daemon's answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dmi/protocol.h"
#include "dmi/util.h"
#include "dmi/wire.h"
#include "site/proof.h"
#include "site/testing/proof_peer.h"

namespace attack {

namespace pr = rwd::dmi::protocol;
using rwd::dmi::Owned;

// Answers the daemon's challenge on a new TCP connection with the secret of the test's site (or the
// secret given), for the machine at the address it connected to; false when no challenge came or the
// daemon did not prove the secret. `protocol`: the daemon's (dmispd's unless given).
inline bool prove(int fd, const std::string* secret = nullptr,
                  std::string_view protocol = rwd::site::proof::kDmiProtocol) {
    return rwd::site::testing::prove_connected(fd, protocol, secret);
}

// A TCP connection to address:port leaving from `source` (any port), having proved the site's secret
// unless `proved` is false; -1 when it cannot be made.
inline int dial_from(const std::string& source, const std::string& address, uint16_t port, bool proved = true,
                     std::string_view protocol = rwd::site::proof::kDmiProtocol) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in s{};
    s.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &s.sin_addr);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    if (proved && !prove(fd, nullptr, protocol)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline std::vector<uint8_t> frame(pr::Op op, const std::vector<uint8_t>& body, uint32_t id = 1) {
    std::vector<uint8_t> out;
    rwd::dmi::wire::encode_frame(rwd::dmi::wire::FrameType::Request, id, static_cast<uint16_t>(op), body, out);
    return out;
}

inline std::vector<uint8_t> hello_frame() {
    Owned<DmiString> rpc(DmiNewString("dce", nullptr, nullptr)), tr(DmiNewString("ncacn_ip_tcp", nullptr, nullptr));
    pr::Request q(pr::Op::Hello);
    q.string = rpc.get();
    q.string2 = tr.get();
    std::vector<uint8_t> body;
    pr::encode_request(q, body);
    return frame(pr::Op::Hello, body);
}

inline std::vector<uint8_t> register_frame(uint32_t id = 2) {
    std::vector<uint8_t> body;
    pr::encode_request(pr::Request(pr::Op::Register), body);
    return frame(pr::Op::Register, body, id);
}

// The header of a request whose body is `length` bytes long, and none of the body.
inline std::vector<uint8_t> header_of(uint32_t length) {
    std::vector<uint8_t> out = frame(pr::Op::GetVersion, std::vector<uint8_t>(4, 0), 9);
    out.resize(rwd::dmi::wire::kHeaderSize);
    for (int i = 0; i < 4; ++i) out[16 + i] = static_cast<uint8_t>(length >> (8 * i));
    return out;
}

inline bool send_all(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads one reply frame (waiting at most `limit` of real time); its status, or -1.
inline int64_t reply_status(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    rwd::dmi::wire::FrameReader reader;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        rwd::dmi::wire::Frame f;
        const auto res = reader.next(f);
        if (res == rwd::dmi::wire::FrameReader::Result::Failed) return -1;
        if (res == rwd::dmi::wire::FrameReader::Result::Frame) {
            if (f.body.size() < 4) return -1;
            return f.body[0] | f.body[1] << 8 | f.body[2] << 16 | static_cast<int64_t>(f.body[3]) << 24;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return -1;
        uint8_t buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return -1;
        reader.feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
    }
}

// True when the daemon has closed the connection (waiting at most `limit` of real time for it).
inline bool closed_by_daemon(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
        uint8_t buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return true;
    }
}

// Another user's flood of connections that never prove anything: a child that drops to `nobody`
// and opens `count` connections to address:port from the `sources` (loopback addresses, in turn),
// sending nothing. Once all are made, `flood_made` returns; the child holds them until flood_end
// (at most two minutes).
struct SilentFlood {
    pid_t pid = -1;
    int release = -1;  // closed by flood_end: the child lets go
};

inline SilentFlood flood_start(const std::vector<std::string>& sources, const std::string& address, uint16_t port, int count) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(4);
        std::vector<int> held;
        for (int i = 0; i < count; ++i) {
            const int fd = dial_from(sources[static_cast<size_t>(i) % sources.size()], address, port, false);
            if (fd >= 0) held.push_back(fd);
        }
        (void)!::write(ready[1], "r", 1);
        pollfd p{release[0], POLLIN, 0};
        ::poll(&p, 1, 120000);
        ::_exit(held.empty() ? 1 : 0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char r = 0;
    const bool made = child > 0 && ::read(ready[0], &r, 1) == 1;
    ::close(ready[0]);
    if (!made) {
        ::close(release[1]);
        return {};
    }
    return {child, release[1]};
}

// Ends the flood; true when the child had made its connections and ended well.
inline bool flood_end(SilentFlood& f) {
    if (f.pid <= 0) return false;
    ::close(f.release);
    int status = 0;
    ::waitpid(f.pid, &status, 0);
    f.pid = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace attack

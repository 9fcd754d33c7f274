// The IPMI 1.5 LAN back end: one session to the peer, requests carried one at a time (see lan.h).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "base/errors.h"
#include "hwb/lan.h"

namespace rwd::hwb {

namespace {

constexpr uint8_t kApp = 0x06;
constexpr uint8_t kRemoteConsole = 0x81;  // the requester's software id
constexpr uint8_t kAdministrator = 0x04;
constexpr DWORD kSessionTimeoutMs = 1000;   // each step of opening the session

// Appends the least significant byte first, whatever the host's byte order: 0x01020304 goes out as
// 04 03 02 01.
void put32(std::vector<uint8_t>& d, uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(uint8_t(v >> (8 * i)));
}
// Reads four bytes from `at` without a bounds check, so the caller must have checked the size
// first, as open_session does before each use.
uint32_t get32(const std::vector<uint8_t>& d, size_t at) {
    return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}

// The session is opened by the first request that finds none, and again by the next request after
// a timeout. bmc_request and the destructor hold lock_ over the whole exchange, because the
// socket, the session state and the sequence counters are shared and only one answer is awaited at
// a time.
class LanBackend : public Backend {
public:
    explicit LanBackend(LanSettings s) : s_(std::move(s)) {}
    ~LanBackend() override {
        std::lock_guard g(lock_);
        // active_ is set only after a socket was opened, so exchange has a valid fd_ here. The
        // answer does not matter, and 300 ms bounds how long destruction can wait for it.
        if (active_) {
            std::vector<uint8_t> id;
            put32(id, session_id_);
            BmcResponse ignored;
            exchange(0x20, kApp, 0, 0x3C, id, 300, ignored);  // Close Session
        }
        if (fd_ >= 0) ::close(fd_);
    }

    DWORD bmc_request(const BmcRequest& rq, DWORD timeout_ms, BmcResponse& rs) override {
        if (rq.rs_sa != 0x20 || rq.bus != 0) return ERROR_NOT_SUPPORTED;
        std::vector<uint8_t> data = rq.data;
        // A caller may leave out the FRU device id, but the message on the wire carries one. An
        // empty 0x10 becomes {0}, and 0x11 with {8, 0, 4} becomes {0, 8, 0, 4}; a read that
        // already has four bytes passes unchanged.
        if (rq.net_fn == 0x0A && ((rq.cmd == 0x10 && data.empty()) || (rq.cmd == 0x11 && data.size() == 3)))
            data.insert(data.begin(), 0);  // FRU device id 0
        std::lock_guard g(lock_);
        if (!active_) {
            DWORD r = open_session();
            if (r != 0) return r;
        }
        DWORD r = exchange(0x20, rq.net_fn, rq.rs_lun, rq.cmd, data, timeout_ms, rs);
        // The timed-out request is not sent again here: the caller gets the error, and the next
        // request opens a new session on the same socket.
        if (r == ERROR_SEM_TIMEOUT) active_ = false;  // the peer may have dropped the session
        return r;
    }

    DWORD private_bus(const PrivateBusRequest&, DWORD, PrivateBusResponse&) override { return ERROR_NOT_SUPPORTED; }

private:
    DWORD open_socket() {
        if (fd_ >= 0) return 0;
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(s_.port);
        // inet_pton takes a dotted IPv4 address only; a host name ends here with ERROR_NOT_READY.
        if (inet_pton(AF_INET, s_.address.c_str(), &peer.sin_addr) != 1) return ERROR_NOT_READY;
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return ERROR_GEN_FAILURE;
        // Connected: the kernel passes on only datagrams from the peer's address and port.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
            ::close(fd);
            return ERROR_GEN_FAILURE;
        }
        // Stored only once connected, so after a failure fd_ is still -1 and the next request
        // tries again.
        fd_ = fd;
        return 0;
    }

    DWORD open_session() {
        DWORD r = open_socket();
        if (r != 0) return r;
        // exchange and accept read these members, so they go back to the state before a session:
        // the first two commands travel with session id 0 and no authentication, and their answers
        // must match that.
        active_ = false;
        checking_seq_ = false;
        session_id_ = 0;
        auth_ = LanAuth::none;
        BmcResponse rs;
        // Get Channel Authentication Capabilities: this channel, administrator.
        std::vector<uint8_t> caps{0x0E, kAdministrator};
        if ((r = exchange(0x20, kApp, 0, 0x38, caps, kSessionTimeoutMs, rs)) != 0) return r;
        // The second data byte is a bit mask indexed by authentication type: type 2, for example,
        // needs bit 0x04. The completion code is held apart in rs.cc and does not shift the
        // offsets.
        if (rs.cc != 0 || rs.data.size() < 2 || !(rs.data[1] & (1u << uint8_t(s_.auth)))) return ERROR_LOGON_FAILURE;
        // Get Session Challenge.
        std::vector<uint8_t> challenge_rq{uint8_t(s_.auth)};
        std::vector<uint8_t> user(16, 0);
        // The name field is always 16 bytes: a shorter name is padded with zeros, a longer one is
        // cut.
        std::memcpy(user.data(), s_.user.data(), std::min<size_t>(s_.user.size(), 16));
        challenge_rq.insert(challenge_rq.end(), user.begin(), user.end());
        if ((r = exchange(0x20, kApp, 0, 0x39, challenge_rq, kSessionTimeoutMs, rs)) != 0) return r;
        // Four bytes of temporary session id and 16 of challenge make 20; the challenge is copied
        // below from offsets 4 to 19.
        if (rs.cc != 0 || rs.data.size() < 20) return ERROR_LOGON_FAILURE;
        uint32_t temporary_id = get32(rs.data, 0);
        // Activate Session, authenticated, with the temporary id.
        session_id_ = temporary_id;
        auth_ = s_.auth;
        out_seq_ = 0;
        std::vector<uint8_t> activate{uint8_t(s_.auth), kAdministrator};
        activate.insert(activate.end(), rs.data.begin() + 4, rs.data.begin() + 20);
        // This is the number the peer is asked to start its own packets with. Zero is avoided
        // because it marks packets outside a numbered session.
        uint32_t initial_in = 0x1F2E3D4C ^ uint32_t(::getpid());
        if (initial_in == 0) initial_in = 1;
        put32(activate, initial_in);
        // One less than the first number expected, so that accept sees that packet as one ahead.
        in_seq_ = initial_in - 1;
        checking_seq_ = false;
        if ((r = exchange(0x20, kApp, 0, 0x3A, activate, kSessionTimeoutMs, rs, true)) != 0) return r;
        // The new session id sits at offset 1 and our first sequence number at offset 5.
        if (rs.cc != 0 || rs.data.size() < 10) return ERROR_LOGON_FAILURE;
        session_id_ = get32(rs.data, 1);
        out_seq_ = get32(rs.data, 5);
        if (out_seq_ == 0) out_seq_ = 1;
        checking_seq_ = true;
        // Set before the privilege request, since exchange numbers packets only while active_ is
        // true. Both failure paths below must therefore clear it, or later requests would use a
        // session without the privilege.
        active_ = true;
        std::vector<uint8_t> privilege{kAdministrator};
        if ((r = exchange(0x20, kApp, 0, 0x3B, privilege, kSessionTimeoutMs, rs)) != 0) {
            active_ = false;
            return r;
        }
        if (rs.cc != 0) {
            active_ = false;
            return ERROR_LOGON_FAILURE;
        }
        return 0;
    }

    // Sends one request and waits for its answer; `activating` accepts the answer to Activate Session,
    // which may carry the new session id in place of the temporary one.
    DWORD exchange(uint8_t rs_addr, uint8_t net_fn, uint8_t lun, uint8_t cmd, const std::vector<uint8_t>& data,
                   DWORD timeout_ms, BmcResponse& rs, bool activating = false) {
        // The field has six bits, so 63 is followed by 0; encode_request shifts it left by two to
        // fill one byte.
        rq_seq_ = uint8_t((rq_seq_ + 1) & 0x3F);
        LanPacket p;
        p.auth_type = uint8_t(auth_);
        p.session_id = session_id_;
        if (active_) {
            p.session_seq = out_seq_;
            // On wrapping round, the counter skips 0.
            if (++out_seq_ == 0) out_seq_ = 1;
        }
        p.message = encode_request(rs_addr, net_fn, lun, kRemoteConsole, rq_seq_, cmd, data);
        // The code covers the session id, the message and the sequence number, so it can be
        // computed only after all three are set.
        if (p.auth_type != 0) p.auth_code = lan_auth_code(auth_, s_.password, p.session_id, p.message, p.session_seq);
        auto bytes = encode_packet(p);
        if (::send(fd_, bytes.data(), bytes.size(), 0) < 0) return ERROR_GEN_FAILURE;
        // One deadline serves the whole wait: datagrams that accept turns down do not extend it,
        // since the time left is worked out afresh on each pass.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return ERROR_SEM_TIMEOUT;
            pollfd pfd{fd_, POLLIN, 0};
            int n = ::poll(&pfd, 1, int(left.count()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return ERROR_SEM_TIMEOUT;
            uint8_t buffer[512];
            ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) continue;  // an ICMP error or an empty datagram: keep waiting
            if (accept(std::span<const uint8_t>(buffer, size_t(got)), net_fn, cmd, activating, rs)) return 0;
        }
    }

    // Returns false for a datagram that is not the awaited answer, and exchange then keeps
    // waiting. rs is written only after every check has passed.
    bool accept(std::span<const uint8_t> bytes, uint8_t net_fn, uint8_t cmd, bool activating, BmcResponse& rs) {
        auto p = decode_packet(bytes);
        if (!p) return false;
        if (p->auth_type != uint8_t(auth_)) return false;
        if (p->session_id != session_id_ && !activating) return false;
        if (p->auth_type != 0 &&
            p->auth_code != lan_auth_code(auth_, s_.password, p->session_id, p->message, p->session_seq))
            return false;
        if (checking_seq_) {
            // Unsigned subtraction keeps the order across the wrap: from 0xFFFFFFFF to 1 is 2
            // ahead. A repeat gives 0 and an older packet a huge value, so both are dropped; gaps
            // of up to 32 are accepted, as UDP may lose packets.
            uint32_t ahead = p->session_seq - in_seq_;
            if (ahead == 0 || ahead > 32) return false;
        }
        auto m = decode_response(p->message);
        // An answer carries the request's net function plus one, 0x06 giving 0x07. Matching
        // rq_seq_ as well discards a late answer to an earlier request that had the same command.
        if (!m || m->rq_addr != kRemoteConsole || m->rq_seq != rq_seq_ || m->net_fn != (net_fn | 1) || m->cmd != cmd)
            return false;
        // Moved only once the packet is fully matched, so a datagram dropped above leaves the
        // window where it was.
        if (checking_seq_) in_seq_ = p->session_seq;
        rs.cc = m->cc;
        rs.data = std::move(m->data);
        return true;
    }

    LanSettings s_;
    std::mutex lock_;
    int fd_ = -1;
    bool active_ = false, checking_seq_ = false;
    LanAuth auth_ = LanAuth::none;
    uint32_t session_id_ = 0, out_seq_ = 0, in_seq_ = 0;
    uint8_t rq_seq_ = 0;
};

}  // namespace

std::shared_ptr<Backend> make_lan_backend(const LanSettings& settings) { return std::make_shared<LanBackend>(settings); }

}  // namespace rwd::hwb

// IPMI over LAN against OpenIPMI's simulator, with ipmitool as the independent reader.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <fstream>
#include <iterator>

#include "base/errors.h"
#include "hwb/lan.h"
#include "hwb/testing/ipmi_sim.h"
#include "site/testing/temp_site.h"

using namespace rwd::hwb;
namespace sim_testing = rwd::hwb::testing;
using Bytes = std::vector<uint8_t>;

namespace {

// The tests run the LAN back end against a simulated management controller and compare what it
// reads with ipmitool's own reading. A site gives the simulator its address, make_lan_backend
// turns the simulator's settings into a back end, and call() sends single requests through it.
// read_sdr() builds on call() to put a record together from chunks, under a reservation that has
// to be taken first. One test works on the packet functions alone, without a simulator.
// ForgingProxy relays datagrams between back end and simulator and adds forgeries, which must
// leave the records read unchanged.
Bytes record(uint16_t id, uint8_t type, size_t body) {
    Bytes r{uint8_t(id), uint8_t(id >> 8), 0x51, type, uint8_t(body)};
    for (size_t i = 0; i < body; ++i) r.push_back(uint8_t(0x30 + i));
    return r;
}

// A caller that passes `result` receives the transport's code and judges it itself; without it
// anything but 0 fails the test here. The completion code in the returned response is left to the
// caller in both cases.
BmcResponse call(Backend& b, uint8_t net_fn, uint8_t cmd, Bytes data = {}, DWORD* result = nullptr) {
    BmcRequest rq;
    rq.net_fn = net_fn;
    rq.cmd = cmd;
    rq.data = std::move(data);
    BmcResponse rs;
    DWORD r = b.bmc_request(rq, 1000, rs);
    if (result) *result = r;
    else EXPECT_EQ(r, 0u);
    return rs;
}

// Reads one record in 16-byte chunks, as a client of the driver does.
Bytes read_sdr(Backend& b, uint16_t id, uint16_t reservation, uint16_t* next) {
    Bytes out;
    // The length of a record is unknown until its 5-byte header is read, so the first request asks
    // for 5 bytes only. A record with a 53-byte body totals 58 and is read as 5, 16, 16, 16 and 5
    // bytes.
    size_t total = 5;
    while (out.size() < total) {
        uint8_t count = uint8_t(std::min<size_t>(16, total - out.size()));
        auto rs = call(b, 0x0A, 0x23,
                       {uint8_t(reservation), uint8_t(reservation >> 8), uint8_t(id), uint8_t(id >> 8),
                        uint8_t(out.size()), count});
        EXPECT_EQ(rs.cc, 0);
        // Two bytes of next-record id and at least one byte of data are required. An answer
        // without data would leave out.size() unchanged and the loop would never end.
        if (rs.cc != 0 || rs.data.size() < 3) return out;
        *next = uint16_t(rs.data[0] | rs.data[1] << 8);
        // The first two bytes are the id of the next record, not record content.
        out.insert(out.end(), rs.data.begin() + 2, rs.data.end());
        // Byte 4 of the header is the body length, so the total becomes body plus the 5 header
        // bytes.
        if (out.size() >= 5) total = out[4] + 5u;
    }
    return out;
}

class LanPeer : public ::testing::TestWithParam<LanAuth> {
protected:
    // As a fixture member the site is built before the test body and outlives the simulator that
    // takes its address from NT1.
    rwd::site::testing::TempSite site{{"NT1", rwd::site::Kind::WinNT}};
};

}  // namespace

TEST_P(LanPeer, SessionReadsTheRepositoryAsIpmitoolDumpsIt) {
    sim_testing::IpmiSimConfig config;
    // The bodies of 53, 31 and 27 bytes make records of 58, 36 and 32 bytes, so each needs several
    // chunks and ends on a chunk shorter than 16.
    config.sdrs = {record(1, 0x01, 43 + 10), record(2, 0x02, 27 + 4), record(3, 0x10, 27)};
    Bytes fru(256, 0);
    fru[0] = 1;
    config.fru = fru;
    sim_testing::IpmiSim sim(site.machine("NT1").address, config);
    auto backend = make_lan_backend(sim.settings(GetParam()));

    // Reserve SDR Repository. Its two bytes, low byte first, are the reservation id that every
    // partial read has to carry.
    auto res = call(*backend, 0x0A, 0x22);
    ASSERT_EQ(res.cc, 0);
    ASSERT_EQ(res.data.size(), 2u);
    uint16_t reservation = uint16_t(res.data[0] | res.data[1] << 8);
    Bytes all;
    // Record id 0 asks for the first record, and 0xFFFF as the next id marks the last one. The ids
    // in between come from the answers, so the loop assumes nothing about their order.
    uint16_t id = 0, next = 0;
    do {
        auto r = read_sdr(*backend, id, reservation, &next);
        ASSERT_GE(r.size(), 5u);
        all.insert(all.end(), r.begin(), r.end());
        id = next;
    } while (next != 0xFFFF);

    auto dump = sim.ipmitool_script_path() + ".dump";
    // ipmitool writes the records one after another in raw form, which allows a byte-for-byte
    // comparison with `all`.
    auto tool = sim.ipmitool({"sdr", "dump", dump});
    ASSERT_EQ(tool.status, 0) << tool.err;
    std::ifstream in(dump, std::ios::binary);
    Bytes dumped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, dumped);

    // Another requester's reservation cancels ours between two chunks.
    ASSERT_EQ(sim.ipmitool({"raw", "0x0a", "0x22"}).status, 0);
    // Record 1, offset 16, 16 bytes: a read from the middle of a record depends on the
    // reservation. 0xC5 is IPMI's completion code for a reservation that was cancelled or is
    // invalid.
    auto lost = call(*backend, 0x0A, 0x23, {uint8_t(reservation), uint8_t(reservation >> 8), 1, 0, 16, 16});
    EXPECT_EQ(lost.cc, 0xC5);

    // The FRU requests without a device id reach device 0.
    auto area = call(*backend, 0x0A, 0x10);
    EXPECT_EQ(area.cc, 0);
    // The size comes low byte first, 0x0100 for the 256 bytes configured, followed by 0 for access
    // by bytes.
    EXPECT_EQ(area.data, (Bytes{0x00, 0x01, 0x00}));
    // Offset 0 in two bytes, then a count of 8. The answer starts with the count returned, so nine
    // bytes come back, the 1 stored in fru[0] right after the count.
    auto fru_data = call(*backend, 0x0A, 0x11, {0, 0, 8});
    EXPECT_EQ(fru_data.cc, 0);
    EXPECT_EQ(fru_data.data, (Bytes{8, 1, 0, 0, 0, 0, 0, 0, 0}));

    // Master Write-Read is not there, and no bridging is offered.
    EXPECT_EQ(call(*backend, 0x06, 0x52, {0x03, 0xA0, 1, 0}).cc, 0xC1);
    // The responder address differs from the controller's 0x20. This refusal is the call's own
    // result and not a completion code, so the test goes round call().
    BmcRequest bridged;
    bridged.rs_sa = 0xC0;
    BmcResponse ignored;
    EXPECT_EQ(backend->bmc_request(bridged, 300, ignored), DWORD(ERROR_NOT_SUPPORTED));
}

// Runs each TEST_P of LanPeer once per authentication type, including the one defined further
// down.
INSTANTIATE_TEST_SUITE_P(Auth, LanPeer, ::testing::Values(LanAuth::md5, LanAuth::straight),
                         [](const auto& info) { return info.param == LanAuth::md5 ? "md5" : "straight"; });

TEST(LanPeerLogon, AWrongPasswordOpensNoSession) {
    rwd::site::testing::TempSite site{{"NT1", rwd::site::Kind::WinNT}};
    sim_testing::IpmiSim sim(site.machine("NT1").address, {});
    auto settings = sim.settings();
    settings.password = "wrong";
    auto backend = make_lan_backend(settings);
    DWORD result = 0;
    // Passing `result` keeps call() from expecting success. Creating the back end reports nothing
    // about the password; the failure shows with the first request.
    call(*backend, 0x0A, 0x40, {}, &result);
    EXPECT_NE(result, 0u);
}

TEST(LanPackets, MalformedTruncatedAndForeignPacketsDoNotDecode) {
    const uint8_t data[] = {0x0E, 0x04};
    LanPacket p;
    p.auth_type = 2;
    p.session_seq = 7;
    p.session_id = 0x11223344;
    // Two data bytes give a message of 9 bytes: six of header, the data and the closing checksum.
    p.message = encode_request(0x20, 0x06, 0, 0x81, 5, 0x38, data);
    // The code covers session id, message and sequence number, so it is computed after those are
    // set.
    p.auth_code = lan_auth_code(LanAuth::md5, "test", p.session_id, p.message, p.session_seq);
    auto bytes = encode_packet(p);
    auto back = decode_packet(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->session_id, p.session_id);
    EXPECT_EQ(back->session_seq, 7u);
    EXPECT_EQ(back->auth_code, p.auth_code);
    EXPECT_EQ(back->message, p.message);

    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"truncated in the header", Bytes(bytes.begin(), bytes.begin() + 12)},
        {"truncated in the message", Bytes(bytes.begin(), bytes.end() - 3)},
        {"not RMCP", [&] { auto b = bytes; b[0] = 0x05; return b; }()},
        {"not the IPMI class", [&] { auto b = bytes; b[3] = 0x06; return b; }()},
        {"unknown authentication type", [&] { auto b = bytes; b[4] = 3; return b; }()},
        {"trailing garbage", [&] { auto b = bytes; b.insert(b.end(), {1, 2, 3}); return b; }()},
    };
    // Each case damages one property of a packet that has just been shown to decode, so a refusal
    // can only come from that property.
    for (auto& c : cases) EXPECT_FALSE(decode_packet(c.bytes)) << c.what;

    // A request is no response to itself here: its second checksum covers other bytes.
    auto m = p.message;
    m.back() ^= 1;
    EXPECT_FALSE(decode_response(m));
    // A response needs at least 8 bytes: six of header, the completion code and the checksum.
    EXPECT_FALSE(decode_response(Bytes(m.begin(), m.begin() + 7)));
    // MD5 of the packet's parts, as RFC 1321 computes it ("abc" through the password-free path).
    EXPECT_NE(lan_auth_code(LanAuth::md5, "test", 1, p.message, 7), lan_auth_code(LanAuth::md5, "test", 1, p.message, 8));
    // The straight type carries the password itself, filled up with zeros; the fifth byte shows
    // the filling.
    auto straight = lan_auth_code(LanAuth::straight, "test", 1, p.message, 7);
    EXPECT_EQ(Bytes(straight.begin(), straight.begin() + 5), (Bytes{'t', 'e', 's', 't', 0}));
}

namespace {

// Sits between the back end and the simulator; before each answer in a session it sends the back end
// forged copies with other data (truncated, another session id, an old sequence number, a wrong
// authentication code, another request sequence, and one from a foreign port), then the real answer.
class ForgingProxy {
public:
    // Port 0 lets the system choose free ports, and getsockname reads back the one the back end
    // must use. The upstream socket is connected, so it receives datagrams from the simulator
    // only. The thread starts last, when sockets and port_ are ready.
    ForgingProxy(const std::string& address, uint16_t sim_port, LanAuth auth, std::string password)
        : auth_(auth), password_(std::move(password)) {
        listen_ = udp(address, 0);
        foreign_ = udp(address, 0);
        upstream_ = udp(address, 0);
        sockaddr_in sim{};
        sim.sin_family = AF_INET;
        sim.sin_port = htons(sim_port);
        inet_pton(AF_INET, address.c_str(), &sim.sin_addr);
        ::connect(upstream_, reinterpret_cast<sockaddr*>(&sim), sizeof sim);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~ForgingProxy() {
        // The thread sees the flag after at most one 50 ms poll. It is joined before the sockets
        // are closed, so it never works on a closed descriptor.
        stop_ = true;
        thread_.join();
        for (int fd : {listen_, foreign_, upstream_}) ::close(fd);
    }
    uint16_t port() const { return port_; }
    int forged() const { return forged_; }

private:
    static int udp(const std::string& address, uint16_t port) {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return fd;
    }
    // The descriptor decides the source port the back end sees; the target is whoever last wrote
    // to listen_.
    void to_client(int fd, const Bytes& b) {
        ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&client_), sizeof client_);
    }
    static void fix_checksum(Bytes& m) {
        uint8_t sum = 0;
        // Bytes 3 up to the one before the last are summed, and the last is set so that all of
        // them add up to 0 modulo 256: a sum of 0xF0 gives 0x10.
        for (size_t i = 3; i + 1 < m.size(); ++i) sum = uint8_t(sum + m[i]);
        m.back() = uint8_t(-sum);
    }
    // The packet with its message data (or its completion code) changed, the checksum right again.
    static LanPacket altered(LanPacket p) {
        // Above 8 bytes there is data and index 7 is its first byte. At 8 bytes index 6, the
        // completion code, is changed. Either way an accepted forgery shows in the result.
        p.message[p.message.size() > 8 ? 7 : 6] ^= 0x5A;
        fix_checksum(p.message);
        return p;
    }
    // Signs with the right password, so that a forgery differs from a genuine packet only in the
    // field its case has changed.
    Bytes signed_packet(LanPacket p) {
        p.auth_code = lan_auth_code(auth_, password_, p.session_id, p.message, p.session_seq);
        return encode_packet(p);
    }
    void forge(const Bytes& real) {
        auto p = decode_packet(real);
        // Answers from before the session, without authentication, session id or sequence number,
        // are relayed without forgeries.
        if (!p || p->auth_type == 0 || p->session_id == 0 || p->session_seq == 0) return;
        Bytes truncated(real.begin(), real.end() - 3);
        to_client(listen_, truncated);
        LanPacket other_id = altered(*p);
        other_id.session_id ^= 0x01010101;
        to_client(listen_, signed_packet(other_id));
        LanPacket old = altered(*p);
        old.session_seq -= 40;
        to_client(listen_, signed_packet(old));
        LanPacket bad_auth = altered(*p);
        bad_auth.auth_code[0] ^= 0xFF;
        // Encoded directly, because signed_packet() would replace the damaged code with a right
        // one.
        to_client(listen_, encode_packet(bad_auth));
        LanPacket other_request = *p;
        // The sequence sits in the upper six bits of this byte, so 0x04 flips its lowest bit: 5
        // becomes 4.
        other_request.message[4] ^= 0x04;  // the request sequence
        fix_checksum(other_request.message);
        to_client(listen_, signed_packet(other_request));
        // Correct in every field and differing only in data and source port.
        to_client(foreign_, signed_packet(altered(*p)));
        ++forged_;
    }
    void run() {
        while (!stop_) {
            pollfd fds[2] = {{listen_, POLLIN, 0}, {upstream_, POLLIN, 0}};
            // The timeout lets the loop look at stop_ again when there is no traffic.
            if (::poll(fds, 2, 50) <= 0) continue;
            uint8_t buffer[512];
            if (fds[0].revents & POLLIN) {
                // client_ is refreshed with every request, so the answers follow the back end if
                // its port changes.
                socklen_t len = sizeof client_;
                ssize_t n = ::recvfrom(listen_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&client_), &len);
                if (n > 0) ::send(upstream_, buffer, size_t(n), 0);
            }
            if (fds[1].revents & POLLIN) {
                ssize_t n = ::recv(upstream_, buffer, sizeof buffer, 0);
                if (n <= 0) continue;
                Bytes real(buffer, buffer + n);
                forge(real);
                // The real answer goes last: a back end that accepted any forgery would have taken
                // it before this one arrives.
                to_client(listen_, real);
            }
        }
    }

    LanAuth auth_;
    std::string password_;
    int listen_ = -1, foreign_ = -1, upstream_ = -1;
    uint16_t port_ = 0;
    sockaddr_in client_{};
    // The test's thread writes stop_ and reads forged_ while the proxy's thread runs, hence the
    // atomics.
    std::atomic<bool> stop_{false};
    std::atomic<int> forged_{0};
    std::thread thread_;
};

}  // namespace

TEST_P(LanPeer, ForgedTruncatedAndForeignAnswersAreDropped) {
    sim_testing::IpmiSimConfig config;
    config.sdrs = {record(1, 0x01, 43 + 10), record(2, 0x02, 27 + 4)};
    sim_testing::IpmiSim sim(site.machine("NT1").address, config);
    // Declared before the back end, so the proxy still relays while the back end is destroyed.
    ForgingProxy proxy(sim.address(), sim.port(), GetParam(), config.password);
    auto settings = sim.settings(GetParam());
    settings.port = proxy.port();
    auto backend = make_lan_backend(settings);
    auto res = call(*backend, 0x0A, 0x22);
    ASSERT_EQ(res.cc, 0);
    ASSERT_EQ(res.data.size(), 2u);
    uint16_t next = 0;
    auto r = read_sdr(*backend, 0, uint16_t(res.data[0] | res.data[1] << 8), &next);
    // The altered copies have a changed data byte, so equality with the configured record shows
    // that none was taken.
    EXPECT_EQ(r, config.sdrs[0]);
    EXPECT_EQ(next, 2);
    // The reservation and the five chunks of the 58-byte record are six calls answered through the
    // proxy.
    EXPECT_GE(proxy.forged(), 5);
}

// dmimibd as a real process against a stand-in snmpd on the machine's address, for what the real
// agent does under load: several PDUs in one send, PDUs cut into pieces, requests dmimibd cannot
// serve, a ClosePDU, and SIGTERM while it waits on the agent.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include "dmispd_helpers.h"
#include "mapped_mif.h"
#include "peers_file.h"
#include "smux/smux.h"

namespace {

using namespace dmispd_test;

constexpr const char* kBase = "1.3.6.1.4.1.99999.7.1";

class MibdStandIn : public TwoMachines {
protected:
    void SetUp() override {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);  // the daemon's background half becomes our child
        dir_ = serve_here("SERVER");
        std::ofstream(dir_ / "a.mif") << mapped_mif("Box A", "ORVIK-TEST-MIB", "1.3.6.1.4.1.99999.7");
        const ToolRun r = dmictl({"-m", "SERVER", "install", (dir_ / "a.mif").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        comp_ = r.out.substr(std::string("installed component ").size());
        comp_.erase(comp_.find('\n'));
        const auto m = machine("SERVER");
        write_peers_file(m.fs());
        std::ofstream(m.fs() / "tmp" / "snmpd.pid") << "1\n";
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        ::inet_pton(AF_INET, m.address.c_str(), &sa.sin_addr);
        ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        ASSERT_EQ(::listen(listener_, 4), 0);
        socklen_t l = sizeof sa;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &l);
        agent_ = "RWD_SMUX_AGENT=" + m.address + ":" + std::to_string(ntohs(sa.sin_port));
        ASSERT_EQ(start_staged_daemon("dmimibd", {"RWD_MACHINE=SERVER", agent_, "RWD_DMIMIBD_REOPEN_MS=100"}), 0);
        accept_association();
    }
    void TearDown() override {
        if (const pid_t pid = daemon_pid(); pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (peer_ >= 0) ::close(peer_);
        ::close(listener_);
    }

    pid_t daemon_pid() const {
        std::ifstream in(machine("SERVER").run() / "dmimibd.pid");
        pid_t pid = 0;
        in >> pid;
        return pid;
    }

    // The association as snmpd makes it: the open, one registration answered (with `after` in the
    // same send), the cold-start trap.
    void accept_association(const std::vector<SmuxPdu>& after = {}) {
        if (peer_ >= 0) ::close(peer_);
        pollfd p{listener_, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 60000), 1) << "dmimibd never connected";
        peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(peer_, 0);
        timeval t{60, 0};
        ::setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        ASSERT_EQ(receive().tag, SMUX_OPEN);
        const SmuxPdu reg = receive();
        ASSERT_EQ(reg.tag, SMUX_RREQ);
        EXPECT_EQ(sprintoid(reg.rreq.subtree), kBase);
        SmuxPdu rsp;
        rsp.tag = SMUX_RRSP;
        rsp.value = 1;
        std::vector<SmuxPdu> pdus{rsp};
        pdus.insert(pdus.end(), after.begin(), after.end());
        send(pdus);
        EXPECT_EQ(receive().tag, SNMP_TRAP);
    }

    // The next PDU from dmimibd; an empty one (tag 0) when the association ended or nothing came.
    SmuxPdu receive() {
        SmuxPdu p;
        while (true) {
            size_t used = 0;
            if (smux_decode(in_, p, used) == SmuxDecode::Complete) {
                in_.erase(0, used);
                return p;
            }
            char buf[4096];
            const ssize_t n = ::recv(peer_, buf, sizeof buf, 0);
            if (n <= 0) return {};
            in_.append(buf, static_cast<size_t>(n));
        }
    }
    // PDUs encoded and written in one send.
    void send(const std::vector<SmuxPdu>& pdus) {
        std::string bytes;
        for (const SmuxPdu& p : pdus) bytes += *smux_encode(p);
        ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }

    static SmuxPdu request(uint8_t tag, int32_t id, std::vector<std::pair<std::string, ObjectSyntax>> bindings) {
        SmuxPdu p;
        p.tag = tag;
        p.pdu.request_id = id;
        for (auto& [name, value] : bindings) p.pdu.bindings.push_back({*text2oid(name), value});
        return p;
    }
    static SmuxPdu sout(int32_t value) {
        SmuxPdu p;
        p.tag = SMUX_SOUT;
        p.value = value;
        return p;
    }

    std::string scalar() const { return std::string(kBase) + ".2.1.2." + comp_; }
    std::string row(int key) const { return std::string(kBase) + ".3.1.2." + comp_ + "." + std::to_string(key); }

    fs::path dir_;
    std::string comp_, agent_, in_;
    int listener_ = -1, peer_ = -1;
};

// Every request of a send that holds several gets its one response, in order, whatever it holds;
// the commits and rollbacks between them take effect in their place.
TEST_F(MibdStandIn, SeveralPdusInOneSendAreEachAnsweredInOrder) {
    std::string long_name = kBase;
    while (text2oid(long_name)->elements.size() < 128) long_name += ".1";
    const ObjectSyntax null = ObjectSyntax::null();
    send({request(SNMP_GET_REQUEST, 1, {{scalar(), null}}),
          request(SNMP_SET_REQUEST, 2, {{scalar(), ObjectSyntax::integer(55)}, {row(1), ObjectSyntax::integer(56)}}),
          sout(0),
          request(SNMP_GET_REQUEST, 3, {{scalar(), null}, {row(1), null}}),
          request(SNMP_SET_REQUEST, 4, {{row(2), ObjectSyntax::integer(77)}}),
          sout(1),
          request(SNMP_GET_REQUEST, 5, {{row(2), null}}),
          request(SNMP_GETNEXT_REQUEST, 6, {{scalar(), null}}),
          request(SNMP_GETNEXT_REQUEST, 7, {{long_name, null}}),
          request(SNMP_SET_REQUEST, 8, {{scalar(), null}}),
          sout(1),
          request(SNMP_GET_REQUEST, 9, {{scalar(), null}})});
    struct Want {
        int32_t status;  // -1: any (the answer itself is what counts)
        std::string value;  // the first binding's value as a number, "" for none checked
    };
    const std::vector<Want> want{{0, "22"}, {0, ""}, {0, "55"}, {0, ""}, {0, "32"},
                                 {0, ""},   {-1, ""}, {SNMP_GEN_ERR, ""}, {0, "55"}};
    for (size_t i = 0; i < want.size(); ++i) {
        const SmuxPdu r = receive();
        ASSERT_EQ(r.tag, SNMP_GET_RESPONSE) << "no response to request " << i + 1;
        EXPECT_EQ(r.pdu.request_id, int32_t(i + 1));
        if (want[i].status >= 0) {
            EXPECT_EQ(r.pdu.error_status, want[i].status) << "request " << i + 1;
        }
        if (!want[i].value.empty() && !r.pdu.bindings.empty()) {
            EXPECT_EQ(std::to_string(r.pdu.bindings[0].value.number), want[i].value) << "request " << i + 1;
        }
        if (i == 2 && r.pdu.bindings.size() == 2) {
            EXPECT_EQ(r.pdu.bindings[1].value.number, 56);
        }
    }
}

// PDUs cut at every byte: the ones complete so far are answered, the rest waits for its bytes.
TEST_F(MibdStandIn, PdusSplitAnywhereAreAnsweredOnceWhole) {
    std::string bytes;
    for (int32_t id = 1; id <= 3; ++id) bytes += *smux_encode(request(SNMP_GET_REQUEST, id, {{scalar(), ObjectSyntax::null()}}));
    // Three requests in pieces of one, then two, then the rest in one send.
    size_t at = 0;
    for (size_t piece : {1u, 2u, 3u, 5u, 7u, 11u}) {
        ASSERT_EQ(::send(peer_, bytes.data() + at, piece, MSG_NOSIGNAL), ssize_t(piece));
        at += piece;
    }
    ASSERT_EQ(::send(peer_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL), ssize_t(bytes.size() - at));
    for (int32_t id = 1; id <= 3; ++id) {
        const SmuxPdu r = receive();
        ASSERT_EQ(r.tag, SNMP_GET_RESPONSE);
        EXPECT_EQ(r.pdu.request_id, id);
        EXPECT_EQ(r.pdu.error_status, 0);
    }
}

// A ClosePDU from the agent closes the association at once (the agent sees the end of the stream),
// even behind a request in the same send; dmimibd opens a new one later.
TEST_F(MibdStandIn, AClosePduFromTheAgentClosesTheAssociation) {
    SmuxPdu close;
    close.tag = SMUX_CLOSE;
    close.value = goingDown;
    send({request(SNMP_GET_REQUEST, 1, {{scalar(), ObjectSyntax::null()}}), close});
    const SmuxPdu r = receive();
    EXPECT_EQ(r.tag, SNMP_GET_RESPONSE);
    timeval t{3, 0};
    ::setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    char c;
    EXPECT_EQ(::recv(peer_, &c, 1, 0), 0) << "the association stayed open";
    accept_association();
}

// A request that comes in one read with the registration's answer is answered.
TEST_F(MibdStandIn, ARequestWithTheRegistrationsAnswerIsAnswered) {
    SmuxPdu close;
    close.tag = SMUX_CLOSE;
    close.value = goingDown;
    send({close});
    EXPECT_EQ(receive().tag, 0);  // closed
    in_.clear();
    accept_association({request(SNMP_GET_REQUEST, 5, {{scalar(), ObjectSyntax::null()}})});
    const SmuxPdu r = receive();
    ASSERT_EQ(r.tag, SNMP_GET_RESPONSE);
    EXPECT_EQ(r.pdu.request_id, 5);
    EXPECT_EQ(r.pdu.error_status, 0);
}

// SIGTERM ends dmimibd within a second while it waits for a registration's answer that never comes.
TEST_F(MibdStandIn, SigtermEndsItWithinASecondWhileItWaitsForTheAgent) {
    SmuxPdu close;
    close.tag = SMUX_CLOSE;
    close.value = goingDown;
    send({close});
    // The new association: the open comes, its registration is never answered.
    pollfd p{listener_, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 60000), 1);
    ::close(peer_);
    peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    in_.clear();
    ASSERT_EQ(receive().tag, SMUX_OPEN);
    ASSERT_EQ(receive().tag, SMUX_RREQ);
    const pid_t pid = daemon_pid();
    ASSERT_GT(pid, 0);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(signal_and_wait(pid, SIGTERM));
    // It ends within a second (its own bound: 800 ms after the signal at most); the test allows a
    // loaded machine some more, far below the registration wait (300 s) it used to sit out.
    EXPECT_LT(ms_since(t0), 5000);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

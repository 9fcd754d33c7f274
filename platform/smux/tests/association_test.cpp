// The association against a stand-in agent on the test site's address, for what the real agent never
// sends: fragments, garbage, and the exact bytes of our side.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "site/testing/temp_site.h"
#include "smux/smux.h"

namespace {

// Plays the agent with plain sockets: listener_ takes the connection and peer_ is the accepted
// end, on which tests read and write raw bytes. Library and agent run in one thread, so each step
// must finish without an answer from the other side, and the order of calls in a test is the order
// on the wire.
class StandInAgent : public ::testing::Test {
protected:
    StandInAgent() : site_({{"SERVER", rwd::site::Kind::UnixWare}}) {
        address_ = site_.machine("SERVER").address;
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        ::inet_pton(AF_INET, address_.c_str(), &sa.sin_addr);
        socklen_t l = sizeof sa;
        // The port in `sa` is still 0, so the kernel picks one; getsockname then fetches it for
        // smux_set_agent.
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        ::listen(listener_, 4);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &l);
        port_ = ntohs(sa.sin_port);
    }
    ~StandInAgent() override {
        // The association and the agent's address are reached through free functions and belong to
        // no object, so they would outlast this fixture and reach the next test.
        smux_close(goingDown);
        smux_set_agent("");
        // peer_ stays -1 in a test that never calls open.
        if (peer_ >= 0) ::close(peer_);
        ::close(listener_);
    }

    // smux_init, the agent's accept and smux_simple_open.
    void open(const OID& identity, int debug = 0) {
        smux_set_agent(address_, port_);
        // The connection can complete before accept is called, because the kernel queues it on the
        // listening socket; otherwise this single thread would wait for itself.
        ASSERT_GE(smux_init(debug), 0) << smux_info;
        peer_ = ::accept(listener_, nullptr, nullptr);
        ASSERT_GE(peer_, 0);
        ASSERT_EQ(smux_simple_open(identity, "DMIMIBD Deamon", "secret", 6), OK) << smux_info;
        // Takes the open off the stream, so that the next receive in a test sees what the test
        // itself caused.
        const SmuxPdu got = receive();
        ASSERT_EQ(got.tag, SMUX_OPEN);
        EXPECT_EQ(got.open.identity, identity);
        EXPECT_EQ(got.open.password, "secret");
    }

    // Reads one byte at a time so that it never swallows the start of a following PDU, as there is
    // no buffer to keep it in. The loop ends at the first result other than Incomplete, and an
    // ended connection fails the test.
    SmuxPdu receive() {
        std::string in;
        SmuxPdu p;
        size_t used = 0;
        while (smux_decode(in, p, used) == SmuxDecode::Incomplete) {
            char c;
            if (::read(peer_, &c, 1) != 1) {
                ADD_FAILURE() << "the association ended";
                return {};
            }
            in.push_back(c);
        }
        return p;
    }
    void send(std::string_view bytes) { ASSERT_EQ(::write(peer_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

    rwd::site::testing::TempSite site_;
    std::string address_;
    int listener_ = -1, peer_ = -1;
    uint16_t port_ = 0;
};

TEST_F(StandInAgent, RegistersMode3AsReadWriteAndTrapsUnderTheIdentity) {
    const OID identity = *text2oid("1.3.6.1.4.1.99999.2.20.1");
    // The debug dump names the open but never its password.
    ::testing::internal::CaptureStderr();
    open(identity, 1);
    const std::string dump = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(dump.find("identity 1.3.6.1.4.1.99999.2.20.1"), std::string::npos) << dump;
    EXPECT_NE(dump.find("password ****"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("secret"), std::string::npos) << dump;
    // Mode 3 must arrive as readWrite, with the priority unchanged.
    ASSERT_EQ(smux_register(*text2oid("1.3.6.1.4.1.99999.5"), 1, 3), OK);
    SmuxPdu r = receive();
    EXPECT_EQ(r.tag, SMUX_RREQ);
    EXPECT_EQ(r.rreq.operation, readWrite);
    EXPECT_EQ(r.rreq.priority, 1);
    // Mode 0 withdraws the subtree: the same request goes out with the operation delete_ and
    // priority -1.
    ASSERT_EQ(smux_register(*text2oid("1.3.6.1.4.1.99999.5"), -1, 0), OK);
    r = receive();
    EXPECT_EQ(r.rreq.operation, delete_);
    EXPECT_EQ(r.rreq.priority, -1);

    // The call names no enterprise; the trap must carry the identity given at the open.
    ASSERT_EQ(smux_trap(6, 4, {{*text2oid("1.3.6.1.4.1.99999.2.20.1.1.3"), ObjectSyntax::integer(4)}}), OK);
    r = receive();
    ASSERT_EQ(r.tag, SNMP_TRAP);
    EXPECT_EQ(r.trap.enterprise, identity);
    EXPECT_EQ(r.trap.generic_trap, 6);
    EXPECT_EQ(r.trap.specific_trap, 4);
    in_addr a{};
    ::inet_pton(AF_INET, address_.c_str(), &a);
    // The PDU holds the address as four bytes in network order, so it is compared with inet_pton's
    // result and not with the text.
    EXPECT_EQ(r.trap.agent_addr, std::string(reinterpret_cast<const char*>(&a), 4));
    ASSERT_EQ(r.trap.bindings.size(), 1u);
}

TEST_F(StandInAgent, TakesPdusInFragmentsAndAnswersRequests) {
    open(*text2oid("1.3.6.1.4.1.99999.1"));
    SmuxPdu event;
    // A timeout of 0 only looks. Having nothing to deliver is NOTOK with inProgress, which callers
    // must tell apart from a lost association.
    EXPECT_EQ(smux_wait(&event, 0), NOTOK);
    EXPECT_EQ(smux_errno, inProgress);
    // An RRsp and a get in one write, the get's last byte held back.
    send(std::string("\x43\x04\x00\x00\x00\x01", 6));
    // The explicit length 27 is needed because the bytes contain zeros, at which a C string would
    // end.
    const std::string get("\xa0\x19\x02\x01\x09\x02\x01\x00\x02\x01\x00\x30\x0e\x30\x0c\x06\x08\x2b\x06\x01\x04\x01"
                          "\x86\x8d\x1f\x05\x00",
                          27);
    send(get.substr(0, get.size() - 1));
    // The complete RRsp must be delivered although an unfinished PDU follows it in the stream.
    ASSERT_EQ(smux_wait(&event, 5), OK) << smux_info;
    EXPECT_EQ(event.tag, SMUX_RRSP);
    EXPECT_EQ(event.value, 1);
    // 26 of 27 bytes are no PDU yet: they have to be kept, and the association stays open until
    // the last one arrives.
    EXPECT_EQ(smux_wait(&event, 0), NOTOK);
    EXPECT_EQ(smux_errno, inProgress);
    send(get.substr(get.size() - 1));
    ASSERT_EQ(smux_wait(&event, 5), OK) << smux_info;
    ASSERT_EQ(event.tag, SNMP_GET_REQUEST);
    EXPECT_EQ(event.pdu.request_id, 9);
    // The request itself is turned into the answer, which keeps its request_id. event.tag still
    // says get request, yet a get response must go out.
    event.pdu.bindings[0].value = ObjectSyntax::octets("value");
    event.pdu.error_status = SNMP_NO_ERROR;
    ASSERT_EQ(smux_response(event), OK);
    const SmuxPdu answer = receive();
    EXPECT_EQ(answer.tag, SNMP_GET_RESPONSE);
    // Compares the whole body: request id, error fields and bindings.
    EXPECT_EQ(answer.pdu, event.pdu);
}

TEST_F(StandInAgent, MalformedInputClosesWithProtocolError) {
    open(*text2oid("1.3.6.1.4.1.99999.1"));
    send(std::string("\x41\x80\x00\x00", 4));  // indefinite length
    SmuxPdu event;
    EXPECT_EQ(smux_wait(&event, 5), NOTOK);
    EXPECT_EQ(smux_errno, youLoseBig);
    // The agent is told the reason with a close PDU before the connection goes.
    const SmuxPdu close = receive();
    EXPECT_EQ(close.tag, SMUX_CLOSE);
    EXPECT_EQ(close.value, protocolError);
    // After that there is no descriptor to wait on, and further calls fail with invalidOperation
    // instead of writing.
    EXPECT_EQ(smux_fd(), -1);
    EXPECT_EQ(smux_trap(0, 0, {}), NOTOK);
    EXPECT_EQ(smux_errno, invalidOperation);
}

TEST_F(StandInAgent, ConnectsToLoopbackOnly) {
    // A valid address outside loopback gives invalidOperation, while text that is no address gives
    // parameterMissing. Neither reaches the listener, so open is not used here.
    smux_set_agent("10.1.2.3", 199);
    EXPECT_EQ(smux_init(0), NOTOK);
    EXPECT_EQ(smux_errno, invalidOperation);
    smux_set_agent("not an address", 199);
    EXPECT_EQ(smux_init(0), NOTOK);
    EXPECT_EQ(smux_errno, parameterMissing);
    EXPECT_STREQ(smux_error(authenticationFailure), "authenticationFailure");
    EXPECT_STREQ(smux_error(inProgress), "inProgress");
}

}  // namespace

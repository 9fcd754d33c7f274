// The association against Debian's snmpd: open, register, answer snmpget, and a trap at snmptrapd.
#include <gtest/gtest.h>

#include <poll.h>

#include <cstring>
#include <atomic>
#include <thread>
#include <vector>

#include "site/testing/temp_site.h"
#include "smux/smux.h"
#include "smux/testing/snmpd_fixture.h"

namespace {

using rwd::smux::testing::Snmpd;
using rwd::smux::testing::TrapListener;

class RealAgent : public ::testing::Test {
protected:
    RealAgent() : site_({{"SERVER", rwd::site::Kind::UnixWare}}) {}
    ~RealAgent() override {
        smux_close(goingDown);
        smux_set_agent("");
    }

    // Opens the association under `identity` and waits for the open to be sent.
    int open(const Snmpd& agent, const OID& identity, const char* password) {
        smux_set_agent(agent.address(), agent.smux_port());
        if (smux_init(0) < 0) return NOTOK;
        // As the subagents do: wait for the socket to become writable, then open.
        pollfd p{smux_fd(), POLLOUT, 0};
        if (::poll(&p, 1, 5000) != 1) return NOTOK;
        return smux_simple_open(identity, "DMIMIBD Deamon", password, int(std::strlen(password)));
    }

    rwd::site::testing::TempSite site_;
};

TEST_F(RealAgent, RegistersAnswersAGetAndSendsATrap) {
    const auto machine = site_.machine("SERVER");
    TrapListener traps(site_.dir() / "trapd", machine.address);
    // The pid file where the subagents look for it: /tmp/snmpd.pid of the machine.
    Snmpd agent(site_.dir() / "snmpd", machine.address, {{"1.3.6.1.4.1.99999.1", "secret"}}, traps.port(),
                machine.fs() / "tmp" / "snmpd.pid");
    EXPECT_TRUE(std::filesystem::exists(machine.fs() / "tmp" / "snmpd.pid"));
    const OID identity = *text2oid("1.3.6.1.4.1.99999.1");
    const OID subtree = *text2oid("1.3.6.1.4.1.99999.5");
    ASSERT_EQ(open(agent, identity, "secret"), OK) << smux_info;

    // Mode 3, as the subagents register, is accepted (it goes out as readWrite).
    ASSERT_EQ(smux_register(subtree, 1, 3), OK) << smux_info;
    SmuxPdu event;
    ASSERT_EQ(smux_wait(&event, 30), OK) << smux_info;
    ASSERT_EQ(event.tag, SMUX_RRSP);
    EXPECT_GE(event.value, 0);

    // snmpget runs on its own thread while this one answers through the agent.
    rwd::smux::testing::ToolOutput got;
    std::thread manager([&] {
        got = agent.tool("snmpget", {"-v1", "-c", "public", "-On", "-t", "10", "-r", "0", agent.target(),
                                     "1.3.6.1.4.1.99999.5.1.7"});
    });
    const int waited = smux_wait(&event, 30);
    if (waited == OK && event.tag == SNMP_GET_REQUEST) {
        for (VarBind& b : event.pdu.bindings) b.value = ObjectSyntax::octets("Fan|001 ok");
        EXPECT_EQ(smux_response(event), OK) << smux_info;
    }
    manager.join();
    ASSERT_EQ(waited, OK) << smux_info;
    ASSERT_EQ(event.tag, SNMP_GET_REQUEST);
    EXPECT_EQ(got.status, 0) << got.out;
    EXPECT_NE(got.out.find(".1.3.6.1.4.1.99999.5.1.7 = STRING: \"Fan|001 ok\""), std::string::npos) << got.out;

    // The trap reaches the trap sink under the identity of the association.
    ASSERT_EQ(smux_trap(6, 4, {{*text2oid("1.3.6.1.4.1.99999.1.20.1.1.3"), ObjectSyntax::integer(4)},
                               {*text2oid("1.3.6.1.4.1.99999.1.20.1.5.3"), ObjectSyntax::octets("Fan|001")}}),
              OK)
        << smux_info;
    EXPECT_TRUE(traps.wait_for("STRING: \"Fan|001\"")) << traps.output();
    EXPECT_NE(traps.output().find(".1.3.6.1.4.1.99999.1 Enterprise Specific Trap (4)"), std::string::npos)
        << traps.output();
    EXPECT_NE(traps.output().find(".1.3.6.1.4.1.99999.1.20.1.1.3 = INTEGER: 4"), std::string::npos)
        << traps.output();

    // Shutdown as the subagents do it: delete the subtree, then close.
    EXPECT_EQ(smux_register(subtree, -1, 0), OK);
    EXPECT_EQ(smux_close(goingDown), OK);
}

// Serves the agent's requests while a tool runs on another thread; returns the tags seen in order.
// `answer` fills the response of each request.
template <typename Answer>
std::vector<int> serve_while(const Snmpd& agent, const std::vector<std::string>& args,
                             rwd::smux::testing::ToolOutput& out, Answer answer) {
    std::atomic<bool> done{false};
    std::thread manager([&] {
        out = agent.tool("snmpset", args);
        done = true;
    });
    std::vector<int> tags;
    // snmpd may answer the manager before its commit or rollback reaches us: after a set, wait
    // for that too (a few seconds at most), so that it is not left for the next request.
    bool awaiting_sout = false;
    int idle_after_done = 0;
    while (!done || (awaiting_sout && idle_after_done < 5)) {
        SmuxPdu event;
        if (smux_wait(&event, 1) != OK) {
            if (smux_errno != inProgress) break;
            if (done) ++idle_after_done;
            continue;
        }
        if (event.tag == SNMP_SET_REQUEST) awaiting_sout = true;
        if (event.tag == SMUX_SOUT) awaiting_sout = false;
        tags.push_back(event.tag);
        if (event.tag == SNMP_GET_REQUEST || event.tag == SNMP_SET_REQUEST) {
            answer(event);
            if (smux_response(event) != OK) break;
        } else if (event.tag == SMUX_SOUT) {
            tags.back() = event.value == 0 ? 'C' : 'R';
        }
    }
    manager.join();
    return tags;
}

TEST_F(RealAgent, ASetIsCheckedSetAndCommittedOrRolledBack) {
    const auto machine = site_.machine("SERVER");
    Snmpd agent(site_.dir() / "snmpd", machine.address, {{"1.3.6.1.4.1.99999.1", "secret"}});
    ASSERT_EQ(open(agent, *text2oid("1.3.6.1.4.1.99999.1"), "secret"), OK) << smux_info;
    ASSERT_EQ(smux_register(*text2oid("1.3.6.1.4.1.99999.5"), 1, 3), OK) << smux_info;
    SmuxPdu event;
    ASSERT_EQ(smux_wait(&event, 30), OK) << smux_info;
    ASSERT_EQ(event.tag, SMUX_RRSP);

    // snmpd first reads the value (get), then sets it, then commits.
    rwd::smux::testing::ToolOutput out;
    std::string written;
    const std::vector<std::string> base{"-v1", "-c", "private", "-On", "-t", "10", "-r", "0", agent.target()};
    auto args = base;
    args.insert(args.end(), {"1.3.6.1.4.1.99999.5.2.0", "s", "hello"});
    auto tags = serve_while(agent, args, out, [&](SmuxPdu& e) {
        if (e.tag == SNMP_GET_REQUEST) e.pdu.bindings[0].value = ObjectSyntax::octets("old");
        if (e.tag == SNMP_SET_REQUEST) written = e.pdu.bindings[0].value.bytes;
    });
    EXPECT_EQ(tags, (std::vector<int>{SNMP_GET_REQUEST, SNMP_SET_REQUEST, 'C'}));
    EXPECT_EQ(written, "hello");
    EXPECT_EQ(out.status, 0) << out.out;

    // A set the peer refuses (readOnly) fails at the manager and is rolled back.
    args = base;
    args.insert(args.end(), {"1.3.6.1.4.1.99999.5.3.0", "i", "5"});
    tags = serve_while(agent, args, out, [&](SmuxPdu& e) {
        if (e.tag == SNMP_GET_REQUEST) e.pdu.bindings[0].value = ObjectSyntax::integer(1);
        if (e.tag == SNMP_SET_REQUEST) {
            e.pdu.error_status = SNMP_READ_ONLY;
            e.pdu.error_index = 1;
        }
    });
    EXPECT_EQ(tags, (std::vector<int>{SNMP_GET_REQUEST, SNMP_SET_REQUEST, 'R'}));
    EXPECT_NE(out.status, 0) << out.out;
    EXPECT_NE(out.out.find("Error in packet"), std::string::npos) << out.out;
}

TEST_F(RealAgent, AnUnknownIdentityIsClosedWithAuthenticationFailure) {
    const auto machine = site_.machine("SERVER");
    Snmpd agent(site_.dir() / "snmpd", machine.address, {{"1.3.6.1.4.1.99999.1", "secret"}});
    ASSERT_EQ(open(agent, *text2oid("1.3.6.1.4.1.99999.2.20.1"), "secret"), OK) << smux_info;
    SmuxPdu event;
    ASSERT_EQ(smux_wait(&event, 30), OK) << smux_info;
    EXPECT_EQ(event.tag, SMUX_CLOSE);
    EXPECT_EQ(event.value, authenticationFailure);
    EXPECT_EQ(smux_fd(), -1);
}

}  // namespace

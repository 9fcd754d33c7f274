// dmialertd as a real process between a real dmispd and Debian's snmpd, its traps read by snmptrapd:
// the cold start, the standard, old-style and minimal traps with enterprise, code and variables, traps
// disabled, and an enterprise without its smuxpeer line sent again under the peer identity.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <sstream>

#include "dmi/ci.h"
#include "dmi/util.h"
#include "dmispd_helpers.h"
#include "peers_file.h"
#include "smux/testing/snmpd_fixture.h"

namespace {

using namespace dmispd_test;
using rwd::smux::testing::Snmpd;
using rwd::smux::testing::TrapListener;


// A component with an event group (20), an old-style error group (30) and the mapping group.
std::string alert_mif(const std::string& name, int traps_off) {
    auto integer = [](int i) {
        return "Start Attribute\nName = \"A" + std::to_string(i) + "\"\nID = " + std::to_string(i) +
               "\nType = Integer\nValue = 0\nEnd Attribute\n";
    };
    std::string events;
    for (int i = 1; i <= 7; ++i)
        events += i == 5 ? "Start Attribute\nName = \"A5\"\nID = 5\nType = String(64)\nValue = \"\"\nEnd Attribute\n"
                         : integer(i);
    return "Start Component\nName = \"" + name + "\"\n" +
           "Start Group\nName = \"ComponentID\"\nClass = \"DMTF|ComponentID|001\"\nID = 1\n" + integer(1) +
           "End Group\n"
           "Start Group\nName = \"Events\"\nClass = \"EventGeneration|Box|001\"\nID = 20\n" + events + "End Group\n" +
           "Start Group\nName = \"Errors\"\nClass = \"orvik|error|001\"\nID = 30\n" + integer(1) + "End Group\n" +
           "Start Group\nName = \"MIF to MIB\"\nClass = \"ORVIK|MIFTOMIB|1.0\"\nID = 9\n"
           "Start Attribute\nName = \"MIB Name\"\nID = 1\nType = String(64)\nValue = \"ORVIK-BOX-MIB\"\nEnd Attribute\n"
           "Start Attribute\nName = \"MIB OID\"\nID = 2\nType = String(64)\nValue = \"1.3.6.1.4.1.99999.7\"\n"
           "End Attribute\n"
           "Start Attribute\nName = \"Traps\"\nID = 3\nType = Integer\nValue = " + std::to_string(traps_off) +
           "\nEnd Attribute\nEnd Group\nEnd Component\n";
}

class Alertd : public TwoMachines {
protected:
    void SetUp() override {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        dir_ = serve_here("SERVER");
        std::ofstream(dir_ / "on.mif") << alert_mif("Box On", 0);
        std::ofstream(dir_ / "off.mif") << alert_mif("Box Off", 1);
        on_ = install("on.mif");
        off_ = install("off.mif");
        const auto m = machine("SERVER");
        write_peers_file(m.fs());
        traps_ = std::make_unique<TrapListener>(site_.dir() / "traps", m.address);
        // The peer identity twice, and the standard trap's enterprise; the old-style one is left out.
        snmpd_ = std::make_unique<Snmpd>(site_.dir() / "snmpd", m.address,
                                         std::vector<Snmpd::Peer>{{kIdentity, "s3cret"},
                                                                  {kIdentity, "s3cret"},
                                                                  {"1.3.6.1.4.1.99999.7.1.20.1", "s3cret"}},
                                         traps_->port(), m.fs() / "tmp" / "snmpd.pid");
        start();
        ASSERT_TRUE(wait_for_text(m.log() / "syslog", "Up and Running")) << slurp(m.log() / "syslog");
        std::ifstream in(m.run() / "dmialertd.pid");
        in >> pid_;
        ASSERT_GT(pid_, 0);
    }
    void TearDown() override {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }

    uint32_t install(const std::string& file) {
        ToolRun r = dmictl({"-m", "SERVER", "install", (dir_ / file).string()});
        EXPECT_EQ(r.status, 0) << r.err;
        return static_cast<uint32_t>(std::atoi(r.out.substr(std::string("installed component ").size()).c_str()));
    }

    void start() {
        // The daemon's own half is our child afterwards (the test is its subreaper).
        ASSERT_EQ(start_staged_daemon("dmialertd", {"RWD_DMIALERTD_STEP_MS=20", "RWD_MACHINE=SERVER",
                                       "RWD_SMUX_AGENT=" + snmpd_->address() + ":" + std::to_string(snmpd_->smux_port())}),
                  0);
    }

    // Originates an event of `comp`: a first row of `group` and `cls` with integer values.
    static void event(uint32_t comp, uint32_t group, const char* cls, std::vector<std::pair<uint32_t, int32_t>> values) {
        DmiErrorStatus st = 0;
        rwd::dmi::Owned<DmiMultiRowData> rows(DmiNewMultiRowData(1, nullptr, &st));
        rows->list[0].compId = comp;
        rows->list[0].groupId = group;
        rows->list[0].className = DmiNewString(cls, nullptr, &st);
        rows->list[0].values = DmiNewAttributeValues(static_cast<DmiUnsigned>(values.size()), nullptr, &st);
        for (size_t i = 0; i < values.size(); ++i) {
            rows->list[0].values->list[i].id = values[i].first;
            rows->list[0].values->list[i].data.type = MIF_INTEGER;
            rows->list[0].values->list[i].data.value.integer = values[i].second;
        }
        ASSERT_EQ(DmiOriginateEvent(comp, nullptr, nullptr, rows.get()), 0u);
    }

    fs::path dir_;
    uint32_t on_ = 0, off_ = 0;
    std::unique_ptr<TrapListener> traps_;
    std::unique_ptr<Snmpd> snmpd_;
    pid_t pid_ = 0;
};

TEST_F(Alertd, TrapsOfEachKindReachTheManager) {
    EXPECT_TRUE(traps_->wait_for("Cold Start Trap")) << traps_->output();
    const std::string c = std::to_string(on_);

    // Traps disabled: nothing; then the standard trap of the other component, exact.
    event(off_, 20, "EventGeneration|Box|001", {{1, 9}, {2, 8}});
    event(on_, 20, "EventGeneration|Box|001", {{1, 4}, {2, 8}, {6, 3}});
    ASSERT_TRUE(traps_->wait_for(".1.3.6.1.4.1.99999.7.1.20.1.7." + c)) << traps_->output();
    const std::string out = traps_->output();
    EXPECT_NE(out.find(".1.3.6.1.4.1.99999.7.1.20.1 Enterprise Specific Trap (4)"), std::string::npos) << out;
    for (const std::string& v : {"1." + c + " = INTEGER: 4", "2." + c + " = INTEGER: 8", "3." + c + " = INTEGER: 0",
                                "5." + c + " = \"\"", "6." + c + " = INTEGER: 3"})
        EXPECT_NE(out.find(".1.3.6.1.4.1.99999.7.1.20.1." + v), std::string::npos) << v << "\n" << out;
    EXPECT_EQ(out.find("Trap (9)"), std::string::npos) << out;

    // The same kind of event as a person sends it: dmictl's row names the group, not its class.
    const ToolRun sent = dmictl({"event", c, "EventGeneration|Box|001", "critical", "1=7", "6=2"});
    ASSERT_EQ(sent.status, 0) << sent.err;
    // Its first line and its values, each waited for (the listener's output may come in several reads).
    ASSERT_TRUE(traps_->wait_for(".1.3.6.1.4.1.99999.7.1.20.1 Enterprise Specific Trap (7)")) << traps_->output();
    for (const std::string& v : {"1." + c + " = INTEGER: 7", "2." + c + " = INTEGER: 16", "6." + c + " = INTEGER: 2"})
        EXPECT_TRUE(traps_->wait_for(".1.3.6.1.4.1.99999.7.1.20.1." + v)) << v << "\n" << traps_->output();
    EXPECT_EQ(traps_->output().find("Trap (1) "), std::string::npos) << traps_->output();
    // Every trap names the server as its agent: "DATE TIME ADDRESS [ADDRESS] (via UDP: ...) TRAP, ...".
    const std::string agent = " " + machine("SERVER").address + " [" + machine("SERVER").address + "] (via UDP";
    std::istringstream lines(traps_->output());
    for (std::string line; std::getline(lines, line);)
        if (line.find("TRAP, SNMP v1") != std::string::npos) { EXPECT_NE(line.find(agent), std::string::npos) << line; }

    // Old style, its class in lower case: enterprise base.9999.1, which snmpd has no line for; the
    // trap goes out again under the peer identity.
    event(on_, 30, "orvik|error|001", {{1, 77}});
    ASSERT_TRUE(traps_->wait_for("Trap (77)")) << traps_->output();
    EXPECT_NE(traps_->output().find(".1.3.6.1.4.1.99999.7.1.9999.1.2." + c + " = INTEGER: 77"), std::string::npos)
        << traps_->output();
    EXPECT_TRUE(wait_for_text(machine("SERVER").log() / "syslog",
                              "/etc/netmgt/snmpd.peers does not have an entry with OID 1.3.6.1.4.1.99999.7.1.9999.1"))
        << slurp(machine("SERVER").log() / "syslog");

    // Any other class: the minimal trap, specific 1, the time stamp and the component among zeros.
    event(on_, 20, "Vendor|Other|001", {{1, 5}});
    ASSERT_TRUE(traps_->wait_for("Enterprise Specific Trap (1) ")) << traps_->output();
    // Its values may come in a later read than its first line: waited for too (both are its own).
    EXPECT_TRUE(traps_->wait_for(".1.3.6.1.4.1.99999.7.1.9999.1.5." + c + " = INTEGER: " + c)) << traps_->output();
    EXPECT_TRUE(traps_->wait_for(".1.3.6.1.4.1.99999.7.1.9999.1.2." + c + " = INTEGER: 0")) << traps_->output();
    const std::string minimal = traps_->output().substr(traps_->output().rfind("Enterprise Specific Trap (1) "));
    EXPECT_NE(minimal.find(".1.3.6.1.4.1.99999.7.1.9999.1.5." + c + " = INTEGER: " + c), std::string::npos) << minimal;
    EXPECT_NE(minimal.find(".1.3.6.1.4.1.99999.7.1.9999.1.2." + c + " = INTEGER: 0"), std::string::npos) << minimal;

    // SIGTERM: exit 0.
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid_, &status, 0), pid_);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    pid_ = 0;
}

}  // namespace

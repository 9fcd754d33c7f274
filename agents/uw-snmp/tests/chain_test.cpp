// The whole chain on one UnixWare server: the simulated baseboard module under bbinstd, served by
// dmispd, published by dmimibd and dmialertd through Debian's snmpd, read by a manager's tools and
// by snmptrapd. A threshold crossing arrives as the standard trap; a threshold set over SNMP reaches
// the module and survives a restart of bbinstd.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include "dmispd_helpers.h"
#include "peers_file.h"
#include "smux/testing/snmpd_fixture.h"

namespace {

using namespace dmispd_test;
using rwd::smux::testing::Snmpd;
using rwd::smux::testing::TrapListener;

// The baseboard's mapping group names this base; the voltage probes are group 10, their events 11.
constexpr const char* kBase = "1.3.6.1.4.1.343.2.10.3.5";

class Chain : public TwoMachines {
protected:
    void SetUp() override {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);  // the daemons' background halves become our children
        serve_here("SERVER");
        const auto m = machine("SERVER");
        fs::create_directories(m.fs() / "usr" / "lib" / "dmi");
        for (const char* mif : {"basebrd.mif", "bbinstdprst.mif"})
            fs::copy_file(fs::path(RWD_SOURCE_DIR) / "data" / "mif" / mif, m.fs() / "usr" / "lib" / "dmi" / mif);
        set_setting("SERVER", "probeio_scenario",
                    (fs::path(RWD_SOURCE_DIR) / "data" / "probeio" / "baseboard.scn").string());
        write_peers_file(m.fs());
        traps_ = std::make_unique<TrapListener>(site_.dir() / "traps", m.address);
        // Both subagents under the peer identity, and the voltage probe events' enterprise.
        snmpd_ = std::make_unique<Snmpd>(site_.dir() / "snmpd", m.address,
                                         std::vector<Snmpd::Peer>{{kIdentity, "s3cret"},
                                                                  {kIdentity, "s3cret"},
                                                                  {std::string(kBase) + ".1.11.1", "s3cret"}},
                                         traps_->port(), m.fs() / "tmp" / "snmpd.pid");
        start_bbinstd();
        ASSERT_TRUE(wait_for_text(log(), "Up and Running ")) << slurp(log());
        comp_ = component_id("Orvik Corporation, Baseboard");
        ASSERT_NE(comp_, "");
        const std::string agent = "RWD_SMUX_AGENT=" + snmpd_->address() + ":" + std::to_string(snmpd_->smux_port());
        ASSERT_EQ(start_staged_daemon("dmimibd", {"RWD_MACHINE=SERVER", agent}), 0);
        ASSERT_EQ(start_staged_daemon("dmialertd", {"RWD_MACHINE=SERVER", "RWD_DMIALERTD_STEP_MS=20", agent}), 0);
        ASSERT_TRUE(wait_for_text(log(), "Up and Running", 3)) << slurp(log());
    }
    void TearDown() override {
        for (const char* d : {"dmimibd", "dmialertd", "bbinstd"})
            if (const pid_t pid = pid_of(d); pid > 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
    }

    fs::path log() const { return machine("SERVER").log() / "syslog"; }

    pid_t pid_of(const std::string& daemon) const {
        std::ifstream in(machine("SERVER").run() / (daemon + ".pid"));
        pid_t pid = 0;
        in >> pid;
        return pid;
    }

    void start_bbinstd() {
        ASSERT_EQ(start_staged_daemon("bbinstd", {"RWD_MACHINE=SERVER", "UXDMIPATH=/usr/lib/dmi",
                                                  "RWD_BBINSTD_EVENT_PASS_MS=20", "RWD_BBINSTD_WATCHDOG_STOP_MS=20"}),
                  0);
    }

    std::string component_id(const std::string& name) {
        const ToolRun r = dmictl({"components"});
        const size_t p = r.out.find("\t" + name);
        if (p == std::string::npos) return "";
        const size_t b = r.out.rfind('\n', p);
        return r.out.substr(b == std::string::npos ? 0 : b + 1, p - (b == std::string::npos ? 0 : b + 1));
    }

    std::string snmp(const std::string& tool, std::vector<std::string> args) {
        std::vector<std::string> all{"-v1", "-On", tool == "snmpset" ? "-cprivate" : "-cpublic", snmpd_->target()};
        all.insert(all.end(), args.begin(), args.end());
        const auto r = snmpd_->tool(tool, all);
        return r.out;
    }

    std::string probeioctl(std::vector<std::string> requests) { return run_tool(site_.dir(), "probeioctl", requests).out; }

    std::string comp_;
    std::unique_ptr<TrapListener> traps_;
    std::unique_ptr<Snmpd> snmpd_;
};

TEST_F(Chain, ThresholdSetOverSnmpAndItsCrossingAsATrap) {
    // The first voltage probe's upper critical threshold (attribute 14, key 1) as the manager sees it.
    const std::string threshold = "." + std::string(kBase) + ".1.10.1.14." + comp_ + ".1";
    EXPECT_NE(snmp("snmpget", {threshold}).find("INTEGER: 13000"), std::string::npos) << snmp("snmpget", {threshold});

    // Set over SNMP: it reaches the module.
    const std::string set = snmp("snmpset", {threshold, "i", "12900"});
    EXPECT_NE(set.find("INTEGER: 12900"), std::string::npos) << set;
    EXPECT_EQ(probeioctl({"get threshold voltage 1 1"}), "ok 12900\n");

    // bbinstd restarts (storing at its shutdown): the module, back at its scenario, gets the stored
    // threshold again, and the manager reads it through the same subagent.
    const pid_t bb = pid_of("bbinstd");
    ASSERT_GT(bb, 0);
    ASSERT_EQ(::kill(bb, SIGTERM), 0);
    ASSERT_EQ(::waitpid(bb, nullptr, 0), bb);
    start_bbinstd();
    ASSERT_TRUE(wait_for_text(log(), "Up and Running ", 2)) << slurp(log());
    EXPECT_EQ(probeioctl({"get threshold voltage 1 1"}), "ok 12900\n");
    const std::string got = read_until([&] { return snmp("snmpget", {threshold}); }, "INTEGER: 12900");
    EXPECT_NE(got.find("INTEGER: 12900"), std::string::npos) << got;

    // The reading moves across it: the standard trap of the voltage probe events, exact.
    EXPECT_EQ(probeioctl({"reading voltage 1 13100"}), "ok event offset=9\n");
    const std::string ent = "." + std::string(kBase) + ".1.11.1";
    ASSERT_TRUE(traps_->wait_for(ent + ".9." + comp_)) << traps_->output();
    const std::string out = traps_->output();
    EXPECT_NE(out.find(ent + " Enterprise Specific Trap (257)"), std::string::npos) << out;
    for (const std::string& v : {"1." + comp_ + " = INTEGER: 257", "2." + comp_ + " = INTEGER: 16",
                                "3." + comp_ + " = INTEGER: 0", "4." + comp_ + " = INTEGER: 0",
                                "5." + comp_ + " = STRING: \"DMTF|Voltage Probe|001\"", "6." + comp_ + " = INTEGER: 0",
                                "7." + comp_ + " = INTEGER: 0", "9." + comp_ + " = INTEGER: 1"})
        EXPECT_NE(out.find(ent + "." + v), std::string::npos) << v << "\n" << out;
}

}  // namespace

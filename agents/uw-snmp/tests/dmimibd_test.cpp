// dmimibd as a real process between a real dmispd and Debian's snmpd: get, a whole walk, set with
// commit, read-only and wrong types refused, a set rolled back in its second phase, a component
// installed while both run, SIGTERM.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <future>

#include "dmispd_helpers.h"
#include "mapped_mif.h"
#include "smux/testing/snmpd_fixture.h"

namespace {

using namespace dmispd_test;
using rwd::smux::testing::Snmpd;

constexpr const char* kIdentity = "1.3.6.1.4.1.99999.1";
constexpr const char* kBase = ".1.3.6.1.4.1.99999.7.1";

class Mibd : public TwoMachines {
protected:
    void SetUp() override {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);  // the daemon's background half becomes our child
        dir_ = serve_here("SERVER");
        std::ofstream(dir_ / "a.mif") << mapped_mif("Box A", "ORVIK-TEST-MIB", "1.3.6.1.4.1.99999.7");
        std::ofstream(dir_ / "b.mif") << mapped_mif("Box B", "ORVIK-TEST-MIB", "1.3.6.1.4.1.99999.7");
        a_ = install("a.mif");
        const auto m = machine("SERVER");
        fs::create_directories(m.fs() / "etc" / "netmgt");
        const fs::path peers = m.fs() / "etc" / "netmgt" / "snmpd.peers";
        std::ofstream(peers) << "# the subagents' identity\ndmimibd " << kIdentity << " \"s3cret\"\n";
        fs::permissions(peers, fs::perms::owner_read | fs::perms::owner_write);
        fs::create_directories(m.fs() / "tmp");
        snmpd_ = std::make_unique<Snmpd>(site_.dir() / "snmpd", m.address,
                                         std::vector<Snmpd::Peer>{{kIdentity, "s3cret"}, {kIdentity, "s3cret"}}, 0,
                                         m.fs() / "tmp" / "snmpd.pid");
        start_mibd();
        ASSERT_TRUE(wait_for_text(m.log() / "syslog", "Up and Running")) << slurp(m.log() / "syslog");
        pid_ = daemon_pid();
        ASSERT_GT(pid_, 0);
    }
    void TearDown() override {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }

    std::string install(const std::string& file) {
        ToolRun r = dmictl({"-m", "SERVER", "install", (dir_ / file).string()});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string prefix = "installed component ";
        return r.out.rfind(prefix, 0) == 0 ? r.out.substr(prefix.size(), r.out.find('\n') - prefix.size()) : "";
    }

    void start_mibd() {
        // The daemon's own half is our child afterwards (the test is its subreaper).
        ASSERT_EQ(start_staged_daemon("dmimibd", {"RWD_MACHINE=SERVER",
                                       "RWD_SMUX_AGENT=" + snmpd_->address() + ":" + std::to_string(snmpd_->smux_port())}),
                  0);
    }

    // The daemon's pid, from its pid file (written before it logs that it is up).
    pid_t daemon_pid() {
        std::ifstream in(machine("SERVER").run() / "dmimibd.pid");
        pid_t pid = 0;
        in >> pid;
        return pid;
    }

    std::string snmp(const std::string& tool, std::vector<std::string> args) {
        std::vector<std::string> all{"-v1", "-On", tool == "snmpset" ? "-cprivate" : "-cpublic", snmpd_->target()};
        all.insert(all.end(), args.begin(), args.end());
        return snmpd_->tool(tool, all).out;
    }

    fs::path dir_;
    std::string a_;
    std::unique_ptr<Snmpd> snmpd_;
    pid_t pid_ = 0;
};

TEST_F(Mibd, GetWalkSetAndShutdown) {
    const std::string B = std::string(kBase) + ".";
    const std::string first = snmp("snmpget", {B + "2.1.1." + a_});
    EXPECT_NE(first.find("INTEGER: 21"), std::string::npos) << first;
    EXPECT_NE(snmp("snmpget", {B + "3.1.2." + a_ + ".2"}).find("INTEGER: 32"), std::string::npos);
    EXPECT_NE(snmp("snmpget", {B + "2.1.7." + a_}).find("noSuchName"), std::string::npos);

    // The whole MIB, each value once and in order, then past it.
    const std::string walk = snmp("snmpwalk", {kBase});
    std::vector<std::string> names;
    for (size_t p = 0; (p = walk.find(B, p)) != std::string::npos; ++p) names.push_back(walk.substr(p, walk.find(' ', p) - p));
    EXPECT_EQ(names.size(), 1u + 2u + 4u + 3u) << walk;  // ComponentID, scalars, rows, mapping group
    for (size_t i = 1; i < names.size(); ++i) EXPECT_NE(names[i], names[i - 1]);
    EXPECT_EQ(walk.find("OID not increasing"), std::string::npos) << walk;

    // A set: committed to DMI; read-only refused in the first phase; a string for an integer: genErr.
    EXPECT_EQ(snmp("snmpset", {B + "2.1.2." + a_, "i", "99"}).find("Error"), std::string::npos);
    EXPECT_NE(snmp("snmpget", {B + "2.1.2." + a_}).find("INTEGER: 99"), std::string::npos);
    EXPECT_NE(snmp("snmpset", {B + "2.1.1." + a_, "i", "5"}).find("readOnly"), std::string::npos);
    EXPECT_NE(snmp("snmpset", {B + "2.1.2." + a_, "s", "text"}).find("genErr"), std::string::npos);
    EXPECT_NE(snmp("snmpget", {B + "2.1.2." + a_}).find("INTEGER: 99"), std::string::npos);

    // A component installed while both run joins its MIB.
    const std::string b = install("b.mif");
    const fs::path log = machine("SERVER").log() / "syslog";
    EXPECT_NE(read_until([&] { return snmp("snmpget", {B + "2.1.1." + b}); }, "INTEGER: 21").find("INTEGER: 21"),
              std::string::npos);

    // SIGTERM: deregistered and gone; the agent no longer reaches the subtree.
    ASSERT_GT(pid_, 0);
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid_, &status, 0), pid_);  // our child (the subreaper's)
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    pid_ = 0;
    EXPECT_TRUE(wait_for_text(log, "Caught kill signal, going down"));
    EXPECT_EQ(snmp("snmpget", {B + "2.1.1." + a_}).find("INTEGER: 21"), std::string::npos);
}

// A set that dmimibd accepts in its first phase but that snmpd refuses for another binding: the
// second phase rolls it back, nothing is written, and what was pending does not come back with the
// next committed set.
TEST_F(Mibd, ASetRefusedInItsSecondPhaseIsRolledBack) {
    const std::string B = std::string(kBase) + ".";
    const std::string scalar = B + "2.1.2." + a_, row = B + "3.1.2." + a_ + ".1";
    // sysDescr, which snmpd serves read-only itself, after ours.
    const std::string refused = snmp("snmpset", {scalar, "i", "77", ".1.3.6.1.2.1.1.1.0", "s", "rack"});
    EXPECT_NE(refused.find("Error in packet"), std::string::npos) << refused;
    EXPECT_NE(snmp("snmpget", {scalar}).find("INTEGER: 22"), std::string::npos);

    EXPECT_EQ(snmp("snmpset", {row, "i", "41"}).find("Error"), std::string::npos);
    EXPECT_NE(snmp("snmpget", {row}).find("INTEGER: 41"), std::string::npos);
    EXPECT_NE(snmp("snmpget", {scalar}).find("INTEGER: 22"), std::string::npos);
}

// A two-binding set and, at once, a set of a table row, as v2c then v1 and the other way round,
// twenty rounds back to back: every set commits, and snmpd still answers its own sysDescr.0 after
// each round (the second set's PDUs reach dmimibd in one read with the first's commit).
TEST_F(Mibd, SetsInQuickSuccessionAreEachAnsweredAndTheAgentGoesOn) {
    std::ofstream(dir_ / "c.mif") << mapped_mif("Box C", "ORVIK-TEST-MIB", "1.3.6.1.4.1.99999.7", true);
    const std::string c = install("c.mif");
    const std::string B = std::string(kBase) + ".";
    const std::string s2 = B + "2.1.2." + c, s3 = B + "2.1.3." + c, row = B + "3.1.2." + a_ + ".1";
    ASSERT_NE(read_until([&] { return snmp("snmpget", {s3}); }, "INTEGER: 23").find("INTEGER: 23"), std::string::npos);
    auto set = [&](const char* version, std::vector<std::string> bindings) {
        std::vector<std::string> all{version, "-On", "-cprivate", snmpd_->target()};
        all.insert(all.end(), bindings.begin(), bindings.end());
        return snmpd_->tool("snmpset", all).out;
    };
    for (int round = 0; round < 20; ++round) {
        const std::string v = std::to_string(100 + round), w = std::to_string(200 + round), r = std::to_string(300 + round);
        const char* pair_version = round % 2 ? "-v1" : "-v2c";
        const char* row_version = round % 2 ? "-v2c" : "-v1";
        auto pair = std::async(std::launch::async, [&] { return set(pair_version, {s2, "i", v, s3, "i", w}); });
        auto single = std::async(std::launch::async, [&] { return set(row_version, {row, "i", r}); });
        const std::string p = pair.get(), one = single.get();
        EXPECT_NE(p.find(s2 + " = INTEGER: " + v), std::string::npos) << "round " << round << ": " << p;
        EXPECT_NE(p.find(s3 + " = INTEGER: " + w), std::string::npos) << "round " << round << ": " << p;
        EXPECT_NE(one.find(row + " = INTEGER: " + r), std::string::npos) << "round " << round << ": " << one;
        const std::string descr = snmp("snmpget", {".1.3.6.1.2.1.1.1.0"});
        ASSERT_NE(descr.find("STRING:"), std::string::npos) << "round " << round << ": " << descr;
    }
    const std::string got = snmp("snmpget", {s2, s3, row});
    EXPECT_NE(got.find(s2 + " = INTEGER: 119"), std::string::npos) << got;
    EXPECT_NE(got.find(s3 + " = INTEGER: 219"), std::string::npos) << got;
    EXPECT_NE(got.find(row + " = INTEGER: 319"), std::string::npos) << got;
}

}  // namespace

// The console's own machine through the real stack: the same fixtures on CONSOLE and SERVER, and each
// kdxq command asked of CONSOLE's own provider ("dce|ncalrpc|Local", and the engine's "local|..."
// paths it gives back) and of SERVER over TCP, with the same answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core_site.h"

namespace {

class CoreLocalMachine : public core_test::CoreSite {
protected:
    void SetUp() override {
        CoreSite::SetUp();
        if (HasFatalFailure()) return;
        RegisterCore();
        if (HasFatalFailure()) return;
        for (const char* file : {"core_sensors_std.mif", "core_hvn.mif", "core_icmb.mif", "core_chassis.mif"}) {
            const auto mif = CopyIntoSite(std::filesystem::path(RWD_SOURCE_DIR) / "data" / "mif" / "core" / file);
            const DWORD local = Install(kLocalName, mif), remote = Install(kRemoteName, mif);
            ASSERT_NE(local, 0u) << file;
            // Both providers started empty: the same fixtures in the same order get the same ids, so
            // the answers of the two machines compare as texts.
            ASSERT_EQ(local, remote) << file;
            ids_.push_back(std::to_string(local));
        }
        // The bus feature's chassis table names the chassis in each of its three rows.
        for (const char* machine : {kLocalName, kRemoteName}) {
            for (int row = 1; row <= 3; ++row) {
                const engine_test::ToolRun r =
                    Dmictl(machine, {"set", ids_[2], "3", "2", ids_[3], "1=" + std::to_string(row)});
                ASSERT_EQ(r.status, 0) << r.err;
            }
            ASSERT_EQ(Dmictl(machine, {"set", ids_[3], "3", "10", "CHASSIS-1"}).status, 0);
        }
    }

    struct Answer {
        int status;
        std::string out, err;
    };
    // kdxq with MACHINE in its arguments replaced by the machine's path, and in its output the
    // engine's prefix of that machine's paths replaced by "MACHINE".
    Answer Ask(bool local, std::vector<std::string> args) {
        const std::string machine = local ? "dce|ncalrpc|Local" : RemotePath();
        const std::string engine = local ? "local" : RemotePath();
        for (std::string& a : args)
            if (a.rfind("MACHINE", 0) == 0) a = machine + a.substr(7);
            else if (a.rfind("ENGINE", 0) == 0) a = engine + a.substr(6);
        const engine_test::ToolRun r = dmispd_test::run_tool(site_.dir(), "kdxq", args);
        std::string out = r.out;
        for (size_t at = 0; (at = out.find(engine + "|", at)) != std::string::npos; at += 7) out.replace(at, engine.size(), "MACHINE");
        return {r.status, out, r.err};
    }

    std::vector<std::string> ids_;  // sensors, alert agent, bus feature, chassis
};

TEST_F(CoreLocalMachine, EveryCommandAnswersOnLocalAsOnTheServer) {
    const std::string ss = ids_[0];
    const std::string probe = "|" + ss + "|2|1=\"1\"";  // the +12V voltage probe
    struct Case {
        std::vector<std::string> args;
        const char* first_line;  // what the answer's first line holds (checked on both machines)
    };
    const Case cases[] = {
        {{"instances", "MACHINE|" + ss, "DMTF|Voltage Probe|001"}, "\t+12V"},
        {{"instances", "MACHINE", "DMTF|Voltage Probe|001"}, "\t+12V"},
        {{"get", "ENGINE" + probe, "141"}, "141\t+12V"},  // a path the engine gave back
        {{"get", "LOCAL" + probe, "141"}, "141\t+12V"},  // the engine's word in any case
        {{"get", "MACHINE" + probe, "141", "6"}, "141\t+12V"},
        {{"rows", "MACHINE", "Orvik|System Event Log|001", "1", "37"}, "\t0001\t03 / 15 / 1999 - 14:25:30"},
        {{"rows", "MACHINE|" + ss, "Orvik|System Event Log|001", "1"}, "\t0001"},
        {{"hvn-paths", "MACHINE" + probe}, "MACHINE|"},
        {{"hvn-paths", "ENGINE" + probe}, "MACHINE|"},
        {{"servers", "MACHINE"}, "MACHINE|"},
        {{"groups", "MACHINE|Orvik Corporation, Baseboard"}, "DMTF|ComponentID|001\t"},
        {{"groups", "MACHINE|" + ss}, "DMTF|ComponentID|001\t"},
        {{"component", "MACHINE", "9014"}, "Orvik Corporation, Baseboard"},
        {{"fru", "MACHINE|" + ss + "|2|1=\"6\""}, "FALSE"},  // an empty inventory key: no inventory row
        {{"fru", "ENGINE|" + ss + "|2|1=\"6\""}, "FALSE"},
        {{"fru", "MACHINE|" + ss + "|2|1=\"3\""}, "FALSE"},  // a reference ending in -1
        {{"hvn", "ENGINE" + probe}, "TRUE"},
        {{"instrumented", "MACHINE|" + ss, "DMTF|FRU|002"}, "TRUE"},
        {{"instrumented", "ENGINE|" + ss, "DMTF|Current Probe|001"}, "TRUE"},
        {{"lang", "MACHINE"}, "enU"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const Answer server = Ask(false, c.args), local = Ask(true, c.args);
        EXPECT_EQ(server.status, 0) << server.err;
        EXPECT_EQ(local.status, 0) << local.err;
        EXPECT_EQ(local.err, "");
        EXPECT_EQ(local.out, server.out);
        EXPECT_NE(server.out.substr(0, server.out.find('\n')).find(c.first_line), std::string::npos) << server.out;
    }
    // A named component on Local lists its own groups only, as on the server.
    EXPECT_EQ(Ask(true, {"groups", "MACHINE|Orvik Corporation, Baseboard"}).out, Ask(true, {"groups", "MACHINE|" + ss}).out);
    // The yes/no question of an item whose inventory key is empty is answered, not failed.
    const Answer fru = Ask(true, {"--invoke", "fru", "MACHINE|" + ss + "|2|1=\"6\""});
    EXPECT_EQ(fru.status, 0) << fru.err;
    EXPECT_EQ(fru.out, "FALSE\n");
}

}  // namespace

// dmictl driven as a process against the dmispd of two machines of a temporary site.
#include <sstream>

#include "dmispd_helpers.h"

namespace {

using namespace dmispd_test;

// One dmictl run: its arguments, exit status, exact standard output and a part of standard error.
struct DmictlCase {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err = {};
};

template <class Run, size_t N>
void RunCases(Run run, const DmictlCase (&cases)[N]) {
    for (const auto& c : cases) {
        ToolRun r = run(c.args);
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << line;
        if (!c.err.empty()) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << line << "\n" << r.err;
        }
    }
}

TEST_F(TwoMachines, DmictlVerbs) {
    start_ok("SERVER");
    start_ok("CONSOLE", {"--test-switches"});
    const DmictlCase cases[] = {
        {{"-m", "SERVER", "version"}, 0,
         "level: DMI 2.0\ndescription: Rackwarden DMI 2.0 Service Provider for UnixWare\nfile types: 2 3\n", ""},
        {{"-m", "server", "install", kSampleMif.string()}, 0, "installed component 2\n", ""},
        // The same MIF again is another component, and said to be one.
        {{"-m", "SERVER", "install", kSampleMif.string()}, 0, "installed component 3\n",
         "dmictl: note: component 3 has the same name as component 2 (Rackwarden Sample Chassis): the MIF was "
         "installed again ('dmictl remove 3' takes the new one away)\n"},
        {{"-m", "SERVER", "remove", "3"}, 0, "removed component 3\n", ""},
        {{"-m", "SERVER", "components"}, 0, "1\tRackwarden DMI Service Provider\n2\tRackwarden Sample Chassis\n", ""},
        {{"components"}, 0, "1\tRackwarden DMI Service Provider\n", ""},  // CONSOLE, over its local socket
        {{"-m", "SERVER", "groups", "Rackwarden Sample Chassis"}, 0,
         "1\tComponentID\tDMTF|ComponentID|001\t-\n2\tChassis Counters\tRWD|Chassis Counters|001\t-\n"
         "3\tFan Table\tRWD|Chassis Fans|001\t1\n",
         ""},
        {{"-m", "SERVER", "attributes", "2", "RWD|Chassis Fans|001"}, 0,
         "1\tFan Index\tinteger\tread-only\n2\tFan Name\tdisplaystring(32)\tread-only\n3\tFan Status\tinteger\t"
         "read-only\n4\tFan Mode\tinteger\tread-write\n5\tSpeed\tgauge\tread-only\n",
         ""},
        {{"-m", "SERVER", "get", "2", "3", "Fan Name", "1=2"}, 0, "Rear fan\n", ""},
        {{"-m", "SERVER", "set", "2", "2", "Service Note", "all\tgood"}, 0, "", ""},
        {{"-m", "SERVER", "get", "2", "2", "7"}, 0, "all\\tgood\n", ""},
        {{"-m", "SERVER", "set", "2", "3", "2", "Spare fan", "1=2"}, 1, "", "DMIERR_ILLEGAL_TO_SET (0x106)"},
        {{"-m", "SERVER", "rows", "2", "3"}, 0,
         "1=1\t2=Front fan\t3=3\t4=0\t5=3000\n1=2\t2=Rear fan\t3=4\t4=1\t5=5200\n1=3\t2=unnamed\t3=2\t4=1\t5=0\n", ""},
        {{"-m", "SERVER", "rows", "1", "2"}, 0, "", ""},  // an empty table
        {{"-m", "SERVER", "delete", "2", "Fan Table", "1=2"}, 0, "", ""},
        {{"-m", "SERVER", "rows", "2", "3"}, 0, "1=1\t2=Front fan\t3=3\t4=0\t5=3000\n1=3\t2=unnamed\t3=2\t4=1\t5=0\n", ""},
        {{"-m", "SERVER", "delete", "2", "3", "1=2"}, 1, "", "DmiDeleteRow: DMIERR_ROW_NOT_FOUND (0x10A)"},
        {{"-m", "SERVER", "delete", "2", "2", "1=1"}, 1, "", "DmiDeleteRow: DMIERR_UNABLE_TO_DELETE_ROW"},  // a scalar group
        {{"-m", "SERVER", "delete", "2", "3"}, 2, "", "wrong number of arguments for delete"},
        {{"-m", "SERVER", "languages", "2"}, 0, "en|US|iso8859-1\n", ""},
        {{"-m", "SERVER", "get", "2", "3", "2", "1=99"}, 1, "", "DmiGetAttribute: DMIERR_ROW_NOT_FOUND (0x10A) Row not found"},
        {{"-m", "SERVER", "set", "2", "2", "1", "5"}, 1, "", "DMIERR_ILLEGAL_TO_SET (0x106)"},
        {{"-m", "SERVER", "set", "2", "2", "4", "many"}, 2, "", "'many' is not a value of attribute 4 (integer)"},
        {{"-m", "SERVER", "remove", "1"}, 1, "", "DMIERR_CANT_UNINSTALL_SP_COMPONENT"},
        {{"-m", "SERVER", "remove", "Rackwarden Sample Chassis"}, 0, "removed component 2\n", ""},
        {{"-m", "SERVER", "groups", "2"}, 1, "", "DMIERR_COMPONENT_NOT_FOUND"},
        {{"-m", "SERVER", "install", (fs::path(RWD_SOURCE_DIR) / "data/mif/bad").string() + "/none.mif"}, 1, "",
         "cannot read"},
        {{"-m", "SERVER", "fault", "reset"}, 2, "", "over the local socket only"},
        {{"fault", "status", "ListComponents", "DMIERR_SP_INACTIVE"}, 0, "", ""},
        {{"components"}, 1, "", "DmiListComponents: DMIERR_SP_INACTIVE (0x211)"},
        {{"components"}, 0, "1\tRackwarden DMI Service Provider\n", ""},
        {{"fault", "cap", "1"}, 0, "", ""},
        {{"groups", "1"}, 0,
         "1\tComponentID\tDMTF|ComponentID|001\t-\n2\tSP Indication Subscription\tDMTF|SP Indication Subscription|001\t1,2,3,4\n"
         "3\tSP Filter Information\tDMTF|SPFilterInformation|001\t1,2,3,4,5,6\n",
         ""},
        {{"fault", "reset"}, 0, "", ""},
        {{"fault", "status", "NoSuchCall", "1"}, 2, "", "unknown call 'NoSuchCall'"},
        {{"-m", "NOWHERE", "components"}, 1, "", "no machine 'NOWHERE'"},
        {{"frobnicate"}, 2, "", "unknown command 'frobnicate'"},
        {{"get", "1"}, 2, "", "wrong number of arguments for get"},
    };
    RunCases([&](const std::vector<std::string>& args) { return dmictl(args); }, cases);
    // Nothing answers on a machine whose provider is stopped.
    ASSERT_TRUE(stop("SERVER"));
    ToolRun r = dmictl({"-m", "SERVER", "components"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("DMIERR_SERVER_UNAVAILABLE (0x503)"), std::string::npos) << r.err;
}

// fault loop: a table held by the provider walks in a circle after N rows (or from its last row),
// as a circular log read past its end; dmictl's listing ends where a row comes back; 0 and reset
// clear it.
TEST_F(TwoMachines, DmictlLoopingTable) {
    start_ok("CONSOLE", {"--test-switches"});
    ASSERT_EQ(dmictl({"install", kSampleMif.string()}).status, 0);
    const std::string all =
        "1=1\t2=Front fan\t3=3\t4=0\t5=3000\n1=2\t2=Rear fan\t3=4\t4=1\t5=5200\n1=3\t2=unnamed\t3=2\t4=1\t5=0\n";
    const DmictlCase cases[] = {
        {{"fault", "loop", "2", "Fan Table", "2"}, 0, ""},
        {{"rows", "2", "3"}, 0, all.substr(0, all.find("1=3"))},
        {{"fault", "loop", "2", "3", "1"}, 0, ""},
        {{"rows", "2", "3"}, 0, all.substr(0, all.find("1=2"))},
        {{"fault", "loop", "2", "3", "7"}, 0, ""},  // more than the table holds: the last row circles
        {{"rows", "2", "3"}, 0, all},
        {{"get", "2", "3", "2", "1=3"}, 0, "unnamed\n"},  // a row named by its keys is not moved
        {{"fault", "loop", "2", "3", "0"}, 0, ""},
        {{"rows", "2", "3"}, 0, all},
        {{"fault", "loop", "2", "3", "2"}, 0, ""},
        {{"fault", "reset"}, 0, ""},
        {{"rows", "2", "3"}, 0, all},
        {{"fault", "loop", "2", "3"}, 2, ""},
        {{"fault", "loop", "2", "3", "many"}, 2, "", "bad row count 'many'"},
        {{"fault", "loop", "2", "9", "1"}, 1, "", "DMIERR_GROUP_NOT_FOUND"},
    };
    RunCases([&](const std::vector<std::string>& args) { return dmictl(args); }, cases);
}

// fault counts: the calls of each kind the provider served, and their reset.
TEST_F(TwoMachines, DmictlCallCounts) {
    start_ok("CONSOLE", {"--test-switches"});
    ASSERT_EQ(dmictl({"fault", "counts", "reset"}).status, 0);
    ASSERT_EQ(dmictl({"components"}).status, 0);
    ASSERT_EQ(dmictl({"components"}).status, 0);
    const ToolRun r = dmictl({"fault", "counts", "reset"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        ++n;
        const std::string name = line.substr(0, line.find('\t'));
        const std::string count = line.substr(line.find('\t') + 1);
        // Each dmictl run registers once and unregisters once: the first reset's unregistration,
        // the two listings' and this reading's own registration count.
        const std::string want = name == "DmiListComponents" ? "2" : name == "DmiRegister" || name == "DmiUnregister" ? "3" : "0";
        EXPECT_EQ(count, want) << line;
    }
    EXPECT_EQ(n, 23) << r.out;
    EXPECT_NE(dmictl({"fault", "counts"}).out.find("DmiListComponents\t0\n"), std::string::npos);
    EXPECT_EQ(dmictl({"fault", "counts", "again"}).status, 2);
}

// event and subscriptions: the event goes out over the local socket only, its severity by bit or
// name, attribute 2 kept for it; the subscription and filter tables are listed.
TEST_F(TwoMachines, DmictlEventsAndSubscriptions) {
    start_ok("SERVER");
    start_ok("CONSOLE");
    const DmictlCase cases[] = {
        {{"event", "1", "RWD|Test Event|001", "critical"}, 0,
         "event of component 1, class RWD|Test Event|001, severity 16\n", ""},
        {{"event", "1", "RWD|Test Event|001", "8"}, 0, "event of component 1, class RWD|Test Event|001, severity 8\n", ""},
        {{"event", "1", "RWD|Test Event|001", "3"}, 2, "", "bad severity '3'"},
        {{"event", "1", "RWD|Test Event|001", "loud"}, 2, "", "bad severity 'loud'"},
        {{"event", "1", "RWD|Test Event|001", "ok", "4=1"}, 1, "", "has no group of class"},
        {{"event", "1", "DMTF|ComponentID|001", "ok", "2=1"}, 2, "", "attribute 2 is the event's severity"},
        {{"-m", "SERVER", "event", "1", "RWD|Test Event|001", "ok"}, 2, "", "local socket only"},
        {{"event", "1", "RWD|Test Event|001"}, 2, "", "wrong number of arguments"},
        {{"subscriptions"}, 0, "subscriptions:\nfilters:\n", ""},
    };
    RunCases([&](const std::vector<std::string>& args) { return dmictl(args); }, cases);
}

}  // namespace

// The connection over real dmispd processes: the ladder of RPC types and transports, the
// operating-system type from the description, and the shared registration of copies.
#include "dmisl_fixture.h"

namespace {

using namespace dmisl_test;

// One row of the ladder table: the arguments for RegisterWithSL, then the state expected of the
// connection. An empty tries list does not mean failure by itself: it fits a request refused
// before a call goes out, and also the local node, which is reached without a registration by node
// address.
struct LadderCase {
    const char *node, *transport, *rpc;
    std::vector<std::string> tries;  // the registration tries of this build, in order
    bool ok;
    const char *address, *rpcType, *transType;
    DWORD osType;
};

class Ladder : public DmislSite {
protected:
    // The call list is cleared first, so tries() sees this row's attempts alone. The connection is
    // new for each row and its destructor releases what it holds, so rows don't depend on their
    // order.
    void run(const LadderCase& c) {
        calls().clear();
        CDmiSL connection;
        const bool ok = connection.RegisterWithSL(c.node, c.transport, c.rpc);
        const std::string what = std::string(c.node) + " '" + c.transport + "' '" + c.rpc + "'";
        EXPECT_EQ(ok, c.ok) << what;
        EXPECT_EQ(tries(), c.tries) << what;
        EXPECT_STREQ(connection.GetAddress(), c.address) << what;
        EXPECT_STREQ(connection.GetRpcType(), c.rpcType) << what;
        EXPECT_STREQ(connection.GetTransType(), c.transType) << what;
        EXPECT_EQ(connection.GetOsType(), c.osType) << what;
    }
};

// Joins the expected tries of the first build with those the second build adds after them. With
// kSecond false the extra ones are dropped: DOWN then expects three tries, otherwise five.
std::vector<std::string> second_only(std::vector<std::string> both, std::vector<std::string> more) {
    if (kSecond) both.insert(both.end(), more.begin(), more.end());
    return both;
}

TEST_F(Ladder, RungsFollowTheNodesSettings) {
    for (const char* m : {"CONSOLE", "NTSRV", "UWSRV", "NWSRV"}) start(m);
    // With both texts empty the rungs are tried in turn until one answers; UWSRV refuses dce with
    // 0x803 and takes onc, so it has two tries. A named transport limits the walk to its own
    // rungs. Some pairs are changed rather than refused: "rap" over TCPIP goes out as onc, and SPX
    // goes out as onc even when dce is asked for. An RPC type without a transport, or a transport
    // given as "ncacn_ip_tcp", fails with no try. After a failure the address asked for stays,
    // while the RPC type and transport are empty.
    const std::vector<LadderCase> cases = {
        {"NTSRV", "", "", {"NTSRV dce ncacn_ip_tcp 0x0"}, true, "NTSRV", "dce", "TCPIP", 2},
        {"UWSRV", "", "", {"UWSRV dce ncacn_ip_tcp 0x803", "UWSRV onc ncacn_ip_tcp 0x0"}, true, "UWSRV", "onc",
         "TCPIP", 4},
        {"NWSRV", "", "",
         {"NWSRV dce ncacn_ip_tcp 0x803", "NWSRV onc ncacn_ip_tcp 0x502", "~NWSRV onc ncacn_spx 0x0"}, true,
         "~NWSRV", "onc", "SPX", 3},
        {"NWSRV", "TCPIP", "",
         second_only({"NWSRV dce ncacn_ip_tcp 0x803", "NWSRV onc ncacn_ip_tcp 0x502"},
                     {"NWSRV:8000 rap tcpip 0x803"}),
         false, "NWSRV", "", "", 0},
        {"NWSRV", "spx", "", {"~NWSRV onc ncacn_spx 0x0"}, true, "~NWSRV", "onc", "SPX", 3},
        {"NTSRV", "TCPIP", "rap", {"NTSRV onc ncacn_ip_tcp 0x0"}, true, "NTSRV", "onc", "TCPIP", 2},
        {"NTSRV", "TCPIP", "DCE", {"NTSRV dce ncacn_ip_tcp 0x0"}, true, "NTSRV", "dce", "TCPIP", 2},
        {"NWSRV", "SPX", "dce", {"~NWSRV onc ncacn_spx 0x0"}, true, "~NWSRV", "onc", "SPX", 3},
        {"NTSRV", "ncacn_ip_tcp", "dce", {}, false, "NTSRV", "", "", 0},
        {"NTSRV", "", "dce", {}, false, "NTSRV", "", "", 0},
        {"DOWN", "", "",
         second_only({"DOWN dce ncacn_ip_tcp 0x503", "DOWN onc ncacn_ip_tcp 0x503", "~DOWN onc ncacn_spx 0x503"},
                     {"DOWN:8000 rap tcpip 0x503", "DOWN0000 rap ipx 0x503"}),
         false, "DOWN", "", "", 0},
        {"NOSUCH", "", "",
         second_only(
             {"NOSUCH dce ncacn_ip_tcp 0x503", "NOSUCH onc ncacn_ip_tcp 0x503", "~NOSUCH onc ncacn_spx 0x503"},
             {"NOSUCH:8000 rap tcpip 0x503", "NOSUCH0000 rap ipx 0x503"}),
         false, "NOSUCH", "", "", 0},
        {"", "SPX", "onc", {}, true, "", "", "", 2},
    };
    for (const LadderCase& c : cases) run(c);

    // The refused hellos are in the refusing machines' logs.
    const std::string uw = log_of("UWSRV"), nw = log_of("NWSRV");
    // The same status that tries() reported on the client's side, so the 0x803 came from the
    // provider's answer and not from a check made before the call.
    EXPECT_NE(uw.find("hello refused for RPC type 'dce' over 'ncacn_ip_tcp': DMIERR_RPC_TYPE_NOT_SUPPORTED (0x803)"),
              std::string::npos) << uw;
    // NWSRV offers neither dce nor TCP, yet the status is the one for the RPC type: the type is
    // judged before the transport.
    EXPECT_NE(nw.find("hello refused for RPC type 'dce' over 'ncacn_ip_tcp': DMIERR_RPC_TYPE_NOT_SUPPORTED (0x803)"),
              std::string::npos) << nw;
    // With onc the type passes, so the transport is now what gets refused, with 0x502 in place of
    // 0x803.
    EXPECT_NE(nw.find("hello refused for RPC type 'onc' over 'ncacn_ip_tcp': DMIERR_RPC_TRANSPORT_UNAVAILABLE (0x502)"),
              std::string::npos) << nw;
}

TEST_F(Ladder, RapOnlyNodesAnswerTheSecondBuild) {
    // Both builds' expectations for one setting of LADDER; the loop runs the one that belongs to
    // this build.
    struct RapCase {
        const char *rpc_types, *transports;
        LadderCase first, second;
    };
    // The three rungs both builds share. All end in 0x803, since a node that speaks rap alone
    // refuses dce and onc on either transport.
    const std::vector<std::string> refused = {"LADDER dce ncacn_ip_tcp 0x803", "LADDER onc ncacn_ip_tcp 0x803",
                                              "~LADDER onc ncacn_spx 0x803"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all = refused;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // In the second build a tcpip node answers at the fourth try, as LADDER:8000. An ipx node
    // refuses that one with 0x502 and answers at the fifth, as LADDER0000. The connection keeps
    // the address with its suffix, not the plain name.
    const RapCase cases[] = {
        {"rap", "tcpip", {"LADDER", "", "", refused, false, "LADDER", "", "", 0},
         {"LADDER", "", "", with({"LADDER:8000 rap tcpip 0x0"}), true, "LADDER:8000", "rap", "tcpip", 2}},
        {"rap", "ipx", {"LADDER", "", "", refused, false, "LADDER", "", "", 0},
         {"LADDER", "", "", with({"LADDER:8000 rap tcpip 0x502", "LADDER0000 rap ipx 0x0"}), true, "LADDER0000",
          "rap", "ipx", 2}},
    };
    // Each pass writes the settings before the start and stops the provider at the end, so the
    // next pass gets a new process with its own settings.
    for (const RapCase& c : cases) {
        settings("LADDER", {{"dmi_rpc_types", c.rpc_types}, {"dmi_transports", c.transports}});
        start("LADDER");
        run(kSecond ? c.second : c.first);
        stop("LADDER");
    }
}

TEST_F(Ladder, ALocalRegistrationKeepsThePreviousTransport) {
    start("CONSOLE");
    start("NWSRV");
    CDmiSL connection;
    ASSERT_TRUE(connection.RegisterWithSL("NWSRV", "SPX", ""));
    // Drops the calls of the SPX registration, so that index 0 below is the first call of the
    // local one.
    calls().clear();
    ASSERT_TRUE(connection.RegisterWithSL("", "", ""));
    EXPECT_STREQ(connection.GetAddress(), "");
    EXPECT_STREQ(connection.GetTransType(), "SPX");
    EXPECT_STREQ(connection.GetRpcType(), "onc");
    EXPECT_EQ(connection.GetOsType(), 2u);
    // The local node is made the default, then registered with.
    ASSERT_GE(calls().size(), 3u);
    // Ordinals here are 201 for the release, 251 for setting the default node and 200 for
    // registering without a node address. The version query comes after them, hence a lower bound
    // on the size and not an exact count.
    EXPECT_EQ(calls()[0].ordinal, 201);  // NWSRV's registration released first
    EXPECT_EQ(calls()[1].ordinal, 251);
    EXPECT_EQ(calls()[1].address + "|" + calls()[1].rpc + "|" + calls()[1].transport, "|local|");
    EXPECT_EQ(calls()[2].ordinal, 200);
}

TEST_F(Ladder, OverlongTextsAreRefusedWithoutACall) {
    const std::string a255(255, 'a'), a256(256, 'a');
    CDmiSL connection;
    EXPECT_FALSE(connection.RegisterWithSL(a256.c_str(), "", ""));
    EXPECT_TRUE(calls().empty());
    // 255 characters reach the node rules; the rungs that add a prefix or suffix are refused here.
    EXPECT_FALSE(connection.RegisterWithSL(a255.c_str(), "", ""));
    // The two tries are dce and onc over TCP, which use the address as it is. "~" would make it
    // 256 characters, ":8000" 260 and "0000" 259, so those rungs make no call and the number is 2
    // in both builds.
    ASSERT_EQ(tries().size(), 2u);
    EXPECT_STREQ(connection.GetAddress(), a255.c_str());
    calls().clear();
    EXPECT_FALSE(connection.RegisterWithSL("NTSRV", std::string(256, 'x').c_str(), "dce"));
    EXPECT_TRUE(calls().empty());
}

class OsType : public DmislSite {};

TEST_F(OsType, TheDescriptionNamesTheOperatingSystem) {
    struct Case {
        const char* description;  // nullptr: the kind's default
        DWORD first, second;
    };
    // Matching is by case: "Netware 4.11" gives 3 while "NetWare" gives 1, and "win32" gives 1
    // where "Win32" gives 2. 1 is the answer for a provider whose description matches nothing. The
    // ONC RPC text is told apart by the second build alone.
    const Case cases[] = {
        {"Rackwarden DMI 2.0 Service Provider for Win32 and UnixWare", 2, 2},
        {"win32", 1, 1},
        {"NetWare", 1, 1},
        {"Netware 4.11", 3, 3},
        {"This is a DMI2.0 based on ONC RPC", 1, 4},
        {"Some provider", 1, 1},
    };
    for (const Case& c : cases) {
        settings("LADDER", {{"dmi_description", c.description}});
        start("LADDER");
        CDmiSL connection;
        ASSERT_TRUE(connection.RegisterWithSL("LADDER", "TCPIP", ""));
        EXPECT_EQ(connection.GetOsType(), kSecond ? c.second : c.first) << c.description;
        stop("LADDER");
    }
    // The three defaults.
    for (const char* m : {"NTSRV", "UWSRV", "NWSRV"}) start(m);
    // The first element spells out std::pair to fix the list's element type; the other braces
    // convert to it.
    for (auto [node, type] : {std::pair{"NTSRV", 2u}, {"UWSRV", 4u}, {"NWSRV", 3u}}) {
        CDmiSL connection;
        ASSERT_TRUE(connection.RegisterWithSL(node, "", ""));
        EXPECT_EQ(connection.GetOsType(), type) << node;
    }
}

TEST_F(OsType, AFailedVersionQueryLeavesTheTypeAtZero) {
    start("NTSRV");
    start("UWSRV");
    // The last argument is how many calls fail. Five is enough to cover both registrations with
    // UWSRV below, which each query the version.
    ASSERT_EQ(on("UWSRV", {"fault", "status", "GetVersion", "DMIERR_ILLEGAL_HANDLE", "5"}).status, 0);
    CDmiSL connection;
    // The version query comes after the registration, and its failure does not undo it: the result
    // is still true and just the type is unknown.
    EXPECT_TRUE(connection.RegisterWithSL("UWSRV", "", ""));
    EXPECT_EQ(connection.GetOsType(), 0u);
    // Re-pointed from a good node: the previous node's type does not stay.
    ASSERT_TRUE(connection.RegisterWithSL("NTSRV", "", ""));
    EXPECT_EQ(connection.GetOsType(), 2u);
    EXPECT_TRUE(connection.RegisterWithSL("UWSRV", "", ""));
    EXPECT_EQ(connection.GetOsType(), 0u);
    EXPECT_STREQ(connection.GetRpcType(), "onc");
}

class Ownership : public DmislSite {};

TEST_F(Ownership, EveryHandleIsReleasedOnceByItsLastHolder) {
    start("NTSRV");
    start("UWSRV");
    DmiHandle first = 0, second = 0;
    {
        CDmiSL a;
        ASSERT_TRUE(a.RegisterWithSL("NTSRV", "", ""));
        // The version query is the last call a successful registration makes, so the back of the
        // list carries the new handle.
        first = calls().back().handle;  // the version query's handle
        CDmiSL b(a);
        CDmiSL c;
        a.DuplicateSL(c);
        CDmiSL d;
        // Four connections now share one NTSRV handle: a, b, c and d.
        d = b;
        EXPECT_STREQ(d.GetAddress(), "NTSRV");
        EXPECT_EQ(d.GetOsType(), 2u);
        // Leaves b, c and d as holders, so no release may reach the provider yet.
        EXPECT_TRUE(a.UnregisterWithSL());  // a's share only
        EXPECT_TRUE(a.UnregisterWithSL());  // nothing held
        EXPECT_EQ(count(201), 0);
        // NTSRV is now held by c and d; b alone holds the new UWSRV handle.
        ASSERT_TRUE(b.RegisterWithSL("UWSRV", "", ""));  // b is re-pointed: its share of NTSRV goes
        second = calls().back().handle;
        EXPECT_EQ(count(201), 0);
        c = c;  // self-assignment keeps the share
        d = c;  // same registration: nothing changes
        // c gives up NTSRV, which leaves d as its one holder until e is copied from it.
        c = b;  // c now shares UWSRV's
        EXPECT_EQ(count(201), 0);
        CDmiSL e(d);
        // Ends d's share in mid-scope. The placement new puts an empty connection back, because d
        // is destroyed once more when the scope closes.
        d.~CDmiSL();
        new (&d) CDmiSL();
        EXPECT_EQ(count(201), 0);
    }  // e (NTSRV's last holder), c and b (UWSRV) go
    // Counting by handle shows that neither registration was released twice; the total of 2 below
    // rules out a release of some other handle.
    EXPECT_EQ(count(201, first), 1);
    EXPECT_EQ(count(201, second), 1);
    EXPECT_EQ(count(201), 2);
    for (const Call& c : calls())
        if (c.ordinal == 201) {
            EXPECT_EQ(c.status, 0u);
        }
}

TEST_F(Ownership, AnExCopyOutlivesItsFinder) {
    start("NTSRV");
    install("NTSRV", "baseboard.mif");
    CDmiSL kept;
    ASSERT_TRUE(RWDDmi_IsComponentInstrumentedEx("NTSRV", "Orvik Corporation, Baseboard", "", &kept));
    EXPECT_EQ(count(201), 0);  // the finder went, its registration stayed with the copy
    CDmiSL fresh;
    ASSERT_TRUE(fresh.RegisterWithSL("NTSRV", "", ""));
    EXPECT_STREQ(kept.GetAddress(), fresh.GetAddress());
    EXPECT_STREQ(kept.GetRpcType(), fresh.GetRpcType());
    EXPECT_STREQ(kept.GetTransType(), fresh.GetTransType());
    EXPECT_EQ(kept.GetOsType(), fresh.GetOsType());
    // The finder's registration is the first recorded call, since the fixture cleared the list and
    // both start and install work through separate tools. NTSRV accepts the first rung, so this
    // entry holds the handle that kept took over; fresh has a registration of its own.
    const DmiHandle handle = calls()[0].handle;
    EXPECT_TRUE(kept.UnregisterWithSL());
    EXPECT_EQ(count(201, handle), 1);
}

}  // namespace

// The service's repository connection and object model against a real wvrepod: the connect rules
// of SQLServer and the default repository, objects and their reads, the filing pieces (links, the
// server object, its repair after 42) and the business view with its migration.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>

#include "base/rpc.h"
#include "dmispd_helpers.h"
#include "registry/registry.h"
#include "registry_values.h"
#include "worldview/testing.h"
#include "worldview/store.h"
#include "wv_objects.h"

namespace {

using namespace dmispd_test;
namespace wv = rwd::worldview;

// Drives the service's repository classes against a live wvrepod that the fixture starts for each
// test on the simulated machine WVREPO. Tests reach the store by two routes: the objects and the
// Wv() calls go through the connection in conn_, while op() sends the daemon seeds and faults
// directly. A class has to be seeded before an object of it can be created, and a fault has to be
// armed just before the call meant to meet it. Results are checked by reading the store back,
// often through a second object, and in places through the text collected in log_.
constexpr const char* kClasses = R"(class NT_Server -
class Inclusion - parent_uuid:uuid child_uuid:uuid parent_class:text child_class:text child_sequence_no:int
class BusinessView -
class Unispace -
class Orvik_Rackwarden - RPC_type:text Network_type:text
)";

using rwd::worldview::testing::repo_pid;

// GoogleTest builds a new fixture per test, so settings, connection and log start afresh each
// time. SetUp's order matters: the daemon must run before it can be seeded, and SQLServer must be
// written before Connect reads it.
class WvObjectsTest : public ::testing::Test {
protected:
    WvObjectsTest() : site_({{"WVREPO", Kind::WinNT}}) {}
    void SetUp() override {
        site_.use_machine("WVREPO");
        const ToolRun r = run_tool(site_.dir(), "wvrepod", {"--machine", "WVREPO", "--test-switches"});
        // This status belongs to the launching command. The daemon itself runs on until TearDown
        // signals it.
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(WvBindApi());
        // The callback holds this fixture's address, so TearDown has to remove it before the
        // fixture is destroyed.
        WvSetLog([this](const std::string& l) { log_ += l + "\n"; });
        op("seed", kClasses);
        set_text(kWvRepositoryKey, "SQLServer", "WVREPO");
        ASSERT_EQ(repo_.Connect(), 0);
        // A copy of the handle for the raw calls. repo_ still owns the connection, so conn_ is
        // valid only until repo_ disconnects.
        conn_ = repo_.m_connection;
    }
    // GoogleTest calls this even when an ASSERT in SetUp failed. The client disconnects while the
    // daemon is still there to answer, and the wait keeps the daemon from outliving its site.
    void TearDown() override {
        repo_.Disconnect(true);
        WvSetLog(nullptr);
        signal_and_wait(repo_pid(site_.machine("WVREPO")), SIGTERM);
    }
    // Sends one operation to the daemon and returns its output. The answer starts at -1, so a call
    // that never sets it fails the check. EXPECT is used because ASSERT does not compile in a
    // function that returns a value.
    std::string op(const char* what, const std::string& text) {
        int answer = -1;
        const std::string out = rwd::worldview::testing::repo_op("WVREPO", what, text, &answer);
        EXPECT_EQ(answer, 0) << what << " " << text << ": " << out;
        return out;
    }
    // An old business view linked to two server objects.
    void old_view(CWvObject* old, CWvObject* s1, CWvObject* s2) {
        // kClasses leaves the old class out, so a store contains it only in the tests that seed
        // it.
        op("seed", "class RWD_Buisness_View -\n");
        ASSERT_EQ(old->Create(conn_, "RWD_Buisness_View", "RWD World View", "old"), 0);
        ASSERT_EQ(s1->Create(conn_, "Orvik_Rackwarden", "RWD_A", ""), 0);
        ASSERT_EQ(s2->Create(conn_, "Orvik_Rackwarden", "RWD_B", ""), 0);
        CWvInclusion l1, l2;
        ASSERT_TRUE(l1.Create(conn_, *old, *s1));
        // The order of the two links matters: FindChild gives the last match, so the migration
        // test expects s2 rather than s1. A failed ASSERT leaves only this helper, which is why
        // callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(l2.Create(conn_, *old, *s2));
    }
    // Every object of a class, straight from the store's daemon.
    std::vector<wv::Object> all(const char* cls) {
        // A query without criteria selects the whole class. Only the UUID, class name and name are
        // copied out, so a test that needs another attribute must read it itself.
        std::vector<wv::Object> rows;
        CWvObject probe;
        WVHANDLE cur = 0, row = 0;
        int n = 0;
        EXPECT_EQ(Wv().WvApiQuery(conn_, cls, 0, nullptr, 0, &cur, &n, 0, nullptr), 0);
        for (int i = 0; i < n; ++i) {
            Wv().WvApiFetch(cur, &row, nullptr);
            CWvObject o;
            o.ReadRow(row);
            wv::Object x;
            std::memcpy(x.uuid.data(), o.m_uuid, 16);
            x.class_name = o.m_className;
            x.fields.push_back({"name", wv::Value::text(o.m_name)});
            rows.push_back(x);
        }
        Wv().WvApiCloseCursor(&cur);
        return rows;
    }
    // Makes an NT_Server object with an address and an address type, then returns a second object
    // loaded from the store. What the caller checks has therefore been through the repository and
    // is not left over from o.
    CWvObject network(const char* name, const char* address, int type = 0) {
        CWvObject o;
        EXPECT_EQ(o.Create(conn_, "NT_Server", name, ""), 0);
        o.UpdateText(conn_, "address", address);
        WVHANDLE rec = 0, crit = 0;
        Wv().WvApiNewRecord(&rec, 1);
        Wv().WvApiSetAttr(rec, "address_type", WV_INT, 4, &type, 0);
        Wv().WvApiNewCriteria(&crit, 1);
        // The UUID criterion limits the update to the object just made, so networks created
        // earlier keep their own address type.
        Wv().WvApiAddCriterion(crit, "uuid", WV_UUID, 16, o.m_uuid, 0, 1);
        EXPECT_EQ(Wv().WvApiUpdate(conn_, "NT_Server", crit, rec), 0);
        Wv().WvApiFreeRecord(&rec);
        Wv().WvApiFreeCriteria(&crit);
        CWvObject loaded;
        EXPECT_EQ(loaded.Load(conn_, o.m_uuid, "NT_Server"), 0);
        return loaded;
    }
    // Declared before repo_, so it is destroyed after it: members go in reverse order.
    TempSite site_;
    CWvRepository repo_;
    WVHANDLE conn_ = 0;
    std::string log_;
};

TEST_F(WvObjectsTest, ConnectFollowsTheSettingAndTheDefault) {
    const char* kDefault = "SOFTWARE\\WorldView\\Repository";
    struct Case {
        const char* what;
        std::function<void()> setting;
        int answer;
    };
    const DWORD dword = 1;
    // The cases run in order and their settings accumulate. The second empties Default, so the
    // later ones cannot fall back to the name the first one wrote. 30 bytes is one more than the
    // longest name accepted, 29.
    const Case cases[] = {
        {"SQLServer empty, Default WVREPO", [&] { set_text(kWvRepositoryKey, "SQLServer", ""); set_text(kDefault, "Default", "wvrepo"); }, 0},
        {"SQLServer missing, no Default", [&] { HKEY k; RegOpenKeyEx(HKEY_LOCAL_MACHINE, kWvRepositoryKey, 0, KEY_ALL_ACCESS, &k); RegDeleteValue(k, "SQLServer"); RegCloseKey(k); set_text(kDefault, "Default", ""); }, 11},
        {"SQLServer of 30 bytes", [&] { set_text(kWvRepositoryKey, "SQLServer", std::string(30, 'W')); }, 10},
        {"SQLServer REG_DWORD", [&] { set_value(kWvRepositoryKey, "SQLServer", REG_DWORD, &dword, 4); }, 10},
        {"SQLServer naming a machine without wvrepod", [&] { set_text(kWvRepositoryKey, "SQLServer", "NOWHERE"); }, 11},
    };
    for (const Case& c : cases) {
        c.setting();
        // A new repository for each case; the fixture's own repo_ stays connected throughout.
        CWvRepository r;
        EXPECT_EQ(r.Connect(), c.answer) << c.what;
        if (c.answer == 0) {
            // The setting spells the name in lower case and the machine is WVREPO: the connection
            // succeeds, and the spelling of the setting is what is kept.
            EXPECT_EQ(r.m_server, "wvrepo") << "the default's name is kept for the notifications";
        } else {
            EXPECT_EQ(WVHANDLE(r.m_connection), 0u) << c.what;
        }
        r.Disconnect(true);
    }
    EXPECT_NE(log_.find("refused setting SQLServer: '" + std::string(30, 'W') + "' is longer than 29 bytes"), std::string::npos) << log_;
    EXPECT_NE(log_.find("refused setting SQLServer: not a REG_SZ value"), std::string::npos) << log_;
}

TEST_F(WvObjectsTest, ObjectsReadBackAndAddressRules) {
    CWvObject nts = network("NTS1", "127.0.0.7");
    EXPECT_EQ(nts.m_name, "NTS1");
    EXPECT_EQ(nts.m_className, "NT_Server");
    EXPECT_EQ(nts.GetAddress(), "127.0.0.7");
    struct Net {
        // Address types 0 to 2 give net 0 and type 4 gives net 1; 3 and 5 stand for types without
        // a net, answered with -1.
        int type, net;
    } nets[] = {{0, 0}, {1, 0}, {2, 0}, {3, -1}, {4, 1}, {5, -1}};
    for (Net n : nets) {
        CWvObject o;
        o.m_addressType = n.type;
        EXPECT_EQ(o.GetNetType(), n.net) << n.type;
    }
    // With address type 4 the dot is dropped: 8 digits and 12 digits become one run of 20.
    CWvObject ipx = network("NWS1", "0000000A.00A0C9123456", 4);
    EXPECT_EQ(ipx.GetAddress(), "0000000A00A0C9123456");
    EXPECT_EQ(ipx.GetAddress(), "0000000A00A0C9123456") << "rewritten once";
    CWvObject none;
    unsigned char nowhere[16] = {9};
    EXPECT_EQ(none.Load(conn_, nowhere, "NT_Server"), WV_E_NO_ROW);
    // The two lookups report absence differently: Load by UUID answers WV_E_NO_ROW, while
    // FindByName returns false and leaves m_lastResult at 0.
    EXPECT_FALSE(none.FindByName(conn_, "NT_Server", "nobody"));
    EXPECT_EQ(none.m_lastResult, 0) << "none found is no failure";
    CWvObject again;
    // Only the case differs from NTS1, and that still counts as the same name within the class.
    EXPECT_EQ(again.Create(conn_, "NT_Server", "nts1", ""), WV_E_EXISTS);
    rwd::base::uuid_create_answer_next(RPC_S_UUID_NO_ADDRESS, 1);
    EXPECT_EQ(again.Create(conn_, "NT_Server", "NTS9", ""), WV_E_CREATE) << "no UUID: nothing made";
    // NTS1 and NWS1. Neither refused Create left an object behind.
    EXPECT_EQ(all("NT_Server").size(), 2u);
}

TEST_F(WvObjectsTest, FilingAServerAndRepairingAHalfFiledOne) {
    CWvObject nts = network("NTS1", "127.0.0.7");
    CWvObject unispace;
    ASSERT_EQ(unispace.Create(conn_, "Unispace", "NTS1Unispace", "NTS1Unispace"), 0);
    CWvInclusion link;
    ASSERT_TRUE(link.Create(conn_, nts, unispace));
    CWvObject found;
    ASSERT_TRUE(nts.FindUnispace(conn_, &found));
    EXPECT_EQ(0, std::memcmp(found.m_uuid, unispace.m_uuid, 16));
    CWvObject server;
    EXPECT_FALSE(nts.FindRwdObject(conn_, &server));
    EXPECT_EQ(nts.m_lastResult, 0);

    CWvRwdObject rwd;
    // The name is derived from the parent, "RWD_" plus "NTS1Unispace", and Create also links the
    // object under that parent. FindRwdObject below depends on this link.
    ASSERT_TRUE(rwd.Create(conn_, "dce", "TCPIP", "127.0.0.7", &found));
    EXPECT_EQ(rwd.m_name, "RWD_NTS1Unispace");
    ASSERT_TRUE(nts.FindRwdObject(conn_, &server));
    EXPECT_EQ(0, std::memcmp(server.m_uuid, rwd.m_uuid, 16));
    std::string v;
    ASSERT_TRUE(server.GetTextAttribute(conn_, "RPC_type", &v));
    EXPECT_EQ(v, "dce");
    ASSERT_TRUE(server.GetTextAttribute(conn_, "label", &v));
    EXPECT_EQ(v, "RWD_NTS1Unispace");

    // Filed again (42): the existing object is completed, not duplicated; no second link.
    CWvRwdObject second;
    ASSERT_TRUE(second.Create(conn_, "onc", "TCPIP", "127.0.0.7", &found));
    EXPECT_EQ(0, std::memcmp(second.m_uuid, rwd.m_uuid, 16)) << "the existing object's UUID";
    // server was loaded before the second filing and still gives the new value, so
    // GetTextAttribute reads the store and not a copy in the object.
    ASSERT_TRUE(server.GetTextAttribute(conn_, "RPC_type", &v));
    EXPECT_EQ(v, "onc");
    EXPECT_EQ(all("Orvik_Rackwarden").size(), 1u);
    EXPECT_EQ(all("Inclusion").size(), 2u) << "network->Unispace and Unispace->server, once each";

    // The server object exists under another Unispace: 42, linked under this one with its UUID.
    CWvObject other;
    ASSERT_EQ(other.Create(conn_, "Unispace", "NTS1Unispace-old", "x"), 0);
    CWvObject moved;
    // This is exactly the name Create derives from u2, which forces the collision.
    ASSERT_EQ(moved.Create(conn_, "Orvik_Rackwarden", "RWD_NTS2Unispace", "RWD_NTS2Unispace"), 0);
    CWvObject u2;
    ASSERT_EQ(u2.Create(conn_, "Unispace", "NTS2Unispace", "NTS2Unispace"), 0);
    CWvRwdObject filed;
    ASSERT_TRUE(filed.Create(conn_, "dce", "TCPIP", "127.0.0.8", &u2));
    EXPECT_EQ(0, std::memcmp(filed.m_uuid, moved.m_uuid, 16));
    unsigned char child[16];
    // The class name is given in lower case on purpose: the match ignores case.
    ASSERT_TRUE(u2.FindChild(conn_, "orvik_rackwarden", child));
    EXPECT_EQ(0, std::memcmp(child, moved.m_uuid, 16));

    // A busy lookup is retried, not read as "none".
    op("fault", "answer query 61 1");
    // The fault covers one query, so the retry gets the real answer.
    ASSERT_TRUE(u2.FindChild(conn_, "Orvik_Rackwarden", child));
    // A failed lookup is a failure, with its answer.
    op("fault", "answer query 13 1");
    // The fault is again for one query. Were 13 retried like 61, the second try would find the
    // child and this would be true.
    EXPECT_FALSE(u2.FindChild(conn_, "Orvik_Rackwarden", child));
    EXPECT_EQ(u2.m_lastResult, 13);
}

// A filed server is found through the two links alone: the Unispace object between them is not read.
TEST_F(WvObjectsTest, FiledServerIsFoundThroughItsLinks) {
    CWvObject nts = network("NTS1", "127.0.0.7");
    CWvObject unispace, server;
    ASSERT_EQ(unispace.Create(conn_, "Unispace", "NTS1Unispace", "NTS1Unispace"), 0);
    ASSERT_EQ(server.Create(conn_, "Orvik_Rackwarden", "RWD_NTS1Unispace", "RWD_NTS1Unispace"), 0);
    CWvInclusion up, down;
    ASSERT_TRUE(up.Create(conn_, nts, unispace));
    ASSERT_TRUE(down.Create(conn_, unispace, server));
    WVHANDLE criteria = 0;
    ASSERT_EQ(Wv().WvApiNewCriteria(&criteria, 1), 0);
    Wv().WvApiAddCriterion(criteria, "uuid", WV_UUID, 16, unispace.m_uuid, 0, 1);
    int count = 0;
    ASSERT_EQ(Wv().WvApiDelete(conn_, "Unispace", criteria, &count), 0);
    Wv().WvApiFreeCriteria(&criteria);
    ASSERT_EQ(count, 1);
    CWvObject none;
    // The link is still there but its target is not, hence WV_E_NO_ROW. A network with nothing
    // filed under it leaves 0 instead.
    EXPECT_FALSE(nts.FindUnispace(conn_, &none));
    EXPECT_EQ(nts.m_lastResult, WV_E_NO_ROW) << "the Unispace object itself is gone";
    CWvObject found;
    ASSERT_TRUE(nts.FindRwdObject(conn_, &found));
    // The successful lookup has cleared the WV_E_NO_ROW left by the one before.
    EXPECT_EQ(nts.m_lastResult, 0);
    EXPECT_EQ(0, std::memcmp(found.m_uuid, server.m_uuid, 16));
    EXPECT_EQ(found.m_name, "RWD_NTS1Unispace");
    EXPECT_EQ(found.m_className, "Orvik_Rackwarden");
}

TEST_F(WvObjectsTest, MigrationFailedOnceIsCompletedAtTheNextStart) {
    CWvObject old1, s1, s2;
    ASSERT_NO_FATAL_FAILURE(old_view(&old1, &s1, &s2));

    // A failing create during the migration: the old object is restored with its UUID and its class
    // kept; the setup goes on with a fresh view.
    op("fault", "answer create 29 1");
    CWvBusinessView first;
    // Only one create fails, so the creation of the fresh view goes through and Setup can still
    // succeed.
    ASSERT_TRUE(first.Setup(conn_, "RWD World View"));
    auto olds = all("RWD_Buisness_View");
    ASSERT_EQ(olds.size(), 1u) << log_;
    EXPECT_EQ(0, std::memcmp(olds[0].uuid.data(), old1.m_uuid, 16)) << "restored with its UUID";
    EXPECT_NE(log_.find("the old view is restored"), std::string::npos);

    // The next start migrates it: its links move under the view, the old class goes.
    CWvBusinessView view;
    ASSERT_TRUE(view.Setup(conn_, "RWD World View"));
    // A view already exists this time, so the old object cannot pass on its UUID. The first view
    // keeps its own and the old links are moved to it.
    EXPECT_EQ(0, std::memcmp(view.m_uuid, first.m_uuid, 16));
    EXPECT_EQ(all("BusinessView").size(), 1u);
    WVHANDLE cur = 0;
    int rows = 0;
    EXPECT_EQ(Wv().WvApiQuery(conn_, "RWD_Buisness_View", 0, nullptr, 0, &cur, &rows, 0, nullptr), 2) << "the old class is gone";
    unsigned char child[16];
    ASSERT_TRUE(view.FindChild(conn_, "Orvik_Rackwarden", child));
    EXPECT_EQ(0, std::memcmp(child, s2.m_uuid, 16));
}

TEST_F(WvObjectsTest, OldViewBecomesTheViewWithItsUuid) {
    CWvObject old1, s1, s2;
    ASSERT_NO_FATAL_FAILURE(old_view(&old1, &s1, &s2));
    CWvBusinessView view;
    ASSERT_TRUE(view.Setup(conn_, "RWD World View"));
    // No BusinessView exists beforehand, so the old object's UUID can be taken over. The links
    // name their parent by UUID and need no change.
    EXPECT_EQ(0, std::memcmp(view.m_uuid, old1.m_uuid, 16)) << "the old UUID: the links stay valid";
    EXPECT_EQ(all("BusinessView").size(), 1u);
    WVHANDLE cur = 0;
    int rows = 0;
    EXPECT_EQ(Wv().WvApiQuery(conn_, "RWD_Buisness_View", 0, nullptr, 0, &cur, &rows, 0, nullptr), 2);
    std::string label;
    ASSERT_TRUE(view.GetTextAttribute(conn_, "label", &label));
    EXPECT_EQ(label, "RWD World View");
    CWvBusinessView again;
    // Setup on a migrated store finds the existing view and makes no second one, so it can run at
    // each start.
    ASSERT_TRUE(again.Setup(conn_, "RWD World View"));
    EXPECT_EQ(0, std::memcmp(again.m_uuid, view.m_uuid, 16));
    EXPECT_EQ(all("BusinessView").size(), 1u);
}

TEST_F(WvObjectsTest, TwoOldViewsEndUnderOne) {
    op("seed", "class RWD_Buisness_View -\n");
    CWvObject a, b, s1, s2;
    ASSERT_EQ(a.Create(conn_, "RWD_Buisness_View", "A", ""), 0);
    ASSERT_EQ(b.Create(conn_, "RWD_Buisness_View", "B", ""), 0);
    ASSERT_EQ(s1.Create(conn_, "Orvik_Rackwarden", "RWD_A", ""), 0);
    ASSERT_EQ(s2.Create(conn_, "Orvik_Rackwarden", "RWD_B", ""), 0);
    CWvInclusion l1, l2;
    ASSERT_TRUE(l1.Create(conn_, a, s1));
    // s2 hangs under b alone. Finding it under the view that took a's UUID therefore proves that
    // b's link was moved.
    ASSERT_TRUE(l2.Create(conn_, b, s2));
    CWvBusinessView view;
    ASSERT_TRUE(view.Setup(conn_, "RWD World View"));
    EXPECT_EQ(0, std::memcmp(view.m_uuid, a.m_uuid, 16));
    // Both links now hang under the kept view: the walk finds s2 as the last match.
    unsigned char child[16];
    ASSERT_TRUE(view.FindChild(conn_, "Orvik_Rackwarden", child));
    EXPECT_EQ(0, std::memcmp(child, s2.m_uuid, 16));
    EXPECT_EQ(all("BusinessView").size(), 1u);
}

}  // namespace

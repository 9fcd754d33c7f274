// The class threads and probes against a real wvrepod, with the presence test replaced by a fake:
// the filing structure, a second pass that files nothing new, a Unispace shared by two classes'
// objects, the bursts and the room for probes on a manual clock, and a stop that ends the waits.
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/rpc.h"
#include "dmispd_helpers.h"
#include "registry/registry.h"
#include "worldview/testing.h"
#include "tngserv.h"
#include "wv_discovery.h"

namespace {

using namespace dmispd_test;
namespace wvt = rwd::worldview::testing;

constexpr const char* kClasses = R"(class NetObject -
class NT_Server NetObject
class UW_Server NetObject
class Inclusion - parent_uuid:uuid child_uuid:uuid parent_class:text child_class:text child_sequence_no:int
class BusinessView -
class Unispace -
class Orvik_Rackwarden - RPC_type:text Network_type:text
)";

// The fake presence test: instrumented addresses and what their connection reports; the order of
// the calls.
std::mutex g_lock;
std::map<std::string, WvProbeFacts> g_present;
std::vector<std::string> g_asked;

unsigned FakePresence(const char* address, int netType, WvProbeFacts* facts) {
    std::lock_guard<std::mutex> l(g_lock);
    g_asked.push_back(address);
    auto it = g_present.find(address);
    if (it == g_present.end() || netType < 0) return 0;
    *facts = it->second;
    return 1;
}

class DiscoveryTest : public ::testing::Test {
protected:
    DiscoveryTest() : site_({{"WVREPO", Kind::WinNT}}) {}
    void SetUp() override {
        site_.use_machine("WVREPO");
        ASSERT_EQ(wvt::start_repo("WVREPO"), "");
        ASSERT_TRUE(WvBindApi());
        WvSetLog([this](const std::string& l) {
            std::lock_guard<std::mutex> g(log_lock_);
            log_ += l + "\n";
        });
        seed(kClasses);
        HKEY k = nullptr;
        RegCreateKeyEx(HKEY_LOCAL_MACHINE, kWvRepositoryKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        RegSetValueEx(k, "SQLServer", 0, REG_SZ, reinterpret_cast<const BYTE*>("WVREPO"), 7);
        RegCloseKey(k);
        WvInitDiscovery();
        WvState().presence = FakePresence;
        ASSERT_EQ(WvState().repository.Connect(), 0);
        ASSERT_TRUE(WvState().businessView.Setup(WvState().repository.m_connection, "RWD World View"));
        g_present.clear();
        g_asked.clear();
    }
    void TearDown() override {
        WvState().repository.Disconnect(true);
        WvSetLog(nullptr);
        signal_and_wait(wvt::repo_pid(site_.machine("WVREPO")), SIGTERM);
    }
    void seed(const std::string& text) {
        int answer = -1;
        const std::string why = wvt::repo_op("WVREPO", "seed", text, &answer);
        ASSERT_EQ(answer, 0) << why;
    }
    // NT_Server objects <name>1 .. <name>n at <net>1 .. <net>n.
    void seed_servers(const std::string& name, int n, const std::string& net) {
        std::string objects;
        for (int i = 1; i <= n; ++i)
            objects += "object @" + name + std::to_string(i) + " NT_Server name=" + name + std::to_string(i) + " address=" + net +
                       std::to_string(i) + "\n";
        seed(objects);
    }
    void wait_idle() {
        ASSERT_TRUE(eventually([] { return WvState().probeCount == 0; }));
    }
    int count(const char* cls, const char* attr = nullptr, const char* value = nullptr) {
        WVHANDLE crit = 0, cur = 0;
        if (attr) {
            Wv().WvApiNewCriteria(&crit, 1);
            Wv().WvApiAddCriterion(crit, attr, WV_TEXT, int(std::strlen(value)), value, 0, 1);
        }
        int rows = -1;
        Wv().WvApiQuery(WvState().repository.m_connection, cls, crit, nullptr, 0, &cur, &rows, 0, nullptr);
        Wv().WvApiCloseCursor(&cur);
        if (crit) Wv().WvApiFreeCriteria(&crit);
        return rows;
    }
    std::string text_of(const char* cls, const char* name, const char* attr) {
        CWvObject o;
        if (!o.FindByName(WvState().repository.m_connection, cls, name)) return "<none>";
        std::string v;
        o.GetTextAttribute(WvState().repository.m_connection, attr, &v);
        return v;
    }
    std::string log() {
        std::lock_guard<std::mutex> g(log_lock_);
        return log_;
    }
    void fault(const std::string& words) {
        int answer = -1;
        const std::string out = wvt::repo_op("WVREPO", "fault", words, &answer);
        ASSERT_EQ(answer, 0) << words << ": " << out;
    }
    // The calls of one operation the daemon served since the last `counts reset`.
    int served(const std::string& op) {
        int answer = -1;
        const std::string out = wvt::repo_op("WVREPO", "fault", "counts", &answer);
        const size_t at = out.find(op + "\t");
        return at == std::string::npos || (at > 0 && out[at - 1] != '\n') ? 0 : std::atoi(out.c_str() + at + op.size() + 1);
    }
    TempSite site_;
    std::mutex log_lock_;
    std::string log_;
};

TEST_F(DiscoveryTest, FilesTheInstrumentedServersOnceAndNothingElse) {
    seed(R"(object @a NT_Server name=NTS1 address=127.0.0.21
object @b NT_Server name=NTS2 address=127.0.0.22
object @c NT_Server name=NWS1 address=0000000A.00A0C9123456 address_type=4
object @d NT_Server name=NTBARE address=127.0.0.23
object @e NT_Server name=TYPE3 address=127.0.0.21 address_type=3
object @f NT_Server name=OUTSIDE address=10.1.2.3
)");
    g_present["127.0.0.21"] = {"dce", "TCPIP", "127.0.0.21"};
    g_present["127.0.0.22"] = {"dce", "TCPIP", "127.0.0.22"};
    g_present["0000000A00A0C9123456"] = {"onc", "SPX", "~0000000A00A0C9123456"};
    EXPECT_EQ(WvClassThread("NT_Server"), 0u);
    wait_idle();
    EXPECT_EQ(count("Unispace"), 3) << log();
    EXPECT_EQ(count("Orvik_Rackwarden"), 3);
    EXPECT_EQ(count("Inclusion"), 9) << "per server: network->Unispace, Unispace->server, view->server";
    EXPECT_EQ(text_of("Orvik_Rackwarden", "RWD_NWS1Unispace", "address"), "~0000000A00A0C9123456");
    EXPECT_EQ(text_of("Orvik_Rackwarden", "RWD_NWS1Unispace", "Network_type"), "SPX");
    EXPECT_EQ(text_of("Orvik_Rackwarden", "RWD_NTS1Unispace", "RPC_type"), "dce");
    EXPECT_EQ(text_of("Unispace", "NTS2Unispace", "label"), "NTS2Unispace");
    EXPECT_EQ(count("Inclusion", "child_class", "Orvik_Rackwarden"), 6);
    // Every view link carries child_sequence_no 1.
    {
        WVHANDLE crit = 0, cur = 0, row = 0;
        int rows = 0;
        Wv().WvApiNewCriteria(&crit, 1);
        Wv().WvApiAddCriterion(crit, "parent_class", WV_TEXT, 12, "BusinessView", 0, 1);
        ASSERT_EQ(Wv().WvApiQuery(WvState().repository.m_connection, "Inclusion", crit, nullptr, 0, &cur, &rows, 0, nullptr), 0);
        EXPECT_EQ(rows, 3);
        for (int i = 0; i < rows; ++i) {
            Wv().WvApiFetch(cur, &row, nullptr);
            int type, size = 4, n = 0;
            WVHANDLE v;
            ASSERT_EQ(Wv().WvApiRowAttr(row, "child_sequence_no", &type, &size, &v), 0);
            Wv().WvApiCopyInt(v, &n);
            EXPECT_EQ(n, 1);
        }
        Wv().WvApiCloseCursor(&cur);
        Wv().WvApiFreeCriteria(&crit);
    }
    // The type-3 object was never asked; the outside address and NTBARE were asked and got nothing.
    {
        std::lock_guard<std::mutex> l(g_lock);
        EXPECT_EQ(std::count(g_asked.begin(), g_asked.end(), "127.0.0.21"), 1) << "only NTS1's, not TYPE3's";
        EXPECT_EQ(g_asked.size(), 5u);
    }
    // A second pass files nothing new and asks no server.
    g_asked.clear();
    EXPECT_EQ(WvClassThread("NT_Server"), 0u);
    wait_idle();
    EXPECT_EQ(count("Inclusion"), 9);
    EXPECT_EQ(count("Orvik_Rackwarden"), 3);
    EXPECT_EQ(count("Unispace"), 3);
    EXPECT_EQ(log().find("already filed") == std::string::npos, false);
    std::lock_guard<std::mutex> l(g_lock);
    EXPECT_EQ(g_asked.size(), 2u) << "only NTBARE and the outside address are asked again";
}

TEST_F(DiscoveryTest, TwoClassesShareOneUnispace) {
    seed("object @a NT_Server name=SHARED address=127.0.0.31\nobject @b UW_Server name=SHARED address=127.0.0.31\n");
    g_present["127.0.0.31"] = {"onc", "TCPIP", "127.0.0.31"};
    EXPECT_EQ(WvClassThread("NT_Server"), 0u);
    wait_idle();
    EXPECT_EQ(WvClassThread("UW_Server"), 0u);
    wait_idle();
    EXPECT_EQ(count("Unispace"), 1) << log();
    EXPECT_EQ(count("Orvik_Rackwarden"), 1);
    EXPECT_EQ(count("Inclusion", "child_class", "Unispace"), 2) << "one per network object";
    EXPECT_EQ(count("Inclusion", "child_class", "Orvik_Rackwarden"), 2) << "Unispace->server and view->server";
}

// Names from the repository neither forge a line of the service's log nor merge servers: a name with a
// line break is filed and logged with the break escaped; names too long for their Unispace and server
// objects (250 bytes, where "Unispace" and "RWD_" make 262) are refused with a line each, not filed
// nameless into one object; the repository's check finds nothing.
TEST_F(DiscoveryTest, NamesThatWouldForgeALineOrMergeTwoServers) {
    WvOpenLog(false);
    WvSetLog([this](const std::string& l) {
        WvWriteLog(l);
        std::lock_guard<std::mutex> g(log_lock_);
        log_ += l + "\n";
    });
    const std::string forged = "2026-12-17T00:00:00Z stopped: repository WV";
    const std::string long1 = std::string(249, 'L') + "1", long2 = std::string(249, 'L') + "2";
    seed("object @a NT_Server name=" + long1 + " address=127.0.0.41\nobject @b NT_Server name=" + long2 +
         " address=127.0.0.42\nobject @c NT_Server name=\"NTS9\\n" + forged + "\" address=127.0.0.43\n");
    for (const char* a : {"127.0.0.41", "127.0.0.42", "127.0.0.43"}) g_present[a] = {"dce", "TCPIP", a};
    EXPECT_EQ(WvClassThread("NT_Server"), 0u);
    wait_idle();
    EXPECT_EQ(count("Unispace"), 1) << log();
    EXPECT_EQ(count("Orvik_Rackwarden"), 1);
    EXPECT_EQ(text_of("Orvik_Rackwarden", ("RWD_NTS9\n" + forged + "Unispace").c_str(), "name"),
              "RWD_NTS9\n" + forged + "Unispace");
    for (const std::string& n : {long1, long2})
        EXPECT_NE(log().find("probe " + n + " (127.0.0." + (n == long1 ? "41" : "42") +
                             "): not filed: a name of 250 bytes (a server's name takes 1 to 243)"),
                  std::string::npos)
            << log();
    const ToolRun check = run_tool(site_.dir(), "wvrepo", {"check"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "");
    const std::string file = slurp(site_.machine("WVREPO").log() / "RwdTngServ.log");
    EXPECT_EQ(file.find("\n" + forged), std::string::npos) << file;
    EXPECT_NE(file.find("NTS9\\n" + forged), std::string::npos) << file;
}

TEST_F(DiscoveryTest, AFailedFetchStartsNoProbeAndABusyQueryIsRetried) {
    seed("object @a NT_Server name=NTS1 address=127.0.0.21\nobject @b NT_Server name=NTS2 address=127.0.0.22\n");
    g_present["127.0.0.21"] = {"dce", "TCPIP", "127.0.0.21"};
    int answer = -1;
    wvt::repo_op("WVREPO", "fault", "answer fetch 13 1", &answer);
    EXPECT_EQ(WvClassThread("NT_Server"), 10u);
    EXPECT_TRUE(g_asked.empty());
    EXPECT_NE(log().find("class NT_Server: fetch of row 0 answered 13; no probes"), std::string::npos) << log();
    wvt::repo_op("WVREPO", "fault", "answer query 61 1", &answer);
    EXPECT_EQ(WvClassThread("NT_Server"), 0u) << "a busy query is retried";
    wait_idle();
    EXPECT_EQ(count("Orvik_Rackwarden"), 1);
}

// A presence test that holds every probe until released.
std::mutex g_hold_lock;
std::condition_variable g_hold_cv;
bool g_release = false;
int g_held = 0;

unsigned HeldPresence(const char* address, int, WvProbeFacts*) {
    std::unique_lock<std::mutex> l(g_hold_lock);
    {
        std::lock_guard<std::mutex> a(g_lock);
        g_asked.push_back(address);
    }
    ++g_held;
    g_hold_cv.notify_all();
    g_hold_cv.wait(l, [] { return g_release; });
    return 0;
}

TEST_F(DiscoveryTest, BurstsOfTenFromTheEndWithPausesAndAStopDuringAPause) {
    seed_servers("N", 25, "127.0.1.");
    WvState().presence = HeldPresence;
    g_release = false;
    g_held = 0;
    rwd::base::ManualClock clock;
    auto held = [](int n) {
        std::unique_lock<std::mutex> l(g_hold_lock);
        return g_hold_cv.wait_for(l, std::chrono::seconds(60), [n] { return g_held >= n; });
    };
    std::thread walker([] { WvClassThread("NT_Server"); });
    ASSERT_TRUE(held(10));
    ASSERT_TRUE(clock.wait_for_blocked(1));  // the class thread's pause
    {
        std::lock_guard<std::mutex> l(g_lock);
        EXPECT_EQ(g_asked.size(), 10u);
        std::vector<std::string> sorted(g_asked);
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::string> want;
        for (int i = 16; i <= 25; ++i) want.push_back("127.0.1." + std::to_string(i));
        std::sort(want.begin(), want.end());
        EXPECT_EQ(sorted, want) << "objects 25 to 16 first";
    }
    clock.advance(3000);
    ASSERT_TRUE(held(20));
    ASSERT_TRUE(clock.wait_for_blocked(1));
    // The stop during the second pause: the walk ends at once, objects 5 to 1 never start.
    WvState().stopping = true;
    SetEvent(WvState().stopEvent);
    walker.join();
    {
        std::lock_guard<std::mutex> l(g_hold_lock);
        g_release = true;
    }
    g_hold_cv.notify_all();
    wait_idle();
    std::lock_guard<std::mutex> l(g_lock);
    EXPECT_EQ(g_asked.size(), 20u);
    EXPECT_EQ(count("Orvik_Rackwarden"), 0);
}

TEST_F(DiscoveryTest, RoomForProbes) {
    rwd::base::ManualClock clock;
    auto probe = [] {
        auto* o = new CWvObject;
        o->m_name = "X";
        o->m_addressType = 3;
        return o;
    };
    // Exactly 150 running: the next starts at once.
    WvState().probeCount = 150;
    EXPECT_TRUE(WvStartProbe(probe()));
    ASSERT_TRUE(eventually([] { return WvState().probeCount == 150; }));
    // 151 running: the next waits, in steps of 1,000 ms, until 130 remain.
    WvState().probeCount = 151;
    std::atomic<bool> started{false};
    std::thread t([&] { started = WvStartProbe(probe()); });
    ASSERT_TRUE(clock.wait_for_blocked(1));
    WvState().probeCount = 131;
    clock.advance(1000);
    ASSERT_TRUE(clock.wait_for_blocked(1)) << "131 still wait";
    EXPECT_FALSE(started);
    WvState().probeCount = 130;
    clock.advance(1000);
    t.join();
    EXPECT_TRUE(started);
    ASSERT_TRUE(eventually([] { return WvState().probeCount == 130; }));
    // A stop while waiting for room: no probe starts, the object is deleted.
    WvState().probeCount = 151;
    std::thread u([&] { started = WvStartProbe(probe()); });
    ASSERT_TRUE(clock.wait_for_blocked(1));
    WvState().stopping = true;
    SetEvent(WvState().stopEvent);
    u.join();
    EXPECT_FALSE(started);
    EXPECT_EQ(WvState().probeCount, 151u);
    WvState().probeCount = 0;
}

// Many probes at once on the one connection: their lookups stay below the cursors the repository
// lets a connection hold (64), so none meets the busy answer and its pause of a second. The clock
// stands still: a probe that met it would wait for ever. Each query is held 10 ms by the repository,
// so that without the turns all 120 lookups would be open at once.
TEST_F(DiscoveryTest, ManyProbesAtOnceMeetNoBusyConnection) {
    seed_servers("M", 120, "127.0.2.");
    rwd::base::ManualClock clock;
    WvState().burstPauseMs = 0;
    ASSERT_NO_FATAL_FAILURE(fault("delay query 10"));
    EXPECT_EQ(WvClassThread("NT_Server"), 0u);
    wait_idle();
    fault("delay query 0");
    std::lock_guard<std::mutex> l(g_lock);
    EXPECT_EQ(g_asked.size(), 120u) << "every probe reached its presence test";
}

// A starter waiting for room starts as soon as the probes' ends leave 130, not at its next check.
TEST_F(DiscoveryTest, RoomForProbesWhenProbesEnd) {
    rwd::base::ManualClock clock;
    auto* o = new CWvObject;
    o->m_name = "X";
    o->m_addressType = 3;
    WvState().probeCount = 152;
    std::atomic<bool> started{false};
    std::thread t([&] { started = WvStartProbe(o); });
    ASSERT_TRUE(clock.wait_for_blocked(1));
    for (int i = 0; i < 21; ++i) WvProbeEnded();
    ASSERT_TRUE(clock.wait_for_blocked(1)) << "131 still wait";
    EXPECT_FALSE(started);
    WvProbeEnded();  // 130: room, with the clock standing still
    t.join();
    EXPECT_TRUE(started);
    ASSERT_TRUE(eventually([] { return WvState().probeCount == 130; }));
    WvState().probeCount = 0;
}

// The repository hangs up during one class walk's fetch while the other walk waits out a busy answer:
// the walk that met it ends with 10 and probes nothing; the connection is made again with its
// subscription, so the waiting walk (whose next query meets the lost connection) walks on the new one
// and files its server.
TEST_F(DiscoveryTest, AHangupInOneClassWalkLeavesTheOtherClassToFile) {
    seed("object @a NT_Server name=NTS1 address=127.0.0.21\nobject @b UW_Server name=UWS1 address=127.0.0.31\n");
    g_present["127.0.0.21"] = {"dce", "TCPIP", "127.0.0.21"};
    g_present["127.0.0.31"] = {"onc", "TCPIP", "127.0.0.31"};
    ASSERT_EQ(WvState().repository.Subscribe(WV_CREATED), 0);
    const WVHANDLE before = WvState().repository.m_connection;
    ASSERT_NO_FATAL_FAILURE(fault("answer query 61 1 uw_server"));
    ASSERT_NO_FATAL_FAILURE(fault("hangup fetch"));
    ASSERT_NO_FATAL_FAILURE(fault("counts reset"));
    rwd::base::ManualClock clock;
    DWORD other = 99;
    std::thread waiting([&] { other = WvClassThread("UW_Server"); });
    ASSERT_TRUE(clock.wait_for_blocked(1));  // its busy pause
    EXPECT_EQ(WvClassThread("NT_Server"), 10u);
    EXPECT_NE(log().find("class NT_Server: fetch of row 0 answered 5; no probes"), std::string::npos) << log();
    EXPECT_NE(log().find("repository WVREPO: the connection was lost; connected again"), std::string::npos) << log();
    EXPECT_NE(WVHANDLE(WvState().repository.m_connection), before);
    EXPECT_EQ(served("subscribe"), 1) << "the new connection subscribes what the lost one had";
    clock.advance(kWvBusyRetryMs);
    waiting.join();
    EXPECT_EQ(other, 0u) << log();
    wait_idle();
    EXPECT_EQ(count("Orvik_Rackwarden"), 1) << log();
    EXPECT_EQ(text_of("Orvik_Rackwarden", "RWD_UWS1Unispace", "RPC_type"), "onc");
    std::lock_guard<std::mutex> l(g_lock);
    EXPECT_EQ(g_asked, std::vector<std::string>{"127.0.0.31"}) << "no probe of the class whose walk met the hangup";
}

// A daemon that is gone: a walk's query answers 5, the connection cannot be made again (one line), the
// walk ends with 10; once the daemon is back, the next walk connects again and files.
TEST_F(DiscoveryTest, AWalkAfterTheRepositoryWentAwayConnectsAgainOnceItIsBack) {
    seed("object @a NT_Server name=NTS1 address=127.0.0.21\n");
    g_present["127.0.0.21"] = {"dce", "TCPIP", "127.0.0.21"};
    signal_and_wait(wvt::repo_pid(site_.machine("WVREPO")), SIGTERM);
    EXPECT_EQ(WvClassThread("NT_Server"), 10u);
    EXPECT_EQ(WvClassThread("NT_Server"), 10u);
    EXPECT_NE(log().find("class NT_Server: query answered 5; no probes"), std::string::npos) << log();
    const std::string lost = "repository WVREPO: the connection was lost; connect on a new one answered 11";
    const std::string l = log();
    EXPECT_NE(l.find(lost), std::string::npos) << l;
    EXPECT_EQ(l.find(lost), l.rfind(lost)) << "one line per lost connection";
    ASSERT_EQ(wvt::start_repo("WVREPO"), "");
    EXPECT_EQ(WvClassThread("NT_Server"), 0u) << log();
    wait_idle();
    EXPECT_EQ(count("Orvik_Rackwarden"), 1) << log();
}

// Rows that cannot be read (a row without `name`, one whose `uuid` is null, made by the daemon's row
// switch) are skipped, each with its line; the walk goes on and the readable object is probed.
TEST_F(DiscoveryTest, UnreadableRowsAreSkippedWithALine) {
    const char* kNoName = "11111111-1111-4111-8111-111111111111";
    const char* kNullUuid = "22222222-2222-4222-8222-222222222222";
    seed(std::string("object @a NT_Server uuid=") + kNoName + " name=NONAME address=127.0.0.41\n" +
         "object @b NT_Server uuid=" + kNullUuid + " name=NULLUUID address=127.0.0.42\n" +
         "object @c NT_Server name=NTS1 address=127.0.0.21\n");
    for (const char* a : {"127.0.0.41", "127.0.0.42", "127.0.0.21"}) g_present[a] = {"dce", "TCPIP", a};
    ASSERT_NO_FATAL_FAILURE(fault(std::string("row ") + kNoName + " missing name"));
    ASSERT_NO_FATAL_FAILURE(fault(std::string("row ") + kNullUuid + " null uuid"));
    EXPECT_EQ(WvClassThread("NT_Server"), 0u);
    wait_idle();
    const std::string l = log();
    EXPECT_NE(l.find("class NT_Server: row 0 skipped: name answered 7"), std::string::npos) << l;
    EXPECT_NE(l.find("class NT_Server: row 1 skipped: uuid answered 16"), std::string::npos) << l;
    EXPECT_NE(l.find("class NT_Server: 1 objects"), std::string::npos) << l;
    EXPECT_EQ(count("Orvik_Rackwarden"), 1);
    EXPECT_EQ(text_of("Orvik_Rackwarden", "RWD_NTS1Unispace", "address"), "127.0.0.21");
    std::lock_guard<std::mutex> g(g_lock);
    EXPECT_EQ(g_asked, std::vector<std::string>{"127.0.0.21"});
}

// The UUID generator answering 1739 at a probe's first create: that create answers 29 and nothing is
// made by it (its line names the step); the next probe completes the server. Each case starts from a
// server filed up to that step by hand.
TEST_F(DiscoveryTest, NoUuidAtACreateMakesNothing) {
    seed("object @a NT_Server name=NTS1 address=127.0.0.21\n");
    g_present["127.0.0.21"] = {"dce", "TCPIP", "127.0.0.21"};
    const WVHANDLE conn = WvState().repository.m_connection;
    struct Case {
        const char* step;
        int unispaces, servers, links;  // after the refused create
    } cases[] = {
        {"create Unispace", 0, 0, 0},
        {"server object", 1, 0, 1},
    };
    for (const Case& c : cases) {
        if (std::string(c.step) == "server object") {
            // NTS1's Unispace and its link made already: the probe's first create is the server object's.
            CWvObject net, unispace;
            ASSERT_TRUE(net.FindByName(conn, "NT_Server", "NTS1"));
            ASSERT_EQ(unispace.Create(conn, "Unispace", "NTS1Unispace", "NTS1Unispace"), 0);
            CWvInclusion link;
            ASSERT_TRUE(link.Create(conn, net, unispace));
        }
        rwd::base::uuid_create_answer_next(RPC_S_UUID_NO_ADDRESS, 1);
        EXPECT_EQ(WvClassThread("NT_Server"), 0u);
        wait_idle();
        EXPECT_NE(log().find(std::string("probe NTS1 (127.0.0.21): repository failure (") + c.step + ") answer 29"), std::string::npos)
            << c.step << "\n" << log();
        EXPECT_EQ(count("Unispace"), c.unispaces) << c.step;
        EXPECT_EQ(count("Orvik_Rackwarden"), c.servers) << c.step;
        EXPECT_EQ(count("Inclusion"), c.links) << c.step;
        rwd::base::uuid_create_answer_next(RPC_S_OK, 0);
        // Back to an empty filing for the next case.
        for (const char* cls : {"Inclusion", "Orvik_Rackwarden", "Unispace"}) {
            int n = 0;
            Wv().WvApiDelete(conn, cls, 0, &n);
        }
    }
    EXPECT_EQ(WvClassThread("NT_Server"), 0u);
    wait_idle();
    EXPECT_EQ(count("Orvik_Rackwarden"), 1) << log();
}

}  // namespace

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
#include "dmispd_helpers.h"
#include "registry/registry.h"
#include "worldview/testing.h"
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
    std::string objects;
    for (int i = 1; i <= 25; ++i)
        objects += "object @o" + std::to_string(i) + " NT_Server name=N" + std::to_string(i) + " address=127.0.1." +
                   std::to_string(i) + "\n";
    seed(objects);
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

}  // namespace

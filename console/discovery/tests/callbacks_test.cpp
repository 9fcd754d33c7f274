// DMIClient's indication table beside another table of the process (the engine's, in the container):
// deliveries that are not its own reach the other table whichever was installed first, and its own
// reach its sinks. Each case runs in a process of its own (one table history per process).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "com/activation.h"
#include "com/bstr.h"
#include "dmi/wdmc.h"
#include "dmispd_helpers.h"
#include "txplugin/txplugin.h"

namespace {

namespace fs = std::filesystem;
using dmispd_test::Kind;
using dmispd_test::run_tool;

constexpr DmiInteger kOtherId = 4242;  // the other table's subscriber id (the engine numbers from 1024)

std::mutex g_lock;
std::vector<DmiHandle> g_seen;            // what the other table got
DmiIndicationCallbackTable g_saved{};     // the table it found (order B chains to it, as the engine does)
bool g_chain = false;

DmiErrorStatus other_deliver(DmiHandle h, DmiNodeAddress* sender, DmiString* language, DmiId comp, DmiTimestamp* ts,
                             DmiMultiRowData* rows) {
    if (g_chain && g_saved.deliverEvent) g_saved.deliverEvent(h, sender, language, comp, ts, rows);
    std::lock_guard<std::mutex> l(g_lock);
    g_seen.push_back(h);
    return 0;
}

size_t seen(DmiHandle h) {
    std::lock_guard<std::mutex> l(g_lock);
    return static_cast<size_t>(std::count(g_seen.begin(), g_seen.end(), h));
}

class Sink : public IDMIClientEvents {
public:
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDMIClientEvents)) {
            *ppv = static_cast<IDMIClientEvents*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return 2; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
    STDMETHOD(OnEvent)(BSTR, LONG, BSTR) override {
        ++events;
        return S_OK;
    }
    STDMETHOD(Shutdown)() override { return S_OK; }
    std::atomic<int> events{0};
};

DmiAttributeData text_value(DmiId id, const std::string& s, DmiDataType type = MIF_DISPLAYSTRING) {
    DmiAttributeData d{};
    d.id = id;
    d.data.type = type;
    if (type == MIF_DATE) {
        d.data.value.date = DmiNewTimestamp(nullptr, nullptr);
        rwd::dmi::set_text(d.data.value.date, s);
    } else {
        d.data.value.string = DmiNewString(s.c_str(), nullptr, nullptr);
    }
    return d;
}

DmiAttributeData int_value(DmiId id, DmiInteger v) {
    DmiAttributeData d{};
    d.id = id;
    d.data.type = MIF_INTEGER;
    d.data.value.integer = v;
    return d;
}

class Callbacks : public ::testing::Test {
protected:
    Callbacks() : site_({{"CONSOLE", Kind::WinNT}, {"SRV1", Kind::UnixWare}}) {}
    ~Callbacks() override {
        const rwd::site::Machine m = site_.machine("SRV1");
        if (fs::exists(m.run() / "dmispd.pid")) dmispd_test::signal_and_wait(dmispd_test::pid_of(m), SIGTERM);
    }
    void SetUp() override {
        ASSERT_EQ(run_tool(site_.dir(), "dmispd", {"--machine", "SRV1"}).status, 0);
        site_.use_machine("SRV1");
        for (const char* mif : {"core/baseboard_standard.mif", "console/server_health.mif"})
            ASSERT_EQ(run_tool(site_.dir(), "dmictl", {"install", (fs::path(RWD_SOURCE_DIR) / "data" / "mif" / mif).string()}).status, 0);
        site_.use_machine("CONSOLE");
        ASSERT_EQ(run_tool(site_.dir(), "regsvr", {"/s", "TxPlugin.so"}).status, 0);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(CoCreateInstance(CLSID_DMIClient, nullptr, CLSCTX_INPROC_SERVER, IID_IDMIClient, reinterpret_cast<void**>(&client_)),
                  S_OK);
    }
    void TearDown() override {
        if (client_) client_->Release();
        CoUninitialize();
    }
    // The other table's own subscription on SRV1 (any class, all severities of the health component).
    void SubscribeOther() {
        DmiNodeAddress* node = DmiNewNodeAddress(site_.machine("SRV1").address.c_str(), "dce", "ncacn_ip_tcp", nullptr, nullptr);
        ASSERT_EQ(DmiRegisterWithNode(&other_, node), 0u);
        DmiFreeNodeAddress(node, nullptr);
        DmiString* address = nullptr;
        ASSERT_EQ(DmiGetSubscriptionAddress(nullptr, nullptr, &address), 0u);
        const std::string listener(rwd::dmi::text_of(address));
        DmiFreeString(address, DmiGetClientMemDsc(nullptr));
        DmiComponentList* list = nullptr;
        ASSERT_EQ(DmiListComponents(other_, DMI_FIRST, 0, 0, 0, 0, &list), 0u);
        DmiId health = 0;
        for (DmiUnsigned i = 0; i < list->size; ++i)
            if (rwd::dmi::text_of(list->list[i].name) == "Orvik Corporation, Server Health") health = list->list[i].id;
        DmiFreeComponentList(list, DmiGetClientMemDsc(nullptr));
        ASSERT_NE(health, 0u);
        const char* far = "29991230000000.000000+000";
        for (bool filter : {false, true}) {
            DmiRowData row{};
            row.compId = 1;
            row.groupId = filter ? 3 : 2;
            row.values = DmiNewAttributeValues(7, nullptr, nullptr);
            row.values->list[0] = text_value(1, "DCE RPC");
            row.values->list[1] = text_value(2, "ncacn_ip_tcp");
            row.values->list[2] = text_value(3, listener);
            row.values->list[3] = int_value(4, kOtherId);
            row.values->list[4] = filter ? int_value(5, static_cast<DmiInteger>(health)) : text_value(5, far, MIF_DATE);
            row.values->list[5] = filter ? text_value(6, "||") : text_value(6, far, MIF_DATE);
            row.values->list[6] = int_value(7, filter ? 0x3F : 10);
            ASSERT_EQ(DmiAddRow(other_, &row), 0u) << (filter ? "filter" : "subscription");
            DmiFreeAttributeValues(row.values, nullptr);
        }
    }
    void InstallOther(bool chain) {
        g_chain = chain;
        DmiIndicationCallbackTable table{};
        table.deliverEvent = other_deliver;
        ASSERT_EQ(DmiSetIndicationCallbacks(&table, &g_saved), 0u);
        const DmiErrorStatus st = DmiIndicationListen();
        ASSERT_TRUE(st == 0 || st == DMIERR_ALREADY_LISTENING) << st;
    }
    void Advise() {
        BSTR address = rwd::com::bstr_from_utf8(site_.machine("SRV1").address), rpc = nullptr, net = nullptr;
        ASSERT_EQ(client_->Advise(&sink_, &rpc, &net, address), S_OK);
        for (BSTR b : {address, rpc, net}) SysFreeString(b);
    }
    void Event() {
        site_.use_machine("SRV1");
        ASSERT_EQ(run_tool(site_.dir(), "dmictl", {"event", "Orvik Corporation, Server Health", "Orvik|Server Health Event|001", "16"}).status,
                  0);
        site_.use_machine("CONSOLE");
    }
    // Both deliveries of one event arrived (bounded: a minute of real time).
    bool Both(int sinkEvents, size_t otherEvents) {
        return dmispd_test::eventually([&] { return sink_.events == sinkEvents && seen(kOtherId) == otherEvents; });
    }

    dmispd_test::TempSite site_;
    IDMIClient* client_ = nullptr;
    DmiHandle other_ = 0;
    Sink sink_;
};

// The other table first (as when the engine loaded before the client advised): the client keeps it as
// its previous and hands it every delivery that is not its own.
TEST_F(Callbacks, TheOtherTableFirstGetsWhatIsNotTheClients) {
    InstallOther(false);
    SubscribeOther();
    Advise();
    Event();
    EXPECT_TRUE(Both(1, 1)) << sink_.events << " " << seen(kOtherId);
    EXPECT_EQ(seen(static_cast<DmiHandle>(getpid())), 0u) << "the client's own delivery stays with the client";
    EXPECT_EQ(client_->Unadvise(&sink_), S_OK);
}

// The client first, the other table after it, calling the table it found first (as the engine does):
// the client's own deliveries still reach its sinks, the other's reach the other.
TEST_F(Callbacks, TheClientFirstStillGetsItsOwnThroughTheOtherTable) {
    Advise();
    InstallOther(true);
    SubscribeOther();
    Event();
    EXPECT_TRUE(Both(1, 1)) << sink_.events << " " << seen(kOtherId);
    EXPECT_EQ(client_->Unadvise(&sink_), S_OK);
}

// Deliveries forged inside the process, straight into the client's table: another subscriber id, or a
// sender that is no subscribed session's machine, reach no sink; the right id from SRV1 does.
TEST_F(Callbacks, AForgedHandleOrAnUnknownSenderReachesNoSink) {
    Advise();
    DmiIndicationCallbackTable probe{}, installed{};
    ASSERT_EQ(DmiSetIndicationCallbacks(&probe, &installed), 0u);  // reads the client's table ...
    ASSERT_EQ(DmiSetIndicationCallbacks(&installed, nullptr), 0u);  // ... and puts it back
    ASSERT_NE(installed.deliverEvent, nullptr);
    const auto deliver = [&](DmiHandle handle, const std::string& from) {
        DmiNodeAddress* sender = DmiNewNodeAddress(from.c_str(), "dce", "ncacn_ip_tcp", nullptr, nullptr);
        installed.deliverEvent(handle, sender, nullptr, 1, nullptr, nullptr);
        DmiFreeNodeAddress(sender, nullptr);
    };
    const DmiHandle own = static_cast<DmiHandle>(getpid());
    const std::string srv1 = site_.machine("SRV1").address;
    deliver(own + 1, srv1);            // another subscriber's id
    deliver(own, "127.0.0.254");       // a sender no session is subscribed to
    deliver(own, "");                  // no sender address
    deliver(own, srv1 + "x");          // SRV1's address as a prefix only
    EXPECT_EQ(sink_.events, 0);
    deliver(own, srv1 + "[tcp]");      // the client's own: cut at "[", SRV1
    EXPECT_EQ(sink_.events, 1);
    EXPECT_EQ(client_->Unadvise(&sink_), S_OK);
}

// A sink that ends its subscription from inside the delivery (the tool's Shutdown does Unadvise):
// the call returns, nothing waits for the running callback, the rows go.
class UnadvisingSink : public Sink {
public:
    STDMETHOD(OnEvent)(BSTR, LONG, BSTR) override {
        result = client->Unadvise(this);
        ++events;
        return S_OK;
    }
    IDMIClient* client = nullptr;
    std::atomic<HRESULT> result{E_FAIL};
};

TEST_F(Callbacks, UnadvisingDuringADeliveryEndsWithoutAWait) {
    UnadvisingSink sink;
    sink.client = client_;
    BSTR address = rwd::com::bstr_from_utf8(site_.machine("SRV1").address), rpc = nullptr, net = nullptr;
    ASSERT_EQ(client_->Advise(&sink, &rpc, &net, address), S_OK);
    for (BSTR b : {address, rpc, net}) SysFreeString(b);
    Event();
    EXPECT_TRUE(dmispd_test::eventually([&] { return sink.events == 1; })) << "the delivery returned";
    EXPECT_EQ(sink.result, S_OK);
    const std::string rows = run_tool(site_.dir(), "dmictl", {"-m", "SRV1", "subscriptions"}).out;
    EXPECT_EQ(rows.find(std::to_string(getpid())), std::string::npos) << rows;  // no row of this process
    EXPECT_EQ(client_->Unadvise(&sink), E_FAIL) << "already gone";
}

}  // namespace

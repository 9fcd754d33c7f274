// The system event log and system control groups against fake module tables: the log walk through
// the group table's selection (first, next, last), record bytes and lengths, bad keys and failed
// fetches; the control get table under flag combinations, actions, the watchdog thread's arm,
// refreshes and stop on the platform clock, the time-out rules, force-store and factory defaults.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "base/clock.h"
#include "bbinst_timing.h"
#include "ci_event.h"
#include "dim_wrapper.h"
#include "group_fixture.h"
#include "sel_group.h"
#include "system_control_group.h"

namespace {

using namespace group_test;
using rwd::dmi::Owned;

// ---- the event log ----
struct FakeLog {
    struct Rec {
        int32_t id;
        uint16_t length;
    };
    std::vector<Rec> recs = {{1, 16}, {5, 7}, {9, 200}};
    bool fail = false;
} lg;

int log_read(int32_t* id, int32_t* ts, uint8_t buf[130], uint16_t* len) {
    if (lg.fail) return -1;
    size_t i = 0;
    if (*id != 0)
        while (i < lg.recs.size() && lg.recs[i].id != *id) ++i;
    if (i >= lg.recs.size()) return -1;
    for (int b = 0; b < 130; ++b) buf[b] = static_cast<uint8_t>(b + 10 * i);
    buf[2] = 2;  // system event record
    *len = lg.recs[i].length;
    *ts = 86400 * static_cast<int32_t>(i + 1);
    *id = i + 1 < lg.recs.size() ? lg.recs[i + 1].id : -1;
    return 0;
}

class EventLog : public ::testing::Test {
protected:
    EventLog() {
        lg = FakeLog{};
        DIMwrapperBase::addDIMs(1, list, 1, 5, nullptr, nullptr, entries, nullptr);
        CIEventLogFactory f;
        EXPECT_EQ(f.initialize(&host, 5), 1);
        table.AddGroup(host.rows[kEventLogClass].at(0));
    }
    ~EventLog() override { DIMwrapperBase::deleteAll(); }
    // Attribute `id` of the row a get (next 0) or get-next (next 1) selects; the status in `rc`.
    std::string get(uint32_t id, const DmiAttributeValues* keys, int next, int& rc) {
        DmiAttributeData* reply = nullptr;
        rc = table.GetAttribute(id, &reply, keys, next, nullptr);
        std::string out;
        if (reply) {
            if (reply->data.type == MIF_INTEGER) out = std::to_string(reply->data.value.integer);
            else if (reply->data.type == MIF_OCTETSTRING || reply->data.type == MIF_DATE) {
                const DmiOctetString* s = reply->data.type == MIF_DATE ? nullptr : reply->data.value.octetstring;
                if (s) out.assign(reinterpret_cast<const char*>(s->body), s->size);
                else out.assign(reinterpret_cast<const char*>(reply->data.value.date), 28);
            }
            DmiFreeAttributeData(reply, nullptr);
        }
        return out;
    }
    Owned<DmiAttributeValues> key(int32_t id) {
        Owned<DmiAttributeValues> k(CIGroup::indexKeyList(id));
        return k;
    }
    ApiClassEventLog api{log_read};
    DriverApiStruct list[1] = {{DIM_API_EVENT_LOG, &api, 0}};
    EVENT_BASED_API_CLASS entries[1];
    Host host{{{kEventLogClass, 50}}};
    CIGroupTable table{50, false};
};

TEST_F(EventLog, WalkFirstNextLast) {
    int rc = 0;
    // First: no keys give record 0 (the first), keyed 0.
    EXPECT_EQ(get(1, nullptr, 0, rc), "0");
    EXPECT_EQ(rc, CI_OK);
    EXPECT_EQ(get(3, key(0).get(), 0, rc), "2");
    EXPECT_EQ(get(4, key(0).get(), 0, rc), "16");
    EXPECT_EQ(get(5, key(0).get(), 0, rc).size(), 9u);  // bytes 7-15 of a 16-byte record
    EXPECT_EQ(get(5, key(0).get(), 0, rc)[0], 7);
    EXPECT_EQ(get(2, key(0).get(), 0, rc).substr(0, 14), "19700102000000");
    // Next, next, and after the last: no row.
    EXPECT_EQ(get(1, key(0).get(), 1, rc), "5");
    EXPECT_EQ(get(5, key(5).get(), 0, rc), std::string(1, '\0'));  // a 7-byte record: one zero byte
    EXPECT_EQ(get(1, key(5).get(), 1, rc), "9");
    EXPECT_EQ(get(5, key(9).get(), 0, rc).size(), 123u);  // a length beyond the buffer reads the buffer
    EXPECT_EQ(get(4, key(9).get(), 0, rc), "200");
    get(1, key(9).get(), 1, rc);
    EXPECT_EQ(rc, CI_ROW_NOT_FOUND);
    // Out of order, as two managers interleave: each request fetches its own record.
    EXPECT_EQ(get(1, key(1).get(), 1, rc), "5");
    EXPECT_EQ(get(4, key(1).get(), 0, rc), "16");
    // Get-next without keys from the first record gives the second.
    get(1, nullptr, 0, rc);
    EXPECT_EQ(get(1, nullptr, 1, rc), "5");
}

// Two managers walk the log as the provider does (the key by get or get-next, then the other
// attributes with the row's keys), their calls interleaved in every order over three rows: each
// sees every record, in order, with its own bytes.
TEST_F(EventLog, InterleavedWalksEachSeeEveryRecord) {
    struct Walker {
        int32_t key = 0;
        int step = 0;  // 0 the key, 1-4 attributes 2-5 of the current row
        bool started = false, ended = false;
        std::vector<std::string> seen;
    };
    for (uint32_t order = 0; order < (1u << 16); order += 7) {
        Walker w[2];
        int rc = 0;
        for (int n = 0; n < 64 && !(w[0].ended && w[1].ended); ++n) {
            Walker& m = w[(order >> (n % 16)) & 1 && !w[1].ended ? 1 : (w[0].ended ? 1 : 0)];
            if (m.ended) continue;
            if (m.step == 0) {
                const std::string k = m.started ? get(1, key(m.key).get(), 1, rc) : get(1, nullptr, 0, rc);
                m.started = true;
                if (rc != CI_OK) {
                    m.ended = true;
                    continue;
                }
                m.key = std::stoi(k);
                m.seen.push_back(k);
            } else {
                m.seen.back() += " " + get(m.step + 2, key(m.key).get(), 0, rc).substr(0, 3);
            }
            m.step = (m.step + 1) % 4;
        }
        for (const Walker& m : w)
            ASSERT_EQ(m.seen, (std::vector<std::string>{"0 2 16 \x07\x08\x09", std::string("5 2 7 \0", 7),
                                                        "9 2 200 \x1b\x1c\x1d"}))
                << "order " << order;
    }
}

TEST_F(EventLog, BadKeysAndFailedFetchesKeepTheCurrentRecord) {
    int rc = 0;
    EXPECT_EQ(get(1, key(5).get(), 0, rc), "5");
    auto* row = static_cast<CIEventLog*>(host.rows[kEventLogClass][0]);
    Owned<DmiAttributeValues> text(CIGroup::initKeyAttributeList(1));
    text->list[0].id = 1;
    text->list[0].data.type = MIF_DISPLAYSTRING;
    text->list[0].data.value.string = DmiNewString("5", nullptr, nullptr);
    EXPECT_EQ(row->select(0, text.get()), CI_UNKNOWN_VALUE);
    get(1, text.get(), 0, rc);
    EXPECT_EQ(rc, CI_ROW_NOT_FOUND);
    Owned<DmiAttributeValues> none(CIGroup::initKeyAttributeList(0));
    EXPECT_EQ(row->select(0, none.get()), CI_UNKNOWN_VALUE);
    EXPECT_EQ(row->currentId(), 5);
    lg.fail = true;
    get(1, key(5).get(), 1, rc);
    EXPECT_EQ(rc, CI_ROW_NOT_FOUND);
    EXPECT_EQ(row->currentId(), 5);
    lg.fail = false;
    EXPECT_EQ(get(4, key(5).get(), 0, rc), "7");
    get(1, key(42).get(), 0, rc);  // no such record
    EXPECT_EQ(rc, CI_ROW_NOT_FOUND);
    EXPECT_EQ(get(6, key(5).get(), 0, rc), "");
    EXPECT_EQ(rc, CI_ILLEGAL_TO_GET);
}

// ---- system control ----
struct FakeControl {
    int32_t flags = 0, value = 0;
    bool stateFails = false, armFails = false;
    std::atomic<int> arms{0}, refreshes{0}, stops{0};
    std::atomic<int32_t> lastTimeout{0};
    std::vector<std::pair<int32_t, int32_t>> actions;
} sc;

int sc_state(int32_t s[2]) {
    if (sc.stateFails) return -1;
    s[0] = sc.flags;
    s[1] = sc.value;
    return 0;
}
int sc_action(int32_t a, int32_t t) { return sc.actions.emplace_back(a, t), 0; }
int sc_arm(int32_t mode, int32_t t) {
    if (sc.armFails || mode != 1) return -1;
    sc.lastTimeout = t;
    return ++sc.arms, 0;
}
int sc_command(int32_t c) {
    if (c == 2) ++sc.refreshes;
    else if (c == 1) ++sc.stops;
    return 0;
}

class CountingHost : public Host {
public:
    using Host::Host;
    void ForceStore() override { ++stores; }
    void ForceFactoryDefaults() override { ++defaults; }
    int stores = 0, defaults = 0;
};

class SystemControl : public ::testing::Test {
protected:
    SystemControl() {
        sc.flags = sc.value = 0;
        sc.stateFails = sc.armFails = false;
        sc.arms = sc.refreshes = sc.stops = 0;
        sc.lastTimeout = 0;
        sc.actions.clear();
        DIMwrapperBase::addDIMs(1, list, 1, 5, nullptr, nullptr, entries, nullptr);
        CISystemControlFactory f;
        f.initialize(&host, 5);
        row = static_cast<CISystemControl*>(host.rows[kSystemControlClass].at(0));
        row->oper(CIGroup::OPER_SETCOMPONENT, 0, static_cast<CIGroupHost*>(&host));
    }
    ~SystemControl() override {
        // A running watchdog thread is stopped by the row's deletion: let its pause pass.
        run_advancing([&] { set_int(row, 12, 0); });
        DIMwrapperBase::deleteAll();
    }
    // Runs `fn` on a thread while the clock moves on, until it returns.
    void run_advancing(const std::function<void()>& fn) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            fn();
            done = true;
        });
        while (!done) {
            clock.advance(100);
            std::this_thread::yield();
        }
        t.join();
    }
    // Spins until `p` holds, bounded by real time (not by a number of yields, which a fast machine
    // would spend before a loaded one ran the other thread).
    void wait_until(const std::function<bool()>& p) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!p() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        ASSERT_TRUE(p());
    }
    rwd::base::ManualClock clock;
    ApiClassSystemControl api{sc_state, sc_action, sc_arm, sc_command};
    DriverApiStruct list[1] = {{DIM_API_SYSTEM_CONTROL, &api, 0}};
    EVENT_BASED_API_CLASS entries[1];
    CountingHost host{{{kSystemControlClass, 51}}};
    CISystemControl* row = nullptr;
};

TEST_F(SystemControl, GetTableUnderFlagsAndActions) {
    struct Case {
        uint32_t id;
        int32_t none, all;  // no flags; every flag (state value 7)
    } cases[] = {{2, 2, 0},  {3, kDmiUnknown, 7000}, {4, kDmiUnknown, kDmiUnknown}, {5, 2, 2}, {6, 1, 3},
                 {7, 1, 1},  {8, 2, 2},              {9, kDmiUnknown, 7000},        {10, kDmiUnknown, kDmiUnknown},
                 {11, 2, 2}, {12, 2, 0},             {13, 0, 0}, {15, 0, 0}, {16, 0, 0}, {17, 2, 0}, {18, 2, 0},
                 {19, 2, 0}, {20, 2, 0}};
    for (const auto& c : cases) EXPECT_EQ(get_int(row, c.id), c.none) << c.id;
    EXPECT_EQ(get_status(row, 14), CI_NOT_SUPPORTED);
    EXPECT_EQ(get_status(row, 21), CI_NOT_SUPPORTED);
    // Actions are refused while the module does not offer them, and nothing is sent.
    EXPECT_EQ(set_int(row, 2, 1), CI_ILLEGAL_TO_SET);
    EXPECT_EQ(set_int(row, 20, 1), CI_NOT_SUPPORTED);
    EXPECT_TRUE(sc.actions.empty());
    sc.flags = 0x55f;
    sc.value = 7;
    for (const auto& c : cases) EXPECT_EQ(get_int(row, c.id), c.all) << c.id;
    sc.stateFails = true;
    for (const auto& c : cases) EXPECT_EQ(get_int(row, c.id), c.none) << c.id;
    sc.stateFails = false;
    struct Act {
        uint32_t id;
        int32_t value;
        int rc;
    } acts[] = {{2, 1, CI_OK}, {7, 0, CI_OK}, {17, 1, CI_OK}, {18, 1, CI_OK}, {19, 1, CI_OK}, {20, 1, CI_OK},
                {2, 0, CI_ILLEGAL_TO_SET}, {7, 1, CI_ILLEGAL_TO_SET}, {20, 2, CI_NOT_SUPPORTED}, {14, 1, CI_ILLEGAL_TO_SET},
                {21, 1, CI_ILLEGAL_TO_SET}};
    for (const auto& a : acts) EXPECT_EQ(set_int(row, a.id, a.value), a.rc) << a.id << "=" << a.value;
    const std::vector<std::pair<int32_t, int32_t>> sent = {{1, 200}, {2, 200}, {3, 200}, {7, 40000}, {6, 40000}, {8, 200}};
    EXPECT_EQ(sc.actions, sent);
    EXPECT_EQ(set_text(row, 2, "1"), CI_ILLEGAL_TO_SET);  // only an INTEGER
    EXPECT_EQ(sc.actions.size(), sent.size());
    // Force-store and factory defaults go to the host; other values do nothing.
    EXPECT_EQ(set_int(row, 15, 1), CI_OK);
    EXPECT_EQ(set_int(row, 15, 0), CI_OK);
    EXPECT_EQ(set_int(row, 16, 1), CI_OK);
    EXPECT_EQ(host.stores, 1);
    EXPECT_EQ(host.defaults, 1);
}

TEST_F(SystemControl, WatchdogArmRefreshAndStop) {
    bbinst_timing_mut().watchdog_ms = 60000;
    bbinst_timing_mut().watchdog_stop_ms = 1000;
    // Time-outs: at least 2 minutes, and only what fits in milliseconds.
    EXPECT_EQ(set_int(row, 11, 1), DMIERR_PERSIST_DATA_CHANGED);
    EXPECT_EQ(get_int(row, 11), 2);
    EXPECT_EQ(sc.arms, 0);  // disabled: kept for the next start, the hardware is not armed
    EXPECT_EQ(set_int(row, 5, 40000), CI_ILLEGAL_TO_SET);
    EXPECT_EQ(set_int(row, 11, CISystemControl::kMaxMinutes + 1), CI_ILLEGAL_TO_SET);
    EXPECT_EQ(set_int(row, 5, -3), CI_OK);
    EXPECT_EQ(get_int(row, 5), 2);
    // Enabling needs the watchdog and its permission.
    sc.flags = SC_WATCHDOG;
    EXPECT_EQ(set_int(row, 12, 1), CI_ILLEGAL_TO_SET);
    EXPECT_FALSE(row->watchdogRunning());
    sc.flags = SC_WATCHDOG | SC_WATCHDOG_ENABLE;
    EXPECT_EQ(set_int(row, 12, 1), DMIERR_PERSIST_DATA_CHANGED);
    EXPECT_EQ(set_int(row, 12, 1), DMIERR_PERSIST_DATA_CHANGED);  // once only
    EXPECT_EQ(get_int(row, 12), 1);
    ASSERT_TRUE(clock.wait_for_blocked(1));
    EXPECT_EQ(sc.arms, 1);
    EXPECT_EQ(sc.lastTimeout, 2 * 60000);
    clock.advance(60000);
    wait_until([] { return sc.refreshes.load() == 1; });
    ASSERT_TRUE(clock.wait_for_blocked(1));
    EXPECT_EQ(sc.arms, 1);  // armed once
    // A new time-out while enabled re-arms and refreshes at once.
    EXPECT_EQ(set_int(row, 11, 3), DMIERR_PERSIST_DATA_CHANGED);
    EXPECT_EQ(sc.lastTimeout, 3 * 60000);
    EXPECT_EQ(sc.refreshes, 2);
    // Arming by hand: the arm time-out, then a refresh.
    EXPECT_EQ(set_int(row, 13, 1), DMIERR_PERSIST_DATA_CHANGED);
    EXPECT_EQ(sc.lastTimeout, 2 * 60000);
    EXPECT_EQ(sc.refreshes, 3);
    sc.armFails = true;
    EXPECT_EQ(set_int(row, 13, 1), CI_ILLEGAL_TO_SET);
    EXPECT_EQ(set_int(row, 11, 4), CI_ILLEGAL_TO_SET);
    EXPECT_EQ(get_int(row, 11), 4);  // the time-out is kept
    sc.armFails = false;
    // Disabling stops the hardware watchdog before the thread ends.
    run_advancing([&] { EXPECT_EQ(set_int(row, 12, 0), DMIERR_PERSIST_DATA_CHANGED); });
    EXPECT_FALSE(row->watchdogRunning());
    EXPECT_EQ(sc.stops, 1);
    EXPECT_EQ(set_int(row, 12, 0), DMIERR_PERSIST_DATA_CHANGED);  // not running: only the flag
    EXPECT_EQ(sc.stops, 1);
    // Factory defaults: both time-outs back to 2, the watchdog off.
    set_int(row, 5, 9);
    EXPECT_EQ(row->oper(CIGroup::OPER_FACTORYDEFAULTS, 0, nullptr), CI_OK);
    EXPECT_EQ(get_int(row, 5), 2);
    EXPECT_EQ(get_int(row, 11), 2);
    EXPECT_EQ(get_int(row, 12), 0);
}

TEST_F(SystemControl, WatchdogSettingsArePersistedAndRestored) {
    bbinst_timing_mut().watchdog_ms = 60000;
    set_int(row, 5, 7);
    set_int(row, 11, 9);
    sc.flags = SC_WATCHDOG;  // else attribute 12 reads 2 (no watchdog)
    const auto owner = static_cast<int32_t>(routing_key(*DIMwrapperBase::wrapperList()[0], 0));
    MemoryArchive archive;
    ASSERT_EQ(row->oper(CIGroup::OPER_PERSISTDATA, 0, &archive), CI_OK);
    const std::map<MemoryArchive::Key, int32_t> stored = {{{owner, static_cast<int32_t>(0x80000002u), "WatchDog"}, 0},
                                                          {{owner, static_cast<int32_t>(0x80000001u), "WatchDog"}, 7},
                                                          {{owner, static_cast<int32_t>(0x80000000u), "WatchDog"}, 9}};
    EXPECT_EQ(archive.values, stored);

    // Loaded into a row at its defaults: enabled first, then the time-outs, which re-arm it.
    EXPECT_EQ(row->oper(CIGroup::OPER_FACTORYDEFAULTS, 0, nullptr), CI_OK);
    sc.flags = SC_WATCHDOG | SC_WATCHDOG_ENABLE;
    archive.storing = 0;
    archive.values[MemoryArchive::Key{owner, static_cast<int32_t>(0x80000002u), "WatchDog"}] = 1;
    ASSERT_EQ(row->oper(CIGroup::OPER_PERSISTDATA, 0, &archive), CI_OK);
    EXPECT_TRUE(row->watchdogRunning());
    EXPECT_EQ(get_int(row, 5), 7);
    EXPECT_EQ(get_int(row, 11), 9);
    ASSERT_TRUE(clock.wait_for_blocked(1));
    EXPECT_EQ(sc.lastTimeout, 9 * 60000);

    // A row without its module table keeps nothing.
    CISystemControl bare(2, nullptr);
    EXPECT_EQ(bare.oper(CIGroup::OPER_PERSISTDATA, 0, &archive), CI_NOT_SUPPORTED);
}

}  // namespace

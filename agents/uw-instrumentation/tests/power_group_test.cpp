// The power-unit and power-supply groups against fake sensor and power-supply tables: the head-of-list
// rule, redundancy and limit transitions with their events, a reader that sees a loss first, the
// power-supply record with its fallbacks, and the supply states of the reading and of module events.
#include <gtest/gtest.h>

#include <cstring>

#include "ci_event.h"
#include "dim_wrapper.h"
#include "group_fixture.h"
#include "power_group.h"

namespace {

using namespace group_test;

// The fake callbacks read everything from the global `p`, so a test steers a row by changing `p`
// between calls. With the defaults both calls succeed, and the zero words carry no state bit.
struct FakePower {
    int32_t limit = 0, redundancy = 0, supply = 0;
    bool reading_fails = false, record_fails = false;
    uint8_t text_length = 7;
} p;

// Builds a reading with bit 31 set and one state bit at position 8 + state: word(0) is 0x80000100
// and word(3) is 0x80000800. The shift is done unsigned and cast last, because the result does not
// fit a positive int32_t.
constexpr int32_t word(int state) { return static_cast<int32_t>(0x80000000u | (1u << (8 + state))); }

// Reports one power unit, two supplies and nothing of any other type. The comma expression stores
// the count first and then returns 0 for success.
int pw_count(int32_t type, int32_t* n) { return *n = type == SENSOR_POWER_UNIT ? 1 : type == SENSOR_POWER_SUPPLY ? 2 : 0, 0; }
// Answers just three type and selector pairs: 9 for a unit's limit, 11 for its redundancy and 231
// for a supply. Any other pair fails, so a group that asks with the wrong selector shows up as an
// unknown reading.
int pw_reading(int32_t type, int32_t, int32_t selector, int32_t* v) {
    if (p.reading_fails) return -1;
    if (type == SENSOR_POWER_UNIT && selector == 9) return *v = p.limit, 0;
    if (type == SENSOR_POWER_UNIT && selector == 11) return *v = p.redundancy, 0;
    if (type == SENSOR_POWER_SUPPLY && selector == 231) return *v = p.supply, 0;
    return -1;
}
// Each word encodes the supply number and its own index, so word 11 of supply 2 is 211 and a
// misplaced field is easy to spot. The text buffer is filled to its end without a terminator,
// which leaves textLength as the only limit on what a reader may take.
int ps_info(int32_t number, DIM_POWER_SUPPLY_INFO* info) {
    if (p.record_fails) return -1;
    for (int i = 0; i < 17; ++i) info->word[i] = 100 * number + i;
    info->textLength = p.text_length;
    std::memset(info->text, 'T', sizeof info->text);
    return 0;
}

// The group ids the fake host assigns. Events must carry them back: 34 as the unit's group and 35
// as its event group.
const std::map<std::string, uint32_t> kIds = {{kPowerUnitClass, 34}, {kPowerUnitEvents, 35},
                                              {kPowerSupplyClass, 36}, {kPowerSupplyEvents, 37},
                                              {kOpstateClass, 21}};

// Holds the module tables, event queue, host and event sink of one test. Tests call bind() before
// they initialize a factory, because the factories build rows from the wrappers that addDIMs
// registers.
class Power : public ::testing::Test {
protected:
    // The fake's state is global, so it is reset here to keep one test's failures and words out of
    // the next.
    Power() { p = FakePower{}; }
    // The wrapper list is static and outlives the fixture. It is emptied in the destructor body,
    // while the tables, entries and queue it was given still exist.
    ~Power() override { DIMwrapperBase::deleteAll(); }
    // The module's list: the sensor table first unless `supplyFirst`.
    void bind(bool supplyFirst = false) {
        if (supplyFirst) {
            list[0] = {DIM_API_POWER_SUPPLY, &supplies, 0};
            list[1] = {DIM_API_SENSOR, &sensors, 0};
        }
        // The 5 is the owner that a factory's initialize() must name to get rows from these
        // wrappers.
        DIMwrapperBase::addDIMs(2, list, 1, 5, nullptr, &queue, entries, nullptr);
    }
    ApiClassSensor sensors{pw_count, nullptr, pw_reading, nullptr, nullptr, nullptr};
    ApiClassPowerSupply supplies{ps_info};
    DriverApiStruct list[2] = {{DIM_API_SENSOR, &sensors, 0}, {DIM_API_POWER_SUPPLY, &supplies, 0}};
    EVENT_BASED_API_CLASS entries[2];
    CIEventQueue queue;
    Host host{kIds};
    Events events;
};

// With the supply table at the head, the unit factory returns 0 and adds no row, although a sensor
// table with a power unit comes second in the list.
TEST_F(Power, PowerUnitsComeOnlyFromTheHeadOfTheList) {
    bind(true);
    CIPowerUnitGlobalFactory units;
    EXPECT_EQ(units.initialize(&host, 5), 0);
    EXPECT_TRUE(host.rows[kPowerUnitClass].empty());
    // This local hides the fixture's table of the same name; the registered list still points at
    // that table.
    CIPowerSupplyFactory supplies;
    supplies.initialize(&host, 5);
    EXPECT_EQ(host.rows[kPowerSupplyClass].size(), 2u);  // supplies pair with any table of the module
}

// The steps run against one row and build on each other, since an event depends on the state left
// by the previous poll. In step five the limit goes to 1 while redundancy returns to 0, and that
// single poll raises type 5 for the limit and then type 2 for redundancy.
TEST_F(Power, RedundancyAndLimitTransitions) {
    bind();
    CIPowerUnitGlobalFactory units;
    ASSERT_EQ(units.initialize(&host, 5), 1);
    ASSERT_EQ(host.rows[kPowerUnitClass].size(), 1u);
    auto* u = static_cast<CIPowerUnitGlobal*>(host.rows[kPowerUnitClass][0]);
    struct Step {
        int32_t limit, redundancy;
        std::vector<std::pair<int32_t, int32_t>> events;  // (type, severity)
        int32_t status;                                   // GET of attribute 2 afterwards
    } steps[] = {
        {word(0), word(0), {}, 5},
        {word(0), word(1), {{1, CIEvent::Critical}}, 7},
        {word(0), word(1), {}, 7},
        {word(0), word(2), {{3, CIEvent::NonCritical}}, 6},
        {word(1), word(0), {{5, CIEvent::Critical}, {2, CIEvent::OK}}, 5},
        {word(1), word(0), {}, 5},
        {word(0), word(3), {{4, CIEvent::OK}}, 5},  // redundancy state 3: status 5, no event
        {word(0), 0x12, {}, 2},                    // unusable word: unknown to a reader, nothing polled
    };
    // Polls first and reads attribute 2 afterwards. The vector comparison checks the number and
    // order of the events as well as their contents.
    for (const auto& s : steps) {
        p.limit = s.limit;
        p.redundancy = s.redundancy;
        u->oper(CIGroup::OPER_GETEVENTS, 0, &events);
        std::vector<std::pair<int32_t, int32_t>> got;
        for (const auto& e : events.take()) {
            got.emplace_back(e.type, e.severity);
            EXPECT_EQ(e.group, 34u);
            EXPECT_EQ(e.eventGroup, 35u);
            EXPECT_EQ(e.keys, std::vector<int32_t>{1});
        }
        EXPECT_EQ(got, s.events) << std::hex << s.limit << " " << s.redundancy;
        // The status follows redundancy alone: states 0, 1 and 2 give 5, 7 and 6, and it stays 5
        // in step five although the limit word has changed.
        EXPECT_EQ(get_int(u, 2), s.status);
    }
    // A failed reading gives the same status 2 as the unusable word before it.
    p.reading_fails = true;
    EXPECT_EQ(get_int(u, 2), 2);
    EXPECT_EQ(get_status(u, 3), CI_ILLEGAL_TO_GET);
    EXPECT_EQ(set_int(u, 2, 5), CI_ILLEGAL_TO_SET);
}

// A GET must not move the state that the poll compares against. If it did, the poll would see no
// change after the reader's 7 and the loss would raise no event.
TEST_F(Power, AReaderSeeingALossFirstLeavesItsEventToThePoll) {
    bind();
    CIPowerUnitGlobalFactory units;
    units.initialize(&host, 5);
    auto* u = host.rows[kPowerUnitClass][0];
    p.redundancy = word(1);
    EXPECT_EQ(get_int(u, 2), 7);
    u->oper(CIGroup::OPER_GETEVENTS, 0, &events);
    ASSERT_EQ(events.list.size(), 1u);
    EXPECT_EQ(events.list[0].type, 1);
}

TEST_F(Power, PowerSupplyRecordAndStates) {
    bind();
    CIPowerSupplyFactory factory;
    factory.initialize(&host, 5);
    ASSERT_EQ(host.rows[kPowerSupplyClass].size(), 2u);
    auto* ps = static_cast<CIPowerSupply*>(host.rows[kPowerSupplyClass][1]);
    EXPECT_EQ(get_int(ps, 1), 2);
    // Attributes 4-21 from the record's words (supply 2: 200 + word index), 15 and 16 crossed.
    const int32_t expected[22] = {0, 0, 0, 0, 200, 201, 0, 202, 203, 204, 205, 206, 207, 208, 209,
                                  211, 210, 212, 213, 214, 215, 216};
    // Attribute 6 is text and is read separately. Attributes 7 to 14 come from words 2 to 9, and
    // 17 to 21 from words 12 to 16.
    for (uint32_t id = 4; id <= 21; ++id)
        if (id != 6) {
            EXPECT_EQ(get_int(ps, id), expected[id]) << id;
        }
    EXPECT_EQ(get_text(ps, 6), "TTTTTTT");
    p.text_length = 200;  // beyond its buffer: clamped
    EXPECT_EQ(get_text(ps, 6).size(), 128u);
    p.text_length = 0;
    EXPECT_EQ(get_text(ps, 6), "");
    p.record_fails = true;
    // Without a record the numeric attributes fall back to 0, 1 or unknown, depending on the
    // attribute.
    const int32_t fallback[22] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                  kDmiUnknown, kDmiUnknown, kDmiUnknown, kDmiUnknown, kDmiUnknown};
    for (uint32_t id = 4; id <= 21; ++id)
        if (id != 6) {
            EXPECT_EQ(get_int(ps, id), fallback[id]) << id;
        }
    EXPECT_EQ(get_status(ps, 22), CI_ILLEGAL_TO_GET);

    // Supply states of the reading: bit 9 failed wins over bit 10 warning, bit 8 OK; none: no change.
    struct Step {
        // Unsigned, because 0x80000000 in a braced initializer would be a narrowing error for
        // int32_t.
        uint32_t word;
        int32_t type, severity, status;  // type 0: no event
    } steps[] = {{0x80000000u, 0, 0, 3},
                 {0x80000600u, CIPowerSupply::PS_FAILED, CIEvent::Critical, 5},
                 {0x80000000u, 0, 0, 5},
                 {0x80000400u, CIPowerSupply::PS_WARNING, CIEvent::NonCritical, 4},
                 {0x80000100u, CIPowerSupply::PS_OK, CIEvent::OK, 3}};
    // The order matters: the third word has no state bit, so the status must stay at the 5 set by
    // the failed step before it.
    for (const auto& s : steps) {
        p.supply = static_cast<int32_t>(s.word);
        ps->oper(CIGroup::OPER_GETEVENTS, 0, &events);
        auto e = events.take();
        ASSERT_EQ(e.size(), s.type ? 1u : 0u) << std::hex << s.word;
        if (s.type) {
            EXPECT_EQ(e[0].type, s.type);
            EXPECT_EQ(e[0].severity, s.severity);
            EXPECT_EQ(e[0].keys, std::vector<int32_t>{2});
        }
        ASSERT_NE(ps->opstate(), nullptr);
        EXPECT_EQ(ps->opstate()->get(10), s.status);
    }
}

// A queued module event takes precedence over the reading for one poll. The reading says OK
// throughout, yet the first poll reports the failure and only the second returns to OK.
TEST_F(Power, SupplyEventsFromTheModuleUseTheReadingsStates) {
    bind();
    CIPowerSupplyFactory factory;
    factory.initialize(&host, 5);
    auto* ps = static_cast<CIPowerSupply*>(host.rows[kPowerSupplyClass][0]);
    p.supply = static_cast<int32_t>(0x80000100u);  // the reading says OK
    DimAsyncEvent ev{};
    ev.kind = DIM_EVENT_SENSOR;
    // bind() lists the sensor table first, so entries[0] holds its handle. The event is routed
    // through the sensor wrapper, with the supply given by sensor type and instance.
    ev.wrapper = entries[0].handle;
    ev.instance = 1;
    ev.eventClass = 2;
    ev.eventCode = SENSOR_POWER_SUPPLY;
    ev.offset = 231;
    ev.state = 1;  // failed
    ASSERT_EQ(CIEventQueue::push(&ev), 0);
    ps->oper(CIGroup::OPER_GETEVENTS, 0, &events);
    ASSERT_EQ(events.list.size(), 1u);
    EXPECT_EQ(events.take()[0].type, CIPowerSupply::PS_FAILED);
    ps->oper(CIGroup::OPER_GETEVENTS, 0, &events);  // the reading brings it back
    ASSERT_EQ(events.list.size(), 1u);
    EXPECT_EQ(events.take()[0].type, CIPowerSupply::PS_OK);
    ev.state = 9;  // an unknown offset: dropped, the reading decides (no change)
    ASSERT_EQ(CIEventQueue::push(&ev), 0);
    ps->oper(CIGroup::OPER_GETEVENTS, 0, &events);
    EXPECT_TRUE(events.list.empty());
    // The dropped event must have left the queue as well, or later polls would meet it again.
    EXPECT_EQ(queue.size(), 0u);
}

// Supplies use the sensor wrapper's routing key too, although their records come from the
// power-supply table. The second half of the id is the unit or supply number, so the row at index
// 1 gives 2.
TEST_F(Power, UnitsAndSuppliesNameTheirEventsBySensorTypeAndNumber) {
    bind();
    CIPowerUnitGlobalFactory units;
    CIPowerSupplyFactory supplies;
    units.initialize(&host, 5);
    supplies.initialize(&host, 5);
    DIMwrapperBase* sensor = nullptr;
    for (DIMwrapperBase* w : DIMwrapperBase::wrapperList())
        if (w->getAs(DIMwrapperBase::Sensor)) sensor = w;
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(event_id(host.rows[kPowerUnitClass].at(0)), std::make_pair(routing_key(*sensor, SENSOR_POWER_UNIT), 1));
    EXPECT_EQ(event_id(host.rows[kPowerSupplyClass].at(1)), std::make_pair(routing_key(*sensor, SENSOR_POWER_SUPPLY), 2));
}

}  // namespace

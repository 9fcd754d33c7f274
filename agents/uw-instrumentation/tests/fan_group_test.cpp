// The cooling-sensor and cooling-device groups against a fake sensor table: rows and pairing in both
// factory orders, the value scaling, threshold sets, the analog and digital state machines with the
// events they originate, and the factory defaults.
#include <gtest/gtest.h>

#include <cstring>

#include "ci_event.h"
#include "dim_wrapper.h"
#include "fan_group.h"
#include "group_fixture.h"

namespace {

using namespace group_test;

// Fan 1 analog, fan 2 of an unknown reading kind, fan 3 digital.
struct FakeFans {
    int32_t reading = 3000;
    int32_t thresholds[6] = {0, 0, 0, 500, 1000, 1500};  // UNR UC UNC LNR LC LNC (DIM units)
    int32_t discrete = 0;  // fan 3's selector-6 word
    bool round_to_100 = false;
    bool info_fails = false;
    int32_t max = -25;
} f;

int fan_count(int32_t type, int32_t* n) { return *n = type == SENSOR_FAN ? 3 : 0, 0; }
int fan_info(int32_t, int32_t number, DIM_SENSOR_INFO* info) {
    if (f.info_fails) return -1;
    *info = {};
    info->readingKind = number == 1 ? 1 : number == 2 ? 3 : 2;
    info->descLength = 5;
    std::memcpy(info->desc, "Fan A", 5);
    info->thresholdMask = DIM_MASK_LNC | DIM_MASK_LC | DIM_MASK_LNR;
    info->maxReading = f.max;
    info->minReading = 0;
    info->nominal = 3000;
    info->tolerance = 57;
    info->accuracy = 57;
    info->identity = 0x77;
    info->factoryThreshold[DIM_THRESHOLD_LNC] = 1555;
    info->factoryThreshold[DIM_THRESHOLD_LC] = 1234;
    info->factoryThreshold[DIM_THRESHOLD_LNR] = kDmiUnknown;
    return 0;
}
int fan_reading(int32_t, int32_t number, int32_t selector, int32_t* v) {
    if (number == 1 && selector == 0) return *v = f.reading, 0;
    if (number == 3 && selector == 6) return *v = f.discrete, 0;
    return -1;
}
int fan_get_threshold(int32_t, int32_t, int32_t sel, int32_t* v) { return *v = f.thresholds[sel], 0; }
int fan_set_threshold(int32_t, int32_t, int32_t sel, int32_t v) {
    return f.thresholds[sel] = f.round_to_100 ? v / 100 * 100 : v, 0;
}

const std::map<std::string, uint32_t> kIds = {{kCoolingSensorClass, 30}, {kCoolingSensorEvents, 31},
                                              {kCoolingDeviceClass, 32}, {kCoolingDeviceEvents, 33},
                                              {kOpstateClass, 21}};

class Fans : public ::testing::Test {
protected:
    Fans() {
        f = FakeFans{};
        DIMwrapperBase::addDIMs(1, list, 1, 5, nullptr, nullptr, entries, nullptr);
    }
    ~Fans() override { DIMwrapperBase::deleteAll(); }
    void make(bool fansFirst) {
        CIOrvikFanFactory fans;
        CICoolingDeviceFactory devices;
        if (fansFirst) {
            fans.initialize(&host, 5);
            devices.initialize(&host, 5);
        } else {
            devices.initialize(&host, 5);
            fans.initialize(&host, 5);
        }
    }
    CIGroup* fan(size_t i) { return host.rows[kCoolingSensorClass].at(i); }
    CIGroup* device(size_t i) { return host.rows[kCoolingDeviceClass].at(i); }

    ApiClassSensor table{fan_count, fan_info, fan_reading, fan_get_threshold, fan_set_threshold, nullptr};
    DriverApiStruct list[1] = {{DIM_API_SENSOR, &table, 0}};
    EVENT_BASED_API_CLASS entries[1];
    Host host{kIds};
    Events events;
};

TEST_F(Fans, RowsArePairedInEitherOrderAndSkipUnknownKinds) {
    for (bool fansFirst : {true, false}) {
        SCOPED_TRACE(fansFirst ? "fans first" : "cooling devices first");
        {
            Host local{kIds};
            CIOrvikFanFactory fans;
            CICoolingDeviceFactory devices;
            if (fansFirst) fans.initialize(&local, 5), devices.initialize(&local, 5);
            else devices.initialize(&local, 5), fans.initialize(&local, 5);
            auto& fr = local.rows[kCoolingSensorClass];
            auto& dr = local.rows[kCoolingDeviceClass];
            ASSERT_EQ(fr.size(), 2u);  // the fan of kind 3 has no row and uses no index
            ASSERT_EQ(dr.size(), 2u);
            EXPECT_NE(dynamic_cast<CIFanAnalog*>(fr[0]), nullptr);
            EXPECT_NE(dynamic_cast<CIFanDigital*>(fr[1]), nullptr);
            EXPECT_EQ(get_int(fr[1], 1), 2);
            EXPECT_EQ(local.rows[kOpstateClass].size(), 2u);  // fans are device rows; cooling devices are not
            for (size_t i = 0; i < 2; ++i) {
                EXPECT_EQ(static_cast<CICoolingDevice*>(dr[i])->fan(), fr[i]);
                EXPECT_EQ(get_int(dr[i], 1), get_int(fr[i], 1));
                EXPECT_EQ(get_int(dr[i], 3), get_int(fr[i], 3));
                EXPECT_EQ(get_int(dr[i], 5), 1);
            }
            EXPECT_EQ(get_status(dr[0], 7), CI_ILLEGAL_TO_GET);
        }
        EXPECT_EQ(CIFan::sm_pHead, nullptr);
        EXPECT_EQ(CICoolingDevice::sm_pHead, nullptr);
    }
    // A cooling device without the cooling-sensor class has no fan: no source for 1-3, no failure.
    Host alone{{{kCoolingDeviceClass, 32}}};
    CICoolingDeviceFactory devices;
    devices.initialize(&alone, 5);
    ASSERT_EQ(alone.rows[kCoolingDeviceClass].size(), 2u);
    EXPECT_EQ(get_status(alone.rows[kCoolingDeviceClass][0], 1), CI_ILLEGAL_TO_GET);
    EXPECT_EQ(get_int(alone.rows[kCoolingDeviceClass][0], 4), 1);
}

TEST_F(Fans, ValuesAreScaledAndThresholdSetsReachTheModule) {
    make(true);
    CIGroup* a = fan(0);
    CIGroup* d = fan(1);
    struct Case {
        uint32_t id;
        int32_t analog, digital;
    } cases[] = {{6, 1, 1},    {7, 1, 1},       {8, 0, 2},   {9, -2, kDmiUnknown},  {10, 0, kDmiUnknown},
                 {11, 300, kDmiUnknown},        {13, 57, kDmiUnknown},              {14, 5, kDmiUnknown},
                 {15, 5, kDmiUnknown},          {16, 150, kDmiUnknown},             {17, 100, kDmiUnknown},
                 {18, 50, kDmiUnknown},         {21, 300, kDmiUnknown}};
    for (const auto& c : cases) {
        EXPECT_EQ(get_int(a, c.id), c.analog) << c.id;
        EXPECT_EQ(get_int(d, c.id), c.digital) << c.id;
    }
    EXPECT_EQ(get_text(a, 19), "Fan A");
    for (uint32_t id : {4u, 5u, 12u, 20u, 24u}) {
        EXPECT_EQ(get_status(a, id), CI_ILLEGAL_TO_GET) << id;
        EXPECT_EQ(get_status(d, id), CI_ILLEGAL_TO_GET) << id;
    }
    // The module cannot describe the fan: numbers unknown, the description empty.
    f.info_fails = true;
    EXPECT_EQ(get_int(a, 9), kDmiUnknown);
    EXPECT_EQ(get_text(a, 19), "");
    f.info_fails = false;

    // Sets: x 10 to the module; the overrides answer what was set even when the module rounds.
    f.round_to_100 = true;
    EXPECT_EQ(set_int(a, 17, 55), DMIERR_PERSIST_DATA_CHANGED);
    EXPECT_EQ(f.thresholds[DIM_THRESHOLD_LC], 500);
    EXPECT_EQ(get_int(a, 17), 55);
    EXPECT_EQ(set_int(a, 18, 77), DMIERR_PERSIST_DATA_CHANGED);
    EXPECT_EQ(get_int(a, 18), 70);  // no override: what the module reports
    EXPECT_EQ(set_int(a, 11, 5), CI_ILLEGAL_TO_SET);
    EXPECT_EQ(set_text(a, 16, "100"), CI_ILLEGAL_TO_SET);              // not an INTEGER
    EXPECT_EQ(set_int(a, 16, 300000000), CI_ILLEGAL_TO_SET);           // x 10 does not fit
    EXPECT_EQ(set_int(d, 16, 10), CI_ILLEGAL_TO_SET);                  // digital fans have no thresholds
    EXPECT_EQ(a->oper(CIGroup::OPER_RESERVE, 16, nullptr), CI_OK);
    EXPECT_EQ(a->oper(CIGroup::OPER_RESERVE, 11, nullptr), CI_ILLEGAL_TO_SET);
    EXPECT_EQ(a->oper(CIGroup::OPER_RELEASE, 16, nullptr), CI_ILLEGAL_TO_SET);
    EXPECT_EQ(d->oper(CIGroup::OPER_RESERVE, 16, nullptr), CI_ILLEGAL_TO_SET);

    // Factory defaults: each known default /10 is set again (the module gets a multiple of 10).
    f.round_to_100 = false;
    EXPECT_EQ(a->oper(CIGroup::OPER_FACTORYDEFAULTS, 0, nullptr), CI_OK);
    EXPECT_EQ(f.thresholds[DIM_THRESHOLD_LNC], 1550);
    EXPECT_EQ(f.thresholds[DIM_THRESHOLD_LC], 1230);
    EXPECT_EQ(f.thresholds[DIM_THRESHOLD_LNR], 700);  // unknown default: untouched
    EXPECT_EQ(get_int(a, 16), 155);
}

TEST_F(Fans, AnalogFailureAndRecoveryRaiseFanAndCoolingDeviceEvents) {
    make(false);
    auto* a = static_cast<CIFanAnalog*>(fan(0));
    f.reading = 1000;  // equal to the lower critical threshold: running
    a->oper(CIGroup::OPER_GETEVENTS, 0, &events);
    EXPECT_TRUE(events.take().empty());
    f.reading = 999;
    a->oper(CIGroup::OPER_GETEVENTS, 0, &events);
    auto e = events.take();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].group, 32u);  // the cooling device first
    EXPECT_EQ(e[0].eventGroup, 33u);
    EXPECT_EQ(e[0].type, 1);
    EXPECT_EQ(e[0].severity, CIEvent::Critical);
    EXPECT_EQ(e[0].keys, std::vector<int32_t>{1});
    EXPECT_EQ(e[1].group, 30u);
    EXPECT_EQ(e[1].eventGroup, 31u);
    EXPECT_EQ(e[1].type, FAN_FAILED);
    EXPECT_EQ(e[1].severity, CIEvent::Critical);
    auto* state = static_cast<CIFan*>(a)->opstate();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->get(10), 5);
    EXPECT_EQ(state->get(8), 1);
    a->oper(CIGroup::OPER_GETEVENTS, 0, &events);  // still failed: nothing new
    EXPECT_TRUE(events.take().empty());
    f.reading = 2000;
    a->oper(CIGroup::OPER_GETEVENTS, 0, &events);
    e = events.take();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].type, 1);
    EXPECT_EQ(e[0].severity, CIEvent::OK);
    EXPECT_EQ(e[1].type, FAN_RUNNING);
    EXPECT_EQ(state->get(10), 3);
}

TEST_F(Fans, DigitalFanFollowsTheDiscreteWord) {
    make(true);
    auto* d = fan(1);
    struct Step {
        int32_t word;
        int events;
        int32_t type;
    } steps[] = {
        {0, 0, 0},                          // not valid: nothing
        {static_cast<int32_t>(0x80000106u), 1, FAN_FAILED},
        {static_cast<int32_t>(0x80000106u), 0, 0},  // failed again: nothing
        {static_cast<int32_t>(0x80000107u), 0, 0},  // another reading type: unusable
        {static_cast<int32_t>(0x80000006u), 1, FAN_RUNNING},
    };
    for (const auto& s : steps) {
        f.discrete = s.word;
        d->oper(CIGroup::OPER_GETEVENTS, 0, &events);
        auto e = events.take();
        ASSERT_EQ(static_cast<int>(e.size()), s.events) << std::hex << s.word;
        if (s.events) {
            EXPECT_EQ(e[0].type, s.type);
            EXPECT_EQ(e[0].severity, s.type == FAN_FAILED ? CIEvent::Critical : CIEvent::OK);
            EXPECT_EQ(e[0].group, 30u);
        }
    }
}

}  // namespace

namespace {

TEST_F(Fans, AnalogThresholdsArePersistedInDmiUnitsAndEveryFanNamesItsEvents) {
    make(true);
    CIGroup* analog = fan(0);
    const uint32_t key = routing_key(*DIMwrapperBase::wrapperList()[0], SENSOR_FAN);
    auto owner = [&](uint32_t id) { return static_cast<int32_t>((key & 0xFFFFFF) | (id << 24)); };
    // identity word 0x77 of the fake, the whole description as the name
    MemoryArchive archive;
    ASSERT_EQ(analog->oper(CIGroup::OPER_PERSISTDATA, 0, &archive), CI_OK);
    const std::map<MemoryArchive::Key, int32_t> stored = {
        {{owner(18), 0x77, "Fan A"}, 50}, {{owner(17), 0x77, "Fan A"}, 100}, {{owner(16), 0x77, "Fan A"}, 150}};
    EXPECT_EQ(archive.values, stored);

    // Loaded: x 10 to the module, the overrides follow; an unknown value stays out of the module.
    archive.storing = 0;
    archive.values[MemoryArchive::Key{owner(16), 0x77, "Fan A"}] = 222;
    archive.values[MemoryArchive::Key{owner(18), 0x77, "Fan A"}] = kDmiUnknown;
    ASSERT_EQ(analog->oper(CIGroup::OPER_PERSISTDATA, 0, &archive), CI_OK);
    EXPECT_EQ(f.thresholds[DIM_THRESHOLD_LNC], 2220);
    EXPECT_EQ(f.thresholds[DIM_THRESHOLD_LNR], 500);
    EXPECT_EQ(get_int(analog, 16), 222);

    // Digital fans and cooling devices keep nothing; a fan the module cannot describe neither.
    EXPECT_EQ(fan(1)->oper(CIGroup::OPER_PERSISTDATA, 0, &archive), CI_NOT_SUPPORTED);
    EXPECT_EQ(device(0)->oper(CIGroup::OPER_PERSISTDATA, 0, &archive), CI_NOT_SUPPORTED);
    f.info_fails = true;
    EXPECT_EQ(analog->oper(CIGroup::OPER_PERSISTDATA, 0, &archive), CI_NOT_SUPPORTED);
    f.info_fails = false;

    for (auto [row, number] : {std::pair{fan(0), 1}, std::pair{fan(1), 3}}) {
        int32_t words[2] = {};
        ASSERT_EQ(row->oper(CIGroup::OPER_GETEVID, 0, words), CI_OK);
        EXPECT_EQ(static_cast<uint32_t>(words[0]), key);
        EXPECT_EQ(words[1], number);
    }
}

}  // namespace

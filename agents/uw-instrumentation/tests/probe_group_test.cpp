/*
 * Drives voltage probe rows, their FRU row and the operational state counters through oper(),
 * against a fake sensor table with one probe. OneProbeModule registers the table's callbacks, and
 * its factory then adds rows to a Host that owns and deletes them. The tests change the global `g`
 * and read the result through a row, or set a threshold through the row and look for it in `g`.
 * Nothing resets `g` between tests, so each test turns its failure switch off again, while changed
 * thresholds stay changed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "ci_archive.h"
#include "ci_event.h"
#include "dim_wrapper.h"
#include "dmi/util.h"
#include "group_fixture.h"
#include "probe_group.h"

namespace {

using rwd::dmi::Owned;

// A fake sensor table: one voltage probe whose description call can be made to fail.
struct Fake {
    bool info_fails = false;
    // Kind 1 gives a full set of answers; kind 2 turns attributes 6 and 17 into unknown.
    uint8_t kind = 1;
    int32_t reading = 1000;
    int32_t thresholds[6] = {1500, 1400, 1300, 500, 600, 700};  // UNR UC UNC LNR LC LNC
} g;

// Ignores the type, so a factory for any sensor type would find exactly one sensor here.
int fake_count(int32_t, int32_t* n) { return *n = 1, 0; }
int fake_info(int32_t, int32_t, DIM_SENSOR_INFO* info) {
    if (g.info_fails) return -1;
    *info = {};
    info->descLength = 200;  // longer than its buffer: clamped
    std::memset(info->desc, 'v', sizeof info->desc);
    info->readingKind = g.kind;
    info->location = 7;
    // Six bits, one for each threshold, so all of them count when a reading is classified.
    info->thresholdMask = 0x3f;
    info->nominal = 1000;
    // The factory values 2000 to 2005 differ from each other and from the live thresholds, so a
    // default written to the wrong selector is noticed.
    for (int sel = 0; sel < 6; ++sel) info->factoryThreshold[sel] = 2000 + sel;
    info->identity = 0x00000305;
    return 0;
}
int fake_reading(int32_t, int32_t, int32_t, int32_t* v) { return *v = g.reading, 0; }
// The selector indexes the array directly and must be 0 to 5. The set callback below writes the
// same array, which lets a test see at once what reached the module.
int fake_get_threshold(int32_t, int32_t, int32_t sel, int32_t* v) { return *v = g.thresholds[sel], 0; }
int fake_set_threshold(int32_t, int32_t, int32_t sel, int32_t v) { return g.thresholds[sel] = v, 0; }

// Collects rows by class name and owns them.
class Host : public CIGroupHost {
public:
    void addGroup(const char* cls, CIGroup* row, const char*) override {
        rows[cls].push_back(row);
        // The row needs its group id from the host: the FRU row later reports the 10 assigned here
        // to its voltage probe.
        row->m_groupId = classGroupId(cls);
    }
    uint32_t classGroupId(const char* cls) const override {
        static const std::map<std::string, uint32_t> ids = {{kVoltageProbeClass, 10}, {kFruClass, 20}};
        auto it = ids.find(cls);
        // An id of 0 tells the factory that the class is absent, and it then makes no rows of that
        // class.
        return it == ids.end() ? 0 : it->second;  // no Operational State class: no such rows
    }
    ~Host() override {
        for (auto& [c, v] : rows)
            for (CIGroup* r : v) delete r;
    }
    std::map<std::string, std::vector<CIGroup*>> rows;
};

// Uses EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
// function that returns one. A failed get is recorded and the test goes on.
int32_t get_int(CIGroup* row, uint32_t id) {
    LocalAttrVal v;
    EXPECT_EQ(row->oper(CIGroup::OPER_GET, id, &v), CI_OK) << id;
    return static_cast<int32_t>(v.value.u32);
}

// The fake table as module `module`'s only wrapper (owner 5), a host and a voltage factory.
struct OneProbeModule {
    ApiClassSensor table{fake_count, fake_info, fake_reading, fake_get_threshold, fake_set_threshold, nullptr};
    DriverApiStruct list[1] = {{DIM_API_SENSOR, &table, 0}};
    EVENT_BASED_API_CLASS entries[1];
    Host host;
    CISensor0GroupFactory voltage{kVoltageProbeClass, kVoltageProbeEvents, SENSOR_VOLTAGE};
    explicit OneProbeModule(int module) {
        DIMwrapperBase::addDIMs(1, list, module, 5, nullptr, nullptr, entries, nullptr);
    }
    // The destructor body runs before the members are destroyed, so the wrappers are gone by the
    // time Host deletes its rows.
    ~OneProbeModule() { DIMwrapperBase::deleteAll(); }
};

// Follows one probe from row creation through its answers, fallbacks, threshold sets and
// classification. The steps share `g` and the row, so later parts rely on earlier sets.
TEST(CISensor0, RowsAnswersAndThresholdSets) {
    OneProbeModule m(1);
    Host& host = m.host;
    CISensor0GroupFactory& voltage = m.voltage;
    CISensor0GroupFactory other(kVoltageProbeClass, nullptr, SENSOR_VOLTAGE);
    // The factory returns 1 even though the owner does not match, so the row list has to be
    // checked as well.
    ASSERT_EQ(voltage.initialize(&host, 99), 1);  // another owner's wrapper: no rows
    EXPECT_TRUE(host.rows[kVoltageProbeClass].empty());
    ASSERT_EQ(voltage.initialize(&host, 5), 1);
    ASSERT_EQ(host.rows[kVoltageProbeClass].size(), 1u);
    EXPECT_EQ(host.rows[kFruClass].size(), 1u);  // its FRU row; the MIF lacks Operational State
    CIGroup* row = host.rows[kVoltageProbeClass][0];

    EXPECT_EQ(get_int(row, 1), 1);
    EXPECT_EQ(get_int(row, 2), 7);
    LocalAttrVal desc;
    ASSERT_EQ(row->oper(CIGroup::OPER_GET, 3, &desc), CI_OK);
    EXPECT_EQ(desc.value.length, 128);
    EXPECT_EQ(get_int(row, 5), 1000);
    EXPECT_EQ(get_int(row, 6), 1000);
    EXPECT_EQ(get_int(row, 14), 1400);  // upper critical
    EXPECT_EQ(get_int(row, 20), 1);
    EXPECT_EQ(get_int(row, 21), 0);
    LocalAttrVal unknown;
    EXPECT_EQ(row->oper(CIGroup::OPER_GET, 22, &unknown), CI_NOT_SUPPORTED);

    // A digital probe, and one the module cannot describe.
    g.kind = 2;
    // The row was created while the kind was 1, so these answers show that it asks for the
    // description again on a get.
    EXPECT_EQ(get_int(row, 6), kDmiUnknown);
    EXPECT_EQ(get_int(row, 17), kDmiUnknown);
    g.kind = 1;
    g.info_fails = true;
    EXPECT_EQ(get_int(row, 2), 2);
    // The reading has a callback of its own and survives a failed description, while location
    // falls back to 2 and attribute 9 to unknown.
    EXPECT_EQ(get_int(row, 5), 1000);
    EXPECT_EQ(get_int(row, 9), kDmiUnknown);
    g.info_fails = false;

    // Sets: thresholds only, INTEGER only.
    DmiAttributeData v{};
    v.data.type = MIF_INTEGER;
    v.data.value.integer = 1450;
    // This code means success for a threshold set: the value has reached the module and the
    // persistent data has changed.
    EXPECT_EQ(row->oper(CIGroup::OPER_SET, 14, &v), DMIERR_PERSIST_DATA_CHANGED);
    EXPECT_EQ(g.thresholds[DIM_THRESHOLD_UC], 1450);
    EXPECT_EQ(row->oper(CIGroup::OPER_SET, 5, &v), CI_ILLEGAL_TO_SET);
    DmiAttributeData text{};
    text.data.type = MIF_DISPLAYSTRING;
    text.data.value.string = DmiNewString("1450", nullptr, nullptr);
    EXPECT_EQ(row->oper(CIGroup::OPER_SET, 12, &text), CI_ILLEGAL_TO_SET);
    DmiFreeString(text.data.value.string, nullptr);
    // Reserving follows the same attribute rule as setting: threshold 12 is accepted and reading 5
    // is refused.
    EXPECT_EQ(row->oper(CIGroup::OPER_RESERVE, 12, &v), CI_OK);
    EXPECT_EQ(row->oper(CIGroup::OPER_RELEASE, 12, &v), CI_ILLEGAL_TO_SET);
    EXPECT_EQ(row->oper(CIGroup::OPER_RESERVE, 5, &v), CI_ILLEGAL_TO_SET);

    // Classification against the cached thresholds, strict, mask bits only.
    auto* probe = static_cast<CISensor0*>(row);
    // Classification uses the row's cached thresholds, so they must be fetched again after the set
    // above raised upper critical to 1450.
    ASSERT_TRUE(probe->RefreshThresholds());
    // A reading must pass a limit to count, and the most severe limit passed decides. With upper
    // limits of 1300, 1450 and 1500, a reading of 1450 is still 258, 1451 is 260 and 1501 is 262.
    // Below the lower limits of 700, 600 and 500 the states are 259, 261 and 263.
    struct Case {
        int32_t reading;
        int state;
    } cases[] = {{1000, 257}, {1300, 257}, {1301, 258}, {1450, 258}, {1451, 260}, {1501, 262},
                 {700, 257},  {699, 259},  {599, 261},  {499, 263}};
    for (auto c : cases) EXPECT_EQ(probe->GetEventType(c.reading), c.state) << c.reading;

    // The FRU row of a probe without FRU data.
    LocalAttrVal fru_text;
    CIGroup* fru = host.rows[kFruClass][0];
    ASSERT_EQ(fru->oper(CIGroup::OPER_GET, 3, &fru_text), CI_OK);
    EXPECT_EQ(std::string(fru_text.bytes, static_cast<size_t>(fru_text.value.length)), "Unknown");
    ASSERT_EQ(fru->oper(CIGroup::OPER_GET, 6, &fru_text), CI_OK);
    EXPECT_EQ(std::string(fru_text.bytes, static_cast<size_t>(fru_text.value.length)), "0");
    EXPECT_EQ(get_int(fru, 2), 10);  // the device row's group id
}

// Setting a status raises its own counter: attribute 7 for non-recoverable, 8 for critical and 9
// for non-critical. Attribute 10 is the current status, which goes from 3 to 5 on the critical
// error.
TEST(CIOpstate, ErrorStatusCounts) {
    CIOpstate s(4);
    EXPECT_EQ(s.get(1), 4);
    EXPECT_EQ(s.get(3), 3);
    EXPECT_EQ(s.get(10), 3);
    s.SetCurrErrStatus(CIOpstate::ES_CRITICAL, 1);
    EXPECT_EQ(s.get(8), 1);
    EXPECT_EQ(s.get(10), 5);
    s.SetCurrErrStatus(CIOpstate::ES_CRITICAL, 0);
    // Clearing an error leaves its count alone, since the attribute counts occurrences.
    EXPECT_EQ(s.get(8), 1);
    s.SetCurrErrStatus(CIOpstate::ES_NONCRITICAL, 1);
    s.SetCurrErrStatus(CIOpstate::ES_NONRECOVERABLE, 1);
    EXPECT_EQ(s.get(9), 1);
    EXPECT_EQ(s.get(7), 1);
    LocalAttrVal v;
    ASSERT_EQ(s.oper(CIGroup::OPER_GET, 7, &v), CI_OK);
    EXPECT_EQ(v.type, DMI_COUNTER);
    EXPECT_EQ(s.oper(CIGroup::OPER_GET, 11, &v), CI_ILLEGAL_TO_GET);
}

using group_test::MemoryArchive;

// One operation both stores and loads, and the archive's `storing` field decides which. The
// expected values are read from `g` because an earlier test may have changed the thresholds.
TEST(CISensor0, PersistsThresholdsRestoresFactoryDefaultsAndNamesItsEvents) {
    OneProbeModule m(3);
    Host& host = m.host;
    CISensor0GroupFactory& voltage = m.voltage;
    ASSERT_EQ(voltage.initialize(&host, 5), 1);
    CIGroup* row = host.rows[kVoltageProbeClass][0];
    const uint32_t key = routing_key(*DIMwrapperBase::wrapperList()[0], SENSOR_VOLTAGE);

    // Stored: six values under the owner key (the routing key with the attribute id in its top
    // byte), the identity word and the first 16 bytes of the description.
    MemoryArchive archive;
    ASSERT_EQ(row->oper(CIGroup::OPER_PERSISTDATA, 0, &archive), CI_OK);
    ASSERT_EQ(archive.values.size(), 6u);
    const std::string name(16, 'v');
    // The attribute id replaces the top byte of the routing key, so attribute 14 puts 0x0E there
    // and the six thresholds get distinct keys.
    for (uint32_t id = 11; id <= 16; ++id)
        EXPECT_EQ(archive.values.count({static_cast<int32_t>((key & 0xFFFFFF) | (id << 24)), 0x305, name}), 1u) << id;
    const auto uc = std::make_tuple(static_cast<int32_t>((key & 0xFFFFFF) | (14u << 24)), 0x305, name);
    EXPECT_EQ(archive.values[uc], g.thresholds[DIM_THRESHOLD_UC]);

    // Loaded: a found value goes to the module; an unknown one does not.
    archive.storing = 0;
    archive.values[uc] = 1234;
    const auto lnc = std::make_tuple(static_cast<int32_t>((key & 0xFFFFFF) | (11u << 24)), 0x305, name);
    // Plants an unknown value to show that loading skips it and leaves the module's own limit in
    // place.
    archive.values[lnc] = kDmiUnknown;
    const int32_t lnc_before = g.thresholds[DIM_THRESHOLD_LNC];
    ASSERT_EQ(row->oper(CIGroup::OPER_PERSISTDATA, 0, &archive), CI_OK);
    EXPECT_EQ(g.thresholds[DIM_THRESHOLD_UC], 1234);
    EXPECT_EQ(g.thresholds[DIM_THRESHOLD_LNC], lnc_before);

    // Factory defaults: each threshold from the description's factory values.
    ASSERT_EQ(row->oper(CIGroup::OPER_FACTORYDEFAULTS, 0, nullptr), CI_OK);
    for (int sel = 0; sel < 6; ++sel) EXPECT_EQ(g.thresholds[sel], 2000 + sel) << sel;

    // A probe the module cannot describe takes part in neither.
    g.info_fails = true;
    // The description supplies the identity and name of the archive key as well as the factory
    // values, so without it neither operation can go ahead. Their error codes differ.
    EXPECT_EQ(row->oper(CIGroup::OPER_PERSISTDATA, 0, &archive), CI_NOT_SUPPORTED);
    EXPECT_EQ(row->oper(CIGroup::OPER_FACTORYDEFAULTS, 0, nullptr), CI_ILLEGAL_TO_GET);
    g.info_fails = false;

    // The event id is two words: the routing key, then the probe number.
    int32_t words[2] = {};
    ASSERT_EQ(row->oper(CIGroup::OPER_GETEVID, 0, words), CI_OK);
    EXPECT_EQ(static_cast<uint32_t>(words[0]), key);
    EXPECT_EQ(words[1], 1);
}

}  // namespace

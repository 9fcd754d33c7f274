// The adapter tables against the registry, the id maps that are easy to get wrong, the status
// conversions and the decimal check of converted writes.
#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <set>
#include <string>

#include "adapters.h"
#include "com/hresult.h"

namespace {

// Checks the adapters' mapping tables and the text conversions beside them, without a connection.
// find gives the mapping of one id in a class's table, or null when the class has no table or the
// table does not name the id; the sensor test compares the attribute and the kind of write it
// finds. The other tests hold the tables against the registry and pass fixed texts to the status,
// decimal and percent functions.
const KdxMapping* find(const char* cls, int id) {
    const KdxAdapterSpec* s = FindAdapterSpec(cls);
    if (!s) return nullptr;
    for (const KdxMapping& m : s->map) {
        if (m.id == id) return &m;
    }
    return nullptr;
}

TEST(AdapterTables, EveryRegisteredClassHasItsTable) {
    for (const KdxAdapterRegistration& r : KdxAdapterTable()) {
        SCOPED_TRACE(r.classString);
        ASSERT_NE(r.create, nullptr);
        // The event-log adapter decodes its records in code; every other class is a table.
        if (std::string(r.adapterClass) == "CKdxSystemEventLogAdapter") continue;
        // The skip above has to come first, because this line dereferences the result and the
        // event-log class has no table to find.
        EXPECT_EQ(FindAdapterSpec(r.adapterClass)->nameAttribute, r.nameAttributeId);
    }
    // One less than the 44 adapter classes of the registry: the event-log adapter makes the
    // difference.
    EXPECT_EQ(KdxAdapterSpecs().size(), 43u);
}

TEST(AdapterTables, SensorIdMaps) {
    struct Map {
        const char* cls;
        std::map<int, int> idToAttr;
    };
    // Two ids may share an attribute when one gives its name and the other its number: ids 101 and
    // 102 of CKdxSystemControlAdapter both read attribute 2, as "Yes" and as "1".
    const Map maps[] = {
        {"CKdxVoltageProbeAdapter", {{6, 5}, {7, 6}, {8, 7}, {9, 8}, {10, 9}, {11, 10}, {12, 11}, {13, 12}, {14, 13},
                                     {15, 14}, {18, 17}, {19, 18}, {20, 19}, {21, 20}, {141, 3}}},
        {"CKdxTemperatureSensorAdapter", {{6, 9}, {7, 24}, {8, 26}, {9, 25}, {10, 7}, {11, 8}, {12, 18}, {13, 17},
                                          {14, 22}, {15, 21}, {18, 15}, {19, 13}, {20, 12}, {141, 6}}},
        {"CKdxCoolingSensorsAdapter", {{12, 16}, {13, 16}, {14, 17}, {15, 17}, {16, 18}, {17, 18}, {21, 2}}},
        {"CKdxErrorControlAdapter", {{54, 2}, {56, 4}}},
        {"CKdxProcessorAdapter", {{8, 5}, {10, 5}}},
        {"CKdxPhysicalMemoryArrayAdapter", {{70, 14}, {71, 14}}},
        {"CKdxMemoryDeviceAdapter", {{2, 3}, {3, 3}, {141, 3}}},
        {"CKdxServerMemoryArrayAdapter", {{141, 23}}},
        {"CKdxPhysicalContainerAdapter", {{3, 10}, {141, 10}, {133, 2}}},
        {"CKdxSystemControlAdapter", {{101, 2}, {102, 2}, {106, 6}, {107, 7}, {108, 7}, {119, 17}, {120, 17},
                                      {123, 19}, {124, 19}}},
    };
    for (const Map& m : maps) {
        for (const auto& [id, attr] : m.idToAttr) {
            const KdxMapping* found = find(m.cls, id);
            ASSERT_NE(found, nullptr) << m.cls << " " << id;
            EXPECT_EQ(found->attr, attr) << m.cls << " " << id;
        }
    }
    // Absent on purpose.
    EXPECT_EQ(find("CKdxErrorControlAdapter", 55), nullptr);
    EXPECT_EQ(find("CKdxBaseboardCoolingSensorsAdapter", 21), nullptr);
    EXPECT_EQ(find("CKdxCoolingSensorsAdapter", 4), nullptr);
    EXPECT_EQ(find("CKdxOperationalState1Adapter", 4), nullptr);
    // Reads by name but writes raw, and the probes' raw writes of ids 18 to 20.
    EXPECT_EQ(find("CKdxPowerControlsAdapter", 98)->set, KdxSet::Raw);
    EXPECT_EQ(find("CKdxTemperatureProbeAdapter", 19)->set, KdxSet::Raw);
    // Id 19 is a raw write on the probe and a Display one here, so the kind of write belongs to
    // the class's map and not to the id.
    EXPECT_EQ(find("CKdxTemperatureSensorAdapter", 19)->set, KdxSet::Display);
    EXPECT_EQ(find("CKdxHardwareSecurityAdapter", 131)->set, KdxSet::None);
    EXPECT_EQ(find("CKdxHardwareSecurityAdapter", 132)->set, KdxSet::Raw);
}

TEST(AdapterTables, StatusConversions) {
    struct Case {
        HRESULT (*convert)(CString&);
        const char* in;
        const char* out;
    };
    // The results run from "0" to "6", and "6" is also what a text without a match gives. DMTF
    // status 4 gives 2 and 5 gives 1, while an empty text gives 6. Severity names match by exact
    // case, so "critical" gives 6 where "Critical" gives 1.
    const Case cases[] = {
        {ConvertDmtfStatus, "3", "3"},  {ConvertDmtfStatus, "4", "2"},    {ConvertDmtfStatus, "5", "1"},
        {ConvertDmtfStatus, "6", "0"},  {ConvertDmtfStatus, "2", "6"},    {ConvertDmtfStatus, "", "6"},
        {ConvertErrorStatus, "0", "3"}, {ConvertErrorStatus, "1", "2"},   {ConvertErrorStatus, "2", "0"},
        {ConvertErrorStatus, "3", "1"}, {ConvertErrorStatus, "4", "6"},   {ConvertRedundancyStatus, "5", "3"},
        {ConvertRedundancyStatus, "6", "2"}, {ConvertRedundancyStatus, "7", "1"},
        {ConvertRedundancyStatus, "3", "6"}, {ConvertSeverityName, "Monitor", "4"},
        {ConvertSeverityName, "Information", "5"}, {ConvertSeverityName, "OK", "3"},
        {ConvertSeverityName, "Non-Critical", "2"}, {ConvertSeverityName, "Critical", "1"},
        {ConvertSeverityName, "Non-Recoverable", "0"}, {ConvertSeverityName, "Degraded", "6"},
        {ConvertSeverityName, "critical", "6"},
    };
    for (const Case& c : cases) {
        // convert rewrites its argument, so each case works on a copy.
        CString v = c.in;
        EXPECT_EQ(c.convert(v), S_OK);
        EXPECT_STREQ(v, c.out) << c.in;
    }
}

TEST(AdapterTables, DecimalTextsOnly) {
    struct Case {
        const char* text;
        bool decimal;
        double value;
    };
    // A sign, outer spaces and a point with digits on just one side are accepted; an exponent, a
    // comma, hex and words are refused, although strtod would take several of them.
    const Case cases[] = {
        {"25.5", true, 25.5}, {" -3 ", true, -3}, {"+7.", true, 7}, {".5", true, 0.5}, {"0", true, 0},
        {"", false, 0},       {"-", false, 0},    {".", false, 0},  {"25,5", false, 0}, {"1e3", false, 0},
        {"inf", false, 0},    {"nan", false, 0},  {"0x10", false, 0}, {"12 3", false, 0}, {"abc", false, 0},
    };
    for (const Case& c : cases) {
        double v = -99;
        EXPECT_EQ(KdxIsDecimalText(c.text, &v), c.decimal) << c.text;
        if (c.decimal) { EXPECT_DOUBLE_EQ(v, c.value) << c.text; }
    }
}

TEST(AdapterTables, PercentKeepsTheUnsupportedValueAndNonNumbers) {
    // The input counts hundredths of a percent, so 150 is "1.50%". The lowest 32-bit number and
    // 2147483648, one above the highest, come back as they are, and so does a text that is not a
    // number.
    for (auto [in, out] : std::map<std::string, std::string>{{"150", "1.50%"}, {"-2147483648", "-2147483648"},
                                                              {"2147483648", "2147483648"}, {"", ""}, {"n/a", "n/a"},
                                                              {"0", "0.00%"}}) {
        EXPECT_STREQ(CKdxMappedAdapter::FormatPercent(in.c_str()), out.c_str()) << in;
    }
}

}  // namespace

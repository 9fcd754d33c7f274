// The adapter registry table and its lookup by class string.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "group_adapter.h"

namespace {

// Checks the adapter registry's table and the lookup by class string. The first test walks the
// rows once, gathering the class strings, the strings of each adapter class and the rows without a
// factory, then compares these with fixed totals and with the classes expected to serve two
// strings. The second test looks strings up through the registry instance and checks hits, near
// misses and the id of the name attribute. Adding or removing a registration means changing the
// totals here.
TEST(AdapterRegistry, TableServesFortyNineStringsWithFortyFourClasses) {
    const auto& rows = KdxAdapterTable();
    ASSERT_EQ(rows.size(), 49u);
    std::set<std::string> strings;
    std::map<std::string, std::set<std::string>> by_class;
    std::vector<std::string> without_factory;
    for (const KdxAdapterRegistration& r : rows) {
        // insert reports false for a string already present, so two rows with the same class
        // string fail here.
        EXPECT_TRUE(strings.insert(r.classString).second) << r.classString;
        by_class[r.adapterClass].insert(r.classString);
        EXPECT_NE(std::string("GSPB").find(r.base), std::string::npos) << r.classString;
        if (!r.create) without_factory.push_back(r.classString);
    }
    // 39 classes with one string and five with two make the 49 strings.
    EXPECT_EQ(by_class.size(), 44u);
    const std::map<std::string, std::set<std::string>> shared = {
        {"CKdxProcessorAdapter", {"DMTF|Processor|003", "DMTF|Processor|009"}},
        {"CKdxTemperatureProbeAdapter", {"DMTF|Temperature Probe|001", "DMTF|Temperature Probe|002"}},
        {"CKdxOperationalStateAdapter", {"DMTF|Operational State|002", "DMTF|Operational State|003"}},
        {"CKdxSystemControlAdapter", {"Orvik|System Control|002", "Orvik|System Control|basebrd001"}},
        {"CKdxSystemSlotsAdapter", {"DMTF|System Slots|003", "DMTF|System Slot|005"}},
    };
    for (const auto& [cls, set] : by_class) {
        // at throws for a class that is not in shared, so a new class with two strings fails here;
        // the count below catches the opposite, a listed class that has lost one.
        if (set.size() > 1) { EXPECT_EQ(shared.at(cls), set) << cls; }
    }
    EXPECT_EQ(std::count_if(by_class.begin(), by_class.end(), [](const auto& e) { return e.second.size() > 1; }), 5);
    // Every class string makes its adapter.
    EXPECT_TRUE(without_factory.empty()) << without_factory.front();
}

TEST(AdapterRegistry, LookupIsExact) {
    const KdxGroupAdapterRegistry& registry = KdxGroupAdapterRegistry::Instance();
    const KdxAdapterRegistration* found = registry.Find("Orvik|System Control|basebrd001");
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->adapterClass, "CKdxSystemControlAdapter");
    EXPECT_STREQ(registry.Find("DMTF|Processor|009")->adapterClass, registry.Find("DMTF|Processor|003")->adapterClass);
    // The misses differ from registered strings by letter case, a trailing space or the last
    // number, or are empty: the lookup neither trims nor folds case.
    for (const char* miss : {"orvik|system control|basebrd001", "Orvik|System Control|basebrd001 ", "DMTF|Processor|004", ""}) {
        EXPECT_EQ(registry.Find(miss), nullptr) << miss;
    }
    struct Naming {
        const char* cls;
        int id;
    };
    for (const Naming& n : {Naming{"Orvik|Entity Information|basebrd001", 2}, Naming{"DMTF|FRU|002", 3},
                            Naming{"DMTF|System Slot|005", 5}, Naming{"Orvik|Voltage Sensor|basebrd001", 6},
                            Naming{"Orvik|Security Sensor|basebrd001", 7}, Naming{"Orvik|Status Display|002", 9},
                            Naming{"DMTF|Physical Container Global Table|001", 10},
                            Naming{"Orvik|Security Domain|basebrd001", 17}, Naming{"Orvik|Cooling Sensors|002", 19},
                            Naming{"Orvik|Memory Array|Server001", 23}, Naming{"DMTF|Processor|003", 0}}) {
        EXPECT_EQ(registry.Find(n.cls)->nameAttributeId, n.id) << n.cls;
    }
    EXPECT_TRUE(IsInventoryClassString("DMTF|FRU|002"));
    EXPECT_FALSE(IsInventoryClassString("DMTF|FRU|001"));
    EXPECT_EQ(GetInventoryNameAttributeId("DMTF|FRU|002"), 3);
    EXPECT_EQ(GetInventoryNameAttributeId("Orvik|Entity Information|basebrd001"), 2);
}

}  // namespace

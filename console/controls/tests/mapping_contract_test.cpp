// The mapping contract of the fifteen controls: for every class string a control is hosted on, every
// id its pages read is answered by the real core over SERVER's dmispd (one id the adapter does not
// map fails the whole read, and the page would never fill). Status ids come through the sensor
// adapters' chain, so the rows chosen carry their operational state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_site.h"

namespace {

using Ids = std::vector<int>;

// The ids of the framework's pages and the controls' information tables.
const Ids kStatus = {4, 5, 54, 56, 55};
const Ids kSettings = {25, 4, 5, 6, 54, 56, 55, 10, 11, 13, 12, 15, 14};
// The ids of kSettings less 12, 13 and 15, so the fan rows are never asked for those three.
const Ids kFanSettings = {25, 4, 5, 6, 54, 56, 55, 10, 11, 14};
const Ids kInventory = {42, 26, 44, 45, 29, 28};
const Ids kAlert = {153, 154, 155, 156, 159, 119, 121, 123, 157, 158, 125, 162, 160};
// The same five ids, in the same order, that the event log test passes to kdxq when it compares
// the list with the core's own walk.
const Ids kLog = {1, 37, 39, 38, 40};
const Ids kBusLocal = {143, 146, 144};
const Ids kBusChassis = {152, 146, 150};
const Ids kTableA = {2, 51, 73, 74, 75, 63, 65};
const Ids kTableB = {57, 58, 59, 60, 23, 61, 63, 65};
const Ids kTableC = {163, 28, 164, 165, 166, 167, 3};
const Ids kTableD = {26, 28, 57, 76, 77, 78, 79, 80};
const Ids kTableE = {1, 86, 59, 51, 85, 82, 83, 84, 87, 88, 89, 90, 91};
const Ids kTableF = {25, 20, 18, 19, 10, 8, 7, 9, 11};
// Table F without id 18; the fan rows use this one and the probe rows use F.
const Ids kTableG = {25, 20, 19, 10, 8, 7, 9, 11};
const Ids kTableH = {23, 32, 33, 10, 6};
const Ids kTableI = {23, 35};

// One control on one class string. The fixture is a key into components_, and pages points at the
// id tables above, which live as long as the program, so a Row can be copied freely.
struct Row {
    const char* control;
    const char* fixture;
    const char* cls;  // the group's class string; its first row is asked
    std::vector<const Ids*> pages;
};

// Built once, on the first call. A control has a separate entry for each class and fixture, since
// the same ids may be answered for one class and refused for another. kInventory is listed for
// KdxFru alone; the test adds it to other rows when the core reports the item as a FRU.
const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {"KdxMemoryArray", "IS", "DMTF|Physical Memory Array|001", {&kStatus, &kTableA}},
        {"KdxMemoryArray", "IB", "Orvik|Memory Array|Server001", {&kStatus, &kTableA}},
        {"KdxMemoryDevice", "IS", "DMTF|Memory Device|001", {&kStatus, &kTableB}},
        {"KdxMemoryDevice", "IB", "Orvik|Memory Device|Server001", {&kStatus, &kTableB}},
        {"KdxPowerUnit", "CS", "DMTF|Power Unit Global Table|001", {&kStatus}},
        {"KdxPowerUnit", "CB", "DMTF|Power Unit Global Table|001", {&kStatus}},
        {"KdxOperatingSystem", "IS", "DMTF|Operating System|001", {&kTableC}},
        {"KdxSystemBios", "IS", "DMTF|System BIOS|001", {&kTableD}},
        {"KdxBaseboard", "IS", "DMTF|System Slot|005", {&kTableE}},
        {"KdxProcessor", "IS", "DMTF|Processor|003", {&kStatus, &kTableH}},
        {"KdxProcessor", "IS", "DMTF|Processor|009", {&kStatus, &kTableH}},
        {"KdxPowerSupply", "CS", "DMTF|Power Supply|002", {&kStatus, &kTableI}},
        {"KdxPowerSupply", "CB", "DMTF|Power Supply|002", {&kStatus, &kTableI}},
        {"KdxProbe", "SS", "DMTF|Voltage Probe|001", {&kSettings, &kTableF}},
        {"KdxProbe", "SS", "DMTF|Temperature Probe|001", {&kSettings, &kTableF}},
        {"KdxProbe", "SS", "DMTF|Temperature Probe|002", {&kSettings, &kTableF}},
        {"KdxProbe", "SB", "Orvik|Voltage Sensor|basebrd001", {&kSettings, &kTableF}},
        {"KdxProbe", "SB", "Orvik|Temperature Sensor|basebrd001", {&kSettings, &kTableF}},
        {"KdxFan", "SS", "Orvik|Cooling Sensors|002", {&kFanSettings, &kTableG}},
        {"KdxFan", "SB", "Orvik|Cooling Sensors|basebrd001", {&kFanSettings, &kTableG}},
        {"KdxFru", "IS", "DMTF|FRU|002", {&kInventory}},
        {"KdxNvramLog", "SS", "Orvik|System Event Log|001", {&kLog}},
        {"KdxIhv", "HV", "ORVIK|HVN ActionTable|1.1", {&kAlert}},
        {"KdxIhv", "HV", "ORVIK|HVN Standard Indication Action Table|1.0", {&kAlert}},
        {"KdxXhwb", "IC", "Orvik|ICMB Control|001", {&kBusLocal}},
        {"KdxXhwb", "CH", "Orvik|ICMB State|001", {&kBusChassis}},
    };
    return rows;
}

class MappingContract : public core_test::CoreSite {
protected:
    void SetUp() override {
        CoreSite::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so without this check
        // the core would be registered on a half-built site.
        if (HasFatalFailure()) return;
        RegisterCore();
        InstallCoreFixtures();
    }
    // The first row path of the class in the fixture's component ("" when there is none).
    static std::string FirstRow(IKdxCore* core, const std::string& component, const std::string& cls) {
        BSTR p = core_test::Bstr(component), c = core_test::Bstr(cls);
        VARIANT rows, names;
        VariantInit(&rows);
        VariantInit(&names);
        const HRESULT hr = core->EnumerateInstance(p, c, &rows, &names);
        SysFreeString(p);
        SysFreeString(c);
        // The names are not used, but the variant belongs to the caller and has to be cleared.
        VariantClear(&names);
        const std::vector<std::string> paths = core_test::TakeTexts(rows);
        // A failed call and an empty class both end as the empty string, which the test reports as
        // a missing row.
        return SUCCEEDED(hr) && !paths.empty() ? paths[0] : std::string();
    }
    // Asks for all ids in a single GetAttributes call, as one read. The count is set whatever the
    // result, so the caller can also tell a call that succeeded with too few values.
    static HRESULT Ask(IKdxCore* core, const std::string& path, const Ids& ids, size_t* count) {
        VARIANT key = core_test::IdArray(ids);
        VARIANT out;
        VariantInit(&out);
        BSTR p = core_test::Bstr(path);
        const HRESULT hr = core->GetAttributes(p, key, &out);
        SysFreeString(p);
        VariantClear(&key);
        *count = core_test::TakeTexts(out).size();
        return hr;
    }
    // Takes the query as a member pointer, so one helper serves any IKdxCore question of this
    // signature. A failed call counts as a no.
    static bool Flag(IKdxCore* core, const std::string& path, HRESULT (IKdxCore::*ask)(BSTR, VARIANT_BOOL*)) {
        BSTR p = core_test::Bstr(path);
        VARIANT_BOOL b = VARIANT_FALSE;
        const HRESULT hr = (core->*ask)(p, &b);
        SysFreeString(p);
        return SUCCEEDED(hr) && b != VARIANT_FALSE;
    }
};

TEST_F(MappingContract, EveryIdAControlsPagesReadIsAnsweredForEveryClassItIsHostedOn) {
    WithCore([&](IKdxCore* core) {
        for (const Row& r : Rows()) {
            SCOPED_TRACE(std::string(r.control) + " on " + r.cls);
            const std::string component = RemotePath() + "|" + std::to_string(components_.at(r.fixture));
            const std::string row = FirstRow(core, component, r.cls);
            // Being fatal, this leaves the lambda, and the rows after it are not asked; the
            // expectation on the ids below lets the loop go on.
            ASSERT_FALSE(row.empty()) << "no row of the class in " << r.fixture;
            // A copy, because the shared table is const and the inventory page may be added for
            // this row only.
            std::vector<const Ids*> pages = r.pages;
            // The optional pages, where the item asks for them.
            if (Flag(core, row, &IKdxCore::IsFRUItem) && std::string(r.control) != "KdxFru") pages.push_back(&kInventory);
            for (const Ids* ids : pages) {
                size_t n = 0;
                const HRESULT all = Ask(core, row, *ids, &n);
                std::string refused;
                if (FAILED(all) || n != ids->size()) {
                    // Reached only when the whole read fell short: each id is asked alone to find
                    // which ones are to blame.
                    for (int id : *ids) {
                        size_t one = 0;
                        const HRESULT hr = Ask(core, row, {id}, &one);
                        if (FAILED(hr) || one != 1) {
                            char buf[48];
                            // An id 160 that fails with E_FAIL is noted as " 160:0x80004005"; one
                            // that succeeds without giving exactly one value shows its success
                            // code, such as 0x00000000.
                            std::snprintf(buf, sizeof buf, " %d:0x%08X", id, static_cast<unsigned>(hr));
                            refused += buf;
                        }
                    }
                }
                // Judged on the whole read, not on the single ones, so it fails even if every id
                // is answered alone and the refused list is empty.
                EXPECT_TRUE(SUCCEEDED(all) && n == ids->size())
                    << row << ": " << n << " of " << ids->size() << " values; refused:" << refused;
            }
        }
    });
}

}  // namespace

// The component state cache, the HVN key table, and over the real stack the walks of the console's
// tree: alert-action paths, the bus server list of three chassis, the row, group and component
// enumerations.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "com/safearray.h"
#include "core_site.h"
#include "group_adapter.h"
#include "icmb_hvn.h"
#include "kdxcore/kdxcore.h"

namespace {

TEST(IcmbStateCache, BitsGrowthAndIdsOutsideTheCache) {
    KdxIcmbStateCache cache;
    bool known = true, carries = true;
    EXPECT_EQ(cache.Lookup(9, known, carries), S_OK);
    EXPECT_FALSE(known);
    EXPECT_EQ(cache.Size(), 64u);
    cache.Store(9, true);
    EXPECT_EQ(cache.ByteAt(2), 0x08 | 0x04);  // byte 9 >> 2, known 2 << 2, carries 1 << 2
    EXPECT_EQ(cache.Lookup(9, known, carries), S_OK);
    EXPECT_TRUE(known && carries);
    cache.Store(8, false);
    EXPECT_EQ(cache.ByteAt(2), 0x0C | 0x02);
    EXPECT_EQ(cache.Lookup(300, known, carries), S_OK);
    EXPECT_EQ(cache.Size(), 128u);  // 75 - (75 & 63) + 64
    for (long id : {-1L, -300L, 65536L, 2147483647L}) {
        EXPECT_EQ(cache.Lookup(id, known, carries), S_FALSE) << id;
        cache.Store(id, true);
        EXPECT_FALSE(known);
    }
    EXPECT_EQ(cache.Size(), 128u);
    EXPECT_EQ(cache.Lookup(65535, known, carries), S_OK);
    EXPECT_EQ(cache.Size(), 16384u);
}

// The item types' key rows as the alert agent defines them.
TEST(HvnKeyTable, HoldsEveryRowOfTheAgentsTable) {
    const char* const rows[] = {
        "2 6 2 3 0 6 0 0; 2 3 0 6 1 0; 2 3 0 6 2 2; 2 3 0 6 3 0; 2 4 0 7 0 0; 2 4 0 7 1 0; 2 4 0 7 2 2; 2 4 0 7 3 0; 2 4 0 7 4 1",
        "3 6 3 2 0 2 65536 4; 3 2 0 2 131072 4; 3 2 0 2 196608 2; 3 2 0 2 262144 3; 3 2 0 2 327680 3; 3 2 0 2 393216 3; "
        "3 2 0 2 524288 1; 3 2 0 2 458752 1; 3 4 0 4 1 1; 3 4 0 4 1 2; 3 4 0 4 3 4",
        "4 6 4 151 0 4 0 1; 4 151 0 6 0 1; 4 151 0 8 0 1; 4 151 0 10 0 1",
        "5 6 5 2 0 1 1 0; 5 2 0 1 1 1; 5 2 0 1 2 0; 5 2 0 1 2 1; 5 2 0 1 3 1; 5 2 0 1 3 2",
        "6 8 6 6 4 0 0 8 2 2; 6 6 4 0 0 16 2 2; 6 8 1 0 0 16 2 2",
        "7 8 7 104 1 0 0 8 0 0; 7 104 1 0 0 16 0 0; 7 104 2 0 0 8 0 0; 7 104 3 0 0 8 0 0",
        "8 8 8 10 5 0 0 2 1 3; 8 10 6 0 0 2 1 3; 8 10 7 0 0 2 1 3; 8 10 9 0 0 10 1 3; 8 10 10 0 0 10 1 3; 8 10 11 0 0 10 1 3; "
        "8 10 12 0 0 10 1 3; 8 10 153 0 0 10 1 2; 8 10 385 0 0 10 1 1; 8 10 386 0 0 10 1 1",
        "9 8 9 7002 5 0 0 2 0 0; 9 7002 5 0 0 8 0 0; 9 7002 5 0 0 16 0 0; 9 7004 3 0 0 2 0 0; 9 7004 3 0 0 8 0 0; "
        "9 7004 3 0 0 16 0 0; 9 7012 9 0 0 2 0 0; 9 7012 9 0 0 8 0 0; 9 7012 9 0 0 16 0 0; 9 7016 4 0 0 16 0 0; 9 7006 1 0 0 2 0 0",
        "10 8 10 6 3 0 0 32 2 2; 10 6 4 0 0 16 2 2; 10 8 1 0 0 32 2 2; 10 12 1 0 0 2 2 2; 10 12 1 0 0 2 3 2; 10 12 2 0 0 2 2 2; "
        "10 12 2 0 0 2 3 2",
        "11 8 11 9 2 0 0 2 1 1; 11 9 16 0 0 2 1 1; 11 11 1 0 0 2 1 1; 11 11 2 0 0 2 1 1; 11 11 4 0 0 2 1 1; 11 11 8 0 0 2 1 1; "
        "11 11 16 0 0 2 1 1; 11 11 32 0 0 2 1 1; 11 11 64 0 0 2 1 1; 11 11 128 0 0 2 1 1; 11 11 256 0 0 2 1 1",
    };
    const std::vector<KdxHvnKeyEntry>& table = KdxHvnKeyTable();
    ASSERT_EQ(table.size(), 11u);
    EXPECT_EQ(table.back().type, 0);
    const size_t counts[] = {9, 11, 4, 6, 3, 4, 10, 11, 7, 11};
    for (size_t t = 0; t < 10; ++t) {
        std::stringstream in(rows[t]);
        int type = 0, width = 0;
        in >> type >> width;
        SCOPED_TRACE(type);
        const KdxHvnKeyEntry* e = FindHvnKeyEntry(std::to_string(type).c_str());
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->width, width);
        ASSERT_EQ(e->rows.size(), counts[t]);
        std::string item;
        size_t r = 0;
        while (std::getline(in, item, ';')) {
            std::stringstream values(item);
            std::vector<long> want;
            for (long v; values >> v;) want.push_back(v);
            ASSERT_LT(r, e->rows.size());
            EXPECT_EQ(e->rows[r], want) << "row " << r;
            ++r;
        }
        EXPECT_EQ(r, counts[t]);
    }
    EXPECT_STREQ(FormatHvnTableKey(*FindHvnKeyEntry("6"), 0), "1=\"6\"+2=\"6\"+3=\"4\"+4=\"0\"+5=\"0\"+6=\"8\"+31=\"2\"+32=\"2\"");
    EXPECT_STREQ(FormatHvnTableKey(*FindHvnKeyEntry("3 "), 10), "1=\"3\"+2=\"4\"+3=\"0\"+4=\"4\"+5=\"3\"+6=\"4\"");
    for (const char* none : {"0", "1", "12", "", "x"}) EXPECT_EQ(FindHvnKeyEntry(none), nullptr) << none;
}

class CoreBusAndAlerts : public core_test::CoreSite {
protected:
    void SetUp() override {
        CoreSite::SetUp();
        if (HasFatalFailure()) return;
        RegisterCore();
        if (HasFatalFailure()) return;
        InstallCoreFixtures();
    }
    // The texts of an output array (the array freed).
    static std::vector<std::string> Take(VARIANT& v) { return core_test::TakeTexts(v); }
    HRESULT Paths(IKdxCore* core, const std::string& path, std::vector<std::string>& out) {
        BSTR p = core_test::Bstr(path);
        VARIANT v;
        VariantInit(&v);
        HRESULT hr = core->GetHVNPaths(p, 0, 0, 0, 0, &v);
        SysFreeString(p);
        if (FAILED(hr)) {
            EXPECT_EQ(v.vt, VT_EMPTY);
        }
        out = Take(v);
        return hr;
    }
    // BuildXHWBServerList of the machine: the three arrays' texts; `untouched` whether none was written.
    HRESULT Servers(IKdxCore* core, std::vector<std::vector<std::string>>& out, bool* untouched = nullptr) {
        BSTR p = core_test::Bstr(RemotePath());
        VARIANT a, b, c;
        VariantInit(&a);
        VariantInit(&b);
        VariantInit(&c);
        HRESULT hr = core->BuildXHWBServerList(p, &a, &b, &c);
        SysFreeString(p);
        if (untouched) *untouched = a.vt == VT_EMPTY && b.vt == VT_EMPTY && c.vt == VT_EMPTY;
        out = {Take(a), Take(b), Take(c)};
        return hr;
    }
    std::string Component(const std::string& fixture) { return RemotePath() + "|" + std::to_string(components_.at(fixture)); }
    std::string Hvn(int group) { return Component("HV") + "|" + std::to_string(group) + "|"; }
};

TEST_F(CoreBusAndAlerts, AlertActionPathsOfItemsAreFoundAndNameTheirRows) {
    WithCore([&](IKdxCore* core) {
        std::vector<std::string> paths;
        // An unkeyed item of type 6: the key table's rows, in the standard table.
        ASSERT_EQ(Paths(core, Component("SS"), paths), S_OK);
        EXPECT_EQ(paths, (std::vector<std::string>{
                             Hvn(4) + "1=\"6\"+2=\"6\"+3=\"4\"+4=\"0\"+5=\"0\"+6=\"8\"+31=\"2\"+32=\"2\"",
                             Hvn(4) + "1=\"6\"+2=\"6\"+3=\"4\"+4=\"0\"+5=\"0\"+6=\"16\"+31=\"2\"+32=\"2\"",
                             Hvn(4) + "1=\"6\"+2=\"8\"+3=\"1\"+4=\"0\"+5=\"0\"+6=\"16\"+31=\"2\"+32=\"2\""}));
        std::vector<std::string> all = paths;
        // A keyed standard-style probe: its seven event codes, object type 113, the code before the key.
        ASSERT_EQ(Paths(core, Component("SS") + "|2|1=\"1\"", paths), S_OK);
        ASSERT_EQ(paths.size(), 7u);
        EXPECT_EQ(paths[0], Hvn(4) + "1=\"6\"+2=\"113\"+3=\"256\"+4=\"1\"+5=\"0\"+6=\"0\"+31=\"0\"+32=\"0\"");
        EXPECT_EQ(paths[6], Hvn(4) + "1=\"6\"+2=\"113\"+3=\"262\"+4=\"1\"+5=\"0\"+6=\"0\"+31=\"0\"+32=\"0\"");
        all.insert(all.end(), paths.begin(), paths.end());
        // A keyed baseboard sensor: the 1.1 table, its group id, the key before the code, no 31 and 32.
        ASSERT_EQ(Paths(core, Component("SB") + "|2|1=\"1\"", paths), S_OK);
        EXPECT_EQ(paths, (std::vector<std::string>{Hvn(3) + "1=\"2\"+2=\"2\"+3=\"1\"+4=\"17\"+5=\"0\"+6=\"0\"",
                                                   Hvn(3) + "1=\"2\"+2=\"2\"+3=\"1\"+4=\"18\"+5=\"0\"+6=\"0\"",
                                                   Hvn(3) + "1=\"2\"+2=\"2\"+3=\"1\"+4=\"21\"+5=\"0\"+6=\"0\"",
                                                   Hvn(3) + "1=\"2\"+2=\"2\"+3=\"1\"+4=\"22\"+5=\"0\"+6=\"0\""}));
        all.insert(all.end(), paths.begin(), paths.end());
        // An item whose adapter has no event codes: an empty array.
        ASSERT_EQ(Paths(core, Component("SS") + "|7|1=\"1\"", paths), S_OK);
        EXPECT_TRUE(paths.empty());
        // The oddly named component is found by its exact name (type 3: eleven rows, the 1.1 table).
        ASSERT_EQ(Paths(core, Component("SE"), paths), S_OK);
        ASSERT_EQ(paths.size(), 11u);
        EXPECT_EQ(paths[0], Hvn(3) + "1=\"3\"+2=\"2\"+3=\"0\"+4=\"2\"+5=\"65536\"+6=\"4\"");
        const std::vector<std::string> odd = paths;
        all.insert(all.end(), paths.begin(), paths.end());
        // A component the name table does not know.
        EXPECT_EQ(Paths(core, Component("IS"), paths), E_FAIL);
        // Ids first to first + n - 1 of a path through GetAttributes.
        auto read = [&](const std::string& path, int first, LONG n, std::vector<std::string>& texts) {
            BSTR b = core_test::Bstr(path);
            VARIANT k, out;
            VariantInit(&k);
            VariantInit(&out);
            k.vt = VT_ARRAY | VT_I2;
            k.parray = SafeArrayCreateVector(VT_I2, 0, static_cast<ULONG>(n));
            for (LONG i = 0; i < n; ++i) {
                SHORT id = static_cast<SHORT>(first + i);
                SafeArrayPutElement(k.parray, &i, &id);
            }
            HRESULT hr = core->GetAttributes(b, k, &out);
            texts = Take(out);
            VariantClear(&k);
            SysFreeString(b);
            return hr;
        };
        // Every path found names a row of its table: ids 153 to 162 read.
        std::vector<std::string> texts;
        for (const std::string& p : all) {
            SCOPED_TRACE(p);
            EXPECT_EQ(read(p, 153, 10, texts), S_OK);
            EXPECT_EQ(texts.size(), 10u);
        }
        // Each of the oddly named component's paths names its own row: its event text (160) and
        // flags (161) are the row's, in the key table's order.
        for (size_t i = 0; i < odd.size(); ++i) {
            SCOPED_TRACE(odd[i]);
            EXPECT_EQ(read(odd[i], 160, 2, texts), S_OK);
            EXPECT_EQ(texts, (std::vector<std::string>{"Edge|Cases row " + std::to_string(i + 1), std::to_string(i + 1)}));
        }
    });
}

TEST_F(CoreBusAndAlerts, BusServerListOfThreeChassis) {
    // Three chassis: the fixture's and two more copies; the ICMB chassis table names them.
    const std::string mif = CopyIntoSite(std::filesystem::path(RWD_SOURCE_DIR) / "data" / "mif" / "core" / "core_chassis.mif");
    std::vector<DWORD> chassis = {components_.at("CH"), Install(kRemoteName, mif), Install(kRemoteName, mif)};
    const std::string icmb = std::to_string(components_.at("IC"));
    auto set = [&](DWORD comp, int group, int attr, const std::string& value, const std::string& key) {
        std::vector<std::string> args = {"set", std::to_string(comp), std::to_string(group), std::to_string(attr), value};
        if (!key.empty()) args.push_back(key);
        const engine_test::ToolRun r = Dmictl(kRemoteName, args);
        ASSERT_EQ(r.status, 0) << r.err;
    };
    auto list = [&](IKdxCore* core, HRESULT want) {
        std::vector<std::vector<std::string>> got;
        HRESULT hr = Servers(core, got);
        if (want == S_OK) EXPECT_EQ(hr, S_OK);
        else EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        return got;
    };
    WithCore([&](IKdxCore* core) {
        // No chassis in the table yet (component ids 0 name no component): the lookups fail the whole list.
        EXPECT_TRUE(list(core, E_FAIL)[0].empty());
    });
    for (int i = 0; i < 3; ++i) {
        set(components_.at("IC"), 3, 2, std::to_string(chassis[i]), "1=" + std::to_string(i + 1));
        set(chassis[i], 3, 10, "CHASSIS-" + std::to_string(i + 1), "");
    }
    set(chassis[1], 2, 1, "1", "");
    WithCore([&](IKdxCore* core) {
        auto got = list(core, S_OK);
        EXPECT_EQ(got[0], (std::vector<std::string>{RemotePath() + "|" + std::to_string(chassis[0]),
                                                    RemotePath() + "|" + std::to_string(chassis[2])}));
        EXPECT_EQ(got[1], (std::vector<std::string>{"0", "0"}));
        EXPECT_EQ(got[2], (std::vector<std::string>{"CHASSIS-1", "CHASSIS-3"}));
        // A chassis component has no alert actions; the others keep theirs.
        VARIANT_BOOL hvn = VARIANT_TRUE;
        BSTR p = core_test::Bstr(RemotePath() + "|" + std::to_string(chassis[0]) + "|3|1=\"1\"");
        EXPECT_EQ(core->IsHVNItem(p, &hvn), S_OK);
        EXPECT_EQ(hvn, VARIANT_FALSE);
        SysFreeString(p);
        p = core_test::Bstr(Component("SS") + "|2|1=\"1\"");
        EXPECT_EQ(core->IsHVNItem(p, &hvn), S_OK);
        EXPECT_EQ(hvn, VARIANT_TRUE);
        SysFreeString(p);
    });
    (void)icmb;
}

// Without the ICMB component there is no bus to list: the failure, nothing written.
TEST_F(CoreBusAndAlerts, BusServerListWithoutTheIcmbComponentFails) {
    const engine_test::ToolRun r = Dmictl(kRemoteName, {"remove", std::to_string(components_.at("IC"))});
    ASSERT_EQ(r.status, 0) << r.err;
    WithCore([&](IKdxCore* core) {
        std::vector<std::vector<std::string>> got;
        bool untouched = false;
        EXPECT_EQ(Servers(core, got, &untouched), E_FAIL);
        EXPECT_TRUE(untouched);
    });
}

// The component state cache over the real stack: what is asked, when, and what is kept.
class CoreIcmbState : public CoreBusAndAlerts {
protected:
    void Dmi(const std::vector<std::string>& args) {
        const engine_test::ToolRun r = Dmictl(kRemoteName, args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // IsHVNItem of a chassis' container row: FALSE while the chassis counts as bus-managed.
    VARIANT_BOOL Hvn(IKdxCore* core, DWORD chassis) {
        VARIANT_BOOL b = 7;
        BSTR p = core_test::Bstr(RemotePath() + "|" + std::to_string(chassis) + "|3|1=\"1\"");
        EXPECT_EQ(core->IsHVNItem(p, &b), S_OK);
        SysFreeString(p);
        return b;
    }
};

// An ICMB component whose chassis table has no rows: S_OK and three empty arrays.
TEST_F(CoreIcmbState, AChassisTableWithoutRowsListsNothing) {
    Dmi({"remove", std::to_string(components_.at("IC"))});
    std::ifstream in(std::filesystem::path(RWD_SOURCE_DIR) / "data" / "mif" / "core" / "core_icmb.mif");
    std::stringstream text;
    text << in.rdbuf();
    std::string mif = text.str();
    const std::string rows = "        {1, 0}\n        {2, 0}\n        {3, 0}\n";
    ASSERT_NE(mif.find(rows), std::string::npos);
    mif.erase(mif.find(rows), rows.size());
    const std::filesystem::path file = site_.dir() / "core_icmb_norows.mif";
    std::ofstream(file) << mif;
    ASSERT_NE(Install(kRemoteName, file.string()), 0u);
    WithCore([&](IKdxCore* core) {
        std::vector<std::vector<std::string>> got;
        bool untouched = true;
        EXPECT_EQ(Servers(core, got, &untouched), S_OK);
        EXPECT_FALSE(untouched);
        EXPECT_EQ(got, (std::vector<std::vector<std::string>>(3)));
    });
}

// A chassis installed while the process runs is asked when first met and listed with the others.
TEST_F(CoreIcmbState, AChassisInstalledWhileTheProcessRunsIsAskedAndListed) {
    const DWORD first = components_.at("CH");
    const std::string icmb = std::to_string(components_.at("IC"));
    for (int row = 1; row <= 3; ++row) Dmi({"set", icmb, "3", "2", std::to_string(first), "1=" + std::to_string(row)});
    Dmi({"set", std::to_string(first), "3", "10", "CHASSIS-1"});
    const std::string mif = CopyIntoSite(std::filesystem::path(RWD_SOURCE_DIR) / "data" / "mif" / "core" / "core_chassis.mif");
    WithCore([&](IKdxCore* core) {
        std::vector<std::vector<std::string>> got;
        ASSERT_EQ(Servers(core, got), S_OK);
        EXPECT_EQ(got[2], (std::vector<std::string>{"CHASSIS-1", "CHASSIS-1", "CHASSIS-1"}));
        EXPECT_EQ(Hvn(core, first), VARIANT_FALSE);
    });
    // A new chassis joins the bus: the third row names it. A core object made after it sees it (an
    // object keeps the components list its node read first).
    const DWORD added = Install(kRemoteName, mif);
    ASSERT_NE(added, 0u);
    Dmi({"set", std::to_string(added), "3", "10", "CHASSIS-NEW"});
    Dmi({"set", icmb, "3", "2", std::to_string(added), "1=3"});
    WithCore([&](IKdxCore* core) {
        std::vector<std::vector<std::string>> got;
        ASSERT_EQ(Servers(core, got), S_OK);
        EXPECT_EQ(got[0], (std::vector<std::string>{RemotePath() + "|" + std::to_string(first),
                                                    RemotePath() + "|" + std::to_string(first),
                                                    RemotePath() + "|" + std::to_string(added)}));
        EXPECT_EQ(got[2], (std::vector<std::string>{"CHASSIS-1", "CHASSIS-1", "CHASSIS-NEW"}));
        EXPECT_EQ(Hvn(core, added), VARIANT_FALSE);  // asked, and bus-managed
    });
}

// One core object across installs (a container started before them): the ICMB component installed
// after its first question lists the bus, and a chassis installed after that is found by its id.
TEST_F(CoreIcmbState, ComponentsInstalledAfterTheFirstLookupAreFound) {
    Dmi({"remove", std::to_string(components_.at("IC"))});
    const DWORD first = components_.at("CH");
    const std::string chassisMif =
        CopyIntoSite(std::filesystem::path(RWD_SOURCE_DIR) / "data" / "mif" / "core" / "core_chassis.mif");
    const std::string icmbMif = CopyIntoSite(std::filesystem::path(RWD_SOURCE_DIR) / "data" / "mif" / "core" / "core_icmb.mif");
    WithCore([&](IKdxCore* core) {
        std::vector<std::vector<std::string>> got;
        EXPECT_EQ(Servers(core, got), E_FAIL);  // no bus on this server yet
        const DWORD icmb = Install(kRemoteName, icmbMif);
        ASSERT_NE(icmb, 0u);
        const DWORD added = Install(kRemoteName, chassisMif);
        ASSERT_NE(added, 0u);
        Dmi({"set", std::to_string(first), "3", "10", "CHASSIS-1"});
        Dmi({"set", std::to_string(added), "3", "10", "CHASSIS-NEW"});
        for (int row = 1; row <= 2; ++row)
            Dmi({"set", std::to_string(icmb), "3", "2", std::to_string(first), "1=" + std::to_string(row)});
        Dmi({"set", std::to_string(icmb), "3", "2", std::to_string(added), "1=3"});
        ASSERT_EQ(Servers(core, got), S_OK);
        EXPECT_EQ(got[2], (std::vector<std::string>{"CHASSIS-1", "CHASSIS-1", "CHASSIS-NEW"}));
        EXPECT_EQ(Hvn(core, added), VARIANT_FALSE);  // found, asked, and bus-managed
    });
}

// A chassis whose groups cannot be listed is not taken for a component off the bus: nothing is kept,
// and the next question lists the groups again and finds it bus-managed.
TEST_F(CoreIcmbState, AFailedQuestionCachesNothing) {
    const DWORD chassis = components_.at("CH");
    WithCore([&](IKdxCore* core) {
        InjectStatus(kRemoteName, Call::ListGroups, DMIERR_GROUP_NOT_FOUND);
        Hvn(core, chassis);  // the listing fails: the question has no answer to keep
        // The node keeps the component whose listing failed (its groups collection stays empty); the
        // next questions read the component anew rather than take the empty list for its groups.
        for (int i = 0; i < 2; ++i) EXPECT_EQ(Hvn(core, chassis), VARIANT_FALSE) << i;
        VARIANT a, b, c;
        VariantInit(&a);
        VariantInit(&b);
        VariantInit(&c);
        BSTR p = core_test::Bstr(RemotePath() + "|" + std::to_string(chassis));
        EXPECT_EQ(core->EnumerateGroups(p, &a, &b, &c), S_OK);
        SysFreeString(p);
        EXPECT_EQ(Take(a), (std::vector<std::string>{"DMTF|ComponentID|001", "Orvik|ICMB State|001",
                                                     "DMTF|Physical Container Global Table|001"}));
        Take(b);
        Take(c);
    });
    WithCore([&](IKdxCore* core) { EXPECT_EQ(Hvn(core, chassis), VARIANT_FALSE); });
}

// A chassis whose bus-state table cannot be read is not taken for one off the bus (an empty table):
// nothing is kept, and the next question reads the table again and finds it bus-managed.
TEST_F(CoreIcmbState, AFailedFirstRowReadOfAStateTableCachesNothing) {
    const DWORD ports = Install(kRemoteName, CopyIntoSite(std::filesystem::path(RWD_SOURCE_DIR) / "data" / "mif" /
                                                          "core" / "core_chassis_ports.mif"));
    ASSERT_NE(ports, 0u);
    WithCore([&](IKdxCore* core) {
        InjectStatus(kRemoteName, Call::GetMultiple, DMIERR_DATABASE_CORRUPT);
        Hvn(core, ports);  // the table's first row cannot be read: the question has no answer to keep
        for (int i = 0; i < 2; ++i) EXPECT_EQ(Hvn(core, ports), VARIANT_FALSE) << i;
    });
    WithCore([&](IKdxCore* core) { EXPECT_EQ(Hvn(core, ports), VARIANT_FALSE); });
}

// A chassis whose bus state is a table counts while the table has a row. Emptied, it keeps its first
// answer for the life of the process; a new process asks and sees a component off the bus.
TEST_F(CoreIcmbState, AnEmptiedStateTableKeepsItsAnswerWhileANewProcessSeesTheChange) {
    const DWORD ports = Install(kRemoteName, CopyIntoSite(std::filesystem::path(RWD_SOURCE_DIR) / "data" / "mif" /
                                                          "core" / "core_chassis_ports.mif"));
    ASSERT_NE(ports, 0u);
    const std::string prefix = RemotePath() + "|" + std::to_string(ports) + "|";
    const std::string row = prefix + "3|1=\"1\"";
    // kdxq in a process of its own: whether the machine's groups list the chassis, its alert answer.
    auto kdxq = [&](const std::vector<std::string>& args) {
        const engine_test::ToolRun r = dmispd_test::run_tool(site_.dir(), "kdxq", args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    auto listed = [&] { return kdxq({"groups", RemotePath()}).find("\t" + prefix) != std::string::npos; };
    EXPECT_FALSE(listed());
    EXPECT_EQ(kdxq({"hvn", row}), "FALSE\n");
    WithCore([&](IKdxCore* core) { EXPECT_EQ(Hvn(core, ports), VARIANT_FALSE); });
    Dmi({"delete", std::to_string(ports), "2", "2=1"});
    Dmi({"delete", std::to_string(ports), "2", "2=2"});
    WithCore([&](IKdxCore* core) {
        EXPECT_EQ(Hvn(core, ports), VARIANT_FALSE);  // the answer kept
        std::vector<std::vector<std::string>> got(3);
        VARIANT a, b, c;
        VariantInit(&a);
        VariantInit(&b);
        VariantInit(&c);
        BSTR p = core_test::Bstr(RemotePath());
        ASSERT_EQ(core->EnumerateGroups(p, &a, &b, &c), S_OK);
        SysFreeString(p);
        Take(a);
        Take(b);
        for (const std::string& path : Take(c)) EXPECT_NE(path.rfind(prefix, 0), 0u) << path;
    });
    EXPECT_TRUE(listed());
    EXPECT_EQ(kdxq({"hvn", row}), "TRUE\n");
}

}  // namespace

namespace {

using Lines = std::vector<std::string>;

// dmictl's lines of a listing, split at tabs.
std::vector<Lines> Listing(const std::string& out) {
    std::vector<Lines> rows;
    std::stringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        Lines cells;
        std::stringstream l(line);
        std::string cell;
        while (std::getline(l, cell, '\t')) cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

class CoreEnumerations : public CoreBusAndAlerts {
protected:
    HRESULT Groups(IKdxCore* core, const std::string& path, std::vector<Lines>& out) {
        BSTR p = core_test::Bstr(path);
        VARIANT a, b, c;
        VariantInit(&a);
        VariantInit(&b);
        VariantInit(&c);
        HRESULT hr = core->EnumerateGroups(p, &a, &b, &c);
        SysFreeString(p);
        if (FAILED(hr)) {
            EXPECT_TRUE(a.vt == VT_EMPTY && b.vt == VT_EMPTY && c.vt == VT_EMPTY);
        }
        out = {Take(a), Take(b), Take(c)};
        return hr;
    }
    HRESULT Instances(IKdxCore* core, const std::string& path, const std::string& cls, Lines& paths, Lines& names,
                      bool* untouched = nullptr) {
        BSTR p = core_test::Bstr(path), c = core_test::Bstr(cls);
        VARIANT a, b;
        VariantInit(&a);
        VariantInit(&b);
        HRESULT hr = core->EnumerateInstance(p, c, &a, &b);
        SysFreeString(p);
        SysFreeString(c);
        if (untouched) *untouched = a.vt == VT_EMPTY && b.vt == VT_EMPTY;
        paths = Take(a);
        names = Take(b);
        return hr;
    }
    // The groups of a component as dmictl lists them: class strings, names and core paths.
    std::vector<Lines> DmictlGroups(DWORD comp) {
        const engine_test::ToolRun r = Dmictl(kRemoteName, {"groups", std::to_string(comp)});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<Lines> want(3);
        for (const Lines& g : Listing(r.out)) {
            if (g.size() < 3) continue;
            want[0].push_back(g[2]);
            want[1].push_back(g[1]);
            want[2].push_back(RemotePath() + "|" + std::to_string(comp) + "|" + g[0]);
        }
        return want;
    }
};

TEST_F(CoreEnumerations, GroupsInTheProvidersOrderAndParallel) {
    WithCore([&](IKdxCore* core) {
        std::vector<Lines> got;
        ASSERT_EQ(Groups(core, Component("SS"), got), S_OK);
        EXPECT_EQ(got, DmictlGroups(components_.at("SS")));
        // Every component but the chassis on the bus, in the components' order.
        const engine_test::ToolRun listed = Dmictl(kRemoteName, {"components"});
        ASSERT_EQ(listed.status, 0) << listed.err;
        std::vector<DWORD> ids;
        for (const Lines& c : Listing(listed.out)) {
            const DWORD id = static_cast<DWORD>(std::stoul(c.at(0)));
            if (id != components_.at("CH")) ids.push_back(id);
        }
        std::vector<Lines> want(3);
        for (DWORD id : ids) {
            std::vector<Lines> one = DmictlGroups(id);
            for (int i = 0; i < 3; ++i) want[i].insert(want[i].end(), one[i].begin(), one[i].end());
        }
        ASSERT_EQ(Groups(core, RemotePath(), got), S_OK);
        EXPECT_EQ(got, want);
        // A component that does not exist.
        EXPECT_TRUE(FAILED(Groups(core, RemotePath() + "|999", got)));
    });
}

// 200 groups in one component: the arrays are filled past any first guess and shrink to what was
// found, for the component and over all components (where its groups follow the fixtures').
TEST_F(CoreEnumerations, TwoHundredGroupsFillAndShrink) {
    const DWORD many = Install(kRemoteName, CopyIntoSite(std::filesystem::path(RWD_SOURCE_DIR) / "data" / "mif" /
                                                         "core" / "core_groups200.mif"));
    ASSERT_NE(many, 0u);
    const std::vector<Lines> want = DmictlGroups(many);
    ASSERT_EQ(want[0].size(), 200u);
    WithCore([&](IKdxCore* core) {
        std::vector<Lines> got;
        ASSERT_EQ(Groups(core, RemotePath() + "|" + std::to_string(many), got), S_OK);
        EXPECT_EQ(got, want);
        EXPECT_EQ(got[0][1], "DMTF|Processor|003");
        EXPECT_EQ(got[0][2], "Orvik|Unserved Group 003|001");
        EXPECT_EQ(got[2][199], RemotePath() + "|" + std::to_string(many) + "|200");
        ASSERT_EQ(Groups(core, RemotePath(), got), S_OK);
        ASSERT_GE(got[0].size(), 200u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(got[i].size(), got[0].size());
            EXPECT_EQ(Lines(got[i].end() - 200, got[i].end()), want[i]) << i;
        }
    });
}

TEST_F(CoreEnumerations, InstancesHiddenRowsAndDisplayNames) {
    WithCore([&](IKdxCore* core) {
        Lines paths, names;
        const std::string ss = Component("SS");
        // A group path: every voltage probe, named by attribute 3.
        ASSERT_EQ(Instances(core, ss + "|2", "DMTF|Voltage Probe|001", paths, names), S_OK);
        EXPECT_EQ(names, (Lines{"+12V", "+5V", "-12V", "+3.3V", "Standby", "Battery"}));
        EXPECT_EQ(paths.front(), ss + "|2|1=\"1\"");
        // A component path: the FRU row "Unknown" is hidden.
        ASSERT_EQ(Instances(core, ss, "DMTF|FRU|002", paths, names), S_OK);
        EXPECT_EQ(paths, (Lines{ss + "|7|1=\"1\""}));
        EXPECT_EQ(names, (Lines{"Power distribution board"}));
        // Named by the group name and attribute 1.
        ASSERT_EQ(Instances(core, ss, "Orvik|System Event Log|001", paths, names), S_OK);
        ASSERT_EQ(names.size(), 40u);
        EXPECT_EQ(names[1], "System Event Log 4660");
        // The whole machine: the chassis' container row is left out, the inventory's kept.
        ASSERT_EQ(Instances(core, RemotePath(), "DMTF|Physical Container Global Table|001", paths, names), S_OK);
        for (const std::string& p : paths) EXPECT_EQ(p.find(Component("CH") + "|"), std::string::npos) << p;
        EXPECT_FALSE(paths.empty());
        // A class no component holds, and a component without the class: E_INVALIDARG, outputs untouched.
        bool untouched = false;
        EXPECT_EQ(Instances(core, RemotePath(), "Orvik|Nothing|001", paths, names, &untouched), E_INVALIDARG);
        EXPECT_TRUE(untouched);
        EXPECT_EQ(Instances(core, Component("SB"), "DMTF|FRU|002", paths, names, &untouched), E_INVALIDARG);
        EXPECT_TRUE(untouched);
        // A scalar group's one row.
        ASSERT_EQ(Instances(core, Component("HV") + "|5", "Orvik|Paging Config|001", paths, names), S_OK);
        EXPECT_EQ(paths.size(), 1u);
    });
}

// Rows the console leaves out: memory modules that are absent (attribute 24 "-1") or of size 0
// (attribute 7 "0"), a FRU row whose description cannot be read; an empty group lists nothing.
TEST_F(CoreEnumerations, InstancesLeaveOutAbsentModulesAndUnreadableDescriptions) {
    const std::string ib = Component("IB"), ss = Component("SS");
    WithCore([&](IKdxCore* core) {
        Lines paths, names;
        ASSERT_EQ(Instances(core, ib, "Orvik|Memory Device|Server001", paths, names), S_OK);
        EXPECT_EQ(paths, (Lines{ib + "|3|1=\"1\"", ib + "|3|1=\"4\""}));
        // An empty table (the provider's subscriptions): S_OK, nothing written.
        bool untouched = false;
        EXPECT_EQ(Instances(core, RemotePath() + "|1|2", "DMTF|SP Indication Subscription|001", paths, names, &untouched),
                  S_OK);
        EXPECT_TRUE(untouched);
    });
    // The FRU description (attribute 3) of the power distribution board cannot be read: the row is
    // left out with the "Unknown" one, and nothing is left to list.
    FailAttribute(kRemoteName, components_.at("SS"), 7, 3, DMIERR_UNKNOWN_VALUE);
    WithCore([&](IKdxCore* core) {
        Lines paths, names;
        bool untouched = false;
        EXPECT_EQ(Instances(core, ss, "DMTF|FRU|002", paths, names, &untouched), E_INVALIDARG);
        EXPECT_TRUE(untouched);
    });
    ResetSwitches(kRemoteName);
}

TEST_F(CoreEnumerations, ComponentsByNameAndTheGroupTestOverAllComponents) {
    auto enumerate = [&](IKdxCore* core, const std::string& path, LONG id, Lines& paths, std::string& name) {
        BSTR p = core_test::Bstr(path), n = nullptr;
        VARIANT a;
        VariantInit(&a);
        HRESULT hr = core->EnumerateComponent(p, id, &a, &n);
        SysFreeString(p);
        paths = Take(a);
        name = n ? core_test::Text(n) : "(none)";
        SysFreeString(n);
        return hr;
    };
    auto instrumented = [&](IKdxCore* core, const std::string& cls) {
        BSTR p = core_test::Bstr(RemotePath()), c = core_test::Bstr(cls);
        VARIANT_BOOL b = VARIANT_FALSE;
        EXPECT_EQ(core->IsGroupInstrumented(p, c, &b), S_OK);
        SysFreeString(p);
        SysFreeString(c);
        return b == VARIANT_TRUE;
    };
    WithCore([&](IKdxCore* core) {
        Lines paths;
        std::string name;
        ASSERT_EQ(enumerate(core, RemotePath(), 9014, paths, name), S_OK);
        EXPECT_EQ(paths, (Lines{Component("SS")}));
        EXPECT_EQ(name, "Orvik Corporation, Baseboard");
        EXPECT_EQ(enumerate(core, RemotePath(), 4242, paths, name), E_FAIL);  // no such string
        EXPECT_EQ(name, "(none)");
        EXPECT_TRUE(paths.empty());
        EXPECT_EQ(enumerate(core, Component("SS"), 9014, paths, name), E_FAIL);  // a component path
        EXPECT_EQ(name, "(none)");
        EXPECT_TRUE(instrumented(core, "DMTF|FRU|002"));
        EXPECT_TRUE(instrumented(core, "Orvik|ICMB Control|001"));
        EXPECT_FALSE(instrumented(core, "Orvik|ICMB State|001"));  // only the chassis hold it
        EXPECT_FALSE(instrumented(core, "Orvik|Nothing|001"));
    });
    // Verify 1: the component is in error; S_OK, the name, no paths.
    const engine_test::ToolRun r =
        Dmictl(kRemoteName, {"set", std::to_string(components_.at("SS")), "1", "6", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    WithCore([&](IKdxCore* core) {
        Lines paths;
        std::string name;
        EXPECT_EQ(enumerate(core, RemotePath(), 9014, paths, name), S_OK);
        EXPECT_TRUE(paths.empty());
        EXPECT_EQ(name, "Orvik Corporation, Baseboard");
    });
}

// Every class string of the adapter registry has a fixture group: its rows are listed with a name
// each, the group test over all components finds it and its rows have alert actions; the chassis'
// ICMB State only on the chassis, which has none and which the all-components walks leave out. The
// System Reset group answers no id.
TEST_F(CoreEnumerations, EveryClassStringListsItsRows) {
    WithCore([&](IKdxCore* core) {
        std::vector<Lines> all, chassis;
        ASSERT_EQ(Groups(core, RemotePath(), all), S_OK);
        ASSERT_EQ(Groups(core, Component("CH"), chassis), S_OK);
        auto groupOf = [](const std::vector<Lines>& g, const std::string& cls) {
            for (size_t i = 0; i < g[0].size(); ++i)
                if (g[0][i] == cls) return g[2][i];
            return std::string();
        };
        auto question = [&](bool hvn, const std::string& path, const std::string& cls) {
            BSTR p = core_test::Bstr(path), c = core_test::Bstr(cls);
            VARIANT_BOOL b = 7;
            EXPECT_EQ(hvn ? core->IsHVNItem(p, &b) : core->IsGroupInstrumented(p, c, &b), S_OK);
            SysFreeString(p);
            SysFreeString(c);
            return b == VARIANT_TRUE ? "TRUE" : b == VARIANT_FALSE ? "FALSE" : "(bad)";
        };
        size_t classes = 0;
        for (const KdxAdapterRegistration& r : KdxAdapterTable()) {
            const std::string cls = r.classString;
            SCOPED_TRACE(cls);
            const bool onChassis = cls == "Orvik|ICMB State|001";
            const std::string group = groupOf(onChassis ? chassis : all, cls);
            ASSERT_FALSE(group.empty());
            Lines paths, names;
            ASSERT_EQ(Instances(core, group, cls, paths, names), S_OK);
            ASSERT_FALSE(paths.empty());
            ASSERT_EQ(names.size(), paths.size());
            for (size_t i = 0; i < paths.size(); ++i) {
                EXPECT_EQ(paths[i].rfind(group + "|", 0), 0u) << paths[i];
                EXPECT_FALSE(names[i].empty()) << paths[i];
            }
            EXPECT_STREQ(question(false, RemotePath(), cls), onChassis ? "FALSE" : "TRUE");
            EXPECT_STREQ(question(true, paths[0], cls), onChassis ? "FALSE" : "TRUE");
            ++classes;
        }
        EXPECT_EQ(classes, 49u);
        // The System Reset group maps no id: every one answers E_KDX_NOT_HANDLED, nothing written.
        const std::string reset = groupOf(all, "DMTF|System Reset|001") + "|1=\"1\"";
        BSTR p = core_test::Bstr(reset);
        for (SHORT id = 1; id <= 255; ++id) {
            SAFEARRAY* ids = SafeArrayCreateVector(VT_I2, 0, 1);
            LONG at = 0;
            SafeArrayPutElement(ids, &at, &id);
            VARIANT k, out;
            VariantInit(&out);
            k.vt = VT_ARRAY | VT_I2;
            k.parray = ids;
            EXPECT_EQ(core->GetAttributes(p, k, &out), E_KDX_NOT_HANDLED) << id;
            EXPECT_EQ(out.vt, VT_EMPTY) << id;
            VariantClear(&out);
            VariantClear(&k);
        }
        SysFreeString(p);
    });
}

// Every class string the adapters serve that the fixtures hold as a table has a table of at least two
// rows there (as the provider lists them).
TEST_F(CoreEnumerations, EveryTableClassHasTwoRowsInTheFixtures) {
    std::map<std::string, size_t> rows;  // the most rows of a table of each class
    for (const auto& [fixture, comp] : components_) {
        for (const Lines& g : Listing(Dmictl(kRemoteName, {"groups", std::to_string(comp)}).out)) {
            if (g.size() < 4 || g[3] == "-") continue;
            const engine_test::ToolRun r = Dmictl(kRemoteName, {"rows", std::to_string(comp), g[0]});
            ASSERT_EQ(r.status, 0) << fixture << " " << g[0] << r.err;
            size_t& most = rows[g[2]];
            most = std::max(most, static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n')));
        }
    }
    size_t tables = 0;
    for (const KdxAdapterRegistration& r : KdxAdapterTable()) {
        auto at = rows.find(r.classString);
        if (at == rows.end()) continue;
        ++tables;
        EXPECT_GE(at->second, 2u) << r.classString;
    }
    EXPECT_GT(tables, 30u);
}

// A provider whose walks come back to their first row (a circular log read past its end): every
// walk of the core ends, with the rows before the circle once and then the walk's own end.
TEST_F(CoreEnumerations, EveryWalkEndsOverALoopingProvider) {
    const DWORD ss = components_.at("SS");
    auto logWalk = [&](IKdxCore* core, HRESULT& end) {
        Lines ids;
        BSTR p = core_test::Bstr(RemotePath()), c = core_test::Bstr("Orvik|System Event Log|001"), prev = SysAllocString(u"");
        SAFEARRAY* list = SafeArrayCreateVector(VT_I4, 0, 1);
        LONG at = 0, one = 1;
        SafeArrayPutElement(list, &at, &one);
        VARIANT k;
        k.vt = VT_ARRAY | VT_I4;
        k.parray = list;
        for (int n = 0; n < 200; ++n) {
            VARIANT out;
            VariantInit(&out);
            BSTR row = nullptr;
            end = core->GetRowAttributes(p, c, prev, k, &out, &row);
            if (FAILED(end) || !row) break;
            Lines t = Take(out);
            ids.push_back(t.empty() ? "" : t[0]);
            SysFreeString(prev);
            prev = row;
        }
        VariantClear(&k);
        SysFreeString(prev);
        SysFreeString(p);
        SysFreeString(c);
        return ids;
    };
    LoopRows(kRemoteName, ss, 9, 5);
    WithCore([&](IKdxCore* core) {
        HRESULT end = S_OK;
        EXPECT_EQ(logWalk(core, end), (Lines{"0001", "1234", "0003", "0004", "0005"}));
        EXPECT_EQ(end, E_FAIL);
        // From the start again: the same five rows, then the end.
        EXPECT_EQ(logWalk(core, end).size(), 5u);
        EXPECT_EQ(end, E_FAIL);
        Lines paths, names;
        ASSERT_EQ(Instances(core, Component("SS"), "Orvik|System Event Log|001", paths, names), S_OK);
        EXPECT_EQ(names.size(), 5u);
        EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), 5u);
    });
    // kdxq rows, as the event-log page would list it.
    const engine_test::ToolRun r = dmispd_test::run_tool(
        site_.dir(), "kdxq", {"rows", RemotePath(), "Orvik|System Event Log|001", "1", "37"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5) << r.out;
    // The HVN name table's search ends after its second row: the third entry is not found.
    LoopRows(kRemoteName, components_.at("HV"), 2, 2);
    WithCore([&](IKdxCore* core) {
        std::vector<std::string> paths;
        EXPECT_EQ(Paths(core, Component("SS"), paths), S_OK);
        EXPECT_EQ(paths.size(), 3u);
        EXPECT_EQ(Paths(core, Component("SE"), paths), E_FAIL);
    });
    // The chassis count over a chassis table that circles after its first row: one chassis.
    const std::string mif = CopyIntoSite(std::filesystem::path(RWD_SOURCE_DIR) / "data" / "mif" / "core" / "core_chassis.mif");
    const std::vector<DWORD> chassis = {components_.at("CH"), Install(kRemoteName, mif), Install(kRemoteName, mif)};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Dmictl(kRemoteName, {"set", std::to_string(components_.at("IC")), "3", "2", std::to_string(chassis[i]),
                                       "1=" + std::to_string(i + 1)})
                      .status,
                  0);
        ASSERT_EQ(Dmictl(kRemoteName, {"set", std::to_string(chassis[i]), "3", "10", "CHASSIS-" + std::to_string(i + 1)})
                      .status,
                  0);
    }
    LoopRows(kRemoteName, components_.at("IC"), 3, 1);
    WithCore([&](IKdxCore* core) {
        std::vector<Lines> got;
        EXPECT_EQ(Servers(core, got), S_OK);
        EXPECT_EQ(got, (std::vector<Lines>{{Component("CH")}, {"0"}, {"CHASSIS-1"}}));
    });
    ResetSwitches(kRemoteName);
}

}  // namespace

namespace {

// A walk ends at a row that comes again (a circular log read past its end) and after 65,536 rows.
TEST(BoundedWalk, EndsAtARepeatedRowAndAtTheBound) {
    KdxBoundedWalk walk;
    EXPECT_TRUE(walk.Admit("m|1|9|1=\"1\""));
    EXPECT_TRUE(walk.Admit("m|1|9|1=\"2\""));
    EXPECT_FALSE(walk.Admit("m|1|9|1=\"1\""));
    walk.Restart();
    EXPECT_TRUE(walk.Admit("m|1|9|1=\"1\""));
    walk.Restart();
    for (size_t i = 0; i < KdxBoundedWalk::kMaxRows; ++i) ASSERT_TRUE(walk.Admit(std::to_string(i).c_str())) << i;
    EXPECT_FALSE(walk.Admit("one more"));
}

}  // namespace

// The component state cache, the HVN key table, and over the real stack the alert-action paths of
// console items and the bus server list of three chassis.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "com/safearray.h"
#include "core_site.h"
#include "icmb_hvn.h"
#include "kdxcore/kdxcore.h"

namespace {

// Each id takes two bits, four ids to a byte: the byte is id >> 2 and the shift is twice id & 3.
// Id 9 thus uses bits 2 and 3 of byte 2, with known as the upper bit and carries as the lower, and
// id 8 uses bits 0 and 1 of the same byte.
TEST(IcmbStateCache, BitsGrowthAndIdsOutsideTheCache) {
    KdxIcmbStateCache cache;
    bool known = true, carries = true;
    EXPECT_EQ(cache.Lookup(9, known, carries), S_OK);
    EXPECT_FALSE(known);
    // Looking up an unknown id already makes room for it, before anything is stored. The size
    // grows in steps of 64 bytes.
    EXPECT_EQ(cache.Size(), 64u);
    cache.Store(9, true);
    EXPECT_EQ(cache.ByteAt(2), 0x08 | 0x04);  // byte 9 >> 2, known 2 << 2, carries 1 << 2
    EXPECT_EQ(cache.Lookup(9, known, carries), S_OK);
    EXPECT_TRUE(known && carries);
    cache.Store(8, false);
    // Storing false still sets the known bit, 0x02 for id 8, and leaves its carries bit clear. The
    // bits of id 9, 0x0C, must survive the change to the byte they share.
    EXPECT_EQ(cache.ByteAt(2), 0x0C | 0x02);
    EXPECT_EQ(cache.Lookup(300, known, carries), S_OK);
    EXPECT_EQ(cache.Size(), 128u);  // 75 - (75 & 63) + 64
    // Negative ids and ids from 65536 up get S_FALSE and are ignored by Store, so they neither
    // become known nor make the cache grow. The last id accepted is 65535: its byte is 16383,
    // which rounds up to 16384 bytes.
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
    // Each text starts with the item type and the width of its rows. The rows follow, parted by
    // semicolons, and repeat the type as their first value: "2 6 2 3 0 6 0 0; ..." reads as type
    // 2, width 6, first row 2 3 0 6 0 0.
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
    // Ten item types, 2 to 11, and a closing entry of type 0.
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
        // Type and width are already consumed, so the first piece up to a semicolon is the first
        // row alone. Comparing whole vectors also checks the length of the row.
        while (std::getline(in, item, ';')) {
            std::stringstream values(item);
            std::vector<long> want;
            for (long v; values >> v;) want.push_back(v);
            // A text with more rows than the table has to stop here, before the index below runs
            // past the end.
            ASSERT_LT(r, e->rows.size());
            EXPECT_EQ(e->rows[r], want) << "row " << r;
            ++r;
        }
        EXPECT_EQ(r, counts[t]);
    }
    // In a row of width 8 the first six values go to attributes 1 to 6 and the last two to 31 and
    // 32; a row of width 6 has no such tail. The lookup also accepts a trailing blank, as in "3 ",
    // whose row 10 is the last of eleven.
    EXPECT_STREQ(FormatHvnTableKey(*FindHvnKeyEntry("6"), 0), "1=\"6\"+2=\"6\"+3=\"4\"+4=\"0\"+5=\"0\"+6=\"8\"+31=\"2\"+32=\"2\"");
    EXPECT_STREQ(FormatHvnTableKey(*FindHvnKeyEntry("3 "), 10), "1=\"3\"+2=\"4\"+3=\"0\"+4=\"4\"+5=\"3\"+6=\"4\"");
    // "0" must find nothing although the closing entry carries type 0, and the same goes for texts
    // that hold no number.
    for (const char* none : {"0", "1", "12", "", "x"}) EXPECT_EQ(FindHvnKeyEntry(none), nullptr) << none;
}

class CoreBusAndAlerts : public core_test::CoreSite {
protected:
    // An ASSERT in a called function leaves just that function, so SetUp looks for a fatal failure
    // before it goes on. The engine is registered by the base class, then the core, and the
    // fixtures are installed last.
    void SetUp() override {
        CoreSite::SetUp();
        if (HasFatalFailure()) return;
        Register((std::filesystem::path(RWD_STAGE_DIR) / "lib" / "KdxCore.so").string());
        if (HasFatalFailure()) return;
        InstallCoreFixtures();
    }
    // The texts of an output array (the array freed).
    static std::vector<std::string> Take(VARIANT& v) {
        std::vector<std::string> out;
        // Anything but an array of texts gives an empty list and is left as it is, so the VT_EMPTY
        // of a failed call can be passed in.
        if (v.vt != (VT_ARRAY | VT_BSTR)) return out;
        // With hi one below lo the loop does not run, which is also how the bounds of an empty
        // array look.
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(v.parray, 1, &lo);
        SafeArrayGetUBound(v.parray, 1, &hi);
        for (LONG i = lo; i <= hi; ++i) {
            BSTR b = nullptr;
            // SafeArrayGetElement hands out a copy of the BSTR, so it is freed here, apart from
            // the array.
            SafeArrayGetElement(v.parray, &i, &b);
            out.push_back(core_test::Text(b));
            SysFreeString(b);
        }
        VariantClear(&v);
        return out;
    }
    HRESULT Paths(IKdxCore* core, const std::string& path, std::vector<std::string>& out) {
        BSTR p = core_test::Bstr(path);
        VARIANT v;
        VariantInit(&v);
        HRESULT hr = core->GetHVNPaths(p, 0, 0, 0, 0, &v);
        SysFreeString(p);
        // A failing call has to leave the output empty, with no half-filled array for the caller
        // to free.
        if (FAILED(hr)) EXPECT_EQ(v.vt, VT_EMPTY);
        out = Take(v);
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
        // The codes run from 256 to 262 in attribute 3, and the row's key value 1 stands in
        // attribute 4.
        ASSERT_EQ(paths.size(), 7u);
        EXPECT_EQ(paths[0], Hvn(4) + "1=\"6\"+2=\"113\"+3=\"256\"+4=\"1\"+5=\"0\"+6=\"0\"+31=\"0\"+32=\"0\"");
        EXPECT_EQ(paths[6], Hvn(4) + "1=\"6\"+2=\"113\"+3=\"262\"+4=\"1\"+5=\"0\"+6=\"0\"+31=\"0\"+32=\"0\"");
        all.insert(all.end(), paths.begin(), paths.end());
        // A keyed baseboard sensor: the 1.1 table, its group id, the key before the code, no 31 and 32.
        ASSERT_EQ(Paths(core, Component("SB") + "|2|1=\"1\"", paths), S_OK);
        // Attribute 3 is the key value 1 and attribute 4 the code, which takes the values 17, 18,
        // 21 and 22. Attribute 2 is the sensor's group, 2.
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
        // This is the first type 3 row of the key table, 3 2 0 2 65536 4, spread over attributes 1
        // to 6.
        EXPECT_EQ(paths[0], Hvn(3) + "1=\"3\"+2=\"2\"+3=\"0\"+4=\"2\"+5=\"65536\"+6=\"4\"");
        // A component the name table does not know.
        EXPECT_EQ(Paths(core, Component("IS"), paths), E_FAIL);
        // Every path found names a row of its table: ids 153 to 162 read.
        for (const std::string& p : all) {
            // The list holds the 3 + 7 + 4 = 14 paths gathered from SS and SB; those of SE were
            // not added.
            SCOPED_TRACE(p);
            BSTR b = core_test::Bstr(p);
            SAFEARRAY* ids = SafeArrayCreateVector(VT_I2, 0, 10);
            for (LONG i = 0; i < 10; ++i) {
                SHORT id = static_cast<SHORT>(153 + i);
                SafeArrayPutElement(ids, &i, &id);
            }
            VARIANT k, out;
            VariantInit(&k);
            VariantInit(&out);
            k.vt = VT_ARRAY | VT_I2;
            // From here on k owns the array, and the VariantClear below destroys it.
            k.parray = ids;
            EXPECT_EQ(core->GetAttributes(b, k, &out), S_OK);
            std::vector<std::string> texts = Take(out);
            EXPECT_EQ(texts.size(), 10u);
            VariantClear(&k);
            SysFreeString(b);
        }
    });
}

TEST_F(CoreBusAndAlerts, BusServerListOfThreeChassis) {
    // Three chassis: the fixture's and two more copies; the ICMB chassis table names them.
    const std::string mif = CopyIntoSite(std::filesystem::path(RWD_SOURCE_DIR) / "data" / "mif" / "core" / "core_chassis.mif");
    // chassis[0] is the component from SetUp, and the two installs follow in order because a
    // braced list is evaluated from left to right.
    std::vector<DWORD> chassis = {components_.at("CH"), Install(kRemoteName, mif), Install(kRemoteName, mif)};
    const std::string icmb = std::to_string(components_.at("IC"));
    // The ASSERT leaves just the lambda, so a failed dmictl is recorded but the test body goes on.
    // An empty key adds no key argument.
    auto set = [&](DWORD comp, int group, int attr, const std::string& value, const std::string& key) {
        std::vector<std::string> args = {"set", std::to_string(comp), std::to_string(group), std::to_string(attr), value};
        if (!key.empty()) args.push_back(key);
        const engine_test::ToolRun r = Dmictl(kRemoteName, args);
        ASSERT_EQ(r.status, 0) << r.err;
    };
    // Gives the three output arrays side by side, so that entry i of each describes the same
    // chassis. A want other than S_OK accepts any failure code, not that one alone.
    auto list = [&](IKdxCore* core, HRESULT want) {
        BSTR p = core_test::Bstr(RemotePath());
        VARIANT a, b, c;
        VariantInit(&a);
        VariantInit(&b);
        VariantInit(&c);
        HRESULT hr = core->BuildXHWBServerList(p, &a, &b, &c);
        if (want == S_OK) EXPECT_EQ(hr, S_OK);
        else EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        SysFreeString(p);
        return std::vector<std::vector<std::string>>{Take(a), Take(b), Take(c)};
    };
    WithCore([&](IKdxCore* core) {
        // No chassis in the table yet (component ids 0 name no component): the lookups fail the whole list.
        EXPECT_TRUE(list(core, E_FAIL)[0].empty());
    });
    // Row i + 1 of the ICMB chassis table gets the component id in attribute 2, and the chassis
    // gets its name in attribute 10 of its group 3: for i = 1, row 2 and CHASSIS-2.
    for (int i = 0; i < 3; ++i) {
        set(components_.at("IC"), 3, 2, std::to_string(chassis[i]), "1=" + std::to_string(i + 1));
        set(chassis[i], 3, 10, "CHASSIS-" + std::to_string(i + 1), "");
    }
    set(chassis[1], 2, 1, "1", "");
    WithCore([&](IKdxCore* core) {
        auto got = list(core, S_OK);
        // chassis[1] had attribute 1 of its group 2 set to 1 just before, and it drops out of all
        // three arrays. The entries left keep the table's order and stay parallel.
        EXPECT_EQ(got[0], (std::vector<std::string>{RemotePath() + "|" + std::to_string(chassis[0]),
                                                    RemotePath() + "|" + std::to_string(chassis[2])}));
        EXPECT_EQ(got[1], (std::vector<std::string>{"0", "0"}));
        EXPECT_EQ(got[2], (std::vector<std::string>{"CHASSIS-1", "CHASSIS-3"}));
        // A chassis component has no alert actions; the others keep theirs.
        VARIANT_BOOL hvn = VARIANT_TRUE;
        // hvn goes in as VARIANT_TRUE, so the VARIANT_FALSE checked below must have been written
        // by the call.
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

}  // namespace

// The MIF-to-MIB mapping: the table, the identifier layout and the error mapping as tables, then the
// table built from real components and a whole get-next walk over them through libdmiapi and dmispd.
#include <gtest/gtest.h>

#include <cstring>

#include "dmi/status.h"
#include "dmispd_helpers.h"
#include "mapped_mif.h"
#include "sdsup.h"

namespace {

using namespace dmispd_test;

// The parse result is dereferenced unchecked, so the text must be a well-formed identifier.
OID oid(const char* text) { return *text2oid(text); }

// The MIB table `triples` is shared by the whole process, so it is emptied before and after each
// test and no entry leaks into the next one.
class Table : public ::testing::Test {
protected:
    void SetUp() override { sdsup_reset(); }
    void TearDown() override { sdsup_reset(); }
};

TEST_F(Table, MibsJoinByExactNameAndIdentifier) {
    const OID a = oid("1.2.3.1"), b = oid("1.2.4.1");
    struct Case {
        const char* name;
        const OID* id;
        uint32_t cid;
        // 2 means a new MIB entry, 1 a component added to an existing one, and negative values are
        // refusals: -1 for an empty name, -2 for a known name with another identifier, -7 for a
        // new name without an identifier. A known name needs no identifier, as the last case
        // shows.
        int want;
    } cases[] = {
        {"ABC", &a, 7, 2}, {"ABC", &a, 3, 1}, {"ABC", &a, 7, 1}, {"ABC", &b, 9, -2},
        {"AB", &b, 4, 2},  // a name that begins another is its own MIB
        {"", &a, 1, -1},   {"XYZ", nullptr, 1, -7}, {"AB", nullptr, 5, 1},
    };
    // The cases run in order and build on each other: the second "ABC" gives 1 only because the
    // first created the entry.
    for (const auto& c : cases) EXPECT_EQ(addToMibTable(c.name, c.id, c.cid), c.want) << c.name << " " << c.cid;
    ASSERT_EQ(triples.size(), 2u);
    EXPECT_EQ(triples[0].mibName, "AB");  // newest first
    // Components are kept in ascending order and a repeated one is kept twice: 7, 3, 7 becomes 3,
    // 7, 7. The refused 9 is absent.
    EXPECT_EQ(triples[1].cList, (std::vector<uint32_t>{3, 7, 7}));
    // One deletion takes out a single occurrence, so one of the two 7s stays.
    deleteFromMibTable(7);
    EXPECT_EQ(triples[1].cList, (std::vector<uint32_t>{3, 7}));
    // The result is the next higher component of the MIB that the name falls under; 0 means there
    // is none after it.
    EXPECT_EQ(NextCidInTable(oid("1.2.3.1.5.1.3.3"), 3), 7u);
    EXPECT_EQ(NextCidInTable(oid("1.2.3.1.5.1.3.3"), 7), 0u);
    EXPECT_TRUE(IsCidValid(oid("1.2.4.1.1"), 5));
    EXPECT_FALSE(IsCidValid(oid("1.2.4.1.1"), 7));
}

TEST_F(Table, IdentifierLayoutAndBaseMatching) {
    const OID base = oid("1.2.3.1");
    ASSERT_EQ(addToMibTable("M", &base, 7), 2);
    // Whole sub-identifiers: 1.2.3.14 is not under 1.2.3.1.
    EXPECT_TRUE(find_base(oid("1.2.3.1.5")).has_value());
    EXPECT_FALSE(find_base(oid("1.2.3.14.5")).has_value());

    struct Case {
        const char* in;
        uint32_t c, g, a;
        std::vector<int32_t> keys;
        const char* out;
    } cases[] = {
        {"1.2.3.1", 7, 5, 3, {}, "1.2.3.1.5.1.3.7"},
        {"1.2.3.1.9.9.9.9.9.9.9", 7, 5, 3, {}, "1.2.3.1.5.1.3.7"},  // cut after the last key
        {"1.2.3.1.5", 7, 5, 3, {4, 2}, "1.2.3.1.5.1.3.7.4.2"},
    };
    for (const auto& c : cases) {
        OID o = oid(c.in);
        KeyList k{};
        std::vector<void*> blocks;
        for (size_t i = 0; i < c.keys.size(); ++i) {
            // The value is a raw pointer, so each integer key gets its own 4-byte block. `blocks`
            // remembers them, because the key list lives on the stack and the test frees them
            // itself.
            k.keyData[i] = {static_cast<uint32_t>(i + 1), MIF_INTEGER, SLCreateString(4)};
            std::memcpy(k.keyData[i].pAttributeValue, &c.keys[i], 4);
            blocks.push_back(k.keyData[i].pAttributeValue);
        }
        k.keyCount = static_cast<uint32_t>(c.keys.size());
        ASSERT_EQ(setInstanceInVarOid(o, c.c, c.g, c.a, &k), 0);
        EXPECT_EQ(sprintoid(o), c.out);
        for (void* b : blocks) SLDeleteString(b);
    }
    // A string key has no identifier; no matching MIB neither.
    KeyList s{};
    s.keyCount = 1;
    // A length of 3 in the first four bytes, then the three characters.
    uint8_t text[8] = {3, 0, 0, 0, 'a', 'b', 'c'};
    s.keyData[0] = {1, MIF_DISPLAYSTRING, text};
    OID o = base;
    EXPECT_EQ(setInstanceInVarOid(o, 7, 5, 3, &s), -1);
    OID foreign = oid("1.2.9");
    EXPECT_EQ(setInstanceInVarOid(foreign, 7, 5, 3, nullptr), -1);

    OID past = oid("1.2.3.1.5.1.3.7");
    setOutOfRangeOid(past);
    EXPECT_EQ(sprintoid(past), "1.2.3.2");
    // With no matching base, this name is cut to three sub-identifiers and the third goes from 8
    // to 9.
    OID none = oid("1.9.8.7.6.5");
    setOutOfRangeOid(none);
    EXPECT_EQ(sprintoid(none), "1.9.9");

    uint32_t c = 0, g = 0, a = 0;
    EXPECT_EQ(extractDmiInfo(oid("1.2.3.1.5.1.3.7"), &c, &g, &a, nullptr, true), 0);
    EXPECT_EQ(c + g + a, 7u + 5u + 3u);
    EXPECT_EQ(extractDmiInfo(oid("1.2.3.1.5.1.3.8"), &c, &g, &a, nullptr, true), -1);  // not in the MIB
    EXPECT_EQ(extractDmiInfo(oid("1.2.3.1.5.1.3"), &c, &g, &a, nullptr, false), -1);   // too short
    EXPECT_EQ(g, 5u);
}

TEST(Mapping, ErrorCodesAndCaseInsensitiveCompare) {
    // The right-hand numbers are SNMPv1 error statuses: 2 noSuchName, 3 badValue, 4 readOnly, 5
    // genErr.
    const std::pair<uint32_t, int> codes[] = {{256, 2}, {258, 2}, {260, 2}, {263, 2}, {264, 2}, {266, 2},
                                              {65544, 2}, {257, 3}, {262, 4}, {259, 5}, {1, 5}, {522, 5}};
    for (auto [dmi, snmp] : codes) EXPECT_EQ(MapErrorCode(dmi), snmp) << dmi;
    // These codes are reported as 0, while another code, such as 262 below, comes back unchanged.
    for (uint32_t quiet : {256u, 260u, 264u, 266u, 269u, 271u, 65544u}) EXPECT_EQ(AbnormalError(quiet), 0u);
    EXPECT_EQ(AbnormalError(262), 262u);
    // Only the first 11 characters count, so the "|001" after them does not matter.
    EXPECT_EQ(strnicmp("Orvik|Error", "ORVIK|ERROR|001", 11), 0);
    // A null string sorts before a non-null one, and a string that ends early sorts before the
    // longer one.
    EXPECT_LT(strnicmp(nullptr, "a", 1), 0);
    EXPECT_LT(strnicmp("ab", "abc", 3), 0);
    EXPECT_GT(strnicmp("b", "A", 1), 0);
}

// ---- the table and the walk over real components ---------------------------------------------------------

class Walk : public TwoMachines {
protected:
    void SetUp() override {
        sdsup_reset();
        const fs::path dir = serve_here("SERVER");  // the fixture MIFs, installed by path
        std::ofstream(dir / "a.mif") << mapped_mif("Box A", "ORVIK-TEST-MIB", "1.3.6.1.4.1.99999.7");
        std::ofstream(dir / "b.mif") << mapped_mif("Box B", "ORVIK-TEST-MIB", "1.3.6.1.4.1.99999.7");
        std::ofstream(dir / "c.mif") << mapped_mif("Box C", "ORVIK-TEST-MIB", "1.3.6.1.4.1.99999.8");
        ::setenv("UXDMIPATH", "/etc/dmi", 1);
        ASSERT_EQ(SLInitialize(), 0);
        h_ = SLCreateHandle(0);
        ASSERT_EQ(SLDmiRegisterMgmt(h_, nullptr), 0);
        for (const char* f : {"a.mif", "b.mif", "c.mif"}) {
            ASSERT_EQ(SLInstallMIF(h_, f), 0) << f;
            // The id is taken from the confirm buffer of the install just made, before the handle
            // is used again. `comps_` therefore follows the order a, b, c.
            comps_.push_back(reinterpret_cast<const DMI_InstallCnf_t*>(SLConfirmBuffer(h_))->iComponentId);
        }
        // Set after the installs, so the text collected comes from the test body. `diagnostics_`
        // is static so that a lambda without captures can append to it.
        sdsup_set_diagnostics([](const char* t) { diagnostics_ += t; });
    }
    void TearDown() override {
        sdsup_set_diagnostics(nullptr);
        SLDmiUnregisterMgmt(h_);
        SLCleanup();
        sdsup_reset();
        ::unsetenv("UXDMIPATH");
    }
    SLHandle* h_ = nullptr;
    std::vector<uint32_t> comps_;
    static inline std::string diagnostics_;
};

TEST_F(Walk, AWholeWalkVisitsEachValueOnceInOrderAndEnds) {
    // Box A and Box B share the MIB; Box C names it with another identifier and is left out.
    EXPECT_TRUE(nextOidToSupport("dmimibd"));
    // One MIB is left to support, so the second call finds no more. The table was empty after
    // SetUp and has been filled by these calls.
    EXPECT_FALSE(nextOidToSupport("dmimibd"));
    ASSERT_EQ(triples.size(), 1u);
    // The base is the identifier from the mapping group with .1 appended.
    EXPECT_EQ(sprintoid(triples[0].t_name), "1.3.6.1.4.1.99999.7.1");
    EXPECT_EQ(triples[0].cList, (std::vector<uint32_t>{comps_[0], comps_[1]}));
    EXPECT_NE(diagnostics_.find("Could not add  MIB entry (-2)"), std::string::npos);

    const std::string a = std::to_string(comps_[0]), b = std::to_string(comps_[1]);
    const std::string B = "1.3.6.1.4.1.99999.7.1.";
    // Groups in order, then attributes, then components, then rows.
    const std::vector<std::pair<std::string, int32_t>> want = {
        {B + "2.1.1." + a, 21},     {B + "2.1.1." + b, 21},     {B + "2.1.2." + a, 22},     {B + "2.1.2." + b, 22},
        {B + "3.1.1." + a + ".1", 1}, {B + "3.1.1." + a + ".2", 2}, {B + "3.1.1." + b + ".1", 1},
        {B + "3.1.1." + b + ".2", 2}, {B + "3.1.2." + a + ".1", 31}, {B + "3.1.2." + a + ".2", 32},
        {B + "3.1.2." + b + ".1", 31}, {B + "3.1.2." + b + ".2", 32},
        {B + "9.1.1." + a, -1},     {B + "9.1.1." + b, -1},     {B + "9.1.2." + a, -1},     {B + "9.1.2." + b, -1},
        {B + "9.1.3." + a, 0},      {B + "9.1.3." + b, 0},
    };
    std::vector<std::pair<std::string, int32_t>> seen;
    OID at = oid("1.3.6.1.4.1.99999");  // before the MIB
    int r = 0;
    // Each call moves `at` to the name it found, which is where the next call starts. The walk
    // takes 20 successful steps, two of them in group 1, so the guard of 40 only stops a walk that
    // fails to advance.
    for (int guard = 0; guard < 40 && (r = getNextValue(at, h_)) == 0; ++guard) {
        // -1 marks a value that is not an integer, such as the two strings of the mapping group;
        // their text is not compared.
        const int32_t v = SLRowAttributeType(h_, 0) == MIF_INTEGER ? SLRowIntegerValue(h_, 0) : -1;
        seen.emplace_back(sprintoid(at), v);
    }
    // Component 1.s own groups (the ComponentID group) come first: leave them out of the comparison.
    ASSERT_FALSE(seen.empty());
    std::vector<std::pair<std::string, int32_t>> mapped;
    for (auto& s : seen)
        if (s.first.rfind(B + "1.", 0) != 0) mapped.push_back(s);
    EXPECT_EQ(mapped, want);
    EXPECT_EQ(r, -1);
    // At the end the name is left just past the MIB, the last sub-identifier of the base going
    // from 1 to 2.
    EXPECT_EQ(sprintoid(at), "1.3.6.1.4.1.99999.7.2");

    // An identifier with a key of a group that has no such row, and a string key refused.
    uint32_t c = 0, g = 0, attr = 0;
    KeyList* k = nullptr;
    EXPECT_EQ(extractDmiInfo(oid((B + "3.1.2." + a + ".2").c_str()), &c, &g, &attr, &k, true), 0);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->keyCount, 1u);
    // The key list was allocated by the call and belongs to the caller.
    SLDeleteKeyList(k);
    EXPECT_EQ(extractDmiInfo(oid((B + "3.1.2." + a).c_str()), &c, &g, &attr, &k, true), 0);
    // `k` still held the freed pointer before this call, so null shows that the call itself clears
    // it when the name has no key part.
    EXPECT_EQ(k, nullptr);
}

}  // namespace

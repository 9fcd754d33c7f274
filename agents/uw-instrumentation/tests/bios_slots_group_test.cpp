// The BIOS, BIOS characteristic, slot and motherboard groups against fake module tables: the
// characteristics mask, index numbering, unsigned 64-bit values, the release date and the fallbacks.
#include <gtest/gtest.h>

#include <cstring>

#include "bios_slots_group.h"
#include "group_fixture.h"

namespace {

using namespace group_test;

// The table functions get no context argument, so their answers live in one namespace-scope object
// that the test resets before use. Bits 1, 2, 3 and 11 give characteristics 4, 5, 6 and 14 (bit
// plus 3), while bit 28 gives 15 and bit 20 gives none.
struct FakeBios {
    uint32_t masks[2] = {(1u << 1) | (1u << 2) | (1u << 28), (1u << 3) | (1u << 11) | (1u << 20)};
    std::string date = "19990615000000.000000+000   XX";  // 30 characters
    bool fail = false;
    int32_t slots = 3;
} b;

// Copied bytewise because record offsets such as 9 are not aligned for a 32-bit store.
void put(uint8_t* r, size_t off, int32_t v) { std::memcpy(r + off, &v, 4); }
int bios_count(int32_t* n) { return *n = 2, 0; }
// The BIOS number n starts at 1, hence masks[n - 1]. Texts are a length byte followed by the
// characters without a terminator: 5 at offset 4, then "Orvik" from 5.
int bios_info(int32_t n, uint8_t* r) {
    if (b.fail) return -1;
    r[4] = 5;
    std::memcpy(r + 5, "Orvik", 5);
    r[403] = static_cast<uint8_t>(b.date.size());
    std::memcpy(r + 404, b.date.data(), b.date.size());
    put(r, 536, static_cast<int32_t>(0xFFFFFFF0u));
    put(r, 548, static_cast<int32_t>(b.masks[n - 1]));
    return 0;
}
// Echoes both arguments, so the text a row returns shows which BIOS and characteristic it asked
// for.
int bios_text(int32_t n, int32_t c, DIM_TEXT* t) {
    const std::string s = std::to_string(n) + ":" + std::to_string(c);
    t->length = static_cast<uint8_t>(s.size());
    std::memcpy(t->text, s.data(), s.size());
    return 0;
}
int slot_count(int32_t* n) { return *n = b.slots, 0; }
// The slot number is ignored: every slot gives the same record.
int slot_info(int32_t, uint8_t* r) {
    if (b.fail) return -1;
    put(r, 0, static_cast<int32_t>(0xFFFFFFFFu));
    put(r, 9, 4);
    return 0;
}

const std::map<std::string, uint32_t> kIds = {
    {kBiosClass, 64}, {kBiosCharacteristicClass, 65}, {kSlotsClass, 66}, {kMotherboardClass, 67}};

TEST(BiosAndSlots, CharacteristicsMaskIndexesAndValues) {
    b = FakeBios{};
    ApiClassBios bios{bios_count, bios_info, bios_text};
    ApiClassSystemSlots slots{slot_count, slot_info};
    DriverApiStruct list[2] = {{DIM_API_BIOS, &bios, 0}, {DIM_API_SYSTEM_SLOTS, &slots, 0}};
    EVENT_BASED_API_CLASS entries[2];
    // The tables must be registered before the factories are initialized, since the rows are
    // expected right after initialize.
    DIMwrapperBase::addDIMs(2, list, 1, 5, nullptr, nullptr, entries, nullptr);
    {
        // The inner block destroys the factories and the host before deleteAll removes the
        // wrappers their rows were made from.
        Host host{kIds};
        CIBiosFactory bf;
        CISystemSlotsFactory sf;
        bf.initialize(&host, 5);
        sf.initialize(&host, 5);
        auto& chars = host.rows[kBiosCharacteristicClass];
        ASSERT_EQ(chars.size(), 5u);  // 4, 5, 15 for the first BIOS; 6, 14 for the second (bit 20: none)
        // Columns are index, BIOS number and characteristic. The index runs on across BIOSes: the
        // second one starts at 4, not at 1.
        const int32_t expected[5][3] = {{1, 1, 4}, {2, 1, 5}, {3, 1, 15}, {4, 2, 6}, {5, 2, 14}};
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(get_int(chars[i], 1), expected[i][0]);
            EXPECT_EQ(get_int(chars[i], 2), expected[i][1]);
            EXPECT_EQ(get_int(chars[i], 3), expected[i][2]);
        }
        // The text is requested with characteristic 15, not with bit number 28.
        EXPECT_EQ(get_text(chars[2], 4), "1:15");
        CIGroup* first = host.rows[kBiosClass].at(0);
        EXPECT_EQ(get_text(first, 2), "Orvik");
        EXPECT_EQ(get_text(first, 3), "");
        LocalAttrVal v;
        ASSERT_EQ(first->oper(CIGroup::OPER_GET, 5, &v), CI_OK);
        EXPECT_EQ(v.type, DMI_INTEGER64);
        // Sign extension of 0xFFFFFFF0 would make the high word, words[1], all ones instead of 0.
        EXPECT_EQ(v.value.words[0], 0xFFFFFFF0u);  // unsigned
        EXPECT_EQ(v.value.words[1], 0u);
        ASSERT_EQ(first->oper(CIGroup::OPER_GET, 8, &v), CI_OK);
        // Only 28 of the 30 characters are compared; the trailing "XX" lies beyond them.
        EXPECT_EQ(std::string(v.value.date, 28), b.date.substr(0, 28));
        EXPECT_EQ(get_int(first, 9), 0);

        auto& s = host.rows[kSlotsClass];
        ASSERT_EQ(s.size(), 3u);
        ASSERT_EQ(s[2]->oper(CIGroup::OPER_GET, 2, &v), CI_OK);
        EXPECT_EQ(v.value.words[0], 0xFFFFFFFFu);
        EXPECT_EQ(v.value.words[1], 0u);
        EXPECT_EQ(get_int(s[2], 4), 4);
        EXPECT_EQ(get_int(s[2], 8), 0);
        EXPECT_EQ(get_int(host.rows[kMotherboardClass].at(0), 1), 3);
        // The fake still reports 3 slots, so the 4 below follows the created rows and not the
        // module's count.
        sf.CreateGroup(&host);  // one more slot
        EXPECT_EQ(get_int(host.rows[kMotherboardClass].at(0), 1), 4);

        // Fallbacks.
        b.fail = true;
        // The rows were created while reads worked; they now give fallbacks because a get reads
        // the module again.
        EXPECT_EQ(get_int(first, 4), 0);
        EXPECT_EQ(get_int(first, 9), 1);
        ASSERT_EQ(first->oper(CIGroup::OPER_GET, 8, &v), CI_OK);
        EXPECT_EQ(std::string(v.value.date, 25), "00000000000000.000000+000");
        EXPECT_EQ(get_int(s[0], 3), 1);
        ASSERT_EQ(s[0]->oper(CIGroup::OPER_GET, 2, &v), CI_OK);
        EXPECT_EQ(v.value.words[0], 0u);
        EXPECT_EQ(get_status(first, 10), CI_ILLEGAL_TO_GET);
        EXPECT_EQ(set_int(first, 4, 1), CI_ILLEGAL_TO_SET);
    }
    // A mask with bit 0 set carries no characteristics; no slot table: the motherboard counts 0.
    b = FakeBios{};
    // Bit 0 overrides the 31 other set bits here; the second mask has bit 0 alone.
    b.masks[0] = 0xFFFFFFFFu;
    b.masks[1] = 1u;
    DIMwrapperBase::deleteAll();
    DriverApiStruct only[1] = {{DIM_API_BIOS, &bios, 0}};
    DIMwrapperBase::addDIMs(1, only, 1, 5, nullptr, nullptr, entries, nullptr);
    {
        Host host{kIds};
        CIBiosFactory bf;
        CISystemSlotsFactory sf;
        bf.initialize(&host, 5);
        sf.initialize(&host, 5);
        EXPECT_EQ(host.rows[kBiosClass].size(), 2u);
        EXPECT_TRUE(host.rows[kBiosCharacteristicClass].empty());
        // The motherboard row exists even though no slot table was registered.
        EXPECT_EQ(get_int(host.rows[kMotherboardClass].at(0), 1), 0);
    }
    DIMwrapperBase::deleteAll();
}

}  // namespace

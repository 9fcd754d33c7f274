// FRU inventory through bmq.so over the fake controller: controllers, EEPROMs on private buses and
// behind Master Write-Read, the areas and their slots, the lists and their exports, damaged images.
#include "fru_images.h"

using namespace bmqtest;


// An inventory held by a controller itself is followed from its fields to their slots. The board
// and the product each give one entry in the general list, in that order, while the chassis is
// served by the container calls. Slot 0 holds the product name, 1 the manufacturer, 3 the part
// number, 4 the serial and 5 the version, so the slots do not follow the order of the fields in
// the image.
TEST_F(BmqFruTest, AControllerInventoryFillsTheGeneralAndChassisLists) {
    auto fru = image(chassis({field("CH-100"), field("CSN-9")}),
                     board({field("Orvik"), field("Baseboard"), field("  SN-1"), field("PN-77", 0x40)}),
                     product({field("Orvik"), field("Rack Server"), field("M-1"), field("1.0"), field("PSN"),
                              field("ASSET-7")}));
    bmc.set_fru(0x20, 0, fru);
    bmc.add_sdr(locator_record({.id = 1, .sa = 0x20, .device_type = 0x10, .entity = 0x07}));
    load();
    ASSERT_EQ(general_count(), 2);
    auto b = general(0);
    EXPECT_EQ(text(b.slot[0]), "Baseboard");
    // The code is the top two bits of the field's type byte: 0xC0 >> 6 is 3, and the 0x40 given to
    // PN-77 yields 1. The 4 expected of slot 2 lies outside that range and goes with an empty
    // slot.
    EXPECT_EQ(+b.slot[0].code, 3u);
    EXPECT_EQ(+b.slot[0].length, 10);  // the terminating 0 counts
    EXPECT_EQ(text(b.slot[1]), "Orvik");
    EXPECT_EQ(+b.slot[2].code, 4u);
    EXPECT_EQ(+b.slot[2].length, 0);
    EXPECT_EQ(text(b.slot[3]), "PN-77");
    EXPECT_EQ(+b.slot[3].code, 1u);
    EXPECT_EQ(text(b.slot[4]), "SN-1");  // leading blanks removed
    auto p = general(1);
    EXPECT_EQ(text(p.slot[0]), "Rack Server");
    EXPECT_EQ(text(p.slot[1]), "Orvik");
    // Product slot 2 repeats the name and slot 3 is empty, so the third field, M-1, appears in
    // none of the slots checked here.
    EXPECT_EQ(text(p.slot[2]), "Rack Server");
    EXPECT_EQ(+p.slot[3].length, 0);
    EXPECT_EQ(text(p.slot[4]), "PSN");
    EXPECT_EQ(text(p.slot[5]), "1.0");
    BmqFruInfo f;
    int cursor = 2;
    EXPECT_EQ(fn<int (*)(int*, BmqFruInfo*)>("GetBmqFruData")(&cursor, &f), 3);

    auto pattern = fn<int (*)(const char*)>("IsPatternFound");
    EXPECT_EQ(pattern("Base"), 0);
    EXPECT_EQ(pattern("Rack and more"), 0);  // four bytes only
    EXPECT_EQ(pattern("Ba"), 1);             // its terminating 0 is compared too
    EXPECT_EQ(pattern(nullptr), 1);

    BmqFruInfo c;
    ASSERT_EQ(fn<int (*)(BmqFruInfo*)>("GetBmqPhysicalContainerFruInfo")(&c), 0);
    EXPECT_EQ(text(c.slot[0]), "System Chassis");
    // 14 is the bare length of the text, without the terminating 0 that the 10 of "Baseboard"
    // includes.
    EXPECT_EQ(+c.slot[0].length, 14);
    EXPECT_EQ(text(c.slot[3]), "CH-100");
    EXPECT_EQ(text(c.slot[4]), "CSN-9");
    BmqPhysicalContainerInfo info;
    // The fill shows which bytes the call writes: zero must be cleared, and the ends of untouched
    // must keep 0x5A.
    std::memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(fn<int (*)(BmqPhysicalContainerInfo*)>("GetBmqPhysicalContainerInfo")(&info), 0);
    // The fixture's chassis area carries 0x17 as its type, so the 2 is not a copy of that byte.
    EXPECT_EQ(+info.chassisType, 2u);
    // The tag is the sixth field of the product area; the chassis area has none.
    EXPECT_EQ(text(info.assetTag), "ASSET-7");
    EXPECT_EQ(+info.zero, 0);
    EXPECT_EQ(+info.untouched[0], 0x5A);
    EXPECT_EQ(+info.untouched[15], 0x5A);
    EXPECT_EQ(text(info.chassisName), "System Chassis");
    // The requests carried no FRU device id.
    for (auto& rq : bmc.requests()) {
        if (rq.cmd == 0x10) {
            EXPECT_TRUE(rq.data.empty());
        }
        // A standard read sends the device id, a two-byte offset and a count; three bytes are left
        // without the id.
        if (rq.cmd == 0x11) {
            EXPECT_EQ(rq.data.size(), 3u);
        }
    }
}

// Five controllers hold one image each, and the order of their locators decides the indexes: 0x24,
// 0x26 and 0x28 become entries 0, 1 and 2, while 0x22 and 0x2A add nothing to the general list.
TEST_F(BmqFruTest, DamagedImagesAddOnlyWhatLiesInsideTheirAreas) {
    auto good_board = board({field("Orvik"), field("Board"), field("SN"), field("PN")});
    auto bad_header = image({}, good_board, {});
    // One flipped bit stops the eight header bytes from summing to zero. The board area behind the
    // header stays intact.
    bad_header[7] ^= 1;
    auto serial_only = image({}, board({field(""), field(""), field("SN-2"), field("")}), {});
    // Board at 65 units (beyond the limit, though inside this 700-byte image), a product area after it.
    Bytes far(8, 0);
    far[0] = 1;
    // Header offsets count units of 8 bytes: 65 is byte 520, where good_board is placed below, and
    // 1 is byte 8, where the product starts. The board itself is sound, so only its offset can
    // keep it out of the list.
    far[3] = 65;
    far[4] = 1;
    Bytes prod = product({field("Orvik"), field("Far Product")});
    far.insert(far.end(), prod.begin(), prod.end());
    far.resize(65 * 8, 0);
    far.insert(far.end(), good_board.begin(), good_board.end());
    far.resize(700, 0);
    uint8_t sum = 0;
    for (int i = 0; i < 7; ++i) sum = uint8_t(sum + far[size_t(i)]);
    far[7] = uint8_t(-sum);
    // A field whose length runs past its area: it and what follows are empty.
    auto spill = board({field("Orvik"), field("Spill"), field("SN-3")});
    // Six lead bytes and two fields of six bytes put the serial's type byte at 18. The whole area
    // is 32 bytes, so 40 cannot fit. The area's checksum is not renewed, yet its entry is expected
    // below, so that mismatch must not drop the area.
    spill[6 + 6 + 6] = 0xC0 | 40;  // the serial says 40 bytes
    auto spilling = image({}, spill, {});
    // An area whose length runs past the data.
    auto cut = image({}, good_board, {}, 8 + good_board.size());
    // Byte 9 is the length byte of the area that starts at 8. 40 units claim 320 bytes, but the
    // image ends after 8 + 32 = 40.
    cut[9] = 40;

    bmc.set_fru(0x22, 0, bad_header);
    bmc.set_fru(0x24, 0, serial_only);
    bmc.set_fru(0x26, 0, far);
    bmc.set_fru(0x28, 0, spilling);
    bmc.set_fru(0x2A, 0, cut);
    uint16_t id = 1;
    for (uint8_t sa : {0x22, 0x24, 0x26, 0x28, 0x2A})
        bmc.add_sdr(locator_record({.id = id++, .sa = sa, .device_type = 0, .entity = 0x07}));
    load();
    ASSERT_EQ(general_count(), 3);
    auto s = general(0);
    EXPECT_EQ(text(s.slot[4]), "SN-2");
    for (int i : {0, 1, 3}) EXPECT_EQ(+s.slot[i].length, 0) << i;
    EXPECT_EQ(text(general(1).slot[0]), "Far Product");
    auto sp = general(2);
    EXPECT_EQ(text(sp.slot[0]), "Spill");
    EXPECT_EQ(+sp.slot[4].length, 0);
    // Four default chassis records (the damaged header adds none), the first one served.
    BmqFruInfo c;
    ASSERT_EQ(fn<int (*)(BmqFruInfo*)>("GetBmqPhysicalContainerFruInfo")(&c), 0);
    EXPECT_EQ(text(c.slot[0]), "System Chassis");
    EXPECT_EQ(+c.slot[3].length, 0);
}

TEST_F(BmqFruTest, AHeaderWithABadChecksumAddsNotEvenAChassis) {
    auto fru = image({}, board({field("Orvik"), field("Board"), field("SN"), field("PN")}), {});
    // The board is sound and this is the only controller, so no other image can supply a default
    // chassis and both container calls must answer 3.
    fru[7] ^= 1;
    bmc.set_fru(0x20, 0, fru);
    bmc.add_sdr(locator_record({.id = 1, .sa = 0x20, .device_type = 0x10}));
    load();
    EXPECT_EQ(general_count(), 0);
    BmqFruInfo c;
    EXPECT_EQ(fn<int (*)(BmqFruInfo*)>("GetBmqPhysicalContainerFruInfo")(&c), 3);
    BmqPhysicalContainerInfo info;
    EXPECT_EQ(fn<int (*)(BmqPhysicalContainerInfo*)>("GetBmqPhysicalContainerInfo")(&info), 3);
}

// The low five bits of the entity choose the list and the top three are the instance: 0x2A is 0x0A
// with instance 1, so it is a power supply like 0x0A. None of the three may reach the general
// list.
TEST_F(BmqFruTest, MemoryModulesAndPowerSuppliesHaveListsOfTheirOwn) {
    auto dimm = image({}, board({field("Orvik"), field("DIMM 512"), field("M1"), field("P1")}), {});
    auto ps1 = image({}, board({field("Orvik"), field("PSU A"), field("S1"), field("P1")}), {});
    auto ps2 = image({}, {}, product({field("Orvik"), field("PSU B"), field(""), field(""), field("S2")}));
    bmc.set_fru(0x30, 0, dimm, /*word_access=*/true);
    bmc.set_fru(0x32, 1, ps1);
    bmc.set_fru(0x34, 0, ps2);
    bmc.add_sdr(locator_record({.id = 1, .sa = 0x30, .device_type = 0, .entity = 0x08}));
    // Channel 0x10 has 1 in bits 5-4, which matches the LUN under which ps1 was stored.
    bmc.add_sdr(locator_record({.id = 2, .sa = 0x32, .channel = 0x10, .device_type = 0, .entity = 0x0A}));
    bmc.add_sdr(locator_record({.id = 3, .sa = 0x34, .device_type = 0, .entity = 0x2A}));
    load();
    auto memory = fn<int (*)(int, BmqFruInfo*)>("GetBmqMemoryModuleFruInfo");
    BmqFruInfo f;
    // Memory modules are numbered from 1, although the only one here has instance 0 in its entity.
    EXPECT_EQ(memory(0, &f), 3);
    ASSERT_EQ(memory(1, &f), 0);
    EXPECT_EQ(text(f.slot[0]), "DIMM 512");
    EXPECT_EQ(memory(2, &f), 3);
    auto power = fn<int (*)(BYTE, BmqFruInfo*)>("GetBmqPowerSupplyFruData");
    // The supplies answer to 44 and 45. Other numbers and a null buffer give 1, where the memory
    // call answers 3 for an absent module.
    EXPECT_EQ(power(43, &f), 1);
    ASSERT_EQ(power(44, &f), 0);
    EXPECT_EQ(text(f.slot[0]), "PSU A");
    ASSERT_EQ(power(45, &f), 0);  // a product area, as there is no board area
    EXPECT_EQ(text(f.slot[0]), "PSU B");
    EXPECT_EQ(power(46, &f), 1);
    EXPECT_EQ(power(52, &f), 1);
    EXPECT_EQ(power(44, nullptr), 1);
    EXPECT_EQ(general_count(), 0);
}

TEST_F(BmqFruTest, EepromsOnPrivateBusesBehindMasterWriteReadAndProcessorRecords) {
    auto fru = image({}, board({field("Orvik"), field("Riser"), field("R1"), field("RP")}), {}, 128);
    bmc.add_private_eeprom(0x01, 0xA0, fru);  // type 8 (128 bytes), version 0x51, bus bit: bus byte 1
    bmc.add_bridged_eeprom(0xC0, 0x07, 0xA2, image({}, board({field("Orvik"), field("Backplane"), field("B1"), field("BP")}), {}));
    Bytes cpu(256, 0);
    // Byte 7 is the offset of the seven bytes to be shown, here 0x20, where "ABCDEFG" is written.
    // Byte 13 makes the first 14 bytes sum to zero.
    cpu[7] = 0x20;
    for (int i = 0; i < 7; ++i) cpu[0x20 + size_t(i)] = uint8_t(0x41 + i);
    uint8_t sum = 0;
    for (int i = 0; i < 13; ++i) sum = uint8_t(sum + cpu[size_t(i)]);
    cpu[13] = uint8_t(-sum);
    bmc.add_private_eeprom(0x01, 0xA4, cpu);
    Bytes short_cpu = cpu;
    short_cpu[7] = 0xFC;  // its 7 bytes would run past the data
    // The offset grew by 0xDC, so the checksum shrinks by as much and the sum stays zero. Only the
    // range, 0xFC + 7 = 259 in 256 bytes, can then rule the record out.
    short_cpu[13] = uint8_t(short_cpu[13] - (0xFC - 0x20));
    bmc.add_private_eeprom(0x01, 0xA6, short_cpu);
    bmc.add_private_eeprom(0x01, 0xA8, Bytes(256, 0xFF));  // nothing programmed
    bmc.add_sdr(locator_record({.id = 1, .sa = 0xA0, .channel = 0x40, .device_type = 8, .entity = 0x07}));
    bmc.add_sdr(locator_record({.id = 2, .sa = 0xA2, .channel = 0x70, .via = 0xC0, .device_type = 9}));
    bmc.add_sdr(locator_record({.id = 3, .version = 0x90, .sa = 0xA4, .channel = 0x40, .device_type = 2,
                                .modifier = 3, .entity = 0x43}));
    bmc.add_sdr(locator_record({.id = 4, .version = 0x90, .sa = 0xA6, .channel = 0x40, .device_type = 2,
                                .modifier = 3, .entity = 0x23}));
    bmc.add_sdr(locator_record({.id = 5, .sa = 0xA8, .channel = 0x40, .device_type = 9}));
    load();
    ASSERT_EQ(general_count(), 2);
    EXPECT_EQ(text(general(0).slot[0]), "Riser");
    EXPECT_EQ(text(general(1).slot[0]), "Backplane");
    // Master Write-Read carries bus, slave address and read count before the offset.
    bool bridged = false;
    for (auto& rq : bmc.requests()) {
        // The zero offset picks out the first chunk, whose bytes can be compared whole.
        if (rq.net_fn == 0x06 && rq.cmd == 0x52 && rq.data.size() == 4 && rq.data[3] == 0) {
            EXPECT_EQ(rq.rs_sa, 0xC0);
            EXPECT_EQ(rq.data, (Bytes{0x07, 0xA2, 16, 0}));
            bridged = true;
        }
    }
    EXPECT_TRUE(bridged);
    size_t riser_reads = 0;
    for (auto& rq : bmc.private_requests()) {
        if (rq.rs_sa == 0xA0) ++riser_reads;
        if (rq.rs_sa == 0xA4) {
            EXPECT_EQ(rq.write[0], 0x17);
        }
        // The bridged EEPROM is on bus 7, so a read of it through the private bus call would fail
        // here.
        EXPECT_EQ(rq.bus, 1);
        EXPECT_EQ(rq.read_count, 16);
    }
    EXPECT_EQ(riser_reads, 8u);  // 128 bytes in 16-byte chunks
    auto processor = fn<int (*)(int, BmqFruInfo*)>("GetBmqProcessorFruData");
    BmqFruInfo f{};
    // The 1 is not a failure here: the entry is filled in, as the checks below show.
    EXPECT_EQ(processor(2, &f), 1);  // one entry in all: instance 0x43 >> 5
    EXPECT_EQ(+f.slot[3].code, 3u);
    EXPECT_EQ(+f.slot[3].length, 7);
    // A length of 7 leaves no room for a terminating 0, so the text is taken by count.
    EXPECT_EQ(std::string(f.slot[3].text, 7), "ABCDEFG");
}

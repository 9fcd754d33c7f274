// The SDR repository through bmq.so over the fake controller: the conversion of sensor records, the
// reads under reservations with their retries, the start-up walk and the device-locator table.
#include "bmq_fixture.h"

using namespace bmqtest;
using rwd::hwb::FakeBmc;

namespace {

struct ConversionCase {
    const char* what;
    Full record;
    int32_t nominal, normal_max, threshold0;
    double r_factor;
    uint8_t format_flags;
};

}  // namespace

TEST_F(BmqTest, FullRecordsAreConvertedToEngineeringUnits) {
    Full volts;  // M 1, B 0, R 0, base unit 4: thousandths
    volts.nominal = 120;
    volts.normal_max = 130;
    volts.mask = 0x20;
    volts.thresholds[0] = 140;
    Full tenth = volts;  // R exponent nibble 0xF: divided by 10
    tenth.r = -1;
    Full no_nominal = volts;
    no_nominal.analog = 6;
    Full fahrenheit;  // base unit 3: folded to Celsius tenths, 212 F = 100.0 C
    fahrenheit.base = 3;
    fahrenheit.nominal = 212;
    fahrenheit.normal_max = 32;
    fahrenheit.mask = 0x20;
    fahrenheit.thresholds[0] = 122;
    Full signed_celsius;  // signed raw values, base unit 1 (tenths), M 2, B -5 x 10^1
    signed_celsius.units = 0x80;
    signed_celsius.base = 1;
    signed_celsius.m = 2;
    signed_celsius.b = -5;
    signed_celsius.b_exp = 1;
    signed_celsius.nominal = 0xF6;  // -10
    signed_celsius.normal_max = 20;
    signed_celsius.mask = 0x20;
    signed_celsius.thresholds[0] = 0x80;  // -128
    Full rpm;  // base 41 per minute (rate bits 0x18): scale 600
    rpm.units = 0x18;
    rpm.base = 41;
    rpm.m = 3;
    rpm.nominal = 10;
    rpm.normal_max = 0;
    ConversionCase cases[] = {
        {"volts", volts, 120000, 130000, 140000, 1.0, 0},
        {"R negative", tenth, 12000, 13000, 14000, 10.0, 1},
        {"no nominal", no_nominal, INT32_MIN, 130000, 140000, 1.0, 0},
        {"fahrenheit", fahrenheit, 1000, 0, 500, 1.0, 0},
        {"signed", signed_celsius, -700, -100, -3060, 1.0, 0x80},
        {"rpm", rpm, 18000, 0, INT32_MIN, 1.0, 0x18 & 0xC0},
    };
    uint16_t id = 1;
    for (auto& c : cases) {
        c.record.id = id++;
        bmc.add_sdr(full_record(c.record));
    }
    load();
    WORD next = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        BmqSensorInfo info;
        std::memset(&info, 0xAB, sizeof info);
        ASSERT_EQ(sensor(&next, &info), 0);
        EXPECT_EQ(+info.recordType, 1);
        EXPECT_EQ(s32(info.nominal), c.nominal);
        EXPECT_EQ(s32(info.normalMax), c.normal_max);
        EXPECT_EQ(s32(info.thresholds[0]), c.threshold0);
        EXPECT_EQ(s32(info.thresholds[1]), INT32_MIN);
        EXPECT_EQ(+info.rFactor, c.r_factor);
        EXPECT_EQ(+info.formatFlags, c.format_flags);
        EXPECT_EQ(+info.idStringLength, 6);
        EXPECT_EQ(+info.idStringType, 3u);
        EXPECT_STREQ(info.idString, "Sensor");
        EXPECT_EQ(+info.entityCode, 2u);
        EXPECT_EQ(s32(info.hysteresis[0]), 0);
    }
    EXPECT_EQ(next, 0xFFFF);
}

TEST_F(BmqTest, CompactRecordsAreZeroFilledAndTheirMaskSpansTwoBytes) {
    auto compact = compact_record({.id = 5, .number = 9, .device = 0x18, .sensor_type = 0x04, .word = 0x1234,
                                   .reading_type = 0x01, .extra1 = 0x77, .mask = 0x3F, .byte20 = 0x05, .base = 18,
                                   .oem = 0xEE, .name = "Fan"});
    bmc.add_sdr(locator_record({.id = 4, .sa = 0x30, .device_type = 0, .entity = 0x1D}));
    bmc.add_sdr(compact);
    load();
    WORD id = 0;
    BmqSensorInfo info;
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(sensor(&id, &info), 0);  // the locator is passed over
    EXPECT_EQ(id, 0xFFFF);
    EXPECT_EQ(+info.recordType, 2);
    EXPECT_STREQ(info.idString, "Fan");
    EXPECT_EQ(+info.baseUnit, 18);
    EXPECT_EQ(+info.extraByte1, 0x77);
    EXPECT_EQ(+info.thresholdMask, 0x3F);
    EXPECT_EQ(+info.resolution, 0x05u);  // byte 20, the mask's second byte
    EXPECT_EQ(+info.compactWord, 0x1234);
    EXPECT_EQ(+info.readingTypeByte, 0x01);
    EXPECT_EQ(+info.oemByte, 0xEE);
    EXPECT_EQ(+info.sensorNumber, 9);
    // The locator whose key is twice the device address (0x18): a controller at slave address 0x30.
    EXPECT_EQ(+info.entityCode, 0x1Du);
    EXPECT_EQ(+info.tolerance, 0u);
    EXPECT_EQ(+info.accuracy, 0u);
    EXPECT_EQ(+info.nominal, BMQ_NO_VALUE);
    EXPECT_EQ(+info.sensorMax, BMQ_NO_VALUE);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(+info.thresholds[i], BMQ_NO_VALUE);
    EXPECT_EQ(+info.mFactor, 0.0);
    EXPECT_EQ(+info.extraByte2, 0);
}

TEST_F(BmqTest, ALostReservationIsRetriedAndThreeLossesGiveFive) {
    bmc.add_sdr(full_record({.id = 1, .nominal = 5}));
    bmc.add_sdr(full_record({.id = 2, .nominal = 6}));
    load();
    // Another requester reserves between our two chunks of record 2, once: read again after 3 s.
    int cancelled = 0;
    bmc.set_hook([&](const rwd::hwb::BmcRequest& rq) {
        if (rq.cmd == 0x23 && rq.data[2] == 2 && rq.data[4] == 16 && cancelled++ == 0) bmc.cancel_sdr_reservation();
    });
    uint64_t before = clock.now();
    WORD id = 2;
    BmqSensorInfo info;
    ASSERT_EQ(sensor(&id, &info), 0);
    EXPECT_EQ(s32(info.nominal), 6000);
    EXPECT_EQ(clock.now() - before, 3000u);
    bmc.set_hook(nullptr);

    bmc.inject(0x0A, 0x23, FakeBmc::Fault::code(0xC5), 3);
    id = 1;
    EXPECT_EQ(sensor(&id, &info), 5);
    EXPECT_EQ(id, 1);
    // Absent records, other codes, failed calls, records longer than their data.
    id = 9;
    EXPECT_EQ(sensor(&id, &info), 3);
    bmc.inject(0x0A, 0x23, FakeBmc::Fault::code(0xC0));
    id = 1;
    EXPECT_EQ(sensor(&id, &info), 1);
    bmc.inject(0x0A, 0x23, FakeBmc::Fault::failing(31), 3);
    EXPECT_EQ(sensor(&id, &info), 1);
    bmc.inject(0x0A, 0x23, FakeBmc::Fault::failing(31), 2);  // two failed calls are tried again
    EXPECT_EQ(sensor(&id, &info), 0);
    EXPECT_EQ(sensor(nullptr, &info), 1);
}

TEST_F(BmqTest, ARecordRunningPastItsDataFails) {
    auto r = full_record({.id = 1});
    r[4] = 200;  // says 205 bytes, has 54
    bmc.add_sdr(r);
    load();
    WORD id = 0;
    BmqSensorInfo info;
    EXPECT_EQ(sensor(&id, &info), 1);
}

TEST_F(BmqTest, TheWalkRestartsAtMostFiveTimes) {
    struct Case {
        unsigned losses;
        BYTE found;
    } cases[] = {{15, 0x42}, {18, 0}};  // five failed walks and a sixth that works; six failed walks
    for (auto& c : cases) {
        bmc.reset();
        bmc.add_sdr(locator_record({.id = 1, .sa = 0x42, .device_type = 0, .modifier = 0x04}));
        bmc.inject(0x0A, 0x23, FakeBmc::Fault::code(0xC5), c.losses);
        load();
        EXPECT_EQ(count_requests(0x0A, 0x23), size_t(c.losses) + (c.found ? 3 : 0));  // 33 bytes: 3 chunks
        EXPECT_EQ(fn<BYTE (*)(BYTE)>("FindHwbDevice")(0x04), c.found);
        FreeLibrary(module);
        module = nullptr;
    }
}

TEST_F(BmqTest, FindHwbDeviceTakesTheFirstControllerInKeyOrder) {
    bmc.add_sdr(locator_record({.id = 1, .sa = 0x50, .channel = 0x40, .device_type = 0, .modifier = 0x06}));
    bmc.add_sdr(locator_record({.id = 2, .sa = 0x24, .device_type = 0x10, .modifier = 0x06}));
    bmc.add_sdr(locator_record({.id = 3, .sa = 0x2C, .device_type = 0, .modifier = 0x02}));
    bmc.add_sdr(locator_record({.id = 4, .sa = 0x28, .device_type = 0, .modifier = 0x04}));
    load();
    auto find = fn<BYTE (*)(BYTE)>("FindHwbDevice");
    EXPECT_EQ(find(0), 0);
    EXPECT_EQ(find(0x04), 0x28);  // 0x28 sorts before 0x50|1
    EXPECT_EQ(find(0x02), 0x2C);
    EXPECT_EQ(find(0x08), 0);
    EXPECT_EQ(find(0x06), 0x28);
}

TEST_F(BmqTest, ABmcThatNeverAnswersLeavesAnEmptyTable) {
    bmc.add_sdr(locator_record({.id = 1, .sa = 0x42, .device_type = 0, .modifier = 0x04}));
    bmc.inject(0x0A, 0x22, FakeBmc::Fault::no_answer(), 1000);
    bmc.inject(0x0A, 0x23, FakeBmc::Fault::no_answer(), 1000);
    load();
    EXPECT_EQ(fn<BYTE (*)(BYTE)>("FindHwbDevice")(0xFF), 0);
}

TEST_F(BmqTest, ShortChunksAreTakenAsFarAsTheyGoAndEmptyOnesFail) {
    using Fault = rwd::hwb::FakeBmc::Fault;
    auto r = full_record({.id = 1, .nominal = 7});
    bmc.add_sdr(r);
    load();
    WORD id = 1;
    BmqSensorInfo info;
    // The second chunk brings 5 of 16 bytes: the read goes on from there.
    Bytes five(2, 0xFF);
    for (size_t i = 16; i < 21; ++i) five.push_back(r[i]);
    int chunk = 0;
    bmc.set_hook([&](const rwd::hwb::BmcRequest& rq) {
        if (rq.cmd == 0x23 && ++chunk == 2) bmc.inject(0x0A, 0x23, Fault::answer(0, five));
    });
    ASSERT_EQ(sensor(&id, &info), 0);
    EXPECT_EQ(s32(info.nominal), 7000);
    EXPECT_STREQ(info.idString, "Sensor");
    bmc.set_hook(nullptr);
    // A chunk with no record bytes, and a first answer shorter than a record header.
    std::vector<Bytes> answers(2, Bytes(2, 0xFF));
    answers[1].push_back(0x01);
    answers[1].push_back(0x00);
    for (const Bytes& answer : answers) {
        chunk = 0;
        bmc.set_hook([&](const rwd::hwb::BmcRequest& rq) {
            if (rq.cmd == 0x23 && ++chunk == (answer.size() == 2 ? 2 : 1)) bmc.inject(0x0A, 0x23, Fault::answer(0, answer));
        });
        id = 1;
        EXPECT_EQ(sensor(&id, &info), 1);
        bmc.set_hook(nullptr);
    }
}

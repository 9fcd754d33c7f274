// The SEL monitor against OpenIPMI's simulator: ipmitool adds the entries, reads the SEL clock and
// sees the clears.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "hwb/testing/ipmi_sim.h"
#include "sel_fixture.h"

using namespace bmqtest;
namespace sim_testing = rwd::hwb::testing;

namespace {

std::vector<std::string> raw_add(const Bytes& entry) {
    std::vector<std::string> args{"raw", "0x0a", "0x44"};
    char b[8];
    for (uint8_t v : entry) {
        std::snprintf(b, sizeof b, "0x%02x", v);
        args.push_back(b);
    }
    return args;
}

std::vector<std::string> raw_set_time(uint32_t t) {
    std::vector<std::string> args{"raw", "0x0a", "0x49"};
    char b[8];
    for (int i = 0; i < 4; ++i) {
        std::snprintf(b, sizeof b, "0x%02x", unsigned(t >> (8 * i)) & 0xFF);
        args.push_back(b);
    }
    return args;
}

std::string info_line(const std::string& out, const std::string& key) {
    auto at = out.find(key);
    if (at == std::string::npos) return "<none>";
    auto colon = out.find(':', at);
    auto end = out.find('\n', colon);
    std::string v = out.substr(colon + 1, end - colon - 1);
    v.erase(0, v.find_first_not_of(' '));
    v.erase(v.find_last_not_of(" \r") + 1);
    return v;
}

class BmqLanSelTest : public BmqSelTest {
protected:
    void SetUp() override {
        // The SEL clock is local time: UTC here, for bmq and for ipmitool alike.
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        BmqSelTest::SetUp();
    }
    std::unique_ptr<sim_testing::IpmiSim> sim;
    void start_sim(unsigned capacity) {
        sim_testing::IpmiSimConfig config;
        config.sel_capacity = capacity;
        sim = std::make_unique<sim_testing::IpmiSim>(site.machine("NT1").address, config);
        sim->configure_current_machine();
    }
    void add(const Bytes& entry) { ASSERT_EQ(sim->ipmitool(raw_add(entry)).status, 0); }
    std::string sel_info(const std::string& key) { return info_line(sim->ipmitool({"sel", "info"}).out, key); }
};

}  // namespace

TEST_F(BmqLanSelTest, EntriesAddedByIpmitoolAreDeliveredOnceAndTheClockIsSet) {
    start_sim(64);
    add(sel_entry(0, 0, 0x20, 0x01, 0x51));
    add(sel_entry(0, 0, 0x20, 0x02, 0x52));
    start();
    // Set SEL Time at start, read back by ipmitool: the raw Get SEL Time, and the time of day that
    // "sel time get" prints (this ipmitool garbles the date part).
    auto raw = sim->ipmitool({"raw", "0x0a", "0x48"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    unsigned b[4];
    ASSERT_EQ(std::sscanf(raw.out.c_str(), "%x %x %x %x", &b[0], &b[1], &b[2], &b[3]), 4) << raw.out;
    time_t sel = time_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
    EXPECT_NEAR(double(sel), double(::time(nullptr)), 60.0);
    auto got = sim->ipmitool({"sel", "time", "get"});
    ASSERT_EQ(got.status, 0) << got.err;
    int h = -1, m = -1, sec = -1;
    auto colon = got.out.find(':');
    ASSERT_NE(colon, std::string::npos) << got.out;
    ASSERT_EQ(std::sscanf(got.out.c_str() + colon - 2, "%d:%d:%d", &h, &m, &sec), 3) << got.out;
    tm utc{};
    ::gmtime_r(&sel, &utc);
    // Times of day, compared round the clock: the second reading may come after midnight.
    const int apart = std::abs((h * 3600 + m * 60 + sec) - (utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec));
    EXPECT_LE(std::min(apart, 86400 - apart), 60) << got.out;

    EXPECT_EQ(reg(first_callback), 0);
    poll();
    ASSERT_EQ(first_ids().size(), 2u);
    EXPECT_EQ(seen().first[1][10], 0x02);
    poll();
    EXPECT_EQ(first_ids().size(), 2u);
    add(sel_entry(0, 0, 0x20, 0x03, 0x53));
    stop();
    start();
    EXPECT_EQ(reg(first_callback), 0);
    poll();
    ASSERT_EQ(first_ids().size(), 3u);  // only the new one after the reload
    EXPECT_EQ(seen().first[2][10], 0x03);
    auto file = lastsel_bytes();
    ASSERT_EQ(file.size(), 16u);
    EXPECT_EQ(file[10], 0x03);
}

TEST_F(BmqLanSelTest, TheClearsAtFortyAndAHundredBytesFreeAreSeenByIpmitool) {
    start_sim(8);  // 128 bytes
    for (int i = 0; i < 6; ++i) add(sel_entry(0, 0, 0x20, 0x01, uint8_t(i)));
    ASSERT_EQ(sel_info("Entries"), "6");
    start();
    EXPECT_EQ(reg(first_callback), 0);
    poll();  // 32 bytes free: delivered, then cleared
    EXPECT_EQ(first_ids().size(), 6u);
    EXPECT_EQ(sel_info("Entries"), "0");
    EXPECT_EQ(fn<DWORD (*)()>("BmqSelEntriesLost")(), 0u);
    for (int i = 0; i < 3; ++i) add(sel_entry(0, 0, 0x20, 0x01, uint8_t(0x10 + i)));
    poll();  // 80 bytes free, the last entry delivered: cleared
    EXPECT_EQ(first_ids().size(), 9u);
    EXPECT_EQ(sel_info("Entries"), "0");
}

TEST_F(BmqLanSelTest, PreClockStampsAreRepairedWithTheBootTime) {
    start_sim(64);
    start();
    ASSERT_EQ(sim->ipmitool(raw_set_time(0x100)).status, 0);  // before the clock was set
    add(sel_entry(0, 0, 0x20, 0x01, 0x50));
    const uint32_t booted = 0x5F000000;
    ASSERT_EQ(sim->ipmitool(raw_set_time(booted)).status, 0);
    add(sel_entry(0, 0, 0x01, 0x12, 0x01));  // system boot, from system software
    EXPECT_EQ(reg(first_callback), 0);
    poll();
    ASSERT_EQ(seen().first.size(), 2u);
    uint32_t boot_stamp = stamp_of(seen().first[1]);
    EXPECT_GE(boot_stamp, booted);
    EXPECT_LT(boot_stamp, booted + 60);
    EXPECT_EQ(stamp_of(seen().first[0]), boot_stamp);
}

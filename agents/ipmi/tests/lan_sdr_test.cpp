// bmq's repository walk and sensor export against OpenIPMI's simulator over LAN.
#include <fstream>
#include <iterator>

#include "bmq_fixture.h"
#include "hwb/lan.h"
#include "hwb/testing/ipmi_sim.h"

using namespace bmqtest;
namespace sim_testing = rwd::hwb::testing;

namespace {

// Hands each request to the LAN back end, after letting the test act first.
class Interposer : public rwd::hwb::Backend {
public:
    Interposer(std::shared_ptr<rwd::hwb::Backend> inner, std::function<void(const rwd::hwb::BmcRequest&)> before)
        : inner_(std::move(inner)), before_(std::move(before)) {}
    DWORD bmc_request(const rwd::hwb::BmcRequest& rq, DWORD t, rwd::hwb::BmcResponse& rs) override {
        if (before_) before_(rq);
        return inner_->bmc_request(rq, t, rs);
    }
    DWORD private_bus(const rwd::hwb::PrivateBusRequest& rq, DWORD t, rwd::hwb::PrivateBusResponse& rs) override {
        return inner_->private_bus(rq, t, rs);
    }

private:
    std::shared_ptr<rwd::hwb::Backend> inner_;
    std::function<void(const rwd::hwb::BmcRequest&)> before_;
};

}  // namespace

TEST_F(BmqTest, TheWalkAndTheSensorsOverLanMatchTheSimulator) {
    Full temp{.id = 1, .number = 3, .sensor_type = 1, .base = 1, .r = -1, .nominal = 250, .mask = 0x08, .name = "CPU Temp"};
    temp.thresholds[2] = 200;
    sim_testing::IpmiSimConfig config;
    config.sdrs = {full_record(temp),
                   compact_record({.id = 2, .number = 7, .sensor_type = 0x04, .mask = 0x09, .base = 18, .name = "Fan1"}),
                   locator_record({.id = 3, .sa = 0x20, .device_type = 0x10, .modifier = 0x01, .entity = 0x07}),
                   locator_record({.id = 4, .sa = 0x40, .device_type = 0, .modifier = 0x04, .name = "BP"})};
    sim_testing::IpmiSim sim(site.machine("NT1").address, config);
    sim.configure_current_machine();
    // The simulator keeps the records as they stand: ipmitool dumps the fixture bytes.
    auto dump = sim.ipmitool_script_path() + ".dump";
    ASSERT_EQ(sim.ipmitool({"sdr", "dump", dump}).status, 0);
    std::ifstream in(dump, std::ios::binary);
    Bytes dumped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bytes fixture;
    for (auto& r : config.sdrs) fixture.insert(fixture.end(), r.begin(), r.end());
    EXPECT_EQ(dumped, fixture);

    // Another requester reserves between our first two chunks of the first record, once: the read is
    // retried.
    int cancelled = 0;
    rwd::hwb::install_backend(std::make_shared<Interposer>(rwd::hwb::make_lan_backend(sim.settings()),
                                                           [&](const rwd::hwb::BmcRequest& rq) {
                                                               if (rq.cmd == 0x23 && rq.data[2] <= 1 && rq.data[3] == 0 &&
                                                                   rq.data[4] == 16 && cancelled++ == 0)
                                                                   sim.ipmitool({"raw", "0x0a", "0x22"});
                                                           }));
    load();
    EXPECT_EQ(cancelled, 2);  // the walk's read of record 1 and its retry
    EXPECT_EQ(fn<BYTE (*)(BYTE)>("FindHwbDevice")(0x04), 0x40);

    uint64_t before = clock.now();
    WORD id = 0;
    BmqSensorInfo info;
    cancelled = 0;
    ASSERT_EQ(sensor(&id, &info), 0);
    EXPECT_EQ(clock.now() - before, 3000u);  // one lost reservation, one wait
    EXPECT_EQ(id, 2);
    EXPECT_STREQ(info.idString, "CPU Temp");
    EXPECT_EQ(s32(info.nominal), 250);  // tenths of a degree: 250 x 10 / 10
    EXPECT_EQ(s32(info.thresholds[2]), 200);
    EXPECT_EQ(+info.sensorNumber, 3);
    ASSERT_EQ(sensor(&id, &info), 0);
    EXPECT_EQ(id, 3);
    EXPECT_EQ(+info.recordType, 2);
    EXPECT_STREQ(info.idString, "Fan1");
    EXPECT_EQ(+info.baseUnit, 18);
    EXPECT_EQ(+info.thresholdMask, 0x09);
    EXPECT_EQ(sensor(&id, &info), 3);  // only locators are left
    rwd::hwb::install_backend(nullptr);
}

// bmq's FRU inventory read from OpenIPMI's simulator through the locator of its controller, against
// what ipmitool prints of the same data.
#include <sstream>

#include "fru_images.h"
#include "hwb/testing/ipmi_sim.h"

using namespace bmqtest;
namespace sim_testing = rwd::hwb::testing;

namespace {

// "Board Product         : Baseboard" -> the value of each line of `ipmitool fru print`.
std::string printed(const std::string& out, const std::string& name) {
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        auto key = line.substr(0, colon);
        key.erase(0, key.find_first_not_of(' '));
        key.erase(key.find_last_not_of(' ') + 1);
        if (key == name) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return "<none>";
}

}  // namespace

TEST_F(BmqFruTest, TheSimulatorsFruMatchesIpmitoolsPrint) {
    sim_testing::IpmiSimConfig config;
    config.fru = image(chassis({field("CH-100"), field("CSN-9")}),
                       board({field("Orvik"), field("Baseboard"), field("SN-1"), field("PN-77")}),
                       product({field("Orvik"), field("Rack Server"), field("M-1"), field("1.0"), field("PSN"),
                                field("ASSET-7")}));
    config.sdrs = {locator_record({.id = 1, .sa = 0x20, .device_type = 0x10, .entity = 0x07, .name = "BMC"})};
    sim_testing::IpmiSim sim(site.machine("NT1").address, config);
    // The library reads the inventory while it loads, so the simulator must be running and set as
    // this machine's controller before load().
    sim.configure_current_machine(rwd::hwb::LanAuth::straight);
    load();
    auto print = sim.ipmitool({"fru", "print", "0"});
    ASSERT_EQ(print.status, 0) << print.err;
    ASSERT_EQ(general_count(), 2);
    // The board entry comes before the product entry, as in the image.
    auto b = general(0), p = general(1);
    EXPECT_EQ(text(b.slot[0]), printed(print.out, "Board Product"));
    EXPECT_EQ(text(b.slot[1]), printed(print.out, "Board Mfg"));
    // Slot 2 is passed over, being empty for a board. For a product it repeats the name and slot 3
    // is empty, so the model M-1 has no slot to compare with ipmitool's line.
    EXPECT_EQ(text(b.slot[3]), printed(print.out, "Board Part Number"));
    EXPECT_EQ(text(b.slot[4]), printed(print.out, "Board Serial"));
    EXPECT_EQ(text(p.slot[0]), printed(print.out, "Product Name"));
    EXPECT_EQ(text(p.slot[1]), printed(print.out, "Product Manufacturer"));
    EXPECT_EQ(text(p.slot[4]), printed(print.out, "Product Serial"));
    EXPECT_EQ(text(p.slot[5]), printed(print.out, "Product Version"));
    BmqFruInfo c;
    ASSERT_EQ(fn<int (*)(BmqFruInfo*)>("GetBmqPhysicalContainerFruInfo")(&c), 0);
    EXPECT_EQ(text(c.slot[3]), printed(print.out, "Chassis Part Number"));
    EXPECT_EQ(text(c.slot[4]), printed(print.out, "Chassis Serial"));
    BmqPhysicalContainerInfo info;
    ASSERT_EQ(fn<int (*)(BmqPhysicalContainerInfo*)>("GetBmqPhysicalContainerInfo")(&info), 0);
    // The container's asset tag is taken from the product area, hence the product line of the
    // print rather than a chassis one.
    EXPECT_EQ(text(info.assetTag), printed(print.out, "Product Asset Tag"));
}

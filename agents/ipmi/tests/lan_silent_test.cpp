// bmq's start-up against a controller that stops answering (OpenIPMI's simulator stopped with
// SIGSTOP): LoadLibrary returns after the walk's deadline, not after every request's time-outs, says
// so in the machine's log, and the SEL monitor delivers once the controller answers again. The
// platform clock is the real one here: the silent controller costs real time.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>

#include "bmq_fixture.h"
#include "hwb/testing/ipmi_sim.h"
#include "site/testing/stopped_process.h"
#include "sel_fixture.h"

using namespace bmqtest;
namespace sim_testing = rwd::hwb::testing;

namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}


TEST(BmqSilentController, TheStartUpWalkIsBoundedAndTheSelMonitorGoesOn) {
    rwd::site::testing::TempSite site{{"NT1", rwd::site::Kind::WinNT}};
    std::filesystem::create_directories(site.machine("NT1").fs() / "C" / "DMI");
    SetEnvironmentVariable("WIN32DMIPATH", "C:\\DMI\\WIN32");
    {
        std::lock_guard g(seen().lock);
        seen().first.clear();
    }
    sim_testing::IpmiSimConfig config;
    Full temp{.id = 1, .number = 3, .sensor_type = 1, .base = 1, .name = "CPU Temp"};
    config.sdrs = {full_record(temp), locator_record({.id = 2, .sa = 0x20, .device_type = 0x10, .modifier = 0x01})};
    config.sel_capacity = 64;
    sim_testing::IpmiSim sim(site.machine("NT1").address, config);
    sim.configure_current_machine();

    rwd::site::testing::StoppedProcess stopped(sim.pid());
    ASSERT_TRUE(stopped.ok()) << "the simulator did not stop";
    const auto t0 = std::chrono::steady_clock::now();
    auto loading = std::async(std::launch::async, [] { return LoadLibrary("bmq"); });
    // Every request's time-outs of the whole walk took minutes; the walk's deadline is 5 s of waiting.
    ASSERT_EQ(loading.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    HMODULE module = loading.get();
    ASSERT_NE(module, nullptr);
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0);
    const std::string log = slurp(site.machine("NT1").log() / "bmq.log");
    EXPECT_NE(log.find("the start-up walk of the SDR repository was cut short after 5 s"), std::string::npos)
        << log << " (the load took " << took.count() << " s)";

    // The controller answers again: the monitor, which kept polling, delivers a new entry.
    auto reg = reinterpret_cast<int (*)(SelCallback)>(reinterpret_cast<void*>(GetProcAddress(module, "CiRegisterSEL")));
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg(first_callback), 0);
    stopped.resume();
    std::vector<std::string> add{"raw", "0x0a", "0x44"};
    for (uint8_t v : sel_entry(0, 0x100000, 0x20, 0x01, 0x51)) {
        char b[8];
        std::snprintf(b, sizeof b, "0x%02x", v);
        add.push_back(b);
    }
    ASSERT_EQ(sim.ipmitool(add).status, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool delivered = false;
    while (!delivered && std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard g(seen().lock);
            delivered = !seen().first.empty();
        }
        if (!delivered) Sleep(20);  // the platform clock: the real one here
    }
    EXPECT_TRUE(delivered);
    FreeLibrary(module);
    SetEnvironmentVariable("WIN32DMIPATH", nullptr);
}

}  // namespace

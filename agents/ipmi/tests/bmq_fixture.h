// What the bmq tests share: SDR and SEL fixtures in the library's record layout, a site machine, the
// fake controller, and loading bmq.so as a client does while a helper drives the platform clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/env.h"
#include "base/module.h"
#include "bmq/bmq.h"
#include "hwb/fake_bmc.h"
#include "site/testing/temp_site.h"

namespace bmqtest {

using Bytes = std::vector<uint8_t>;

// A full sensor record (type 1) in the library's layout.
struct Full {
    uint16_t id = 1;
    uint8_t owner = 0x20, lun = 0, number = 1, device = 0, sensor_type = 1, reading_type = 1;
    uint8_t units = 0, base = 4, modifier = 0;
    int m = 1, b = 0, r = 0, b_exp = 0;
    uint8_t tolerance = 0, accuracy_lo = 0, accuracy_hi = 0;
    uint8_t analog = 7, nominal = 0, normal_max = 0, normal_min = 0, sensor_max = 0, sensor_min = 0;
    uint8_t extra1 = 0, mask = 0;
    uint8_t thresholds[6] = {};
    uint8_t hysteresis[2] = {};
    uint8_t extra2 = 0, oem = 0;
    std::string name = "Sensor";
};

inline Bytes full_record(const Full& f) {
    Bytes r(48, 0);
    r[0] = uint8_t(f.id);
    r[1] = uint8_t(f.id >> 8);
    r[2] = 0x51;
    r[3] = 0x01;
    r[5] = f.owner;
    r[6] = f.lun;
    r[7] = f.number;
    r[10] = f.device;
    r[12] = f.sensor_type;
    r[13] = f.reading_type;
    r[19] = f.units;
    r[20] = f.base;
    r[21] = f.modifier;
    r[22] = f.extra2;
    r[23] = uint8_t(f.m & 0xFF);
    r[24] = uint8_t(((f.m >> 2) & 0xC0) | (f.tolerance & 0x3F));
    r[25] = uint8_t(f.b & 0xFF);
    r[26] = uint8_t(((f.b >> 2) & 0xC0) | (f.accuracy_lo & 0x3F));
    r[27] = f.accuracy_hi;
    r[28] = uint8_t(((f.r & 0xF) << 4) | (f.b_exp & 0xF));
    r[29] = f.analog;
    r[30] = f.nominal;
    r[31] = f.normal_max;
    r[32] = f.normal_min;
    r[33] = f.sensor_max;
    r[34] = f.sensor_min;
    r[35] = f.extra1;
    r[36] = f.mask;
    for (int i = 0; i < 6; ++i) r[37 + size_t(i)] = f.thresholds[i];
    r[43] = f.hysteresis[0];
    r[44] = f.hysteresis[1];
    r[46] = f.oem;
    r[47] = uint8_t(0xC0 | f.name.size());
    r.insert(r.end(), f.name.begin(), f.name.end());
    r[4] = uint8_t(r.size() - 5);
    return r;
}

// A compact sensor record (type 2) in the library's layout.
struct Compact {
    uint16_t id = 1;
    uint8_t owner = 0x20, number = 1, device = 0, sensor_type = 1;
    uint16_t word = 0;
    uint8_t reading_type = 1, extra1 = 0, mask = 0, byte20 = 0, base = 0, oem = 0;
    std::string name = "Compact";
};

inline Bytes compact_record(const Compact& c) {
    Bytes r(27, 0);
    r[0] = uint8_t(c.id);
    r[1] = uint8_t(c.id >> 8);
    r[2] = 0x51;
    r[3] = 0x02;
    r[5] = c.owner;
    r[7] = c.number;
    r[10] = c.device;
    r[12] = c.sensor_type;
    r[13] = uint8_t(c.word);
    r[14] = uint8_t(c.word >> 8);
    r[15] = c.reading_type;
    r[16] = c.extra1;
    r[19] = c.mask;
    r[20] = c.byte20;
    r[22] = c.base;
    r[25] = c.oem;
    r[26] = uint8_t(0xC0 | c.name.size());
    for (char ch : c.name) r.push_back(uint8_t(ch));
    r[4] = uint8_t(r.size() - 5);
    return r;
}

// A device locator (type 0x10): slave address, channel byte (bit 6 bus, bits 5-4 LUN), the device
// type at byte 10, its modifier at 11, the entity at 12, the controller for Master Write-Read at 8.
struct Locator {
    uint16_t id = 100;
    uint8_t version = 0x51, sa = 0x20, channel = 0, via = 0, device_type = 0x10, modifier = 0, entity = 0x07;
    std::string name = "Device";
};

inline Bytes locator_record(const Locator& l) {
    Bytes r(27, 0);
    r[0] = uint8_t(l.id);
    r[1] = uint8_t(l.id >> 8);
    r[2] = l.version;
    r[3] = 0x10;
    r[5] = l.sa;
    r[6] = l.channel;
    r[8] = l.via;
    r[10] = l.device_type;
    r[11] = l.modifier;
    r[12] = l.entity;
    r[26] = uint8_t(0xC0 | l.name.size());
    r.insert(r.end(), l.name.begin(), l.name.end());
    r[4] = uint8_t(r.size() - 5);
    return r;
}

inline int32_t s32(DWORD v) { return int32_t(v); }

// Loads bmq.so on a thread of its own while this thread advances the manual clock whenever a thread
// waits on it, until the load is done.
inline HMODULE load_bmq_driving(rwd::base::ManualClock& clock, DWORD step = 3000) {
    auto done = std::async(std::launch::async, [] { return LoadLibrary("bmq"); });
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        if (clock.wait_for_blocked(1, std::chrono::milliseconds(20))) clock.advance(step);
    }
    return done.get();
}

template <class F>
auto run_driving(rwd::base::ManualClock& clock, F f) {
    auto done = std::async(std::launch::async, f);
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        if (clock.wait_for_blocked(1, std::chrono::milliseconds(20))) clock.advance(3000);
    }
    return done.get();
}

class BmqTest : public ::testing::Test {
protected:
    void SetUp() override {
        bmc.reset();
        SetEnvironmentVariable("WIN32DMIPATH", nullptr);
    }
    void TearDown() override {
        if (module) FreeLibrary(module);
    }
    template <class T>
    T fn(const char* name) {
        auto p = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
        EXPECT_NE(p, nullptr) << name;
        return p;
    }
    void load() {
        module = load_bmq_driving(clock);
        ASSERT_NE(module, nullptr);
    }
    int sensor(WORD* id, BmqSensorInfo* info) {
        auto get = fn<int (*)(WORD*, BmqSensorInfo*)>("GetSensorDataRecord");
        return run_driving(clock, [&] { return get(id, info); });
    }
    size_t count_requests(uint8_t net_fn, uint8_t cmd) const {
        size_t n = 0;
        for (auto& r : bmc.requests()) n += r.net_fn == net_fn && r.cmd == cmd;
        return n;
    }

    rwd::site::testing::TempSite site{{"NT1", rwd::site::Kind::WinNT}};
    rwd::base::ManualClock clock{1000};
    rwd::hwb::FakeBmc& bmc = rwd::hwb::fake_bmc();
    HMODULE module = nullptr;
};

}  // namespace bmqtest

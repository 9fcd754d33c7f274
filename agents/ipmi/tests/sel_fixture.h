// What the SEL tests share: callbacks that record what they are given, SEL entries, and a poll of the
// monitor driven on the manual clock.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>

#include "bmq_fixture.h"

namespace bmqtest {

struct Seen {
    std::mutex lock;
    std::vector<Bytes> first, second;
    std::function<int(const Bytes&)> first_answer, second_answer;
};
inline Seen& seen() {
    static Seen s;
    return s;
}
inline int record_into(std::vector<Bytes>& list, std::function<int(const Bytes&)>& answer, BYTE* rec) {
    std::lock_guard g(seen().lock);
    Bytes r(rec, rec + 16);
    list.push_back(r);
    return answer ? answer(r) : 0;
}
inline int first_callback(BYTE* rec) { return record_into(seen().first, seen().first_answer, rec); }
inline int second_callback(BYTE* rec) { return record_into(seen().second, seen().second_answer, rec); }

// A SEL entry: id, record type 2, time stamp, generator, sensor type, event data 1.
inline Bytes sel_entry(uint16_t id, uint32_t stamp, uint8_t generator = 0x20, uint8_t sensor_type = 0x01,
                       uint8_t data1 = 0x50) {
    Bytes r(16, 0);
    r[0] = uint8_t(id);
    r[1] = uint8_t(id >> 8);
    r[2] = 0x02;
    for (int i = 0; i < 4; ++i) r[3 + size_t(i)] = uint8_t(stamp >> (8 * i));
    r[7] = generator;
    r[8] = 0x04;
    r[10] = sensor_type;
    r[11] = 0x07;
    r[12] = 0x6F;
    r[13] = data1;
    return r;
}
inline uint16_t id_of(const Bytes& r) { return uint16_t(r[0] | r[1] << 8); }
inline uint32_t stamp_of(const Bytes& r) {
    return uint32_t(r[3]) | uint32_t(r[4]) << 8 | uint32_t(r[5]) << 16 | uint32_t(r[6]) << 24;
}

class BmqSelTest : public BmqTest {
protected:
    void SetUp() override {
        BmqTest::SetUp();
        auto& s = seen();
        std::lock_guard g(s.lock);
        s.first.clear();
        s.second.clear();
        s.first_answer = s.second_answer = nullptr;
        std::filesystem::create_directories(site.machine("NT1").fs() / "C" / "DMI");
        SetEnvironmentVariable("WIN32DMIPATH", "C:\\DMI\\WIN32");
    }
    // Loads bmq and waits until the monitor sits in its first 3 s wait.
    void start() {
        module = LoadLibrary("bmq");
        ASSERT_NE(module, nullptr);
        ASSERT_TRUE(clock.wait_for_blocked(1));
    }
    void stop() {
        FreeLibrary(module);
        module = nullptr;
    }
    // One poll: 3 s on, then until the monitor waits again (the next poll, or a wait inside a clear).
    void poll() {
        clock.advance(3000);
        ASSERT_TRUE(clock.wait_for_blocked(1));
    }
    int reg(SelCallback cb) { return fn<int (*)(SelCallback)>("CiRegisterSEL")(cb); }
    int dereg(SelCallback cb) { return fn<int (*)(SelCallback)>("CiDeRegisterSEL")(cb); }
    std::vector<uint16_t> first_ids() {
        std::lock_guard g(seen().lock);
        std::vector<uint16_t> ids;
        for (auto& r : seen().first) ids.push_back(id_of(r));
        return ids;
    }
    std::filesystem::path lastsel() const { return site.machine("NT1").fs() / "C" / "DMI" / "LASTSEL.DAT"; }
    Bytes lastsel_bytes() const {
        std::ifstream in(lastsel(), std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

}  // namespace bmqtest

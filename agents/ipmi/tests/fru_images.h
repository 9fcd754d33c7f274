// FRU images for the tests: fields, areas with their checksums, the common header.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "bmq_fixture.h"

namespace bmqtest {

using Bytes = std::vector<uint8_t>;

inline Bytes field(const std::string& s, uint8_t type = 0xC0) {
    Bytes f{uint8_t(type | s.size())};
    f.insert(f.end(), s.begin(), s.end());
    return f;
}

// An area: its lead bytes (format, length, then the area's own), the fields, the end mark, padding
// to 8 bytes and the checksum.
inline Bytes area(Bytes lead, const std::vector<Bytes>& fields) {
    Bytes a = std::move(lead);
    for (auto& f : fields) a.insert(a.end(), f.begin(), f.end());
    a.push_back(0xC1);
    while ((a.size() + 1) % 8) a.push_back(0);
    a[1] = uint8_t((a.size() + 1) / 8);
    uint8_t sum = 0;
    for (uint8_t b : a) sum = uint8_t(sum + b);
    a.push_back(uint8_t(-sum));
    return a;
}
inline Bytes board(const std::vector<Bytes>& f) { return area({1, 0, 0, 0, 0, 0}, f); }
inline Bytes product(const std::vector<Bytes>& f) { return area({1, 0, 0}, f); }
inline Bytes chassis(const std::vector<Bytes>& f) { return area({1, 0, 0x17}, f); }

// A FRU image with the areas in the order chassis, board, product (an empty area is left out).
inline Bytes image(const Bytes& c, const Bytes& b, const Bytes& p, size_t size = 256) {
    Bytes out(8, 0);
    out[0] = 1;
    size_t at = 1;
    auto place = [&](const Bytes& a, size_t slot) {
        if (a.empty()) return;
        out[slot] = uint8_t(at);
        at += a.size() / 8;
    };
    place(c, 2);
    place(b, 3);
    place(p, 4);
    uint8_t sum = 0;
    for (int i = 0; i < 7; ++i) sum = uint8_t(sum + out[size_t(i)]);
    out[7] = uint8_t(-sum);
    for (auto* a : {&c, &b, &p}) out.insert(out.end(), a->begin(), a->end());
    out.resize(std::max(size, out.size()), 0);
    return out;
}

inline std::string text(const BmqFruSlot& s) { return std::string(s.text, strnlen(s.text, sizeof s.text)); }

class BmqFruTest : public BmqTest {
protected:
    BmqFruInfo general(int n) {
        BmqFruInfo f{};
        int cursor = n;
        EXPECT_EQ(fn<int (*)(int*, BmqFruInfo*)>("GetBmqFruData")(&cursor, &f), 0);
        EXPECT_EQ(cursor, n + 1);
        return f;
    }
    int general_count() {
        BmqFruInfo f;
        int cursor = 0;
        auto get = fn<int (*)(int*, BmqFruInfo*)>("GetBmqFruData");
        while (get(&cursor, &f) == 0) {
        }
        return cursor;
    }
};

}  // namespace bmqtest

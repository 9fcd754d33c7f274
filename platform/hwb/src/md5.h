// MD5 (RFC 1321), for the IPMI 1.5 packet authentication codes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace rwd::hwb {

class Md5 {
public:
    Md5();
    void update(std::span<const uint8_t> bytes);
    std::array<uint8_t, 16> finish();

private:
    void block(const uint8_t* p);
    uint32_t h_[4];
    uint8_t buffer_[64];
    uint64_t length_ = 0;
};

}  // namespace rwd::hwb

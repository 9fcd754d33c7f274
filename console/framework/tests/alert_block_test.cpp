// The alert actions page's address block for the host console's alert configuration: the bytes a
// control path gives, and the paths that give none (nothing is then handed over).
#include <gtest/gtest.h>

#include <string>

#include "kdxfw/kdx_alert_page.h"

namespace {

std::string hex(const unsigned char* b, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += std::string(1, d[b[i] >> 4]) + d[b[i] & 15];
    return s;
}

TEST(AlertAddressBlock, PathsGiveTheirBytesOrNothing) {
    struct Case {
        std::string path;
        const char* at8;  // the bytes from offset 8 (hex), nullptr: refused
        int type;         // the byte at 31
    };
    const Case cases[] = {
        {"dce|TCPIP|10.1.2.3|3|2", "0a010203", 0},
        {"dce|tcpip|10.1.2.3:4000|3", "0a010203", 0},
        {"  dce|SPX|~0102030405060708090a|3  ", "0102030405060708090a", 1},
        {"onc|IPX|~A1B2C3D4E5F6A7B8C9D0", "a1b2c3d4e5f6a7b8c9d0", 1},
        {"dce|TCPIP|10.1.2.300|3", nullptr, 0},
        {"dce|TCPIP|10.1.2|3", nullptr, 0},
        {"dce|TCPIP|10.1.2.3.4|3", nullptr, 0},
        {"dce|TCPIP|10.1.2.x|3", nullptr, 0},
        {"dce|SPX|~0102030405060708090|3", nullptr, 0},
        {"dce|SPX|~01020304050607080g0a|3", nullptr, 0},
        {"dce|NETBIOS|SERVER|3", nullptr, 0},
        {"dce|tcp/ip|10.1.2.3|3", nullptr, 0},
        {"", nullptr, 0},
        {"dce", nullptr, 0},
        {"dce|TCPIP|" + std::string(300, '1'), nullptr, 0},
        {"dce|SPX|~" + std::string(300, 'a'), nullptr, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        unsigned char block[32];
        const bool ok = CKdxAlertActionsPropertyPage::BuildAddressBlock(k.path.c_str(), block);
        ASSERT_EQ(ok, k.at8 != nullptr);
        if (!ok) continue;
        std::string want = "0000" "2000" "00000000" + std::string(k.at8);
        want += std::string(62 - want.size(), '0');
        want += k.type ? "01" : "00";
        EXPECT_EQ(hex(block, 32), want);
    }
}

}  // namespace

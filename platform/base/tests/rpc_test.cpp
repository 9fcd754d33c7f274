// UuidCreate: the version and variant bits, no repeats over many calls, the seam's two answers.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "base/rpc.h"

namespace {

// Checks UuidCreate on the raw bytes of its results: bytes_of turns a UUID into a string, which
// can go into a set or be compared with a known fill. One test draws many ids with no answer
// forced, the other first queues answers through the seam.
std::string bytes_of(const UUID& u) { return std::string(reinterpret_cast<const char*>(&u), sizeof u); }

TEST(UuidCreate, VersionFourDceVariantAndNoRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 100000; ++i) {
        UUID u{};
        ASSERT_EQ(UuidCreate(&u), RPC_S_OK);
        ASSERT_EQ(u.Data3 >> 12, 4) << i;
        // The mask keeps the top two bits, which must be 10, so 0x80 to 0xBF pass.
        ASSERT_EQ(u.Data4[0] & 0xC0, 0x80) << i;
        ASSERT_TRUE(seen.insert(bytes_of(u)).second) << "repeat at " << i;
    }
}

TEST(UuidCreate, SeamAnswersNoAddressThenLocalOnlyThenOk) {
    UUID before;
    // The fill shows whether a call wrote to its output.
    std::memset(&before, 0xAB, sizeof before);
    struct Case {
        RPC_STATUS status;
        bool written;
    };
    for (Case c : {Case{RPC_S_UUID_NO_ADDRESS, false}, Case{RPC_S_UUID_LOCAL_ONLY, true}}) {
        rwd::base::uuid_create_answer_next(c.status, 2);
        for (int i = 0; i < 2; ++i) {
            UUID u = before;
            EXPECT_EQ(UuidCreate(&u), c.status);
            EXPECT_EQ(bytes_of(u) != bytes_of(before), c.written) << c.status;
        }
        UUID u = before;
        EXPECT_EQ(UuidCreate(&u), RPC_S_OK) << "the seam lasts for its count only";
        EXPECT_NE(bytes_of(u), bytes_of(before));
    }
    EXPECT_EQ(UuidCreate(nullptr), 87);
}

}  // namespace

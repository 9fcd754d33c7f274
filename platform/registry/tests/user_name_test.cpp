// GetUserName: the registry's current user, the size rule of a short buffer, and the test seam.
#include <gtest/gtest.h>

#include <string>

#include "registry/admin.h"
#include "registry/registry.h"
#include "test_util.h"

namespace {

using rwd::registry::test::ScopedEnv;

TEST(GetUserName, AnswersTheCurrentUserTheSizeNeededAndTheSeamsFailure) {
    ScopedEnv user("RWD_USER", "operator7");
    char buf[64];
    DWORD size = sizeof buf;
    ASSERT_TRUE(GetUserName(buf, &size));
    EXPECT_STREQ(buf, "operator7");
    EXPECT_EQ(size, 10u);  // with the terminator
    EXPECT_EQ(std::string(buf), rwd::registry::current_user());

    // Short by one (no room for the terminator), and no buffer at all: the size needed.
    char small[9];
    size = sizeof small;
    SetLastError(0);
    EXPECT_FALSE(GetUserName(small, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, 10u);
    size = 0;
    EXPECT_FALSE(GetUserName(nullptr, &size));
    EXPECT_EQ(size, 10u);

    rwd::registry::testing::fail_user_name(ERROR_NOT_LOGGED_ON);
    size = sizeof buf;
    EXPECT_FALSE(GetUserName(buf, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOGGED_ON));
    rwd::registry::testing::fail_user_name(0);
    size = sizeof buf;
    EXPECT_TRUE(GetUserName(buf, &size));
}

}  // namespace

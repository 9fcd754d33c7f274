// Read with the mask 2 before the engine has a tree: no root, no attach, FALSE.
#include <gtest/gtest.h>

#include "automation/path_read.h"

namespace {

TEST(PathRead, WithoutAnEngineRootNothingIsAttached) {
    int attached = 0;
    auto attach = [&](CDmiNode*) {
        ++attached;
        return TRUE;
    };
    EXPECT_FALSE(DmiAttachByPath(CString(""), attach));
    EXPECT_FALSE(DmiAttachByPath(CString("|dce|ncalrpc|local|1"), attach));
    EXPECT_EQ(attached, 0);
}

}  // namespace

// Read with the mask 2: a path the tree cannot resolve attaches nothing and gives FALSE.
#include <gtest/gtest.h>

#include "automation/path_read.h"

namespace {

TEST(PathRead, AnUnresolvablePathAttachesNothing) {
    int attached = 0;
    auto attach = [&](CDmiNode*) {
        ++attached;
        return TRUE;
    };
    EXPECT_FALSE(DmiAttachByPath(CString(""), attach));
    EXPECT_FALSE(DmiAttachByPath(CString("dce||x"), attach));
    EXPECT_FALSE(DmiAttachByPath(CString("dce|"), attach));
    EXPECT_EQ(attached, 0);
}

}  // namespace

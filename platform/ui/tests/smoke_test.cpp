/*
 * A driver with no windows has nothing to pump.
 */
#include <gtest/gtest.h>
#include "ui/testing/ui_driver.h"
TEST(UiSmoke, Builds) { rwd::ui::testing::UiDriver d; EXPECT_EQ(d.pump(), 0u); }

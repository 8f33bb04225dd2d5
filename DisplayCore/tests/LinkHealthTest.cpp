/*
 * Pins the raw numbers and severity order of two enums; raw values such as 4, 7 or -1 convert to
 * nothing instead of being clamped.
 */
#include "DisplayCore/LinkHealth.h"

#include <gtest/gtest.h>

using namespace vellox::display;

TEST(LinkHealth, RawValuesAndOrder) {
    EXPECT_EQ(linkHealthFromRaw(3), LinkHealth::poor);
    EXPECT_EQ(linkHealthFromRaw(0), LinkHealth::excellent);
    EXPECT_FALSE(linkHealthFromRaw(4));
    EXPECT_LT(LinkHealth::excellent, LinkHealth::poor);
    EXPECT_EQ(thermalLevelFromRaw(2), ThermalLevel::serious);
    EXPECT_GE(ThermalLevel::serious, ThermalLevel::fair);
    EXPECT_FALSE(thermalLevelFromRaw(7));
    EXPECT_FALSE(thermalLevelFromRaw(-1));
}

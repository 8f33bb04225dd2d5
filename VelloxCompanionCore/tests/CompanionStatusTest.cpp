#include "VelloxCompanionCore/CompanionStatus.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vellox::companion;

namespace {

TEST(CompanionStatus, GainTextAndSliderPosition) {
    const std::pair<double, const char*> texts[] = {
        {1, "1\u00D7"},     {1.5, "1.5\u00D7"},   {0.25, "0.25\u00D7"}, {2.75, "2.75\u00D7"},
        {0.5, "0.5\u00D7"}, {2.25, "2.25\u00D7"}, {10, "10\u00D7"},     {0.004, "0\u00D7"},
    };
    for (const auto& [gain, text] : texts)
        EXPECT_EQ(CompanionStatus::gainText(gain), text);

    EXPECT_EQ(CompanionStatus::gainFraction(0.1), 0);
    EXPECT_EQ(CompanionStatus::gainFraction(0.25), 0);
    EXPECT_EQ(CompanionStatus::gainFraction(3), 1);
    EXPECT_EQ(CompanionStatus::gainFraction(10), 1);
    EXPECT_DOUBLE_EQ(CompanionStatus::gainFraction(1), 0.75 / 2.75);
    EXPECT_DOUBLE_EQ(CompanionStatus::gainFraction(std::numeric_limits<double>::quiet_NaN()),
                     0.75 / 2.75);
}

TEST(CompanionStatus, StuckTexts) {
    EXPECT_EQ(CompanionStatus::stuckDeviceLine(true, ""), "A click may be stuck");
    EXPECT_EQ(CompanionStatus::stuckDeviceLine(true, "Shift"), "A click and Shift may be stuck");
    EXPECT_EQ(CompanionStatus::stuckDeviceLine(false, "Ctrl"), "Ctrl may be stuck");
    EXPECT_EQ(CompanionStatus::releaseHint(true, ""),
              "Click the mouse or trackpad once to release it");
    EXPECT_EQ(CompanionStatus::releaseHint(true, "Shift"),
              "Click once, then press and release Shift once");
    EXPECT_EQ(CompanionStatus::releaseHint(false, "Ctrl"),
              "Press and release Ctrl once to release it");
}

}  // namespace

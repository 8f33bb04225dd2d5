/*
 * Pins layout numbers and short texts to exact values by calling functions with literal input and
 * comparing the results. The tests share no state, so they can run in any order. Where a result
 * depends on several flags or on a range, a table of cases walks through the combinations, and the
 * edge inputs (no options, a zero or negative step, NaN, an unknown count) each have a defined
 * result. Most comparisons are exact rather than near, so changing a size means changing its
 * number here too.
 */
#include "CompanionUI/Presentation/KitMetrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vellox::companion {
namespace {

using KitMetrics::Padding;

TEST(KitMetrics, TilePaddingAndCorners) {
    struct Case {
        bool tall, stacked, stackedRow;
        Padding padding;
        double radius;
    } cases[] = {
        {false, false, false, {18, 6, 6, 6}, 25},
        {true, false, false, {18, 6, 9, 9}, 25},
        {true, true, false, {18, 16, 14, 14}, 22},   // stacking wins over tall
        {false, false, true, {18, 8, 14, 14}, 22},
        {false, true, true, {18, 8, 14, 14}, 22},    // a stacked row keeps 8 at the trailing edge
    };
    for (const auto& c : cases) {
        // The first flag matters only in a tile that is not stacked, where it raises the last two
        // paddings from 6 to 9. Either kind of stacking lowers the radius from 25 to 22, while the
        // minimum height is 50 in every case.
        auto m = KitMetrics::tile(c.tall, c.stacked, c.stackedRow);
        EXPECT_EQ(m.padding, c.padding);
        EXPECT_EQ(m.cornerRadius, c.radius);
        EXPECT_EQ(m.minimumHeight, 50);
    }
    EXPECT_TRUE(KitMetrics::titleRowTall(true, false, false));
    EXPECT_FALSE(KitMetrics::titleRowTall(true, true, false));
    EXPECT_FALSE(KitMetrics::titleRowTall(false, false, false));
    EXPECT_EQ(KitMetrics::rowLabelWidth(true), 92);
    EXPECT_EQ(KitMetrics::rowLabelWidth(false), 132);
}

TEST(KitMetrics, ButtonsAndSwitches) {
    // The expected value needs its outer parentheses: the preprocessor does not treat braces as
    // grouping, so the commas inside them would split it into extra macro arguments.
    EXPECT_EQ(KitMetrics::button(true, true), (KitMetrics::ButtonMetrics{28, 13, 13}));
    EXPECT_EQ(KitMetrics::button(false, true), (KitMetrics::ButtonMetrics{34, 14, 16}));
    EXPECT_EQ(KitMetrics::button(false, false), (KitMetrics::ButtonMetrics{40, 14, 20}));

    using Size = KitMetrics::SwitchSize;
    EXPECT_EQ(KitMetrics::switchHeight(Size::regular), 38);
    EXPECT_EQ(KitMetrics::switchHeight(Size::small), 30);
    EXPECT_EQ(KitMetrics::switchHeight(Size::onOff), 34);
    EXPECT_EQ(KitMetrics::switchTextSize(Size::small), 12.5);
    // The segments share what is left after 6 is taken off the width: (306 - 6) / 3 = 100.
    EXPECT_EQ(KitMetrics::switchSegmentWidth(306, 3), 100);
    EXPECT_EQ(KitMetrics::switchSegmentWidth(306, 1), 300);  // one option fills the inside
    // Zero options give the same width as one, so the count never acts as a zero divisor.
    EXPECT_EQ(KitMetrics::switchSegmentWidth(306, 0), 300);
    // The marker starts 3 in and moves one segment width per index: 3 + 2 * 100 = 203.
    EXPECT_EQ(KitMetrics::switchMarkerX(306, 3, 2), 203);
    EXPECT_EQ(KitMetrics::switchOpacity(false, Size::onOff), 1);
    EXPECT_EQ(KitMetrics::switchOpacity(true, Size::regular), 0.6);
    EXPECT_EQ(KitMetrics::switchOpacity(true, Size::onOff), 0.55);
}

TEST(KitMetrics, StatsBarFraction) {
    double nan = std::numeric_limits<double>::quiet_NaN();
    double inf = std::numeric_limits<double>::infinity();
    // Finite values are clamped to 0 through 1, but positive infinity gives 0, not 1. The exact
    // comparison also proves that NaN does not pass through, because NaN equals nothing, itself
    // included.
    struct Case {
        double bar, fraction;
    } cases[] = {{1.7, 1}, {0.5, 0.5}, {0, 0}, {-0.2, 0}, {inf, 0}, {-inf, 0}, {nan, 0}};
    for (const auto& c : cases) EXPECT_EQ(KitMetrics::statsBarFraction(c.bar), c.fraction);
}

TEST(KitMetrics, DotGridCentres) {
    // Centres start half a step in and go row by row: x runs 12, 36, 60, 84 and stops before 108,
    // y runs 12, 36 and stops before 60, which makes eight dots. The order counts, since whole
    // vectors are compared.
    auto dots = KitMetrics::dotGridCentres(100, 50, 24);
    std::vector<std::pair<double, double>> expected;
    for (double y : {12.0, 36.0})
        for (double x : {12.0, 36.0, 60.0, 84.0}) expected.emplace_back(x, y);
    EXPECT_EQ(dots, expected);
    EXPECT_TRUE(KitMetrics::dotGridCentres(11, 50, 24).empty());  // narrower than half
    EXPECT_TRUE(KitMetrics::dotGridCentres(100, 50, 0).empty());  // never loops
    EXPECT_TRUE(KitMetrics::dotGridCentres(100, 50, -4).empty());
    EXPECT_EQ(KitMetrics::gripDotCentres().size(), 6u);
}

TEST(KitMetrics, MarksAndCircles) {
    EXPECT_EQ(KitMetrics::menuBarMarkWidth(18), 20);
    EXPECT_EQ(KitMetrics::menuBarMarkWidth(22), 24);
    EXPECT_EQ(KitMetrics::brandCircleDiameter(false, std::nullopt), 28);
    EXPECT_EQ(KitMetrics::brandCircleDiameter(true, std::nullopt), 38);
    // A given diameter replaces the default of 28 that the same flag yields without one.
    EXPECT_EQ(KitMetrics::brandCircleDiameter(false, 44.0), 44);
    EXPECT_EQ(KitMetrics::brandCircleInner(true), 21);
}

TEST(KitTexts, SpokenCodesStatusAndAttempts) {
    EXPECT_EQ(KitTexts::spokenCode("Code", "K7P2"), "Code K 7 P 2");
    // Every character is set apart by spaces, the hyphen included, while the label in front stays
    // whole.
    EXPECT_EQ(KitTexts::spokenCode("Pairing code", "4827-19"), "Pairing code 4 8 2 7 - 1 9");
    EXPECT_EQ(KitTexts::statusLabel("Waiting"), "Status: Waiting");

    EXPECT_EQ(KitTexts::attemptsRemark(std::nullopt, 5), std::nullopt);
    // There is no remark while the count is unknown or still full; it starts with the first
    // attempt used up, at 4 of 5. Only a count of 1 takes the singular, so 0 reads "codes".
    EXPECT_EQ(KitTexts::attemptsRemark(5, 5), std::nullopt);
    EXPECT_EQ(KitTexts::attemptsRemark(4, 5), "4 wrong codes left before a new one is needed.");
    EXPECT_EQ(KitTexts::attemptsRemark(1, 5), "1 wrong code left before a new one is needed.");
    EXPECT_EQ(KitTexts::attemptsRemark(0, 5), "0 wrong codes left before a new one is needed.");
}

}  // namespace
}  // namespace vellox::companion

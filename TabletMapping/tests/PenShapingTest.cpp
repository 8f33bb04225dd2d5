/*
 * Checks the pieces that shape a pen sample before it is used: pressure through a firmness curve
 * or a spline, tilt from two angles, and a gate that holds a changed value back while the pen is
 * busy. The curve and tilt functions depend on their arguments alone, so their tests are tables of
 * inputs and results, with many non-finite and out-of-range entries. A spline exists only if its
 * points pass validation, and it can also be sampled from the firmness curve. The gate does keep
 * state, so its test is one sequence in which each step builds on the last.
 */
#include "TabletMapping/FirmnessCurve.h"
#include "TabletMapping/NeutralGate.h"
#include "TabletMapping/PenTilt.h"
#include "TabletMapping/PressureSpline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using namespace vellox::mapping;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double pi = std::numbers::pi;

}  // namespace

TEST(FirmnessCurve, ShapesHalfPressure) {
    struct Case {
        double firmness;
        double atHalf;
    };
    // The values agree with a quadratic Bezier curve from (0, 0) to (1, 1) bent by the control
    // point for that firmness. Opposite firmnesses mirror each other: 0.2854 + 0.7146 = 1. A
    // firmness of 7 is clamped to 1, whereas NaN and infinity count as 0 and leave the pressure
    // unchanged.
    for (Case c : {Case{0, 0.5}, Case{0.5, 0.2854}, Case{1, 0.1163}, Case{-0.5, 0.7146},
                   Case{-1, 0.8837}, Case{kNaN, 0.5}, Case{kInf, 0.5}, Case{7, 0.1163}}) {
        SCOPED_TRACE(c.firmness);
        EXPECT_NEAR(FirmnessCurve::apply(0.5, c.firmness), c.atHalf, 1e-4);
        EXPECT_EQ(FirmnessCurve::apply(0, c.firmness), 0);
        EXPECT_NEAR(FirmnessCurve::apply(1, c.firmness), 1, 1e-12);
        // Pressure above 1 is clamped, so the tolerance is 0. Infinite pressure is treated like
        // NaN instead and gives 0, not full pressure.
        EXPECT_NEAR(FirmnessCurve::apply(1.7, c.firmness), FirmnessCurve::apply(1, c.firmness), 0);
        EXPECT_EQ(FirmnessCurve::apply(-0.3, c.firmness), 0);
        EXPECT_EQ(FirmnessCurve::apply(kNaN, c.firmness), 0);
        EXPECT_EQ(FirmnessCurve::apply(kInf, c.firmness), 0);
    }
    for (double p : {0.0, 0.1, 0.33, 0.9, 1.0})
        EXPECT_NEAR(FirmnessCurve::apply(p, 0), p, 1e-12);

    // A firmer pen never gives more than a softer one.
    for (double p = 0; p <= 1; p += 0.05) {
        // The 1e-12 leaves room for rounding at the ends, where both curves meet.
        EXPECT_LE(FirmnessCurve::apply(p, 0.6), FirmnessCurve::apply(p, 0.2) + 1e-12);
        EXPECT_LE(FirmnessCurve::apply(p, -0.2), FirmnessCurve::apply(p, -0.6) + 1e-12);
    }
}

TEST(FirmnessCurve, ControlPointRoundTrip) {
    EXPECT_EQ(FirmnessCurve::clampedFirmness(kNaN), 0);
    // Negative infinity becomes 0, not -1: the check for finite values has to come before the
    // clamp.
    EXPECT_EQ(FirmnessCurve::clampedFirmness(-kInf), 0);
    EXPECT_EQ(FirmnessCurve::clampedFirmness(-3), -1);
    EXPECT_EQ(FirmnessCurve::clampedFirmness(1.5), 1);
    EXPECT_EQ(FirmnessCurve::clampedFirmness(0.25), 0.25);

    EXPECT_DOUBLE_EQ(FirmnessCurve::controlPoint(1).x, 0.95);
    EXPECT_DOUBLE_EQ(FirmnessCurve::controlPoint(1).y, 0.05);
    EXPECT_EQ(FirmnessCurve::controlPoint(kNaN), (MapPoint{0.5, 0.5}));
    for (double f : {-1.0, -0.4, 0.0, 0.3, 1.0}) {
        EXPECT_NEAR(FirmnessCurve::firmness(FirmnessCurve::controlPoint(f)), f, 1e-12);
    }
    // This point lies beyond (0.95, 0.05), the one for full firmness, so the result is held at 1.
    EXPECT_EQ(FirmnessCurve::firmness({1, 0}), 1);
    EXPECT_EQ(FirmnessCurve::firmness({0, 1}), -1);
    EXPECT_EQ(FirmnessCurve::firmness({kNaN, 0.5}), 0);
    EXPECT_EQ(FirmnessCurve::firmness({1e308, -1e308}), 0);  // the quotient overflows
}

TEST(PenTilt, FromAngles) {
    struct Case {
        double altitude, azimuth;
        PenTilt expected;
    };
    // The length of the tilt is the angle away from upright divided by pi / 3, held to 0 to 1, and
    // the azimuth gives its direction. Altitude pi / 4 is pi / 4 away from upright, so the length
    // is 0.75. From altitude pi / 6 downwards it stays at 1, and a non-finite angle gives no tilt.
    const Case cases[] = {
        {pi / 2, 0, {0, 0}},    {pi / 2, 2.1, {0, 0}},      {pi, 1, {0, 0}},
        {pi / 6, 0, {1, 0}},    {pi / 3, pi / 2, {0, 0.5}}, {0, pi, {-1, 0}},
        {-1, -pi / 2, {0, -1}}, {pi / 4, 0, {0.75, 0}},     {kNaN, 0, {0, 0}},
        {pi / 4, kInf, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.altitude << " " << c.azimuth);
        PenTilt t = PenTilt::fromAngles(c.altitude, c.azimuth);
        EXPECT_NEAR(t.x, c.expected.x, 1e-12);
        EXPECT_NEAR(t.y, c.expected.y, 1e-12);
        EXPECT_LE(std::hypot(t.x, t.y), 1 + 1e-12);
    }
    EXPECT_EQ(PenTilt::zero, (PenTilt{0, 0}));
}

TEST(PressureSpline, Validation) {
    using Points = std::vector<MapPoint>;
    // A spline needs 2 to 9 points, with x starting at exactly 0, ending at exactly 1 and strictly
    // rising between, and y finite and within 0 to 1. Equal x values would make a segment of zero
    // width, whose slope divides by zero.
    const Points refused[] = {
        {{0, 0}},
        {{0, 0},
         {0.1, 0.1},
         {0.2, 0.2},
         {0.3, 0.3},
         {0.4, 0.4},
         {0.5, 0.5},
         {0.6, 0.6},
         {0.7, 0.7},
         {0.8, 0.8},
         {1, 1}},
        {{0.01, 0}, {1, 1}},
        {{0, 0}, {0.99, 1}},
        {{0, 0}, {0.5, 0.2}, {0.5, 0.6}, {1, 1}},
        {{0, 0}, {0.6, 0.2}, {0.5, 0.6}, {1, 1}},
        {{0, 0}, {0.5, 1.0001}, {1, 1}},
        {{0, -0.0001}, {1, 1}},
        {{0, 0}, {0.5, kNaN}, {1, 1}},
        {},
    };
    for (const Points& p : refused) {
        SCOPED_TRACE(p.size());
        EXPECT_EQ(PressureSpline::checked(p), std::nullopt);
    }
    auto two = PressureSpline::checked({{0, 0}, {1, 1}});
    ASSERT_TRUE(two);
    EXPECT_EQ(*two, PressureSpline::linear());
    EXPECT_EQ(two->slopes(), (std::vector<double>{1, 1}));
    // Nine points, the largest number accepted.
    EXPECT_TRUE(PressureSpline::checked(Points{{0, 0},
                                               {0.1, 0.1},
                                               {0.2, 0.2},
                                               {0.3, 0.3},
                                               {0.4, 0.4},
                                               {0.5, 0.5},
                                               {0.6, 0.6},
                                               {0.8, 0.8},
                                               {1, 1}}));
}

TEST(PressureSpline, MonotoneSlopesLimitOvershoot) {
    // After the steep first segment the averaged middle tangent is far too steep for the flat
    // second segment, so both of that segment's tangents are scaled back onto the circle of 3.
    std::vector<double> m = PressureSpline::monotoneSlopes({{0, 0}, {0.1, 0.9}, {1, 1}});
    ASSERT_EQ(m.size(), 3u);
    const double d0 = 9, d1 = 0.1 / 0.9;
    // a and b are the two tangents of the second segment divided by its secant d1. Here a = 4.5556
    // / 0.1111 = 41, far outside the circle of radius 3, so tau is about 0.073 and the middle
    // tangent drops from 4.56 to about 0.33.
    const double a = (d0 + d1) / 2 / d1, b = 1;
    const double tau = 3 / std::hypot(a, b);
    // In the first segment the ratios are 1 and about 0.51, inside the circle, so its starting
    // tangent keeps the secant's value.
    EXPECT_DOUBLE_EQ(m[0], 9);
    EXPECT_NEAR(m[1], tau * a * d1, 1e-12);
    EXPECT_NEAR(m[2], tau * b * d1, 1e-12);
    // A flat secant flattens both of its ends.
    m = PressureSpline::monotoneSlopes({{0, 0}, {0.4, 0.5}, {0.6, 0.5}, {1, 1}});
    // Any other tangent here would push the curve above or below 0.5 between two points that are
    // both at 0.5.
    EXPECT_EQ(m[1], 0);
    EXPECT_EQ(m[2], 0);
}

TEST(PressureSpline, ValuesStayMonotoneAndInRange) {
    auto identity = PressureSpline::checked({{0, 0}, {0.5, 0.5}, {1, 1}});
    ASSERT_TRUE(identity);
    for (double x : {0.0, 0.1, 0.37, 0.5, 0.81, 1.0})
        EXPECT_NEAR(identity->value(x), x, 1e-12);
    EXPECT_EQ(identity->value(kNaN), 0);
    EXPECT_EQ(identity->value(-kInf), 0);
    EXPECT_EQ(identity->value(-2), 0);
    EXPECT_EQ(identity->value(3), 1);

    // Steep rises next to flat stretches are where a cubic through the points would most easily
    // overshoot. The fine sweep looks between the points, and the last loop checks that the curve
    // still passes through them.
    for (auto points : {std::vector<MapPoint>{{0, 0}, {0.5, 0.9}, {1, 1}},
                        std::vector<MapPoint>{{0, 0}, {0.05, 0.95}, {0.1, 1}, {1, 1}},
                        std::vector<MapPoint>{{0, 0.2}, {0.3, 0.2}, {0.31, 0.8}, {1, 0.9}}}) {
        auto spline = PressureSpline::checked(points);
        ASSERT_TRUE(spline);
        double previous = 0;
        for (int i = 0; i <= 1000; ++i) {
            double y = spline->value(i / 1000.0);
            EXPECT_GE(y, previous - 1e-12) << i;
            EXPECT_GE(y, 0);
            EXPECT_LE(y, 1);
            previous = y;
        }
        for (const MapPoint& p : points)
            EXPECT_NEAR(spline->value(p.x), p.y, 1e-12);
    }
}

TEST(PressureSpline, FromFirmnessFollowsTheCurve) {
    PressureSpline firm = PressureSpline::fromFirmness(0.5);
    ASSERT_EQ(firm.points().size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        double x = PressureSpline::firmnessSamples[i];
        EXPECT_EQ(firm.points()[i].x, x);
        // The curve is copied exactly at the five sample positions; between them the spline only
        // approximates it, hence the tolerance of 0.05 below.
        EXPECT_EQ(firm.points()[i].y, FirmnessCurve::apply(x, 0.5));
    }
    for (double x = 0; x <= 1; x += 0.1) {
        EXPECT_NEAR(firm.value(x), FirmnessCurve::apply(x, 0.5), 0.05);
    }
    EXPECT_EQ(firm.slopes(), PressureSpline::monotoneSlopes(firm.points()));
    EXPECT_NEAR(PressureSpline::fromFirmness(0).value(0.3), 0.3, 1e-12);
}

TEST(NeutralGate, ChangeWaitsForTheLift) {
    NeutralGate<int> gate(1);
    // propose returns whether the proposed value is in force afterwards, and settle returns
    // whether a waiting value was applied.
    EXPECT_FALSE(gate.propose(2, true));  // pen down: waits
    EXPECT_EQ(gate.current(), 1);
    EXPECT_EQ(gate.pending(), 2);
    EXPECT_EQ(gate.effective(), 2);
    EXPECT_FALSE(gate.propose(3, true));  // a newer change replaces the waiting one
    EXPECT_EQ(gate.pending(), 3);
    EXPECT_TRUE(gate.settle());  // the lift
    EXPECT_EQ(gate.current(), 3);
    EXPECT_EQ(gate.pending(), std::nullopt);
    EXPECT_FALSE(gate.settle());  // nothing pending

    // Changing back while busy cancels the waiting change.
    EXPECT_FALSE(gate.propose(4, true));
    EXPECT_FALSE(gate.propose(3, true));
    EXPECT_EQ(gate.pending(), std::nullopt);
    EXPECT_EQ(gate.effective(), 3);
    EXPECT_FALSE(gate.settle());
    EXPECT_EQ(gate.current(), 3);

    // While neutral a change applies at once and drops anything waiting.
    EXPECT_FALSE(gate.propose(5, true));
    EXPECT_TRUE(gate.propose(6, false));
    EXPECT_EQ(gate.current(), 6);
    EXPECT_EQ(gate.pending(), std::nullopt);
    // Proposing the value already in force still returns true, so the result does not tell whether
    // anything changed.
    EXPECT_TRUE(gate.propose(6, false));
}

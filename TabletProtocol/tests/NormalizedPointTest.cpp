/*
 * Checks which coordinate pairs NormalizedPoint accepts and which ProtocolValidationError it
 * throws for others. errorOf turns the throw into a value, which the refusal table compares by
 * kind and field name.
 */
#include "TabletProtocol/NormalizedPoint.h"
#include "TabletProtocol/ProtocolValidationError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vellox::protocol;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

ProtocolValidationError errorOf(double x, double y) {
    try {
        NormalizedPoint(x, y);
    } catch (const ProtocolValidationError& error) {
        return error;
    }
    // Reaching this point means nothing was thrown. The function still has to return an error, so
    // it uses one that no row of the table expects.
    ADD_FAILURE() << "accepted (" << x << ", " << y << ")";
    return ProtocolValidationError::strokeRequired();
}

}  // namespace

TEST(NormalizedPoint, AcceptsTheClosedUnitSquare) {
    EXPECT_EQ(NormalizedPoint(0, 0).x(), 0);
    EXPECT_EQ(NormalizedPoint(1, 1).y(), 1);
    EXPECT_EQ(NormalizedPoint(0.25, 0.75), NormalizedPoint(0.25, 0.75));
    EXPECT_NE(NormalizedPoint(0.25, 0.75), NormalizedPoint(0.75, 0.25));
    // Negative zero compares equal to 0, so it lies inside the interval despite its sign.
    EXPECT_NO_THROW(NormalizedPoint(-0.0, 0));
}

TEST(NormalizedPoint, RefusesWithTheFirstBadField) {
    using E = ProtocolValidationError;
    struct Case {
        double x, y;
        E error;
    };
    // Within a field the finite test precedes the range test: negative infinity is also below 0,
    // yet it reports nonFiniteValue.
    const Case cases[] = {
        {1.0000001, 0, E::valueOutsideUnitInterval("x")},
        {-0.0001, 0.5, E::valueOutsideUnitInterval("x")},
        {0.5, kNaN, E::nonFiniteValue("y")},
        {0.5, -kInf, E::nonFiniteValue("y")},
        {0.5, 1.5, E::valueOutsideUnitInterval("y")},
        {kNaN, 2, E::nonFiniteValue("x")},  // x is tested first
        {kInf, kNaN, E::nonFiniteValue("x")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.x, c.y), c.error) << c.x << ", " << c.y;
}

TEST(ProtocolValidationError, EqualityAndText) {
    using E = ProtocolValidationError;
    EXPECT_EQ(E::nonFiniteValue("x"), E::nonFiniteValue("x"));
    EXPECT_NE(E::nonFiniteValue("x"), E::nonFiniteValue("y"));
    // The kind of error counts as well as the field.
    EXPECT_NE(E::nonFiniteValue("x"), E::valueOutsideUnitInterval("x"));
    EXPECT_EQ(E::strokeRequired(), E::strokeRequired());
    EXPECT_NE(E::strokeRequired(), E::strokeForbidden());
    EXPECT_STREQ(E::nonFiniteValue("pressure").what(), "pressure is not a finite number");
    EXPECT_EQ(E::valueOutsideUnitInterval("x").field(), "x");
}

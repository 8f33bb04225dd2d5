/*
 * Shapes pen pressure and pen lean. The curve's constructor fixes the order of threshold and full
 * point. apply settles both ends first, rescales what lies between to 0...1, solves the curve's x
 * for its parameter and reads y there. The lean vector takes its length from the altitude and its
 * direction from the azimuth.
 */
#include "TabletProtocol/PressureCurve.h"

#include "TabletProtocol/WireError.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vellox::protocol {

PressureCurve::PressureCurve(UnitValue16 threshold, UnitValue16 fullAt, UnitValue16 controlX,
                             UnitValue16 controlY)
    : threshold_(threshold), fullAt_(fullAt), controlX_(controlX), controlY_(controlY) {
    // Equality is refused too, so the divisor t1 - t0 in apply stays above zero.
    if (threshold.raw >= fullAt.raw)
        throw WireError(WireError::Inconsistent{"pressure threshold must be below fullAt"});
}

PressureCurve PressureCurve::linear() {
    return PressureCurve({0}, {65535}, {32768}, {32768});
}

uint16_t PressureCurve::apply(uint16_t pressure) const {
    if (pressure <= threshold_.raw) return 0;
    if (pressure >= fullAt_.raw) return 65535;

    const double t0 = threshold_.raw / 65535.0;
    const double t1 = fullAt_.raw / 65535.0;
    const double u = (pressure / 65535.0 - t0) / (t1 - t0);
    const double cx = controlX_.raw / 65535.0;
    const double cy = controlY_.raw / 65535.0;

    // Solve x(s) = 2 cx s (1 - s) + s^2 = u for s with the root that does not cancel.
    double q = (2 * cx) * (2 * cx) + 4 * u * (1 - 2 * cx);
    // Only rounding can bring q below zero, and the root of a negative would be NaN.
    if (q < 0) q = 0;
    const double d = 2 * cx + std::sqrt(q);
    double s = 0;
    if (d > 0) {
        // With controlX 0 and u 0.25, q and d are both 1 and s is 0.5, whose square gives u back.
        s = 2 * u / d;
        if (s < 0) s = 0;
        s = std::min(s, 1.0);
    }
    const double y = 2 * cy * s + s * ((1 - 2 * cy) * s);
    if (!(y >= 0)) return 0;
    return static_cast<uint16_t>(std::round(std::min(y, 1.0) * 65535));
}

TiltVector::TiltVector(Altitude16 altitude, Turn16 azimuth) {
    constexpr double quarter = std::numbers::pi / 2;
    // Raw 65535 is upright and gives 0; raw 0 is 90 degrees of tilt and gives 1.5, cut to 1 below.
    double tilt = (altitude.raw / -65535.0 * quarter + quarter) / (std::numbers::pi / 3);
    tilt = tilt >= 0 ? std::min(tilt, 1.0) : 0.0;
    const double theta = azimuth.raw * (1.0 / 65536.0) * (2 * std::numbers::pi);
    x = std::clamp(std::cos(theta) * tilt, -1.0, 1.0);
    y = std::clamp(std::sin(theta) * tilt, -1.0, 1.0);
}

}  // namespace vellox::protocol

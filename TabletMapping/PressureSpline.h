#pragma once

#include "TabletMapping/MapGeometry.h"

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace vellox::mapping {

// A custom pressure curve: a monotone cubic through 2 to 9 control points (input pressure x,
// output pressure y), x rising strictly from exactly 0 to exactly 1 and every coordinate within
// 0...1. The tangents keep the curve from overshooting, so rising points give a rising curve.
class PressureSpline {
public:
    static constexpr std::size_t minPoints = 2;
    static constexpr std::size_t maxPoints = 9;
    static constexpr std::array<double, 5> firmnessSamples{0, 0.25, 0.5, 0.75, 1};

    // Nothing when the points break any of the rules above.
    static std::optional<PressureSpline> checked(std::vector<MapPoint> points);

    // The spline through the firmness curve's values at firmnessSamples.
    static PressureSpline fromFirmness(double firmness);

    // Through (0, 0) and (1, 1): the identity.
    static const PressureSpline& linear();

    // Fritsch-Carlson tangents, one per point; expects at least two points.
    static std::vector<double> monotoneSlopes(const std::vector<MapPoint>& points);

    const std::vector<MapPoint>& points() const { return points_; }
    const std::vector<double>& slopes() const { return slopes_; }

    // The output pressure in 0...1; a non-finite input gives 0.
    double value(double at) const;

    bool operator==(const PressureSpline&) const = default;

private:
    explicit PressureSpline(std::vector<MapPoint> points);

    std::vector<MapPoint> points_;
    std::vector<double> slopes_;
};

}  // namespace vellox::mapping

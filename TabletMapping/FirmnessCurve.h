#pragma once

#include "TabletMapping/MapGeometry.h"

// The user's single-number pressure curve: a quadratic Bezier from (0, 0) to (1, 1) whose control
// point slides along the anti-diagonal. Firmness 0 is the identity, positive firmness needs more
// force for the same output, negative less. Nothing here throws.
namespace vellox::mapping::FirmnessCurve {

inline constexpr double maxBend = 0.45;

// NaN or infinite gives 0; otherwise held within -1...1. Every stored firmness goes through this.
double clampedFirmness(double firmness);

// The Bezier's control point for a firmness: (0.5 + c, 0.5 - c) with c = maxBend x firmness.
MapPoint controlPoint(double firmness);

// The firmness whose control point this is (the inverse of controlPoint), held within -1...1;
// 0 when the point or the result is not finite.
double firmness(MapPoint control);

// The shaped pressure in 0...1; a non-finite pressure gives 0, and a non-finite firmness counts
// as 0.
double apply(double pressure, double firmness);

}  // namespace vellox::mapping::FirmnessCurve

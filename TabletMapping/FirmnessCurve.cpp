/*
 * Shapes pen pressure with one firmness number. The curve and its control point use the same bend,
 * so a control point drawn from controlPoint() matches what apply() does.
 */
#include "TabletMapping/FirmnessCurve.h"

#include <algorithm>
#include <cmath>

namespace vellox::mapping::FirmnessCurve {

double clampedFirmness(double firmness) {
    if (!std::isfinite(firmness)) return 0;
    return std::clamp(firmness, -1.0, 1.0);
}

MapPoint controlPoint(double firmness) {
    double c = maxBend * clampedFirmness(firmness);
    return {0.5 + c, 0.5 - c};
}

double firmness(MapPoint control) {
    if (!control.isFinite()) return 0;
    // Reads the position along the anti-diagonal; a shift that moves x and y equally cancels out.
    double value = ((control.x - 0.5) - (control.y - 0.5)) / (2 * maxBend);
    if (!std::isfinite(value)) return 0;
    return std::clamp(value, -1.0, 1.0);
}

double apply(double pressure, double firmness) {
    if (!std::isfinite(pressure)) return 0;
    double c = maxBend * clampedFirmness(firmness);
    double d = 0.5 + c;  // control x
    double e = 1 - 2 * d;
    double x = std::clamp(pressure, 0.0, 1.0);

    // Solve x = 2d·t(1 - t) + t² for the curve parameter t.
    double t;
    // Near firmness 0 the squared term vanishes and the root below would divide by almost 0, so
    // the linear equation is solved instead.
    if (std::abs(e) < 1e-9) {
        t = d > 0 ? x / (2 * d) : x;
    } else {
        t = (std::sqrt(std::max(4 * d * d + 4 * x * e, 0.0)) - 2 * d) / (2 * e);
    }
    t = std::clamp(t, 0.0, 1.0);
    // At firmness 1, pressure 0.5 gives t near 0.31 and an output near 0.12.
    double y = t * t + (0.5 - c) * 2 * t * (1 - t);
    return std::clamp(y, 0.0, 1.0);
}

}  // namespace vellox::mapping::FirmnessCurve

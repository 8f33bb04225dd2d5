#include "TabletMapping/PenTilt.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vellox::mapping {

PenTilt PenTilt::fromAngles(double altitude, double azimuth) {
    if (!std::isfinite(altitude) || !std::isfinite(azimuth)) return zero;
    double lean = std::numbers::pi / 2 - altitude;
    double length = 0;
    if (lean > 0) {
        length = lean / fullTiltAngle;
        // Past flat (an altitude below the surface) still counts as full tilt.
        if (length > 1 || lean > std::numbers::pi / 2) length = 1;
    }
    return {std::clamp(std::cos(azimuth) * length, -1.0, 1.0),
            std::clamp(std::sin(azimuth) * length, -1.0, 1.0)};
}

}  // namespace vellox::mapping

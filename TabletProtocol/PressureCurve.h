#pragma once

#include <cstdint>

#include "TabletProtocol/WireMeasures.h"

namespace vellox::protocol {

// Turns a raw pen pressure into an output pressure: nothing up to the threshold, full output from
// fullAt on, and between them a quadratic Bezier curve from (0, 0) to (1, 1) bent by one control
// point. A control point in the middle makes it a straight line.
class PressureCurve {
public:
    // Throws WireError inconsistent "pressure threshold must be below fullAt". The control point
    // is not constrained.
    PressureCurve(UnitValue16 threshold, UnitValue16 fullAt, UnitValue16 controlX,
                  UnitValue16 controlY);

    static PressureCurve linear();

    UnitValue16 threshold() const { return threshold_; }
    UnitValue16 fullAt() const { return fullAt_; }
    UnitValue16 controlX() const { return controlX_; }
    UnitValue16 controlY() const { return controlY_; }

    // Never fails, for any raw pressure.
    uint16_t apply(uint16_t pressure) const;

    bool operator==(const PressureCurve&) const = default;

private:
    UnitValue16 threshold_;
    UnitValue16 fullAt_;
    UnitValue16 controlX_;
    UnitValue16 controlY_;
};

// The pen's lean as a 2-D vector: length 0 when upright, growing to 1 at 60 degrees from upright
// and beyond, pointing along the azimuth. Each component lies in -1...1.
struct TiltVector {
    double x = 0;
    double y = 0;

    // The tilt from upright at which the vector reaches length 1.
    static constexpr double fullTiltAngle = 1.0471975511965976;

    TiltVector() = default;
    // Never fails.
    TiltVector(Altitude16 altitude, Turn16 azimuth);

    bool operator==(const TiltVector&) const = default;
};

}  // namespace vellox::protocol

#pragma once

namespace vellox::mapping {

// The pencil's lean as a two-component tilt, each within -1...1: the direction is the azimuth
// and the length grows with the lean from vertical, reaching 1 at fullTiltAngle.
struct PenTilt {
    double x = 0;
    double y = 0;

    static const PenTilt zero;
    static constexpr double fullTiltAngle = 1.0471975511965976;  // π/3

    // From the pencil's altitude above the surface (π/2 = upright) and azimuth, both radians;
    // (0, 0) when either angle is not finite.
    static PenTilt fromAngles(double altitude, double azimuth);

    bool operator==(const PenTilt&) const = default;
};

inline constexpr PenTilt PenTilt::zero{0, 0};

}  // namespace vellox::mapping

/*
 * Turns one raw pen sample into clamped figures and their display text. make refuses non-finite
 * input, then limits the ranges and wraps the angles; the text methods rely on that and only
 * round.
 */
#include "VelloxCompanionCore/PenReadout.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vellox::companion {

namespace {

constexpr double minTiltForDirection = 0.01;

// Into [0, 360).
double wrapDegrees(double degrees) {
    // fmod keeps the sign, so -90 stays -90 and becomes 270 on the next line.
    double wrapped = std::fmod(degrees, 360.0);
    if (wrapped < 0) wrapped += 360;
    // A tiny negative angle plus 360 can round to exactly 360, which is outside the range.
    return wrapped >= 360 ? 0 : wrapped;
}

std::string percent(double fraction) {
    return std::to_string(static_cast<long long>(std::round(fraction * 100))) + "%";
}

std::string degreesText(double degrees) {
    // Rounding can reach 360 again: 359.6 becomes 360, and the remainder shows 0.
    const auto whole = static_cast<long long>(std::round(degrees)) % 360;
    return std::to_string(whole) + "\u00B0";
}

}  // namespace

std::optional<PenReadout> PenReadout::make(double pressure, double tiltX, double tiltY,
                                           double rotationDegrees) {
    // Must come before the clamps, since std::clamp lets NaN through.
    if (!std::isfinite(pressure) || !std::isfinite(tiltX) || !std::isfinite(tiltY) ||
        !std::isfinite(rotationDegrees)) {
        return std::nullopt;
    }
    const double x = std::clamp(tiltX, -1.0, 1.0);
    const double y = std::clamp(tiltY, -1.0, 1.0);
    PenReadout readout;
    // Full tilt on both axes has length about 1.41, so it is capped at 1.
    readout.tilt = std::min(std::hypot(x, y), 1.0);
    readout.pressure = std::clamp(pressure, 0.0, 1.0);
    // atan2 gives 0 for a pen with no tilt, which would read as a real direction.
    if (readout.tilt >= minTiltForDirection) {
        readout.direction = wrapDegrees(std::atan2(y, x) * 180 / std::numbers::pi);
    }
    readout.roll = wrapDegrees(rotationDegrees);
    return readout;
}

std::string PenReadout::pressureText() const {
    return percent(pressure);
}

std::string PenReadout::tiltText() const {
    return percent(tilt);
}

std::string PenReadout::directionText() const {
    return direction ? degreesText(*direction) : "\u2014";
}

std::string PenReadout::rollText() const {
    return degreesText(roll);
}

}  // namespace vellox::companion

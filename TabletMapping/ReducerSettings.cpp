/*
 * Holds the pen settings within their ranges and shapes pressure with them. Smoothing is a
 * separate step with its own memory, and callers run it before shapedPressure().
 */
#include "TabletMapping/ReducerSettings.h"

#include "TabletMapping/FirmnessCurve.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vellox::mapping {

// Finiteness is tested first because clamp would pass NaN through.
TapStability::TapStability(double radius)
    : radius_(std::isfinite(radius) ? std::clamp(radius, minRadius, maxRadius) : defaultRadius) {}

ReducerSettings::ReducerSettings(double firmness, std::optional<PressureSpline> curve,
                                 bool sendsTilt, bool sendsRoll, TapStability tapStability,
                                 bool smoothsPressure)
    : curve(std::move(curve)), sendsTilt(sendsTilt), sendsRoll(sendsRoll),
      tapStability(tapStability), smoothsPressure(smoothsPressure),
      firmness_(FirmnessCurve::clampedFirmness(firmness)) {}

const ReducerSettings& ReducerSettings::standard() {
    static const ReducerSettings settings;
    return settings;
}

void ReducerSettings::setFirmness(double firmness) {
    firmness_ = FirmnessCurve::clampedFirmness(firmness);
}

double ReducerSettings::shapedPressure(double pressure) const {
    if (curve) return curve->value(pressure);
    return FirmnessCurve::apply(pressure, firmness_);
}

double PressureSmoother::smooth(double input) {
    double value = std::clamp(input, 0.0, 1.0);
    // Inputs 1, 0, 0 give 1, 0.5, 0.25; the first value has nothing to move from and is kept
    // whole.
    if (last) value = *last + (value - *last) * weight;
    last = value;
    return value;
}

// Must keep the same formula as smooth(), so that a corrected sample matches what live smoothing
// would have given.
double PressureSmoother::blend(double prior, double input) {
    return prior + (std::clamp(input, 0.0, 1.0) - prior) * weight;
}

}  // namespace vellox::mapping

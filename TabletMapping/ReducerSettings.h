#pragma once

#include "TabletMapping/PressureSpline.h"

#include <optional>

namespace vellox::mapping {

// How far the pen may wander right after touching down and still count as a tap at the
// touch-down point. The radius is in surface points, held within 0...12; 0 turns the hold off.
class TapStability {
public:
    static constexpr double defaultRadius = 3;
    static constexpr double minRadius = 0;
    static constexpr double maxRadius = 12;
    static constexpr double holdSeconds = 0.12;

    // Not finite gives the default radius.
    explicit TapStability(double radius = defaultRadius);

    static TapStability standard() { return TapStability(defaultRadius); }
    static TapStability off() { return TapStability(0); }

    double radius() const { return radius_; }
    bool isEnabled() const { return radius_ > 0; }

    bool operator==(const TapStability&) const = default;

private:
    double radius_;
};

// The user's pen settings as the stroke reducer applies them. The firmness is always held within
// -1...1 (a non-finite one counts as 0).
class ReducerSettings {
public:
    std::optional<PressureSpline> curve;  // when set, used in place of the firmness
    bool sendsTilt = true;
    bool sendsRoll = true;
    TapStability tapStability;
    bool smoothsPressure = false;

    // The standard settings: firmness 0, no curve, tilt and roll sent, the standard tap hold, no
    // smoothing.
    ReducerSettings() = default;
    ReducerSettings(double firmness, std::optional<PressureSpline> curve, bool sendsTilt,
                    bool sendsRoll, TapStability tapStability, bool smoothsPressure);

    static const ReducerSettings& standard();

    double firmness() const { return firmness_; }
    void setFirmness(double firmness);

    // The raw pressure through the curve, or the firmness curve when no curve is set.
    double shapedPressure(double pressure) const;

    bool operator==(const ReducerSettings&) const = default;

private:
    double firmness_ = 0;
};

// Evens out pressure within a stroke: each value moves halfway from the last one.
struct PressureSmoother {
    static constexpr double weight = 0.5;

    std::optional<double> last;

    // Clamps the input to 0...1, moves from the last value (or starts at the input), stores and
    // returns the result.
    double smooth(double input);
    // What smooth would give after prior, without storing anything.
    static double blend(double prior, double input);
    void reset() { last.reset(); }

    bool operator==(const PressureSmoother&) const = default;
};

}  // namespace vellox::mapping

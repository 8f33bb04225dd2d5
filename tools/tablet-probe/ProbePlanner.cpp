/*
 * Computes a stroke as a list of steps, each a pen event with its due time. plan first turns
 * durations into step counts and refuses too many before reserving memory, then adds the phases in
 * the order they are played. That order is the timing, because StepBuilder derives each offset
 * from the number of steps already added. Each phase starts where the one before ended, so the pen
 * never jumps.
 */
#include "tools/tablet-probe/ProbePlanner.h"

#include "PenInputCore/PressureRamp.h"
#include "PenInputCore/ProbeError.h"
#include "TabletProtocol/NormalizedPoint.h"
#include "TabletProtocol/ProtocolValidationError.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vellox::probe {

namespace {

using protocol::NormalizedPoint;
using protocol::ProtocolValidationError;
constexpr double pi = std::numbers::pi;

// Steps for a time at a rate, rounded half away from zero. A negative time has no steps; a
// product that is not finite cannot be planned at all.
double stepCount(double seconds, double rate, const char* name) {
    const double count = std::round(seconds * rate);
    // NaN must stop here: it would pass the limit check in plan, where comparisons with it are
    // false, and then be converted to int. Positive infinity goes on and fails that check as too
    // many events.
    if (std::isnan(count)) throw ProtocolValidationError::nonFiniteValue(name);
    return std::max(count, 0.0);
}

// Computed positions are held within the rect; NaN passes and the unit point refuses it.
double clampUnit(double value) {
    return std::clamp(value, 0.0, 1.0);
}

// Stops at the largest value instead of wrapping, which would make a late step due early. The test
// for zero guards the division, as the first step has index 0.
uint64_t saturatingProduct(uint64_t a, uint64_t b) {
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) {
        return std::numeric_limits<uint64_t>::max();
    }
    return a * b;
}

class StepBuilder {
public:
    StepBuilder(TabletSpace space, const DisplayRect& drawingRect, const DisplayRect& display,
                uint64_t interval)
        : space(space), rect(drawingRect), display(display), interval(interval) {}

    void add(ProbeAction action, NormalizedPoint unit, double pressure, Tilt tilt,
             double rotation) {
        // Unit x 0.25 in a rect at x=100, 800 wide, gives 300. The tablet point is then taken from
        // this location against the display, not the drawing rect, so both describe the same spot.
        const ScreenPoint location{rect.x() + rect.width() * unit.x(),
                                   rect.y() + rect.height() * unit.y()};
        // The sample checks the location (x first), then the pressure and the rotation.
        PenSample sample(location, space.tabletPoint(location, display), pressure, tilt, rotation);
        // Read before the push, the size is the new step's index: at 5,000,000 ns the third step
        // is due at 10,000,000.
        const uint64_t offset = saturatingProduct(steps.size(), interval);
        steps.push_back({offset, ProbeEvent(action, sample, PenPointer::pen)});
    }

    std::vector<ProbeStep> steps;

private:
    TabletSpace space;
    DisplayRect rect;
    DisplayRect display;
    uint64_t interval;
};

}  // namespace

ProbePlan ProbePlanner::plan(const ProbeConfiguration& configuration, TabletSpace space,
                             const DisplayRect& drawingRect, const DisplayRect& display) {
    const double hoverSteps =
        stepCount(configuration.hoverSeconds, configuration.rateHz, "hoverSeconds");
    const double strokeSteps = std::max(
        stepCount(configuration.strokeSeconds, configuration.rateHz, "strokeSeconds"), 1.0);
    // The 4 are enter, down, up and exit: H=100 and N=400 give 604. Kept as a double so that huge
    // counts reach the check without overflowing.
    const double total = 2 * hoverSteps + strokeSteps + 4;
    if (total > static_cast<double>(ProbeLimits::maxEvents)) {
        // Converting a double beyond the int64_t range is undefined, so the reported count is
        // capped just below that range's end.
        const int64_t count =
            total >= 9.2e18 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(total);
        throw ProbeError::tooManyEvents(count);
    }
    const int H = static_cast<int>(hoverSteps);
    const int N = static_cast<int>(strokeSteps);

    const uint64_t interval = configuration.intervalNanoseconds();
    StepBuilder builder(space, drawingRect, display, interval);
    builder.steps.reserve(static_cast<std::size_t>(total));

    const Tilt startTilt(0.6, 0);
    const Tilt endTilt(0.6 * std::cos(pi), 0.5 * std::sin(2 * pi));

    builder.add(ProbeAction::proximityEnter, NormalizedPoint(0.1, 0.15), 0, startTilt, 0);
    // With H=0 the loop is skipped and nothing divides by zero. Otherwise t ends at 1, at (0,
    // 0.5), where the pen touches down.
    for (int v = 1; v <= H; ++v) {
        const double t = static_cast<double>(v) / H;
        builder.add(ProbeAction::hover,
                    NormalizedPoint(clampUnit(0.1 - 0.1 * t), clampUnit(0.15 + 0.35 * t)), 0,
                    startTilt, 0);
    }
    builder.add(ProbeAction::down, NormalizedPoint(0, 0.5), minimumContactPressure, startTilt, 0);
    // Starts at 1 because the touch-down already stands for p=0. At p=0.25 the point is (0.25,
    // 0.1) and the rotation 22.5.
    for (int i = 1; i <= N; ++i) {
        const double p = static_cast<double>(i) / N;
        builder.add(ProbeAction::drag,
                    NormalizedPoint(clampUnit(p), clampUnit(0.5 - 0.4 * std::sin(2 * pi * p))),
                    std::max(PressureRamp::pressure(p), minimumContactPressure),
                    Tilt(0.6 * std::cos(pi * p), 0.5 * std::sin(2 * pi * p)), 90 * p);
    }
    // Same expression as the drag's at p=1, since sin(2 * pi) is not exactly 0 in floating point;
    // the lift thus stays on the last drag point.
    const double liftY = 0.5 - 0.4 * std::sin(2 * pi);
    NormalizedPoint last(1, liftY);
    builder.add(ProbeAction::up, last, 0, endTilt, 90);
    for (int j = 1; j <= H; ++j) {
        const double t = static_cast<double>(j) / H;
        // Moves towards (0.9, 0.85) and is kept in last, so the exit happens where the hover
        // ended, or at the lift when H=0.
        last = NormalizedPoint(clampUnit(1 + (0.9 - 1) * t), clampUnit(liftY + (0.85 - liftY) * t));
        builder.add(ProbeAction::hover, last, 0, endTilt, 90);
    }
    builder.add(ProbeAction::proximityExit, last, 0, endTilt, 90);

    return ProbePlan{std::move(builder.steps), interval, drawingRect, display};
}

}  // namespace vellox::probe

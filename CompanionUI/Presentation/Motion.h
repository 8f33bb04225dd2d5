#pragma once

#include <cstdint>

namespace vellox::companion {

// How one animation moves: its length, its curve and whether it runs back and forth forever.
struct Timing {
    enum class Curve : uint8_t { linear, easeIn, easeOut, easeInOut, cubicBezier };

    double duration = 0;  // seconds, one way
    Curve curve = Curve::easeInOut;
    // Control points of `cubicBezier` (the end points are (0, 0) and (1, 1)).
    double x1 = 0, y1 = 0, x2 = 1, y2 = 1;
    bool repeatsReversing = false;

    static Timing linear(double duration) { return {duration, Curve::linear}; }
    static Timing easeIn(double duration) { return {duration, Curve::easeIn}; }
    static Timing easeOut(double duration) { return {duration, Curve::easeOut}; }
    static Timing easeInOut(double duration) { return {duration, Curve::easeInOut}; }
    static Timing bezier(double x1, double y1, double x2, double y2, double duration) {
        return {duration, Curve::cubicBezier, x1, y1, x2, y2};
    }
    Timing repeatingReversed() const {
        Timing t = *this;
        t.repeatsReversing = true;
        return t;
    }

    // The eased share (0 to 1) of the way at `u`, the share of the duration (clamped to 0...1).
    double ease(double u) const;
    // The eased share of the way `elapsed` seconds after the start; a repeating timing goes out
    // and back (0 → 1 → 0 …), any other stays at 1 once done. A zero duration is done at once.
    double progress(double elapsed) const;
    // Whether a timing that does not repeat has finished by `elapsed`.
    bool finished(double elapsed) const;

    bool operator==(const Timing&) const = default;
};

// What the desktop and the caller allow of movement. Reduce motion turns slides and pulses into
// stills or fades; zero durations (tests, screenshots) make every change land at once.
struct MotionPolicy {
    bool reduceMotion = false;
    bool zeroDurations = false;

    static MotionPolicy standard() { return {}; }
    static MotionPolicy stillFrames() { return {true, true}; }

    bool operator==(const MotionPolicy&) const = default;
};

// The kit's named animations.
namespace KitTimings {

// The on/off and segmented switch: a plain 0.2 s ease-in-out with reduce motion, else a quick
// springy curve over 0.28 s.
Timing switchMarker(bool reduceMotion);
Timing switchText();   // segment text colour and weight: 0.25 s ease-in-out
Timing buttonPress();  // the 0.98 press scale: 0.12 s ease-out
Timing statsBar();     // 0.08 s linear
Timing dotPulse();     // 0.55 s ease-in-out, forever, reversing
// How often a slow pulse is stepped: a small fading dot or badge changes visibly only a few times
// a second, so it wakes the program no more often than that. Each step wakes the program once and
// sends each shown window's small changed area to the X server (without shared memory, so no
// step waits for the server), and each wakes the X server, which takes the core from the
// program: three steps a second keep the pulse while the idle program, its welcome window and
// panel shown, wakes about ten times a second.
inline constexpr int pulseStepsPerSecond = 3;
Timing pageChange();  // 0.2 s ease-out

}  // namespace KitTimings

// A waiting status dot fades to 0.25 and back, again and again; every other dot, and every dot
// under reduce motion, stays at full opacity. `elapsed` counts from when the dot was shown.
double statusDotOpacity(bool waiting, bool reduceMotion, double elapsed);

}  // namespace vellox::companion

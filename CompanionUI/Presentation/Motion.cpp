/*
 * Turns elapsed seconds into an eased share of an animation's way. Timing::progress maps the time
 * to a share of the duration, folding it back for a repeating timing, and ease then solves the
 * curve for it. No state is kept, so the caller owns the clock.
 */
#include "CompanionUI/Presentation/Motion.h"

#include <algorithm>
#include <cmath>

namespace vellox::companion {

namespace {

double bezierAt(double a, double b, double t) {
    // One coordinate of a cubic Bézier from 0 to 1 with control values a and b.
    double u = 1 - t;
    return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
}

double bezierSlope(double a, double b, double t) {
    double u = 1 - t;
    return 3 * u * u * a + 6 * u * t * (b - a) + 3 * t * t * (1 - b);
}

// y at x on the curve through (0,0), (x1,y1), (x2,y2), (1,1): Newton steps, then bisection.
double cubicBezier(double x1, double y1, double x2, double y2, double x) {
    double t = x;
    for (int i = 0; i < 8; ++i) {
        double error = bezierAt(x1, x2, t) - x;
        if (std::abs(error) < 1e-7) return bezierAt(y1, y2, t);
        double slope = bezierSlope(x1, x2, t);
        // On a nearly flat stretch the division would throw t far off, so bisection takes over.
        if (std::abs(slope) < 1e-6) break;
        t -= error / slope;
    }
    // Halving relies on x never falling as t rises, which holds while x1 and x2 lie within 0 to 1.
    double lo = 0, hi = 1;
    t = x;
    for (int i = 0; i < 60; ++i) {
        double value = bezierAt(x1, x2, t);
        if (std::abs(value - x) < 1e-9) break;
        (value < x ? lo : hi) = t;
        t = (lo + hi) / 2;
    }
    return bezierAt(y1, y2, t);
}

}  // namespace

double Timing::ease(double u) const {
    // clamp would let NaN through, so a share that is not finite counts as the end.
    if (!std::isfinite(u)) u = 1;
    u = std::clamp(u, 0.0, 1.0);
    switch (curve) {
    case Curve::linear: return u;
    case Curve::easeIn: return cubicBezier(0.42, 0, 1, 1, u);
    case Curve::easeOut: return cubicBezier(0, 0, 0.58, 1, u);
    case Curve::easeInOut: return cubicBezier(0.42, 0, 0.58, 1, u);
    case Curve::cubicBezier: return cubicBezier(x1, y1, x2, y2, u);
    }
    return u;
}

double Timing::progress(double elapsed) const {
    // The negated test also catches a NaN duration. A repeating timing then rests at its start,
    // which keeps a pulsing dot fully opaque.
    if (!(duration > 0)) return repeatsReversing ? 0 : 1;
    if (!std::isfinite(elapsed) || elapsed <= 0) return 0;
    if (!repeatsReversing) return ease(elapsed / duration);
    double cycle = std::fmod(elapsed, 2 * duration);
    // The second half of a cycle runs backwards: 0.825 s into a 0.55 s pulse, cycle / duration is
    // 1.5 and the leg is 0.5.
    double leg = cycle < duration ? cycle / duration : 2 - cycle / duration;
    return ease(leg);
}

bool Timing::finished(double elapsed) const {
    if (repeatsReversing) return false;
    return !(duration > 0) || elapsed >= duration;
}

namespace KitTimings {

Timing switchMarker(bool reduceMotion) {
    if (reduceMotion) return Timing::easeInOut(0.2);
    return Timing::bezier(0.2, 0.8, 0.2, 1.0, 0.28);
}
Timing switchText() { return Timing::easeInOut(0.25); }
Timing buttonPress() { return Timing::easeOut(0.12); }
Timing statsBar() { return Timing::linear(0.08); }
Timing dotPulse() { return Timing::easeInOut(0.55).repeatingReversed(); }
Timing pageChange() { return Timing::easeOut(0.2); }

}  // namespace KitTimings

double statusDotOpacity(bool waiting, bool reduceMotion, double elapsed) {
    if (!waiting || reduceMotion) return 1;
    return 1 - 0.75 * KitTimings::dotPulse().progress(elapsed);
}

}  // namespace vellox::companion

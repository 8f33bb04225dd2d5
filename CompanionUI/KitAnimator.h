#pragma once

#include "CompanionUI/Presentation/Motion.h"

#include <functional>

class QObject;

namespace vellox::companion {

// The one place the windows animate. Each animation belongs to an owner object and a key; a new
// animation under the same key replaces the running one, and all of an owner's animations end
// with it. The process-wide policy decides: with zero durations every value lands at once, and
// callers read reduceMotion() to swap slides and pulses for stills. Main thread only.
class KitAnimator {
public:
    static void setPolicy(MotionPolicy policy);
    static MotionPolicy policy();
    static bool reduceMotion() { return policy().reduceMotion; }

    // Calls `apply` with values from `from` to `to` along `timing` (out and back for a repeating
    // timing) about stepsPerSecond times a second (60 unless the drawing changes visibly less
    // often), and with `to` at the end. Under zero durations `apply` gets `to` at once (`from`
    // for a repeating timing, which then stands still).
    static void animate(QObject* owner, const char* key, double from, double to, Timing timing,
                        std::function<void(double)> apply, int stepsPerSecond = 60);
    // How often the shared frame timer fires now, in milliseconds; 0 while nothing runs.
    static int frameIntervalMillis();
    // Ends an owner's animation under `key` where it stands; nothing when none runs.
    static void stop(QObject* owner, const char* key);
    static bool running(QObject* owner, const char* key);
};

}  // namespace vellox::companion

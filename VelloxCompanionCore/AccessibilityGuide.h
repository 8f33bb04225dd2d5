#pragma once

#include "Platform/DefaultsStore.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace vellox::companion {

// Where the user stands with the right to post pen, mouse and key events ("Accessibility"), and
// what a press on the guide's allow button does. The stage is never stored: it follows what the
// system answers at every check. Only whether the system's own prompt was ever shown is kept, so
// it is shown at most once per user.
struct AccessibilityGuide {
    enum class Stage : uint8_t {
        off,      // not granted, not asked since
        waiting,  // asked, not yet granted
        allowed,  // granted
    };

    enum class Effect : uint8_t {
        showSystemPrompt,  // ask the system to show its own prompt for this app
        openSettingsPage,  // show the user where the right is given
    };

    static constexpr std::string_view promptShownKey = "accessibility.prompt.shown.v1";

    Stage stage = Stage::off;
    bool promptShown = false;

    AccessibilityGuide() = default;
    AccessibilityGuide(bool granted, bool promptShown)
        : stage(granted ? Stage::allowed : Stage::off), promptShown(promptShown) {}

    // Never fails: a missing or unreadable stored value counts as "not shown".
    static AccessibilityGuide load(bool granted, const platform::DefaultsStore& defaults);
    void save(platform::DefaultsStore& defaults) const;

    // The user asks for the right. The caller saves the guide right away, then performs the
    // effects in order.
    std::vector<Effect> enable();
    // A fresh answer from the system; true exactly when this call made the stage `allowed`.
    // A right taken away sends `allowed` back to `off`; `waiting` keeps waiting.
    bool trustChanged(bool granted);

    bool operator==(const AccessibilityGuide&) const = default;
};

// The looping picture of the how-to window: a pointer approaches the app's switch, presses it,
// the switch slides on, stays on, and slides back off before the loop starts again.
namespace AccessibilityHowToTimeline {

struct Phase {
    enum class Kind : uint8_t { approach, slide, reset, rest, press, on };

    Kind kind = Kind::rest;
    double progress = 0;  // 0...1 for approach, slide and reset; 0 for the others

    static Phase approach(double progress) { return {Kind::approach, progress}; }
    static Phase slide(double progress) { return {Kind::slide, progress}; }
    static Phase reset(double progress) { return {Kind::reset, progress}; }
    static Phase rest() { return {Kind::rest, 0}; }
    static Phase press() { return {Kind::press, 0}; }
    static Phase on() { return {Kind::on, 0}; }

    bool operator==(const Phase&) const = default;
};

inline constexpr double period = 4.0;     // seconds of one loop
inline constexpr double step = 0.2;       // seconds of the press and of the slide
inline constexpr double holdFrame = 2.6;  // the still picture when motion is reduced (`on`)

// The phase at `seconds` since the window opened; a time that is not finite rests. Negative
// times count back from the end of a loop.
Phase phase(double seconds);
// How long the picture stays as it is from `seconds` on: what is left of a still phase (rest,
// press, on), 0 while the pointer or the switch moves; a time that is not finite rests forever.
double stillFor(double seconds);
// Cubic ease-out; a progress that is not finite, or not above 0, gives 0; above 1 counts as 1.
double easeOut(double progress);
// How far the switch is turned on, 0 (off) to 1 (on).
double switchOn(const Phase& phase);

}  // namespace AccessibilityHowToTimeline

}  // namespace vellox::companion

/*
 * Tracks the asking for the posting right, and computes the how-to animation as pure functions of
 * time. The guide's stage moves through enable and trustChanged, while only the prompt flag goes
 * to the store. The timeline folds a finite time into one loop; phase and stillFor test it against
 * the same boundaries, so the two have to change together, and switchOn turns a phase into the
 * switch's position.
 */
#include "VelloxCompanionCore/AccessibilityGuide.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vellox::companion {

AccessibilityGuide AccessibilityGuide::load(bool granted, const platform::DefaultsStore& defaults) {
    return AccessibilityGuide(granted, defaults.boolean(promptShownKey));
}

void AccessibilityGuide::save(platform::DefaultsStore& defaults) const {
    defaults.set(promptShownKey, promptShown);
}

std::vector<AccessibilityGuide::Effect> AccessibilityGuide::enable() {
    if (stage == Stage::allowed) return {Effect::openSettingsPage};
    stage = Stage::waiting;
    if (promptShown) return {Effect::openSettingsPage};
    // Set before the effects are returned, so a second press yields the settings page alone.
    promptShown = true;
    return {Effect::showSystemPrompt, Effect::openSettingsPage};
}

bool AccessibilityGuide::trustChanged(bool granted) {
    if (granted) {
        const bool became = stage != Stage::allowed;
        stage = Stage::allowed;
        return became;
    }
    if (stage == Stage::allowed) stage = Stage::off;
    return false;
}

namespace AccessibilityHowToTimeline {

namespace {

// Where each phase of a loop starts, in seconds; the rest starts the loop.
constexpr double approachAt = 0.6;
constexpr double pressAt = 1.5;
constexpr double slideAt = 1.7;
// Has to stay slideAt + step, because the slide's progress is divided by step: 1.7 + 0.2 = 1.9.
constexpr double onAt = 1.9;
constexpr double resetAt = 3.5;

// Where `seconds` falls in one loop, 0 up to the period; `seconds` is finite.
double loopTime(double seconds) {
    // fmod keeps the sign of the time: -0.5 stays -0.5, and adding the period gives 3.5, the start
    // of the reset.
    double x = std::fmod(seconds, period);
    if (x < 0) x += period;
    // fmod of a tiny negative time can round up to the period itself.
    if (x >= period) x = 0;
    return x;
}

}  // namespace

Phase phase(double seconds) {
    if (!std::isfinite(seconds)) return Phase::rest();
    const double x = loopTime(seconds);
    if (x < approachAt) return Phase::rest();
    // At 1.05 s the pointer has used (1.05 - 0.6) / 0.9 = 0.5 of its time, which easeOut turns
    // into 0.875 of the way.
    if (x < pressAt) return Phase::approach(easeOut((x - approachAt) / (pressAt - approachAt)));
    if (x < slideAt) return Phase::press();
    if (x < onAt) return Phase::slide(easeOut((x - slideAt) / step));
    if (x < resetAt) return Phase::on();
    // The reset fills the last half second of the loop, so doubling maps it to 0...1: 3.75 s gives
    // 0.5.
    return Phase::reset(std::min(1.0, std::max(0.0, (x - resetAt) * 2)));
}

double stillFor(double seconds) {
    if (!std::isfinite(seconds)) return std::numeric_limits<double>::infinity();
    const double x = loopTime(seconds);
    if (x < approachAt) return approachAt - x;
    if (x < pressAt) return 0;
    if (x < slideAt) return slideAt - x;
    if (x < onAt) return 0;
    if (x < resetAt) return resetAt - x;
    return 0;
}

double easeOut(double progress) {
    if (!std::isfinite(progress) || progress <= 0) return 0;
    const double rest = 1 - std::min(progress, 1.0);
    return 1 - rest * rest * rest;
}

double switchOn(const Phase& phase) {
    switch (phase.kind) {
    case Phase::Kind::rest:
    case Phase::Kind::approach:
    case Phase::Kind::press: return 0;
    case Phase::Kind::slide: return phase.progress > 0 ? std::min(phase.progress, 1.0) : 0;
    case Phase::Kind::on: return 1;
    // Runs backwards: progress 0.25 leaves the switch 0.75 on. NaN fails the comparison and counts
    // as a reset not yet begun.
    case Phase::Kind::reset: return phase.progress > 0 ? 1 - std::min(phase.progress, 1.0) : 1;
    }
    return 0;
}

}  // namespace AccessibilityHowToTimeline

}  // namespace vellox::companion

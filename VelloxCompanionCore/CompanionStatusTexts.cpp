/*
 * Turns mouse gains and stuck input into short display texts without reading any status object.
 * gainText and gainFraction serve the same value as a label and as a slider position, while
 * stuckDeviceLine and releaseHint branch alike on buttonHeld and keys, so a problem line and its
 * remedy agree when given the same arguments.
 */
#include "VelloxCompanionCore/CompanionStatus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vellox::companion {

namespace {

constexpr double minGain = 0.25;
constexpr double maxGain = 3;

}  // namespace

std::string CompanionStatus::gainText(double gain) {
    char formatted[400];
    std::snprintf(formatted, sizeof formatted, "%.2f", gain);
    std::string text = formatted;
    // Zeros may go only after a decimal point: 1.50 becomes 1.5 and 2.00 becomes 2, while text
    // without a point, such as "inf", stays whole.
    if (text.find('.') != std::string::npos) {
        while (text.ends_with('0'))
            text.pop_back();
        if (text.ends_with('.')) text.pop_back();
    }
    return text + "\u00D7";
}

double CompanionStatus::gainFraction(double gain) {
    // A gain that is not finite counts as 1, about 0.27 along the slider; 1.625 gives 1.375 / 2.75
    // = 0.5.
    if (!std::isfinite(gain)) gain = 1;
    if (gain <= minGain) return 0;
    return (std::min(gain, maxGain) - minGain) / (maxGain - minGain);
}

std::string CompanionStatus::stuckDeviceLine(bool buttonHeld, std::string_view keys) {
    if (!buttonHeld) return std::string(keys) + " may be stuck";
    if (keys.empty()) return "A click may be stuck";
    return "A click and " + std::string(keys) + " may be stuck";
}

std::string CompanionStatus::releaseHint(bool buttonHeld, std::string_view keys) {
    if (!buttonHeld) return "Press and release " + std::string(keys) + " once to release it";
    if (keys.empty()) return "Click the mouse or touchpad once to release it";
    return "Click once, then press and release " + std::string(keys) + " once";
}

}  // namespace vellox::companion

#pragma once

#include "VelloxLink/LinkQuality.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellox::companion {

// The small chip of the menu panel for the current pen link: route, round trip and a one-word
// grade, with a spoken form for hover and screen readers.
struct PulseChip {
    std::string route;                // "USB", "Wi-Fi" or "Direct"
    std::optional<std::string> ms;    // "<n> ms"; never on the cable
    std::optional<int> milliseconds;  // the shown round trip; never on the cable
    std::string word;                 // "Excellent", "Good", "Fair" or "Poor"
    link::LinkGrade grade = link::LinkGrade::excellent;

    PulseChip() = default;
    explicit PulseChip(const link::LinkQualityReading& reading);

    // Route, round trip (when known) and word joined by " · ".
    std::string text() const;
    // Route, "<n> millisecond round trip" (when known) and word joined by ", ".
    std::string spoken() const;

    bool operator==(const PulseChip&) const = default;
};

// Colours of the pulse strip and its words, as 24-bit RGB.
namespace PulseStyle {

struct Components {
    double red = 0;
    double green = 0;
    double blue = 0;
    bool operator==(const Components&) const = default;
};

inline constexpr uint32_t idleRGB = 0x5B5B62;  // no reading

std::string_view routeName(link::LinkQualityRoute route);
uint32_t rgb(std::optional<link::LinkGrade> grade);
// Only the bad grades colour their word.
std::optional<uint32_t> wordRGB(link::LinkGrade grade);
// Each byte divided by 255.
Components components(uint32_t rgb);

}  // namespace PulseStyle

}  // namespace vellox::companion

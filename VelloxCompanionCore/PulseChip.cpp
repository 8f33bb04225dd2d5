/*
 * Turns a link reading into the words and colours of the chip. The constructor leaves both
 * round-trip fields empty for the cable, so text and spoken test only those fields and never the
 * route. The PulseStyle functions are plain lookups that keep no state.
 */
#include "VelloxCompanionCore/PulseChip.h"

namespace vellox::companion {

using link::LinkGrade;
using link::LinkQualityRoute;

namespace {

constexpr std::string_view separator = " \u00B7 ";

}  // namespace

PulseChip::PulseChip(const link::LinkQualityReading& reading)
    : route(PulseStyle::routeName(reading.route)), word(link::label(reading.grade)),
      grade(reading.grade) {
    if (reading.route != LinkQualityRoute::usb) {
        ms = reading.delayText();
        milliseconds = reading.displayMs;
    }
}

// A 12 ms Wi-Fi reading graded good gives "Wi-Fi · 12 ms · Good"; on the cable the middle part
// drops out.
std::string PulseChip::text() const {
    std::string joined = route;
    if (ms) joined += std::string(separator) + *ms;
    return joined + std::string(separator) + word;
}

std::string PulseChip::spoken() const {
    std::string joined = route;
    if (milliseconds) joined += ", " + std::to_string(*milliseconds) + " millisecond round trip";
    return joined + ", " + word;
}

std::string_view PulseStyle::routeName(LinkQualityRoute route) {
    switch (route) {
    case LinkQualityRoute::usb: return "USB";
    case LinkQualityRoute::wifi: return "Wi-Fi";
    case LinkQualityRoute::direct: return "Direct";
    }
    // Reached only by a value outside the three routes, since each case returns.
    return "USB";
}

uint32_t PulseStyle::rgb(std::optional<LinkGrade> grade) {
    if (!grade) return idleRGB;
    switch (*grade) {
    case LinkGrade::excellent: return 0xF3F3F5;
    case LinkGrade::good: return 0x4FD18B;
    case LinkGrade::fair: return 0xFFB547;
    case LinkGrade::poor: return 0xFF6B4F;
    }
    return idleRGB;
}

std::optional<uint32_t> PulseStyle::wordRGB(LinkGrade grade) {
    if (grade == LinkGrade::fair || grade == LinkGrade::poor) return rgb(grade);
    // Excellent and good have a colour in rgb, but none is given for their word.
    return std::nullopt;
}

PulseStyle::Components PulseStyle::components(uint32_t rgb) {
    // Dividing by 255.0 keeps the fraction that integer division would drop: 0xFFB547 gives 1.0,
    // about 0.71 and about 0.28.
    return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0};
}

}  // namespace vellox::companion

/*
 * Converts the output mode and the proximity style to their texts and back. Parsing compares the
 * input with the text rawValue gives for each candidate, so every spelling is written once and
 * both directions agree.
 */
#include "PenInputCore/TabletIdentity.h"

namespace vellox::probe {

std::string_view rawValue(ProbeOutputMode mode) {
    switch (mode) {
    case ProbeOutputMode::tablet: return "tablet";
    case ProbeOutputMode::plainMouse: return "plainMouse";
    }
    return {};
}

std::optional<ProbeOutputMode> probeOutputModeFromRaw(std::string_view raw) {
    // A new mode must be listed here too, or its text would not parse.
    for (ProbeOutputMode mode : {ProbeOutputMode::tablet, ProbeOutputMode::plainMouse}) {
        if (rawValue(mode) == raw) return mode;
    }
    return std::nullopt;
}

std::string_view rawValue(ProximityStyle style) {
    switch (style) {
    case ProximityStyle::tabletProximityEvent: return "tabletProximityEvent";
    case ProximityStyle::mouseSubtype: return "mouseSubtype";
    }
    return {};
}

std::optional<ProximityStyle> proximityStyleFromRaw(std::string_view raw) {
    for (ProximityStyle style :
         {ProximityStyle::tabletProximityEvent, ProximityStyle::mouseSubtype}) {
        if (rawValue(style) == raw) return style;
    }
    return std::nullopt;
}

}  // namespace vellox::probe

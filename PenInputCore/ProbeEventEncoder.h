#pragma once

#include "PenInputCore/EncodedEvent.h"
#include "PenInputCore/PenSample.h"
#include "PenInputCore/ScrollWheelInput.h"
#include "PenInputCore/SyntheticInput.h"
#include "PenInputCore/TabletIdentity.h"
#include "PenInputCore/TypingStroke.h"

#include <array>
#include <optional>

namespace vellox::probe {

// Describes everything the pen input core posts (pen events, synthetic keys, modifiers and
// secondary clicks, typed strokes, scroll steps) as encoded events: which event to create, where,
// and which fields to write in which order. A pure function of its three settings; every event
// ends with the program's marker.
struct ProbeEventEncoder {
    TabletIdentity identity = TabletIdentity::standard;
    ProbeOutputMode mode = ProbeOutputMode::tablet;
    ProximityStyle proximityStyle = ProximityStyle::tabletProximityEvent;

    // Nothing for proximity in plain-mouse mode, which has none.
    std::optional<EncodedEvent> encode(const ProbeEvent& event) const;

    EncodedEvent proximityEvent(bool enter, PenPointer pointer, ScreenPoint location) const;
    EncodedEvent encodeSynthetic(const SyntheticInput& input) const;
    // Key down, then key up.
    std::array<EncodedEvent, 2> encodeTyping(const TypingStroke& stroke) const;
    EncodedEvent encodeScroll(const ScrollWheelInput& input) const;

    // Degrees folded into [0, 360); anything not finite is 0.
    static double normalizedRotation(double degrees);

    bool operator==(const ProbeEventEncoder&) const = default;
};

}  // namespace vellox::probe

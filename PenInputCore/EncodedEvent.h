#pragma once

#include "PenInputCore/ScreenPoint.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

// The platform-free description of one input event to post: what to create, where, and which
// fields to write in which order. The encoder fills these; an event sink turns them into real
// events, so everything up to the sink can be built and tested without a display server.
namespace vellox::probe {

// Every posted event carries this marker in its event-source user data, so the program's own
// events can be told from real input.
inline constexpr int64_t eventSourceMarker = 0x56454C4C4F58;

// The event fields the pen input core writes; the values are the field numbers of the
// tablet-event model the encoder follows (the macOS Core Graphics numbering).
enum class ProbeField : uint32_t {
    mouseEventClickState = 1,
    mouseEventPressure = 2,
    mouseEventButtonNumber = 3,
    mouseEventSubtype = 7,
    keyboardEventKeycode = 9,
    tabletEventPointX = 15,
    tabletEventPointY = 16,
    tabletEventPointButtons = 18,
    tabletEventPointPressure = 19,
    tabletEventTiltX = 20,
    tabletEventTiltY = 21,
    tabletEventRotation = 22,  // degrees
    tabletEventDeviceID = 24,
    tabletProximityEventVendorID = 28,
    tabletProximityEventTabletID = 29,
    tabletProximityEventPointerID = 30,
    tabletProximityEventDeviceID = 31,
    tabletProximityEventSystemTabletID = 32,
    tabletProximityEventVendorPointerType = 33,
    tabletProximityEventVendorPointerSerialNumber = 34,
    tabletProximityEventVendorUniqueID = 35,
    tabletProximityEventCapabilityMask = 36,
    tabletProximityEventPointerType = 37,
    tabletProximityEventEnterProximity = 38,  // 1 enter, 0 exit
    eventSourceUserData = 42,
    scrollWheelEventIsContinuous = 88,
    scrollWheelEventScrollPhase = 99,
    scrollWheelEventMomentumPhase = 123,
};

inline constexpr std::array<ProbeField, 28> allProbeFields = {
    ProbeField::mouseEventClickState,
    ProbeField::mouseEventPressure,
    ProbeField::mouseEventButtonNumber,
    ProbeField::mouseEventSubtype,
    ProbeField::keyboardEventKeycode,
    ProbeField::tabletEventPointX,
    ProbeField::tabletEventPointY,
    ProbeField::tabletEventPointButtons,
    ProbeField::tabletEventPointPressure,
    ProbeField::tabletEventTiltX,
    ProbeField::tabletEventTiltY,
    ProbeField::tabletEventRotation,
    ProbeField::tabletEventDeviceID,
    ProbeField::tabletProximityEventVendorID,
    ProbeField::tabletProximityEventTabletID,
    ProbeField::tabletProximityEventPointerID,
    ProbeField::tabletProximityEventDeviceID,
    ProbeField::tabletProximityEventSystemTabletID,
    ProbeField::tabletProximityEventVendorPointerType,
    ProbeField::tabletProximityEventVendorPointerSerialNumber,
    ProbeField::tabletProximityEventVendorUniqueID,
    ProbeField::tabletProximityEventCapabilityMask,
    ProbeField::tabletProximityEventPointerType,
    ProbeField::tabletProximityEventEnterProximity,
    ProbeField::eventSourceUserData,
    ProbeField::scrollWheelEventIsContinuous,
    ProbeField::scrollWheelEventScrollPhase,
    ProbeField::scrollWheelEventMomentumPhase,
};

// Exactly the field numbers above; nothing for any other number.
std::optional<ProbeField> probeFieldFromRaw(uint32_t raw);

// The mouse-event subtypes that mark a mouse event as carrying tablet data.
enum class MouseSubtype : int64_t {
    tabletPoint = 1,
    tabletProximity = 2,
};

// What to create; the raw texts are the case names (the probe command line prints them).
enum class EncodedEventKind : uint8_t {
    tabletProximity,
    mouseMoved,
    leftMouseDown,
    leftMouseDragged,
    leftMouseUp,
    rightMouseDown,
    rightMouseUp,
    keyDown,
    keyUp,
    flagsChanged,
    scrollWheel,  // pixel units, two wheels
};

inline constexpr std::array<EncodedEventKind, 11> allEncodedEventKinds = {
    EncodedEventKind::tabletProximity, EncodedEventKind::mouseMoved,
    EncodedEventKind::leftMouseDown,   EncodedEventKind::leftMouseDragged,
    EncodedEventKind::leftMouseUp,     EncodedEventKind::rightMouseDown,
    EncodedEventKind::rightMouseUp,    EncodedEventKind::keyDown,
    EncodedEventKind::keyUp,           EncodedEventKind::flagsChanged,
    EncodedEventKind::scrollWheel,
};

std::string_view rawValue(EncodedEventKind kind);
std::optional<EncodedEventKind> encodedEventKindFromRaw(std::string_view raw);

// A field's value: an integer or a double. Equal only when both the tag and the value match.
using FieldValue = std::variant<int64_t, double>;

struct FieldAssignment {
    ProbeField field;
    FieldValue value;

    bool operator==(const FieldAssignment&) const = default;
};

// Pixel deltas of the two scroll wheels.
struct ScrollWheelDelta {
    int32_t vertical = 0;
    int32_t horizontal = 0;

    bool operator==(const ScrollWheelDelta&) const = default;
};

struct EncodedEvent {
    EncodedEventKind kind;
    ScreenPoint location;                          // (0, 0) for keyboard events
    std::vector<FieldAssignment> fields;           // written in this order after creation
    std::optional<uint64_t> flags;                 // absent leaves the creation default
    std::optional<std::vector<uint16_t>> unicode;  // UTF-16 text of a keyboard event
    std::optional<ScrollWheelDelta> wheel;         // required for scrollWheel

    // The first assignment of the field that holds an integer (a double), or nothing.
    std::optional<int64_t> integerValue(ProbeField field) const;
    std::optional<double> doubleValue(ProbeField field) const;

    bool operator==(const EncodedEvent&) const = default;
};

}  // namespace vellox::probe

/*
 * Translates pen events, synthetic input, typing and scroll steps into event descriptions without
 * posting anything. Each public method picks an event kind, fills a field list in write order and
 * closes it with the marker. The output mode decides whether tablet fields are added and whether
 * proximity exists at all, while the proximity style decides which kind of event carries it.
 * Helpers shared between the paths keep the tablet and keyboard fields the same wherever they
 * appear.
 */
#include "PenInputCore/ProbeEventEncoder.h"

#include <cmath>

namespace vellox::probe {

namespace {

using F = ProbeField;
using Fields = std::vector<FieldAssignment>;

constexpr int64_t eraserPointerType = 3;
constexpr int64_t penPointerType = 1;

// The ten tablet-point fields of a sample with the given button bits and pressure.
void appendPenFields(Fields& fields, const PenSample& sample, int64_t buttons, double pressure,
                     const TabletIdentity& identity) {
    fields.push_back({F::mouseEventSubtype, static_cast<int64_t>(MouseSubtype::tabletPoint)});
    // Pressure is written twice, here as the mouse pressure and below as the tablet point's, and
    // both must carry the same value.
    fields.push_back({F::mouseEventPressure, pressure});
    fields.push_back({F::tabletEventPointX, int64_t{sample.tabletPoint().x}});
    fields.push_back({F::tabletEventPointY, int64_t{sample.tabletPoint().y}});
    // A bit mask rather than a button number: 1 while the tip is down, 2 while the secondary
    // button is down, 0 otherwise.
    fields.push_back({F::tabletEventPointButtons, buttons});
    fields.push_back({F::tabletEventPointPressure, pressure});
    fields.push_back({F::tabletEventTiltX, sample.tilt().x()});
    fields.push_back({F::tabletEventTiltY, sample.tilt().y()});
    fields.push_back(
        {F::tabletEventRotation, ProbeEventEncoder::normalizedRotation(sample.rotationDegrees())});
    fields.push_back({F::tabletEventDeviceID, int64_t{identity.deviceID}});
}

// Called last by each builder, since the marker has to close the field list.
void appendMarker(Fields& fields) {
    fields.push_back({F::eventSourceUserData, eventSourceMarker});
}

// Empty flags mean the event keeps its creation default, while a present 0 means explicitly no
// modifiers. Keyboard events have no position of their own, so the location is simply 0, 0.
EncodedEvent keyboardEvent(EncodedEventKind kind, uint16_t keyCode, std::optional<uint64_t> flags) {
    Fields fields;
    fields.reserve(2);
    fields.push_back({F::keyboardEventKeycode, int64_t{keyCode}});
    appendMarker(fields);
    return EncodedEvent{kind,  ScreenPoint{0, 0}, std::move(fields),
                        flags, std::nullopt,      std::nullopt};
}

}  // namespace

double ProbeEventEncoder::normalizedRotation(double degrees) {
    if (!std::isfinite(degrees)) return 0;
    // fmod keeps the sign of its input, so negative angles need one more turn: -90 stays -90 here
    // and becomes 270 below, while 725 becomes 5 directly.
    double r = std::fmod(degrees, 360.0);
    if (r < 0) r += 360.0;
    // A tiny negative remainder plus 360 rounds to 360 itself.
    if (!(r < 360.0)) r = 0;
    // For example, -1e-20 + 360 rounds to 360.0, which the check above folds to 0 to keep the
    // upper bound exclusive.
    return r;
}

std::optional<EncodedEvent> ProbeEventEncoder::encode(const ProbeEvent& event) const {
    const PenSample& sample = event.sample;
    const bool tablet = mode == ProbeOutputMode::tablet;
    EncodedEventKind kind;
    int64_t buttons = 0;
    bool clickFields = false;
    switch (event.action) {
    case ProbeAction::proximityEnter:
    case ProbeAction::proximityExit:
        // The caller must treat an empty result as nothing to post, not as a failure.
        if (!tablet) return std::nullopt;
        return proximityEvent(event.action == ProbeAction::proximityEnter, event.pointer,
                              sample.location());
    case ProbeAction::hover: kind = EncodedEventKind::mouseMoved; break;
    case ProbeAction::down:
        kind = EncodedEventKind::leftMouseDown;
        buttons = 1;
        clickFields = true;
        break;
    case ProbeAction::drag:
        kind = EncodedEventKind::leftMouseDragged;
        buttons = 1;
        break;
    // buttons stays 0, as the tip is no longer down after this event. The pressure still comes
    // from the sample, so a caller that wants a lift at 0 must pass such a sample.
    case ProbeAction::up:
        kind = EncodedEventKind::leftMouseUp;
        clickFields = true;
        break;
    // Catches values outside the enumerators, and so guarantees that kind is set below.
    default: return std::nullopt;
    }
    Fields fields;
    // The largest case is a down or up in tablet mode: 2 button fields, 10 pen fields and the
    // marker make 13, so the list does not reallocate.
    fields.reserve(13);
    // A hover involves no button and gets neither field. A drag gets the button number but no
    // click state, because it belongs to a click already begun.
    if (kind != EncodedEventKind::mouseMoved) {
        fields.push_back({F::mouseEventButtonNumber, int64_t{0}});
        if (clickFields) fields.push_back({F::mouseEventClickState, int64_t{1}});
    }
    if (tablet) appendPenFields(fields, sample, buttons, sample.pressure(), identity);
    appendMarker(fields);
    return EncodedEvent{kind,         sample.location(), std::move(fields),
                        std::nullopt, std::nullopt,      std::nullopt};
}

// Does not look at the output mode; encode filters out plain-mouse mode before calling here.
EncodedEvent ProbeEventEncoder::proximityEvent(bool enter, PenPointer pointer,
                                               ScreenPoint location) const {
    Fields fields;
    fields.reserve(13);
    EncodedEventKind kind = EncodedEventKind::tabletProximity;
    // In this style the proximity data rides on a mouse move, and the subtype field tells it apart
    // from an ordinary one. It is written ahead of the proximity fields and brings the list to 13
    // entries instead of 12.
    if (proximityStyle == ProximityStyle::mouseSubtype) {
        kind = EncodedEventKind::mouseMoved;
        fields.push_back(
            {F::mouseEventSubtype, static_cast<int64_t>(MouseSubtype::tabletProximity)});
    }
    fields.push_back({F::tabletProximityEventVendorID, int64_t{identity.vendorID}});
    fields.push_back({F::tabletProximityEventTabletID, int64_t{identity.tabletID}});
    fields.push_back({F::tabletProximityEventPointerID, int64_t{identity.pointerID}});
    fields.push_back({F::tabletProximityEventDeviceID, int64_t{identity.deviceID}});
    fields.push_back({F::tabletProximityEventSystemTabletID, int64_t{identity.systemTabletID}});
    fields.push_back(
        {F::tabletProximityEventVendorPointerType, int64_t{identity.vendorPointerType}});
    fields.push_back(
        {F::tabletProximityEventVendorPointerSerialNumber, int64_t{identity.pointerSerialNumber}});
    fields.push_back(
        {F::tabletProximityEventVendorUniqueID, static_cast<int64_t>(identity.uniqueID)});
    fields.push_back({F::tabletProximityEventCapabilityMask, int64_t{tabletCapabilityMask}});
    fields.push_back({F::tabletProximityEventPointerType,
                      pointer == PenPointer::eraser ? eraserPointerType : penPointerType});
    fields.push_back({F::tabletProximityEventEnterProximity, int64_t{enter ? 1 : 0}});
    appendMarker(fields);
    return EncodedEvent{kind,         location,     std::move(fields),
                        std::nullopt, std::nullopt, std::nullopt};
}

EncodedEvent ProbeEventEncoder::encodeSynthetic(const SyntheticInput& input) const {
    if (const auto* key = std::get_if<SyntheticInput::Key>(&input.value)) {
        return keyboardEvent(key->down ? EncodedEventKind::keyDown : EncodedEventKind::keyUp,
                             key->code, key->flags);
    }
    if (const auto* modifier = std::get_if<SyntheticInput::Modifier>(&input.value)) {
        // The event kind is the same whatever the modifier's state; the state travels in the
        // flags.
        return keyboardEvent(EncodedEventKind::flagsChanged, modifier->key.keyCode(),
                             modifier->flags);
    }
    // The last alternative is assumed here. If SyntheticInput gained another one, std::get would
    // throw std::bad_variant_access for it until it had a branch above.
    const auto& button = std::get<SyntheticInput::SecondaryButton>(input.value);
    Fields fields;
    fields.reserve(13);
    fields.push_back({F::mouseEventButtonNumber, int64_t{1}});
    fields.push_back({F::mouseEventClickState, int64_t{1}});
    if (mode == ProbeOutputMode::tablet) {
        // The sample supplies position, tilt and rotation, but its pressure is replaced by 0, so a
        // secondary click does not register as tip pressure.
        appendPenFields(fields, button.sample, button.down ? 2 : 0, 0.0, identity);
    }
    appendMarker(fields);
    return EncodedEvent{button.down ? EncodedEventKind::rightMouseDown
                                    : EncodedEventKind::rightMouseUp,
                        button.sample.location(),
                        std::move(fields),
                        std::nullopt,
                        std::nullopt,
                        std::nullopt};
}

std::array<EncodedEvent, 2> ProbeEventEncoder::encodeTyping(const TypingStroke& stroke) const {
    // No modifier is held while typing: the flags are 0, not the creation default.
    EncodedEvent down = keyboardEvent(EncodedEventKind::keyDown, stroke.keyCode(), uint64_t{0});
    if (const auto* text = std::get_if<TypingStroke::Text>(&stroke.value)) {
        down.unicode = text->units;
    }
    // Copied after the text is attached, so key down and key up carry the same key code, flags and
    // text and differ only in kind.
    EncodedEvent up = down;
    up.kind = EncodedEventKind::keyUp;
    return {std::move(down), std::move(up)};
}

EncodedEvent ProbeEventEncoder::encodeScroll(const ScrollWheelInput& input) const {
    Fields fields;
    fields.reserve(4);
    // Marks the scroll as continuous rather than in wheel notches; both phases are written even
    // when one of them is idle.
    fields.push_back({F::scrollWheelEventIsContinuous, int64_t{1}});
    fields.push_back({F::scrollWheelEventScrollPhase, static_cast<int64_t>(input.phase)});
    fields.push_back({F::scrollWheelEventMomentumPhase, static_cast<int64_t>(input.momentum)});
    appendMarker(fields);
    return EncodedEvent{EncodedEventKind::scrollWheel,
                        input.location,
                        std::move(fields),
                        std::nullopt,
                        std::nullopt,
                        ScrollWheelDelta{input.vertical, input.horizontal}};
}

}  // namespace vellox::probe

#pragma once

#include "PenInputCore/EncodedEvent.h"
#include "PenInputLinux/InputEventWriter.h"
#include "PenInputLinux/UinputDevice.h"
#include "PenInputLinux/WheelDetents.h"
#include "TabletMapping/MapGeometry.h"

#include <vector>

namespace vellox::probe {

// The events one virtual device receives at once; the last is always a SYN_REPORT.
struct UinputFrame {
    VirtualDevice device = VirtualDevice::pen;
    std::vector<RawInputEvent> events;

    bool operator==(const UinputFrame&) const = default;
};

// Turns encoded events into frames for the pen, pointer and keyboard devices: the uinput sink's
// way of creating an event. Pen events (those with the tablet-point subtype) and proximity go to
// the pen; plain mouse events, right clicks and scrolling to the pointer; keys and modifiers to
// the keyboard. Positions are global display points mapped across the screen area, the union of
// all displays.
class UinputTranslator {
public:
    // libinput reports the tip down only above about 5 % of the pressure range, whatever
    // BTN_TOUCH says; contact pressure therefore starts above that.
    static constexpr double contactPressureFloor = 0.06;

    explicit UinputTranslator(mapping::MapRect screenArea);

    // An area that is not a proper rectangle leaves the unit rectangle in its place.
    void setScreenArea(mapping::MapRect area);
    mapping::MapRect screenArea() const { return area; }

    // The frames for one event, in posting order; none when the event has nothing to say on
    // this system (a modifier without a key, a scroll of zero pixels). Throws
    // CoreGraphicsAdapterError::eventCreationFailed for what the factory refuses and for what
    // these devices cannot express: Unicode text, keys without a Linux key, pointers other than
    // pen and eraser.
    std::vector<UinputFrame> translate(const EncodedEvent& event);

    // The position axis value of a screen coordinate.
    int32_t positionX(double x) const;
    int32_t positionY(double y) const;

private:
    mapping::MapRect area;
    WheelDetents verticalDetents;  // units not yet sent as a whole detent
    WheelDetents horizontalDetents;
};

}  // namespace vellox::probe

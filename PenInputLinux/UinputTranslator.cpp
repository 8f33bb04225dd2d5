/*
 * Each encoded event becomes at most one frame of raw input events, addressed to a single virtual
 * device. The event is checked first and its location mapped to axis values; then proximity, pen
 * points and finally the remaining kinds are tried in that order, and the first match returns.
 * Button, key and position frames depend on the current event alone, while scrolling also carries
 * wheel remainders from one call to the next. Scroll events of one stream therefore have to pass
 * through the same translator in order.
 */
#include "PenInputLinux/UinputTranslator.h"

#include "PenInputCore/CoreGraphicsAdapterError.h"
#include "PenInputLinux/EvdevKeyTable.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cmath>

namespace vellox::probe {

namespace {

constexpr int64_t tabletPointSubtype = static_cast<int64_t>(MouseSubtype::tabletPoint);
constexpr int64_t tabletProximitySubtype = static_cast<int64_t>(MouseSubtype::tabletProximity);
constexpr int64_t eraserPointerType = 3;
constexpr int64_t penPointerType = 1;

int32_t scaled(double unit, int32_t maximum) {
    // The negated test also catches NaN, and everything left of or above the area lands on 0.
    if (!std::isfinite(unit) || unit <= 0) return 0;
    double value = std::round(unit * maximum);
    // Capped while still a double, since casting a value too large for int32_t would be undefined.
    return static_cast<int32_t>(std::min(value, static_cast<double>(maximum)));
}

double unitPressure(const EncodedEvent& event) {
    // The mouse pressure is consulted only when the tablet field is absent, not when that field
    // holds a value that is not finite.
    double p = event.doubleValue(ProbeField::tabletEventPointPressure)
                   .value_or(event.doubleValue(ProbeField::mouseEventPressure).value_or(0));
    if (!std::isfinite(p)) return 0;
    return std::clamp(p, 0.0, 1.0);
}

int32_t tiltValue(std::optional<double> tilt) {
    double t = tilt.value_or(0);
    if (!std::isfinite(t)) return 0;
    // Full tilt of -1 or 1 becomes minus or plus tiltMax; a missing tilt reads as 0, upright.
    return static_cast<int32_t>(std::round(std::clamp(t, -1.0, 1.0) * uinput::tiltMax));
}

}  // namespace

UinputTranslator::UinputTranslator(mapping::MapRect screenArea) {
    setScreenArea(screenArea);
}

void UinputTranslator::setScreenArea(mapping::MapRect screenArea) {
    // positionX and positionY divide by this width and height, so the raw argument is never
    // stored.
    area =
        mapping::MapRect::checked(screenArea.x, screenArea.y, screenArea.width, screenArea.height)
            .value_or(mapping::MapRect::unit);
}

// libinput places an absolute value v at v * width / (max + 1); this is its inverse.
int32_t UinputTranslator::positionX(double x) const {
    // scaled multiplies by positionMax again, which cancels the division and leaves round(fraction
    // * (positionMax + 1)). The right edge, fraction 1, would give positionMax + 1 and is capped
    // to positionMax.
    return scaled((x - area.x) / area.width * (uinput::positionMax + 1.0) / uinput::positionMax,
                  uinput::positionMax);
}

int32_t UinputTranslator::positionY(double y) const {
    return scaled((y - area.y) / area.height * (uinput::positionMax + 1.0) / uinput::positionMax,
                  uinput::positionMax);
}

std::vector<UinputFrame> UinputTranslator::translate(const EncodedEvent& event) {
    checkCreatable(event);
    // Throws, so code after a failed check may dereference the optional it tested.
    auto fail = [&] { throw CoreGraphicsAdapterError::eventCreationFailed(event.kind); };
    const int32_t x = positionX(event.location.x);
    const int32_t y = positionY(event.location.y);
    const RawInputEvent sync{EV_SYN, SYN_REPORT, 0};
    auto frame = [](VirtualDevice device, std::vector<RawInputEvent> events) {
        return std::vector<UinputFrame>{UinputFrame{device, std::move(events)}};
    };

    // An absent subtype equals neither constant, so a plain mouse event falls through to the
    // switch.
    const auto subtype = event.integerValue(ProbeField::mouseEventSubtype);
    const bool isMouse = event.kind == EncodedEventKind::mouseMoved ||
                         event.kind == EncodedEventKind::leftMouseDown ||
                         event.kind == EncodedEventKind::leftMouseDragged ||
                         event.kind == EncodedEventKind::leftMouseUp;

    if (event.kind == EncodedEventKind::tabletProximity ||
        (event.kind == EncodedEventKind::mouseMoved && subtype == tabletProximitySubtype)) {
        auto enter = event.integerValue(ProbeField::tabletProximityEventEnterProximity);
        auto pointerType = event.integerValue(ProbeField::tabletProximityEventPointerType)
                               .value_or(penPointerType);
        // A missing enter flag is refused because entering and leaving need opposite frames,
        // whereas a missing pointer type counts as a pen.
        if (!enter || (pointerType != penPointerType && pointerType != eraserPointerType)) fail();
        uint16_t tool = pointerType == eraserPointerType ? BTN_TOOL_RUBBER : BTN_TOOL_PEN;
        if (*enter != 0) {
            // Position and zero pressure share the frame with the tool key, so the tool appears in
            // place and not yet touching.
            return frame(VirtualDevice::pen, {{EV_ABS, ABS_X, x},
                                              {EV_ABS, ABS_Y, y},
                                              {EV_ABS, ABS_PRESSURE, 0},
                                              {EV_KEY, tool, 1},
                                              sync});
        }
        // Tip and both stylus buttons are released along with the tool; otherwise a pen lifted
        // away while pressing would leave them held down.
        return frame(VirtualDevice::pen, {{EV_ABS, ABS_PRESSURE, 0},
                                          {EV_KEY, BTN_TOUCH, 0},
                                          {EV_KEY, BTN_STYLUS, 0},
                                          {EV_KEY, BTN_STYLUS2, 0},
                                          {EV_KEY, tool, 0},
                                          sync});
    }

    if (isMouse && subtype == tabletPointSubtype) {
        bool pressing = event.kind == EncodedEventKind::leftMouseDown ||
                        event.kind == EncodedEventKind::leftMouseDragged;
        // The buttons field wins over the event kind when present: bit 1 is the tip, 2 and 4 the
        // stylus buttons. A value of 3 means tip and first stylus button; without the field, down
        // and dragged mean tip only.
        int64_t buttons =
            event.integerValue(ProbeField::tabletEventPointButtons).value_or(pressing ? 1 : 0);
        bool touching = (buttons & 1) != 0;
        double p = unitPressure(event);
        // Pressure is squeezed into the range above the floor: 0 gives 0.06 of pressureMax, 0.5
        // gives 0.06 + 0.5 * 0.94 = 0.53, and 1 gives all of it. A hovering pen sends 0 whatever
        // pressure the event reports.
        int32_t pressure = touching ? scaled(contactPressureFloor + p * (1 - contactPressureFloor),
                                             uinput::pressureMax)
                                    : 0;
        return frame(
            VirtualDevice::pen,
            {{EV_ABS, ABS_X, x},
             {EV_ABS, ABS_Y, y},
             {EV_ABS, ABS_PRESSURE, pressure},
             {EV_ABS, ABS_TILT_X, tiltValue(event.doubleValue(ProbeField::tabletEventTiltX))},
             {EV_ABS, ABS_TILT_Y, tiltValue(event.doubleValue(ProbeField::tabletEventTiltY))},
             {EV_KEY, BTN_TOUCH, touching ? 1 : 0},
             {EV_KEY, BTN_STYLUS, (buttons & 2) ? 1 : 0},
             {EV_KEY, BTN_STYLUS2, (buttons & 4) ? 1 : 0},
             sync});
    }

    switch (event.kind) {
    case EncodedEventKind::mouseMoved:
    case EncodedEventKind::leftMouseDragged:
        // A drag needs no button event, as the device keeps the button down from the earlier press
        // until its release.
        return frame(VirtualDevice::pointer, {{EV_ABS, ABS_X, x}, {EV_ABS, ABS_Y, y}, sync});
    case EncodedEventKind::leftMouseDown:
    case EncodedEventKind::leftMouseUp:
    case EncodedEventKind::rightMouseDown:
    case EncodedEventKind::rightMouseUp: {
        bool left = event.kind == EncodedEventKind::leftMouseDown ||
                    event.kind == EncodedEventKind::leftMouseUp;
        bool down = event.kind == EncodedEventKind::leftMouseDown ||
                    event.kind == EncodedEventKind::rightMouseDown;
        // The position travels in the same frame as the button, so the click lands at the event's
        // location.
        return frame(VirtualDevice::pointer,
                     {{EV_ABS, ABS_X, x},
                      {EV_ABS, ABS_Y, y},
                      {EV_KEY, static_cast<uint16_t>(left ? BTN_LEFT : BTN_RIGHT), down ? 1 : 0},
                      sync});
    }
    case EncodedEventKind::keyDown:
    case EncodedEventKind::keyUp: {
        // A virtual keyboard presses keys; it cannot type text of its own.
        if (event.unicode) fail();
        auto code = evdevKeyCode(keyCodeOf(event));
        if (!code) fail();
        return frame(VirtualDevice::keyboard,
                     {{EV_KEY, *code, event.kind == EncodedEventKind::keyDown ? 1 : 0}, sync});
    }
    case EncodedEventKind::flagsChanged: {
        uint16_t macCode = keyCodeOf(event);
        auto flag = modifierEventFlag(macCode);
        // The event does not say press or release; that is read from whether the key's own flag is
        // set in the new flags, so both are required.
        if (!flag || !event.flags) fail();
        auto code = evdevKeyCode(macCode);
        if (!code) return {};  // the function key has no Linux key: nothing to press
        return frame(VirtualDevice::keyboard,
                     {{EV_KEY, *code, (*event.flags & *flag) != 0 ? 1 : 0}, sync});
    }
    case EncodedEventKind::scrollWheel: {
        // Scroll deltas up are positive on both systems; a positive horizontal delta scrolls
        // left here and right on the wheel axis.
        int32_t vertical = WheelDetents::units(event.wheel->vertical);
        // Negating INT32_MIN would overflow, so it is replaced by INT32_MAX. Otherwise a delta of
        // 10 pixels becomes -10 and then -30 units, at 120 / 40 = 3 units a pixel.
        int32_t horizontal = WheelDetents::units(
            event.wheel->horizontal == INT32_MIN ? INT32_MAX : -event.wheel->horizontal);
        if (vertical == 0 && horizontal == 0) return {};
        std::vector<RawInputEvent> events{{EV_ABS, ABS_X, x}, {EV_ABS, ABS_Y, y}};
        if (vertical != 0) {
            events.push_back({EV_REL, REL_WHEEL_HI_RES, vertical});
            // take changes the stored remainder, so it must run once per event. Two scrolls of 30
            // pixels send 90 units each: the first yields no detent and keeps 90, the second
            // reaches 180, sends one detent and keeps 60.
            if (int32_t detents = verticalDetents.take(vertical)) {
                events.push_back({EV_REL, REL_WHEEL, detents});
            }
        }
        // Each axis keeps its own remainder, and an axis that did not move leaves its remainder
        // untouched.
        if (horizontal != 0) {
            events.push_back({EV_REL, REL_HWHEEL_HI_RES, horizontal});
            if (int32_t detents = horizontalDetents.take(horizontal)) {
                events.push_back({EV_REL, REL_HWHEEL, detents});
            }
        }
        events.push_back(sync);
        return frame(VirtualDevice::pointer, std::move(events));
    }
    case EncodedEventKind::tabletProximity: break;  // handled above
    }
    // Reached by a kind no case returned for, which is refused rather than silently dropped.
    fail();
    return {};
}

}  // namespace vellox::probe

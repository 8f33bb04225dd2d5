// What each event the probe encodes is on the X server: the XTest actions that make it.
#include "PenInputLinux/XtestPoster.h"

#include "PenInputCore/CoreGraphicsAdapterError.h"
#include "PenInputLinux/EvdevKeyTable.h"
#include "Platform/Unicode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vellox::probe {

namespace {

// The X core protocol has no wheel event: one notch of a wheel is a press and release of one of
// these buttons.
constexpr unsigned scrollUp = 4;
constexpr unsigned scrollDown = 5;
constexpr unsigned scrollLeft = 6;
constexpr unsigned scrollRight = 7;

// Turns a global coordinate into one on the X root window by rounding down and adding the origin:
// 10.7 with origin -5 gives 5, and -0.5 with origin 0 gives -1. NaN and infinity land on the
// origin. The clamp to the signed 16-bit range of X coordinates comes before the cast, because
// casting a double that int cannot hold is undefined.
int rootCoordinate(double global, int origin) {
    if (!std::isfinite(global)) return origin;
    double value = std::floor(global) + origin;
    return static_cast<int>(std::clamp(value, -32768.0, 32767.0));
}

using Action = XtestPoster::Action;

void put(std::vector<Action>& out, std::initializer_list<Action> actions) {
    out.assign(actions);
}

}  // namespace

// Wraps the overload below for callers without a vector to reuse. It is no mere query: a scroll
// event runs through the detent members here too.
std::vector<Action> XtestPoster::translate(const EncodedEvent& event) {
    std::vector<Action> actions;
    translate(event, actions);
    return actions;
}

// An empty out means there is nothing to post. Clearing comes first and no failure follows a push,
// so a throw leaves no half-built list behind. The creatable check precedes the early return for
// silent events, so those are checked as well.
void XtestPoster::translate(const EncodedEvent& event, std::vector<Action>& out) {
    out.clear();
    checkCreatable(event);
    auto fail = [&] { throw CoreGraphicsAdapterError::eventCreationFailed(event.kind); };
    using Kind = Action::Kind;
    // Adds the origin that pointerLocation subtracts, so a location read there and sent back names
    // the same root pixel.
    const Action motion{Kind::motion,
                        rootCoordinate(event.location.x, origin.first),
                        rootCoordinate(event.location.y, origin.second),
                        0,
                        false,
                        {}};
    auto button = [](unsigned number, bool press) {
        return Action{Kind::button, 0, 0, number, press, {}};
    };
    // Has two ways to refuse: a key with no evdev code gives nullopt and leaves the decision to
    // the caller, while a keycode outside the server's range throws at once.
    auto xKeycode = [&](uint16_t macKeyCode) -> std::optional<unsigned> {
        auto code = evdevKeyCode(macKeyCode);
        if (!code) return std::nullopt;
        unsigned keycode = *code + evdevToX;
        if (keycode < static_cast<unsigned>(minKeycode) ||
            keycode > static_cast<unsigned>(maxKeycode)) {
            fail();
        }
        return keycode;
    };

    if (saysNothing(event)) return;
    switch (event.kind) {
    case EncodedEventKind::tabletProximity: return;
    case EncodedEventKind::mouseMoved: return put(out, {motion});
    // A drag is plain motion: the button pressed by the earlier leftMouseDown is still held on the
    // server.
    case EncodedEventKind::leftMouseDragged: return put(out, {motion});
    case EncodedEventKind::leftMouseDown:
    case EncodedEventKind::leftMouseUp:
        // Motion goes first so that the press or release happens at the event's own location.
        return put(out,
                   {motion, button(leftButton, event.kind == EncodedEventKind::leftMouseDown)});
    case EncodedEventKind::rightMouseDown:
    case EncodedEventKind::rightMouseUp: {
        const Action click = button(rightButton, event.kind == EncodedEventKind::rightMouseDown);
        // Placed where the pointer was read: made where it is when the server runs it.
        if (atReading(motion)) return put(out, {click});
        return put(out, {motion, click});
    }
    case EncodedEventKind::keyDown:
    case EncodedEventKind::keyUp: {
        if (event.unicode) {
            // Converted before the key-up return, so an up whose text does not convert throws just
            // as its down does.
            auto text = platform::unicode::scalarsOfUTF16(*event.unicode);
            if (!text) fail();
            // The down types the whole text; its up has nothing left to release.
            if (event.kind == EncodedEventKind::keyUp) return;
            Action typed{Kind::text, 0, 0, 0, true, {}};
            for (char32_t scalar : *text)
                typed.keysyms.push_back(keysymForScalar(scalar));
            return put(out, {typed});
        }
        // Unlike flagsChanged below, an ordinary key without an X keycode is an error.
        auto keycode = xKeycode(keyCodeOf(event));
        if (!keycode) fail();
        return put(
            out, {Action{Kind::key, 0, 0, *keycode, event.kind == EncodedEventKind::keyDown, {}}});
    }
    case EncodedEventKind::flagsChanged: {
        // The kind does not say whether the modifier went down or up. That is read from the flags:
        // the key's own flag set means press, clear means release. A key that is no modifier, or
        // an event without flags, throws.
        uint16_t macCode = keyCodeOf(event);
        auto flag = modifierEventFlag(macCode);
        if (!flag || !event.flags) fail();
        auto keycode = xKeycode(macCode);
        if (!keycode) return;  // the function key has no X key
        return put(out, {Action{Kind::key, 0, 0, *keycode, (*event.flags & *flag) != 0, {}}});
    }
    case EncodedEventKind::scrollWheel: {
        int32_t down = verticalDetents.take(WheelDetents::units(event.wheel->vertical));
        int32_t left = horizontalDetents.take(WheelDetents::units(event.wheel->horizontal));
        // A scroll too small for a click on either axis posts no motion either.
        if (down == 0 && left == 0) return;
        // A wheel turns where the pointer is: placed where it was read, it moves nothing.
        if (!atReading(motion)) out.push_back(motion);
        // The sign picks the button and the size the number of clicks: a vertical count of 2 gives
        // press 4, release 4, twice over, and -1 gives press 5, release 5. Widening to 64 bits
        // keeps std::abs defined for the lowest int32_t.
        auto clicks = [&](int32_t count, unsigned positive, unsigned negative) {
            unsigned number = count > 0 ? positive : negative;
            for (int64_t i = 0; i < std::abs(int64_t{count}); ++i) {
                out.push_back(button(number, true));
                out.push_back(button(number, false));
            }
        };
        clicks(down, scrollUp, scrollDown);
        clicks(left, scrollLeft, scrollRight);
        return;
    }
    }
    // Each case above returns, so this is reached only by a kind that has no case.
    fail();
}

// Without the second test, a mouseMoved that merely carries pen proximity would be posted as
// pointer motion.
bool XtestPoster::saysNothing(const EncodedEvent& event) {
    // No pen: nothing enters or leaves.
    return event.kind == EncodedEventKind::tabletProximity ||
           (event.kind == EncodedEventKind::mouseMoved &&
            event.integerValue(ProbeField::mouseEventSubtype) ==
                static_cast<int64_t>(MouseSubtype::tabletProximity));
}

}  // namespace vellox::probe

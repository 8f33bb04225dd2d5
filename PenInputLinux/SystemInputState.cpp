/*
 * Answers what is held and where the pointer is, with a fresh pointer query for each question.
 * Both questions go through reading() first, which swaps a lost connection for a new one where it
 * can, and both give an empty answer when there is no connection or the query fails. No answer is
 * kept between calls: the connection is the only state.
 */
#include "PenInputLinux/SystemInputState.h"

#include "PenInputCore/ModifierKey.h"
#include "PenInputLinux/EvdevKeyTable.h"
#include "PenInputLinux/MainDisplay.h"

#include <linux/input-event-codes.h>

#include <algorithm>

namespace vellox::probe {

std::unique_ptr<SystemInputState> SystemInputState::open(const std::string& xDisplay) {
    return std::make_unique<SystemInputState>(XConnection::open(xDisplay));
}

SystemInputState::SystemInputState(std::unique_ptr<XConnection> connection)
    : connection(std::move(connection)) {}

HeldInput SystemInputState::heldInput(const XPointerState& state) {
    HeldInput held;
    held.primaryButton = state.leftButton;
    held.secondaryButton = state.rightButton;
    for (ModifierKey key : allModifierKeys) {
        // A key without an evdev code is passed over, and one whose code is not among the four
        // cases below leaves down false, so neither is ever reported as held.
        auto code = evdevKeyCode(key.keyCode());
        if (!code) continue;
        bool down = false;
        switch (*code) {
        case KEY_LEFTCTRL: down = state.ctrl; break;
        case KEY_LEFTMETA: down = state.super; break;
        case KEY_LEFTALT: down = state.alt; break;
        case KEY_LEFTSHIFT: down = state.shift; break;
        default: break;
        }
        if (down) held.modifiers |= key.bit();
    }
    return held;
}

XConnection* SystemInputState::reading() {
    if (connection && connection->lost()) {
        // A failed reopen leaves the lost connection in place: its name is still at hand, and the
        // next call tries again.
        if (auto next = XConnection::reopen(connection->name()).connection)
            connection = std::move(next);
    }
    return connection.get();
}

HeldInput SystemInputState::heldInput() {
    XConnection* x = reading();
    if (!x) return {};
    auto state = x->queryPointer();
    return state ? heldInput(*state) : HeldInput{};
}

std::optional<ScreenPoint> SystemInputState::pointerLocation() {
    XConnection* x = reading();
    if (!x) return std::nullopt;
    auto state = x->queryPointer();
    if (!state) return std::nullopt;
    // Root coordinates count from the corner of the whole X screen. With the main monitor's origin
    // at 1920,0 a root x of 2000 becomes 80, and a point left of that monitor comes out negative.
    auto origin = MainDisplay::mainOrigin(x->monitors());
    return ScreenPoint{static_cast<double>(state->rootX - origin.first),
                       static_cast<double>(state->rootY - origin.second)};
}

}  // namespace vellox::probe

// What the poster reads of the X server: on its own connection, after every post before it, so a
// server that stands still while it is read is seen standing still.
#include "PenInputLinux/SystemInputState.h"
#include "PenInputLinux/XtestPoster.h"

#include <linux/input-event-codes.h>

namespace vellox::probe {

using Action = XtestPoster::Action;

std::optional<XPointerState> XtestPoster::readNow() {
    takeAnswersIn();
    if (!serverTakesPosts()) return std::nullopt;
    // What was posted before is covered first; then a check of its own reads the server now.
    if (connection->checkInFlight() && !waitForAnswer()) return std::nullopt;
    connection->sendCheck();
    reading.reset();
    if (!waitForAnswer()) return std::nullopt;
    return reading;
}

std::optional<ScreenPoint> XtestPoster::pointerLocation() {
    const std::optional<XPointerState> read = readNow();
    if (!read) return std::nullopt;
    readAt = std::pair{read->rootX, read->rootY};
    return ScreenPoint{static_cast<double>(read->rootX - origin.first),
                       static_cast<double>(read->rootY - origin.second)};
}

std::optional<protocol::KeyModifiers> XtestPoster::heldModifiers() {
    const std::optional<XPointerState> read = readNow();
    if (!read) return std::nullopt;
    return SystemInputState::heldInput(*read).modifiers;
}

std::optional<HeldInput> XtestPoster::heldInputBesidesOwn() {
    const std::optional<XPointerState> read = readNow();
    if (!read) return std::nullopt;
    // What this poster holds pressed as the server ran the reading: the check answered took in
    // every release before it.
    XPointerState own;
    for (const auto& [kind, code] : held) {
        if (kind == Action::Kind::button) {
            own.leftButton |= code == leftButton;
            own.rightButton |= code == rightButton;
            continue;
        }
        switch (code - evdevToX) {
        case KEY_LEFTSHIFT:
        case KEY_RIGHTSHIFT: own.shift = true; break;
        case KEY_LEFTCTRL:
        case KEY_RIGHTCTRL: own.ctrl = true; break;
        case KEY_LEFTALT:
        case KEY_RIGHTALT: own.alt = true; break;
        case KEY_LEFTMETA:
        case KEY_RIGHTMETA: own.super = true; break;
        default: break;
        }
    }
    return SystemInputState::heldInput(*read).subtracting(SystemInputState::heldInput(own));
}

}  // namespace vellox::probe

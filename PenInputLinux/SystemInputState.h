#pragma once

#include "PenInputCore/HeldInput.h"
#include "PenInputCore/ScreenPoint.h"
#include "PenInputLinux/XConnection.h"

#include <memory>
#include <optional>
#include <string>

namespace vellox::probe {

// What the desktop reports as held (buttons and modifiers, whoever pressed them) and where the
// pointer is. Read from the X server when one answers; on a session without X nothing can be
// read, so nothing is held and the pointer is unknown. When the server it reads from goes away it
// reads nothing until a local server of this user's (or root's) answers under the same name
// again, and then reads that one.
// Lives on the receiver queue.
class SystemInputState {
public:
    // An X server under that name ($DISPLAY when empty), or nothing to read from.
    static std::unique_ptr<SystemInputState> open(const std::string& xDisplay = {});
    explicit SystemInputState(std::unique_ptr<XConnection> connection);

    // The X modifiers mapped back through the key table: Ctrl is command, Super is control, Alt
    // is option, Shift is shift. The function modifier is never held.
    HeldInput heldInput();

    // Global display points: the main display's top-left corner is the origin.
    std::optional<ScreenPoint> pointerLocation();

    bool readsSomething() const { return connection != nullptr; }

    // What the held input of one pointer reading is.
    static HeldInput heldInput(const XPointerState& state);

private:
    // The connection to read from, a new one in place of one that was lost; null when none.
    XConnection* reading();

    std::unique_ptr<XConnection> connection;
};

}  // namespace vellox::probe

#pragma once

#include "TabletProtocol/KeyModifiers.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellox::ipadsim {

// Modifier names as the tool's commands take them, joined by '+': "shift", "control+option",
// "command+shift"; "ctrl", "alt" and "fn" too. Nothing for an empty or unknown name.
std::optional<protocol::KeyModifiers> modifierNames(const std::string& text);

// The command frame that presses (pressed) or releases these modifiers on the Mac.
std::vector<uint8_t> holdModifiersFrame(protocol::KeyModifiers modifiers, bool pressed);

// The hold or release command of the names: "space" holds the Space key (the one key an iPad may
// hold), anything else is modifier names. Nothing for names neither reads.
std::optional<std::vector<uint8_t>> holdFrame(const std::string& names, bool pressed);

// What the computer holds down for this iPad, as far as the iPad can tell. The computer answers
// no hold, so the tool keeps its rules: Super (the iPad's control) is never held alone; Space is
// held only alone, with Shift or with Alt, whichever of them was held first; and everything held
// is let go once no hold has come for the computer's quiet time. A hold it refuses leaves what
// was held as it was.
class HeldOnComputer {
public:
    // What the tool prints after sending the hold or release of `names` at `now` (monotonic
    // nanoseconds): "holding shift", "released control+option", or, for a hold the computer
    // refuses, that it refuses it and why. Remembers what the computer then holds.
    std::string apply(const std::string& names, bool pressed, uint64_t now);

private:
    protocol::KeyModifiers modifiers;
    bool space = false;
    uint64_t lastHold = 0;
};

}  // namespace vellox::ipadsim

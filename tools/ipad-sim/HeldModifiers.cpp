/*
 * Turns the names in a hold or release command into the frame to send, and keeps a local picture
 * of what the computer then holds. holdFrame() and apply() both read names through
 * modifierNames(), with "space" taken out first as a key of its own. Neither calls the other, so
 * the picture follows the frames only if the caller gives both the same names and direction.
 */
#include "tools/ipad-sim/HeldModifiers.h"

#include "PenInputCore/SpikeCommand.h"
#include "PenInputCore/SpikeReceiverLimits.h"
#include "TabletProtocol/KeyChord.h"
#include "TabletProtocol/MacKeys.h"

#include <sstream>

namespace vellox::ipadsim {

std::optional<protocol::KeyModifiers> modifierNames(const std::string& text) {
    protocol::KeyModifiers modifiers;
    std::istringstream names(text);
    // An empty piece matches no name, so "+shift" and "shift++control" are refused. "shift+" still
    // reads as shift, since getline yields no piece after a final '+'.
    for (std::string name; std::getline(names, name, '+');) {
        if (name == "shift") {
            modifiers = modifiers | protocol::KeyModifiers::shift;
        } else if (name == "control" || name == "ctrl") {
            modifiers = modifiers | protocol::KeyModifiers::control;
        } else if (name == "option" || name == "alt") {
            modifiers = modifiers | protocol::KeyModifiers::option;
        } else if (name == "command" || name == "super") {
            modifiers = modifiers | protocol::KeyModifiers::command;
        } else if (name == "function" || name == "fn") {
            modifiers = modifiers | protocol::KeyModifiers::function;
        } else {
            return std::nullopt;
        }
    }
    if (modifiers.isEmpty()) return std::nullopt;
    return modifiers;
}

std::vector<uint8_t> holdModifiersFrame(protocol::KeyModifiers modifiers, bool pressed) {
    return probe::SpikeCommand{probe::SpikeCommand::HoldModifiers{modifiers, pressed}}.encode();
}

std::optional<std::vector<uint8_t>> holdFrame(const std::string& names, bool pressed) {
    if (names == "space") {
        return probe::SpikeCommand{
            probe::SpikeCommand::HoldKey{protocol::MacKeys::spaceKeyCode, pressed}}
            .encode();
    }
    const auto modifiers = modifierNames(names);
    if (!modifiers) return std::nullopt;
    return holdModifiersFrame(*modifiers, pressed);
}

std::string HeldOnComputer::apply(const std::string& names, bool pressed, uint64_t now) {
    // The computer lets everything go once no hold came for its quiet time.
    if (now > lastHold && now - lastHold > probe::SpikeReceiverLimits{}.quietReleaseNanos) {
        // The condition tests now > lastHold first because the unsigned difference would wrap to a
        // huge number for an earlier time. Only an accepted hold moves lastHold, so releases and
        // refused holds do not put this off.
        modifiers = {};
        space = false;
    }
    const bool isSpace = names == "space";
    const auto asked = isSpace ? protocol::KeyModifiers{} : modifierNames(names);
    if (!asked) return (pressed ? "holding " : "released ") + names;
    if (!pressed) {
        if (isSpace) {
            space = false;
        } else {
            modifiers -= *asked;
        }
        return "released " + names;
    }
    // The rules are tested on what would be held afterwards, so the order of holds does not
    // matter: Space then Control and Control then Space both test Space with Control. A refusal
    // returns before anything is stored.
    const protocol::KeyModifiers after = modifiers | *asked;
    if (space || isSpace) {
        const protocol::KeyChord chord{protocol::MacKeys::spaceKeyCode, after};
        if (!protocol::KeyChord::holdableChords().contains(chord) || chord.isReserved()) {
            return "refused by the computer: it holds Space only alone, with Shift or with Alt, "
                   "never with Ctrl or Super (the iPad's command or control), whichever is held "
                   "first";
        }
    } else if (protocol::MacKeys::isDesktopReservedHold(after)) {
        return "refused by the computer: it never holds Super (the iPad's control) alone, since "
               "letting Super go opens the desktop's launcher";
    }
    modifiers = after;
    space = space || isSpace;
    lastHold = now;
    return "holding " + names;
}

}  // namespace vellox::ipadsim

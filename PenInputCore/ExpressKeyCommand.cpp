/*
 * Turns one edge of an express key, its press or its release, into a command, or into nothing when
 * that edge has no effect. Keystrokes and shortcuts act on the press alone, while held modifiers
 * need a command for each edge.
 */
#include "PenInputCore/SpikeCommand.h"

#include "TabletProtocol/ExpressKeyLayout.h"

namespace vellox::probe {

using protocol::ExpressKeyAction;
using protocol::KeyModifiers;

std::optional<SpikeCommand> SpikeCommand::fromExpressKey(const ExpressKeyAction& expressKey,
                                                         bool pressed) {
    if (const auto* keystroke = std::get_if<ExpressKeyAction::Keystroke>(&expressKey.action)) {
        if (!pressed || !isKeystrokeKey(keystroke->keyCode) ||
            !keystroke->modifiers.isSubset(KeyModifiers::all))
            return std::nullopt;
        return SpikeCommand{Keystroke{keystroke->keyCode, keystroke->modifiers}};
    }
    if (const auto* hold = std::get_if<ExpressKeyAction::HoldModifiers>(&expressKey.action)) {
        // Both edges: the release lets the modifiers go again.
        if (hold->modifiers.isEmpty() || !hold->modifiers.isSubset(KeyModifiers::all))
            return std::nullopt;
        // The edge travels in the command, so press and release differ only in this flag.
        return SpikeCommand{HoldModifiers{hold->modifiers, pressed}};
    }
    if (const auto* shortcut = std::get_if<ExpressKeyAction::RunShortcut>(&expressKey.action)) {
        // Without this test the release would give a second command and one press would run the
        // shortcut twice.
        if (!pressed) return std::nullopt;
        return SpikeCommand{RunShortcut{shortcut->name.string()}};
    }
    return std::nullopt;
}

}  // namespace vellox::probe

/*
 * Writes the log line for a command frame by decoding its payload and joining the chord text with
 * the outcome. Nothing is returned for a frame that does not decode, a command without chord text,
 * or a hold that posted no events. Refusals and failures are handled before the count is looked
 * at, so they are logged for holds too.
 */
#include "PenInputCore/KeyOutcomeLine.h"

#include "PenInputCore/SpikeCommand.h"
#include "TabletProtocol/MacKeys.h"

namespace vellox::probe::KeyOutcomeLine {

namespace {

using protocol::KeyModifiers;
namespace MacKeys = protocol::MacKeys;

std::string upOrDown(bool pressed) {
    return pressed ? "down" : "up";
}

// The chord text, or nothing for commands that press no key.
struct ChordText {
    // std::visit needs an overload for every alternative and one common return type, which is why
    // even the fixed texts come back as an optional. A new command kind needs its own overload
    // here.
    std::optional<std::string> operator()(const SpikeCommand::Keystroke& k) const {
        return MacKeys::linuxShortcutLabel(k.keyCode, k.modifiers);
    }
    std::optional<std::string> operator()(const SpikeCommand::HoldModifiers& h) const {
        return "hold " + MacKeys::linuxModifierNames(h.modifiers) + " " + upOrDown(h.pressed);
    }
    std::optional<std::string> operator()(const SpikeCommand::HoldKey& h) const {
        // A held key carries no modifiers of its own, so the label is built with an empty set.
        return "hold " + MacKeys::linuxShortcutLabel(h.keyCode, KeyModifiers{}) + " " +
               upOrDown(h.pressed);
    }
    std::optional<std::string> operator()(const SpikeCommand::SecondaryClick&) const {
        return "right-click";
    }
    std::optional<std::string> operator()(const SpikeCommand::OpenApp&) const {
        return std::nullopt;
    }
    // Returning nothing here drops the whole line, even when the command was refused or failed.
    std::optional<std::string> operator()(const SpikeCommand::RunShortcut&) const {
        return std::nullopt;
    }
};

bool isHold(const SpikeCommand& command) {
    return std::holds_alternative<SpikeCommand::HoldModifiers>(command.command) ||
           std::holds_alternative<SpikeCommand::HoldKey>(command.command);
}

}  // namespace

std::optional<std::string> describe(std::span<const uint8_t> payload, const KeyOutcome& outcome) {
    // The size test comes first, so matches and decode are given at least four bytes.
    if (payload.size() <= 3 || !SpikeCommand::matches(payload)) return std::nullopt;
    auto command = SpikeCommand::decode(payload);
    if (!command) return std::nullopt;
    auto chord = std::visit(ChordText{}, command->command);
    if (!chord) return std::nullopt;
    const std::string prefix = "key: " + *chord;

    if (auto* refused = std::get_if<KeyOutcome::Refused>(&outcome.value)) {
        return prefix + " refused: " + refused->reason;
    }
    // Refused has already returned, so Handled is the one alternative left and std::get finds it.
    // A new alternative in KeyOutcome would make this throw unless it is handled above.
    const auto& handled = std::get<KeyOutcome::Handled>(outcome.value);
    if (auto* failed = std::get_if<SyntheticOutput::Failed>(&handled.outcome)) {
        return prefix + " failed posting " + std::string(failed->input.eventName()) +
               "; everything held was released";
    }
    // Failed has returned by now, so this expects Posted; std::get throws for any other
    // alternative.
    const int64_t count = std::get<SyntheticOutput::Posted>(handled.outcome).count;
    // A repeated hold only keeps its key down; logging each repeat would flood the log.
    if (count == 0 && isHold(*command)) return std::nullopt;
    std::string line = prefix + " posted (" + std::to_string(count) + " events";
    // The text depends on a handover being present, not on its size, so one that lifted no keys
    // adds "after lifting 0".
    if (handled.handover) {
        // The other iPad's keys and modifiers that were lifted; its pen events do not count.
        line += " after lifting " + std::to_string(handled.handover->keys.posted.size()) +
                " of another iPad's";
    }
    return line + ")";
}

}  // namespace vellox::probe::KeyOutcomeLine

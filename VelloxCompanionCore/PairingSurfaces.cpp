/*
 * Holds the small decisions behind the pairing windows: whether a surface is open, whether a press
 * may remove the iPads, and which block to scroll to. The surface methods compare the state before
 * and after a change, so a caller hears only of a real switch. The scroll choices keep no state;
 * the caller passes in what was shown before.
 */
#include "VelloxCompanionCore/PairingSurfaces.h"

namespace vellox::companion {

namespace {

std::optional<bool> listeningChange(bool wasListening, bool isListening) {
    if (wasListening == isListening) return std::nullopt;
    return isListening;
}

}  // namespace

std::optional<bool> PairingSurfaces::set(std::string_view surface, bool open) {
    // Read before the set changes. Opening "menu" while "devices" is open leaves the flag true, so
    // nothing is returned.
    const bool was = listening();
    if (open) {
        // Surfaces are kept once each, not counted: after two opens of the same one, a single
        // close removes it.
        this->open.emplace(surface);
    } else if (const auto found = this->open.find(surface); found != this->open.end()) {
        this->open.erase(found);
    }
    return listeningChange(was, listening());
}

std::optional<bool>
PairingSurfaces::windowClosed(const std::set<std::string, std::less<>>& hosting) {
    const bool was = listening();
    for (const auto& surface : hosting)
        open.erase(surface);
    return listeningChange(was, listening());
}

bool RemoveAllIPads::confirm(int count) {
    const bool remove = confirming && count > 0;
    // Cleared whatever the answer, so another confirm returns false until ask is called again.
    confirming = false;
    return remove;
}

void RemoveAllIPads::countChanged(int count) {
    if (count <= 0) confirming = false;
}

std::string RemoveAllIPads::question(int count) {
    return "Remove " + std::to_string(count) + " iPad" + (count == 1 ? "" : "s") + "?";
}

std::string_view PairingReveal::rawValue(Anchor anchor) {
    return anchor == Anchor::cable ? "pairing.cable" : "pairing.code";
}

std::string_view PairingReveal::noteName() {
    return "pairing.note";
}

std::string_view PairingReveal::besideCodeName() {
    return "pairing.note.beside";
}

std::optional<PairingReveal::Anchor>
PairingReveal::target(bool codeWasOpen, bool codeIsOpen,
                      const std::optional<std::string>& cableShown,
                      const std::optional<std::string>& cableRevealed) {
    // An offer already revealed does not win again, which lets a newly opened code take the scroll
    // while that offer is still shown.
    if (cableShown && cableShown != cableRevealed) return Anchor::cable;
    if (codeIsOpen && !codeWasOpen) return Anchor::code;
    return std::nullopt;
}

std::optional<PairingReveal::Anchor>
PairingReveal::onAppear(bool codeIsOpen, const std::optional<std::string>& cableShown) {
    if (cableShown) return Anchor::cable;
    if (codeIsOpen) return Anchor::code;
    return std::nullopt;
}

}  // namespace vellox::companion

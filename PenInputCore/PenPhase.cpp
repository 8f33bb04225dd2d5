/*
 * Converts pen phases and actions to their texts and back. The switches hold the only copy of each
 * text, and parsing searches the enumerator lists through them, so the two directions cannot drift
 * apart.
 */
#include "PenInputCore/PenPhase.h"

namespace vellox::probe {

std::string_view rawValue(PenPhase phase) {
    switch (phase) {
    case PenPhase::outOfProximity: return "outOfProximity";
    case PenPhase::hovering: return "hovering";
    case PenPhase::contact: return "contact";
    }
    return {};
}

std::optional<PenPhase> penPhaseFromRaw(std::string_view raw) {
    // An enumerator left out of allPenPhases would still have a text but would not parse back. The
    // match is exact, including case.
    for (PenPhase phase : allPenPhases) {
        if (rawValue(phase) == raw) return phase;
    }
    return std::nullopt;
}

std::string_view rawValue(ProbeAction action) {
    switch (action) {
    case ProbeAction::proximityEnter: return "proximityEnter";
    case ProbeAction::hover: return "hover";
    case ProbeAction::down: return "down";
    case ProbeAction::drag: return "drag";
    case ProbeAction::up: return "up";
    case ProbeAction::proximityExit: return "proximityExit";
    }
    return {};
}

std::optional<ProbeAction> probeActionFromRaw(std::string_view raw) {
    for (ProbeAction action : allProbeActions) {
        if (rawValue(action) == raw) return action;
    }
    return std::nullopt;
}

}  // namespace vellox::probe

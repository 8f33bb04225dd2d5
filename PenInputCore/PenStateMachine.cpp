/*
 * Holds the table of allowed pen moves and applies it. transition is the table itself, next turns
 * a missing entry into an exception, and apply stores the result, so all three agree on what is
 * legal.
 */
#include "PenInputCore/PenStateMachine.h"

#include "PenInputCore/ProbeError.h"

namespace vellox::probe {

std::optional<PenPhase> PenStateMachine::transition(PenPhase phase, ProbeAction action) {
    switch (phase) {
    case PenPhase::outOfProximity:
        if (action == ProbeAction::proximityEnter) return PenPhase::hovering;
        break;
    case PenPhase::hovering:
        if (action == ProbeAction::hover) return PenPhase::hovering;
        if (action == ProbeAction::down) return PenPhase::contact;
        if (action == ProbeAction::proximityExit) return PenPhase::outOfProximity;
        break;
    case PenPhase::contact:
        if (action == ProbeAction::drag) return PenPhase::contact;
        if (action == ProbeAction::up) return PenPhase::hovering;
        break;
    }
    // Reached for each pair not listed above, such as proximityExit while in contact.
    return std::nullopt;
}

PenPhase PenStateMachine::next(PenPhase phase, ProbeAction action) {
    if (auto nextPhase = transition(phase, action)) return *nextPhase;
    throw ProbeError::invalidTransition(phase, action);
}

void PenStateMachine::apply(ProbeAction action) {
    // next throws before the assignment happens, which is what keeps the old phase.
    phase = next(phase, action);
}

}  // namespace vellox::probe

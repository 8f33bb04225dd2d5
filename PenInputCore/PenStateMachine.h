#pragma once

#include "PenInputCore/PenPhase.h"

#include <optional>

namespace vellox::probe {

// The order every pen action sequence obeys: proximityEnter, hover*, down, drag*, up, hover*,
// proximityExit. Leaving proximity while touching needs an up first.
struct PenStateMachine {
    PenPhase phase = PenPhase::outOfProximity;

    // Moves to the next phase; throws ProbeError::invalidTransition and keeps the phase when the
    // action is not allowed now.
    void apply(ProbeAction action);

    // The phase after the action; throws ProbeError::invalidTransition.
    static PenPhase next(PenPhase phase, ProbeAction action);
    // The phase after the action, or nothing when it is not allowed. Never throws.
    static std::optional<PenPhase> transition(PenPhase phase, ProbeAction action);

    bool operator==(const PenStateMachine&) const = default;
};

}  // namespace vellox::probe

/*
 * Converts raw integers to scroll and momentum phases and gives nothing for other values; 3 is a
 * momentum phase but not a scroll phase.
 */
#include "PenInputCore/ScrollWheelInput.h"

namespace vellox::probe {

std::optional<ScrollPhase> scrollPhaseFromRaw(int64_t raw) {
    switch (raw) {
    case 0:
    case 1:
    case 2:
    case 4: return static_cast<ScrollPhase>(raw);
    default: return std::nullopt;
    }
}

std::optional<MomentumPhase> momentumPhaseFromRaw(int64_t raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<MomentumPhase>(raw);
}

}  // namespace vellox::probe

/*
 * Computes a stroke's pressure as half a sine wave over its progress.
 */
#include "PenInputCore/PressureRamp.h"

#include "TabletProtocol/ProtocolValidationError.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vellox::probe {

double PressureRamp::pressure(double progress) {
    if (!std::isfinite(progress)) {
        throw protocol::ProtocolValidationError::nonFiniteValue("progress");
    }
    // In doubles sin(pi) is about 1.2e-16, so the ends return an exact 0; progress 0.5 gives 1.
    if (progress <= 0 || progress >= 1) return 0;
    return std::clamp(std::sin(progress * std::numbers::pi), 0.0, 1.0);
}

}  // namespace vellox::probe

/*
 * Checks a pen sample for non-finite numbers and folds the stroke count into one byte.
 */
#include "TabletMapping/PenInput.h"

#include <cmath>

namespace vellox::mapping {

bool PenInput::isFinite() const {
    return std::isfinite(timestamp) && point.isFinite() && std::isfinite(pressure) &&
           std::isfinite(altitude) && std::isfinite(azimuth) && std::isfinite(roll);
}

uint8_t PenOutput::wireStroke() const {
    if (!stroke || *stroke == 0) return 0;
    // Stroke 255 gives 254 % 255 + 1 = 255; stroke 256 gives 1.
    return static_cast<uint8_t>((*stroke - 1) % 255 + 1);
}

}  // namespace vellox::mapping

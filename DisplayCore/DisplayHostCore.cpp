/*
 * Converts point sizes to pixel counts and maps a lost capture to the reason its session ends
 * with.
 */
#include "DisplayCore/DisplayHostCore.h"

#include <cmath>

namespace vellox::display {

int64_t displayPixels(double points, double scale) {
    const double usedScale = std::isfinite(scale) && scale > 0 ? scale : 1;
    const double product = points * usedScale;
    // Checked before the cast because converting NaN to an integer is undefined; infinity gives 0
    // here too, not the upper limit.
    if (!std::isfinite(product)) return 0;
    return static_cast<int64_t>(std::clamp(std::round(product), 0.0, 65535.0));
}

DisplayStopReason captureLossReason(const DisplaySource& source, const DisplaySourceState& state) {
    if (!source.isWindow()) return DisplayStopReason::sourceGone;
    switch (state.kind) {
    case DisplaySourceState::Kind::hidden: return DisplayStopReason::sourceHidden;
    case DisplaySourceState::Kind::gone: return DisplayStopReason::sourceGone;
    // The window can still be there, so the capture itself is given as the reason.
    case DisplaySourceState::Kind::available:
    case DisplaySourceState::Kind::unsupported: return DisplayStopReason::captureFailed;
    }
    return DisplayStopReason::captureFailed;
}

}  // namespace vellox::display

/*
 * Holds two stateless tests: whether a pointer move shows in an area, and whether a captured frame
 * counts as a new picture, with pointer movement as one input to the second.
 */
#include "DisplayCore/CaptureChange.h"

#include <cmath>

namespace vellox::display {

bool PointerChange::touches(std::optional<ScreenPoint> oldPosition,
                            std::optional<ScreenPoint> newPosition,
                            std::optional<SourceFrame> area) {
    // A pointer that appears or disappears has only one position and counts as a move.
    if (oldPosition.has_value() == newPosition.has_value() &&
        (!oldPosition || *oldPosition == *newPosition))
        return false;
    if (!area) return true;
    const double left = area->x - margin, top = area->y - margin;
    const double right = area->x + area->width + margin, bottom = area->y + area->height + margin;
    auto inside = [&](const std::optional<ScreenPoint>& p) {
        return p && std::isfinite(p->x) && std::isfinite(p->y) && p->x >= left && p->x <= right &&
               p->y >= top && p->y <= bottom;
    };
    // The old position matters too, because a pointer leaving the area changes the picture there.
    return inside(oldPosition) || inside(newPosition);
}

CaptureChange CaptureChanges::classify(std::optional<int64_t> status,
                                       std::optional<int64_t> dirtyRects, bool pointerMoved) {
    if (!status) return CaptureChange::none;
    if (*status == 1) return CaptureChange::unchanged;
    if (*status != 0) return CaptureChange::none;
    // An unknown rectangle count does not equal 0, so such a frame counts as changed.
    if (dirtyRects == 0 && !pointerMoved) return CaptureChange::unchanged;
    return CaptureChange::changed;
}

}  // namespace vellox::display

#include "PenInputCore/TabletSpace.h"

#include <algorithm>
#include <cmath>

namespace vellox::probe {

int32_t TabletSpace::scale(int32_t extent, double unit) {
    // An infinite value of either sign is as meaningless as NaN: it lands on 0, not on an edge.
    const double u = (!std::isfinite(unit) || unit < 0) ? 0.0 : std::min(unit, 1.0);
    return static_cast<int32_t>(std::round(u * static_cast<double>(extent)));
}

TabletPoint TabletSpace::tabletPoint(ScreenPoint location, const DisplayRect& rect) const {
    return {scale((location.x - rect.x()) / rect.width()),
            scale((location.y - rect.y()) / rect.height())};
}

}  // namespace vellox::probe

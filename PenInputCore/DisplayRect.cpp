/*
 * Holds a rectangle to finite coordinates and positive sides from construction on, and derives an
 * inset area, a mapping rectangle and clamped points from it. inset returns its result through the
 * constructor, so a derived rectangle obeys the same rules as a directly built one.
 */
#include "PenInputCore/DisplayRect.h"

#include "PenInputCore/ProbeError.h"
#include "TabletProtocol/ProtocolValidationError.h"

#include <cmath>

namespace vellox::probe {

using protocol::ProtocolValidationError;

namespace {

double finite(double value, const char* field) {
    if (!std::isfinite(value)) throw ProtocolValidationError::nonFiniteValue(field);
    return value;
}

}  // namespace

DisplayRect::DisplayRect(double x, double y, double width, double height)
    : x_(finite(x, "rect.x")), y_(finite(y, "rect.y")), width_(finite(width, "rect.width")),
      height_(finite(height, "rect.height")) {
    if (!(width_ > 0) || !(height_ > 0)) throw ProbeError::outOfRange("rect size must be positive");
}

bool DisplayRect::contains(const DisplayRect& inner) const {
    return inner.x_ >= x_ && inner.y_ >= y_ && inner.x_ + inner.width_ <= x_ + width_ &&
           inner.y_ + inner.height_ <= y_ + height_;
}

DisplayRect DisplayRect::inset(double margin) const {
    // This has to come before the range test: NaN makes both comparisons below false and would
    // pass as a valid margin.
    finite(margin, "margin");
    if (margin < 0 || margin > 0.45)
        throw ProbeError::outOfRange("margin must be within 0.0...0.45");
    const double newX = finite(x_ + margin * width_, "rect.x");
    const double newY = finite(y_ + margin * height_, "rect.y");
    // The margin comes off both ends of a side. With x 100, width 200 and margin 0.1, newX is 120
    // and newWidth is 0.8 * 200 = 160. The largest margin, 0.45, still leaves about a tenth of
    // each side.
    const double share = 1 - 2 * margin;
    const double newWidth = finite(share * width_, "rect.width");
    const double newHeight = finite(share * height_, "rect.height");
    return DisplayRect(newX, newY, newWidth, newHeight);
}

mapping::MapRect DisplayRect::mapRect() const {
    return mapping::MapRect::checked(x_, y_, width_, height_).value_or(mapping::MapRect::unit);
}

ScreenPoint DisplayRect::clamp(ScreenPoint point) const {
    const mapping::MapPoint clamped =
        mapping::MapRect{x_, y_, width_, height_}.clamp({point.x, point.y});
    return {clamped.x, clamped.y};
}

}  // namespace vellox::probe

/*
 * Holds the arithmetic of the crop editor: hit-testing in view coordinates, dragging in fractions
 * of the source, and conversion to and from the wire crop. A gesture is expected to find its
 * handle first and then pass deltas to drag, already converted to fractions. drag works on four
 * edges and turns them back into origin and size at the end.
 */
#include "DisplayCore/CropEdit.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vellox::display {

namespace {

// Lower bound first: a range that has closed up yields its lower end.
double clampTo(double value, double low, double high) {
    return std::max(low, std::min(value, high));
}

}  // namespace

CropEdit::CropEdit(const DisplayCrop& crop)
    : x(crop.x() / 65535.0), y(crop.y() / 65535.0), width(crop.width() / 65535.0),
      height(crop.height() / 65535.0) {}

DisplayCrop CropEdit::crop() const {
    return DisplayCrop::fromFractions(x, y, width, height).value_or(DisplayCrop::full());
}

void CropEdit::reset() {
    *this = CropEdit();
}

std::optional<CropEdit::Handle> CropEdit::handle(Point point, Point tolerance, const Frame& frame) {
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) return std::nullopt;
    const double right = frame.x + frame.width, bottom = frame.y + frame.height;
    const std::array<std::pair<Handle, Point>, 4> corners = {{
        {Handle::topLeft, {frame.x, frame.y}},
        {Handle::topRight, {right, frame.y}},
        {Handle::bottomLeft, {frame.x, bottom}},
        {Handle::bottomRight, {right, bottom}},
    }};
    std::optional<Handle> best;
    double bestDistance = 0;
    for (const auto& [which, corner] : corners) {
        const double dx = std::abs(point.x - corner.x), dy = std::abs(point.y - corner.y);
        // The tolerance is a box, tested on each axis, while the nearest corner is chosen by
        // straight-line distance.
        if (dx > tolerance.x || dy > tolerance.y) continue;
        const double distance = std::hypot(dx, dy);
        if (!best || distance < bestDistance) {
            best = which;
            bestDistance = distance;
        }
    }
    if (best) return best;
    if (point.x >= frame.x && point.x <= right && point.y >= frame.y && point.y <= bottom)
        return Handle::body;
    return std::nullopt;
}

void CropEdit::drag(Handle handle, Point delta) {
    if (!std::isfinite(delta.x) || !std::isfinite(delta.y)) return;
    double left = x, top = y, right = x + width, bottom = y + height;
    switch (handle) {
    case Handle::body:
        left = clampTo(x + delta.x, 0, 1 - width);
        top = clampTo(y + delta.y, 0, 1 - height);
        // Derived from the clamped origin, so a move that hits an edge stops there without
        // changing the size.
        right = left + width;
        bottom = top + height;
        break;
    case Handle::topLeft:
    // This switch moves the vertical edges and the next one the horizontal edges, so the opposite
    // corner stays put. With x = 0.2 and width = 0.5, dragging the left edge by 0.9 stops at 0.7 -
    // minimumSpan, about 0.65.
    case Handle::bottomLeft: left = clampTo(left + delta.x, 0, right - minimumSpan); break;
    case Handle::topRight:
    case Handle::bottomRight: right = clampTo(right + delta.x, left + minimumSpan, 1); break;
    }
    switch (handle) {
    case Handle::topLeft:
    case Handle::topRight: top = clampTo(top + delta.y, 0, bottom - minimumSpan); break;
    case Handle::bottomLeft:
    case Handle::bottomRight: bottom = clampTo(bottom + delta.y, top + minimumSpan, 1); break;
    case Handle::body: break;
    }
    // The fields are public and may have started out of range. The origin is clamped first because
    // the size limits depend on it, and it leaves room for the smallest span.
    x = clampTo(left, 0, 1 - minimumSpan);
    y = clampTo(top, 0, 1 - minimumSpan);
    width = clampTo(right - left, minimumSpan, 1 - x);
    height = clampTo(bottom - top, minimumSpan, 1 - y);
}

}  // namespace vellox::display

/*
 * Places a cropped video source in an iPad layout and converts between layout points and unit
 * points of the source. make() picks a scale, sizes and positions the content, clips it to the
 * layout and stores the result with the focus it reached. The hit test, zoom and pan all start
 * from that stored content rectangle, whose sides make() has checked to be finite and above 0, so
 * they can divide by them. Zooming and panning return new settings and leave the viewport as it
 * is; the picture moves once those settings go through make() again.
 */
#include "TabletMapping/DisplayViewport.h"

#include <algorithm>
#include <cmath>

namespace vellox::mapping {

namespace {

// Where the content starts on one axis: centred when it fits, otherwise the focus goes to the
// layout's centre as far as the content still covers the layout.
double contentOrigin(double origin, double length, double content, double focus) {
    // With a layout of 100 at origin 0 and content of 200, focus 0.5 gives -50. Focus 0 would give
    // 50 and is held at 0, focus 1 would give -150 and is held at -100, so no gap opens at either
    // end.
    if (length < content) {
        return std::min(
            origin, std::max(origin + length * 0.5 - content * focus, origin + length - content));
    }
    return origin + (length - content) * 0.5;
}

double clampInto(double value, double origin, double length) {
    // std::clamp would hand a NaN straight back, so non-finite values are settled first.
    if (!std::isfinite(value)) return origin + length * 0.5;
    return std::clamp(value, origin, origin + length);
}

}  // namespace

std::optional<ViewportScale> viewportScaleFromRaw(uint8_t raw) {
    // Relies on actualPixels being the highest value and on the values running from 0 without a
    // gap.
    if (raw > static_cast<uint8_t>(ViewportScale::actualPixels)) return std::nullopt;
    return static_cast<ViewportScale>(raw);
}

std::optional<VideoSource> VideoSource::checked(uint32_t id, uint32_t generation, MapRect frame,
                                                MapSize pixels) {
    // Written so that a NaN fails every test.
    bool frameFits = std::abs(frame.x) <= maxFrameOrigin && std::abs(frame.y) <= maxFrameOrigin &&
                     frame.width <= maxFrameSide && frame.height <= maxFrameSide;
    bool pixelsFit = pixels.width >= 1 && pixels.width <= maxPixelSide && pixels.height >= 1 &&
                     pixels.height <= maxPixelSide;
    if (!frameFits || !pixelsFit) return std::nullopt;
    return VideoSource{id, generation, frame, pixels};
}

// Stricter than checked(): a frame of width 0 is accepted there but refused here.
std::optional<VideoSource> VideoSource::moved(double toX, double y) const {
    auto originFits = [](double v) { return std::isfinite(v) && std::abs(v) <= maxFrameOrigin; };
    auto sideFits = [](double v) { return std::isfinite(v) && v > 0 && v <= maxFrameSide; };
    auto pixelFits = [](double v) { return v >= 1 && v <= maxPixelSide; };
    if (!originFits(toX) || !originFits(y)) return std::nullopt;
    if (!sideFits(frame.width) || !sideFits(frame.height)) return std::nullopt;
    if (!pixelFits(pixels.width) || !pixelFits(pixels.height)) return std::nullopt;
    VideoSource result = *this;
    result.frame.x = toX;
    result.frame.y = y;
    return result;
}

ViewportSettings::ViewportSettings(ViewportScale scale, UnitRegion crop, double zoom,
                                   MapPoint focus)
    : scale(scale), crop(crop) {
    setZoom(zoom);
    setFocus(focus);
}

double ViewportSettings::clampedZoom(double zoom) {
    if (!std::isfinite(zoom) || zoom <= 1) return 1;
    return std::min(zoom, maxZoom);
}

double ViewportSettings::clampedUnit(double value) {
    if (!std::isfinite(value)) return 0.5;
    return std::clamp(value, 0.0, 1.0);
}

void ViewportSettings::resetView() {
    crop = UnitRegion::whole;
    zoom_ = 1;
    focus_ = centre;
}

std::optional<DisplayViewport> DisplayViewport::make(const VideoSource& source, MapRect layout,
                                                     double screenScale,
                                                     const ViewportSettings& settings) {
    const double s = screenScale;
    // The scale is a divisor in the actualPixels case, so it is checked before any use.
    if (!std::isfinite(s) || s < minScreenScale || s > maxScreenScale) return std::nullopt;
    const MapRect& L = layout;
    const UnitRegion& c = settings.crop;
    const MapSize& p = source.pixels;

    // The cropped part's size in video pixels: half the width of a 1920 pixel video is 960.
    const double sw = c.width * p.width;
    const double sh = c.height * p.height;

    // Layout points per source pixel.
    double m = 0;
    // For 2000 x 1000 pixels in a 1000 x 700 layout the ratios are 0.5 and 0.7. Fit takes 0.5 and
    // gives 1000 x 500; fill takes 0.7 and gives 1400 x 700.
    switch (settings.scale) {
    case ViewportScale::fit: m = std::min(L.width / sw, L.height / sh); break;
    case ViewportScale::fill: m = std::max(L.width / sw, L.height / sh); break;
    case ViewportScale::actualPixels: {
        // The source's pixels per point; a frame with no width gives no ratio.
        double ratio = std::round(p.width / source.frame.width);
        if (!std::isfinite(ratio)) {
            m = 1 / s;
        } else {
            // At screen scale 2, a source with 2 pixels per point gives floor(2 / 2) / 2 = 0.5,
            // one iPad pixel each; a source with 1 gives 1, two iPad pixels each. The small addend
            // stops a quotient that rounding left just under a whole number from dropping a step,
            // and the lower bound of 1 keeps a dense source from reaching 0.
            double k = std::max(ratio, 1.0);
            // One source pixel covers a whole number of iPad pixels.
            m = std::max(std::floor(s / k + 0.000001), 1.0) / s;
        }
        break;
    }
    }

    const double cw = sw * (m * settings.zoom());
    const double ch = sh * (m * settings.zoom());
    const double cx = contentOrigin(L.x, L.width, cw, settings.focus().x);
    const double cy = contentOrigin(L.y, L.height, ch, settings.focus().y);
    // Empty crops, empty layouts and overflow end up here as zero, infinite or NaN sizes. The
    // negated comparisons refuse NaN as well.
    if (!std::isfinite(cw) || !std::isfinite(ch) || !std::isfinite(cx) || !std::isfinite(cy) ||
        !(cw > 0) || !(ch > 0)) {
        return std::nullopt;
    }

    // Intersects the content with the layout. The far edge is found first and the near edge
    // subtracted, so content that misses the layout gives a side of 0 or less and is refused.
    const double vx = std::max(cx, L.x);
    const double vy = std::max(cy, L.y);
    const double vw = std::min(L.x + L.width, cx + cw) - vx;
    const double vh = std::min(L.y + L.height, cy + ch) - vy;
    if (!std::isfinite(vx) || !std::isfinite(vy) || !std::isfinite(vw) || !std::isfinite(vh) ||
        !(vw > 0) || !(vh > 0)) {
        return std::nullopt;
    }

    DisplayViewport viewport;
    viewport.source_ = source;
    viewport.layout_ = layout;
    viewport.screenScale_ = s;
    // The copy keeps scale, crop and zoom; the focus is then replaced. In a layout of 100 with
    // content of 200, a requested focus of 0 comes back as 50 / 200 = 0.25, so a later pan moves
    // the picture at once instead of first working through an unreachable stretch.
    viewport.settings_ = settings;
    // The focus the placement achieved: a centred axis gives 0.5.
    viewport.settings_.setFocus(
        {(L.x + L.width * 0.5 - cx) / cw, (L.y + L.height * 0.5 - cy) / ch});
    viewport.content_ = {cx, cy, cw, ch};
    viewport.visible_ = {vx, vy, vw, vh};
    return viewport;
}

// The point is held to the visible picture, turned into a share of the content and then mapped
// through the crop. With a crop starting at 0.5 and 0.5 wide, a touch halfway across the content
// gives 0.5 + 0.5 * 0.5 = 0.75. Touches exactly on an edge count as inside.
ViewportHit DisplayViewport::hit(MapPoint point) const {
    const MapRect& v = visible_;
    const bool inside = point.isFinite() && v.x <= point.x && point.x <= v.x + v.width &&
                        v.y <= point.y && point.y <= v.y + v.height;
    const double x = clampInto(point.x, v.x, v.width);
    const double y = clampInto(point.y, v.y, v.height);
    const double ux = std::clamp((x - content_.x) / content_.width, 0.0, 1.0);
    const double uy = std::clamp((y - content_.y) / content_.height, 0.0, 1.0);
    const UnitRegion& c = settings_.crop;
    return {{c.x + c.width * ux, c.y + c.height * uy}, inside};
}

// Reverses hit() for points on the visible picture: with that same crop, 0.75 lies (0.75 - 0.5) /
// 0.5 = 0.5 of the way across the content.
MapPoint DisplayViewport::layoutPoint(MapPoint forUnit) const {
    const UnitRegion& c = settings_.crop;
    return {content_.x + (forUnit.x - c.x) / c.width * content_.width,
            content_.y + (forUnit.y - c.y) / c.height * content_.height};
}

UnitRegion DisplayViewport::visibleRegion() const {
    const MapRect& v = visible_;
    // Two opposite corners are enough, since the mapping is linear on each axis. Content from -50
    // to 150 in a layout from 0 to 100 shows 0.25 to 0.75 of an uncropped source.
    MapPoint a = hit({v.x, v.y}).unit;
    MapPoint b = hit({v.x + v.width, v.y + v.height}).unit;
    UnitRegion region{a.x, a.y, b.x - a.x, b.y - a.y};
    if (!a.isFinite() || !std::isfinite(region.width) || !std::isfinite(region.height) ||
        !(region.width > 0) || !(region.height > 0)) {
        return UnitRegion::whole;
    }
    return region;
}

double DisplayViewport::pointsPerSourcePixel() const {
    // Width alone will do, because make() uses one scale for both axes.
    return content_.width / (settings_.crop.width * source_.pixels.width);
}

ViewportSettings DisplayViewport::zoomed(double to, MapPoint around) const {
    ViewportSettings result = settings_;
    const double z = ViewportSettings::clampedZoom(to);
    if (around.isFinite()) {
        // The current zoom is at least 1, so this cannot divide by 0. Take content and layout both
        // 0 to 100, zoom 1 to 2 and an anchor at 25: the new width is 200, the new origin 25 -
        // 0.25 * 200 = -25, and the focus (50 + 25) / 200 = 0.375. A non-finite anchor changes the
        // zoom and keeps the focus.
        const double r = z / settings_.zoom();
        const double G = r * content_.width;
        const double H = r * content_.height;
        const double u = (around.x - content_.x) / content_.width;
        const double v = (around.y - content_.y) / content_.height;
        // The new content origin that keeps the anchor's source point under the anchor.
        const double ncx = around.x - u * G;
        const double ncy = around.y - v * H;
        result.setFocus({(layout_.x + layout_.width * 0.5 - ncx) / G,
                         (layout_.y + layout_.height * 0.5 - ncy) / H});
    }
    result.setZoom(z);
    return result;
}

ViewportSettings DisplayViewport::panned(double dx, double dy) const {
    ViewportSettings result = settings_;
    if (std::isfinite(dx) && std::isfinite(dy)) {
        // Dragging 50 points right over content 200 wide lowers the focus by 0.25. setFocus() then
        // holds it within 0 to 1.
        result.setFocus({settings_.focus().x - dx / content_.width,
                         settings_.focus().y - dy / content_.height});
    }
    return result;
}

}  // namespace vellox::mapping

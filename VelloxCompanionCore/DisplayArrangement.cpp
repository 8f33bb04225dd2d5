/*
 * Scales desktop display frames into a small picture and locates the pen's area within it. fit
 * filters the displays, finds the box around them and places each one with a single scale, so
 * their proportions and relative positions hold. mappedRect works on the output of fit, in picture
 * coordinates, so fit has to run first.
 */
#include "VelloxCompanionCore/DisplayArrangement.h"

#include <algorithm>
#include <cmath>

namespace vellox::companion::DisplayArrangement {

namespace {

// Works from the edges, not the sizes, so displays at negative coordinates and gaps between
// displays are covered.
Rect unite(const Rect& a, const Rect& b) {
    const double minX = std::min(a.x, b.x);
    const double minY = std::min(a.y, b.y);
    const double maxX = std::max(a.x + a.width, b.x + b.width);
    const double maxY = std::max(a.y + a.height, b.y + b.height);
    return {minX, minY, maxX - minX, maxY - minY};
}

bool drawable(const Rect& frame) {
    return std::isfinite(frame.x) && std::isfinite(frame.y) && std::isfinite(frame.width) &&
           std::isfinite(frame.height) && frame.width > 0 && frame.height > 0;
}

}  // namespace

std::vector<Placed> fit(std::span<const Display> displays, double width, double height,
                        double padding) {
    std::vector<const Display*> kept;
    for (const auto& display : displays) {
        // The limit counts kept displays only, so skipped frames do not use up places. The
        // pointers refer to the caller's span and are used only within this call.
        if (kept.size() == maxDisplays) break;
        if (drawable(display.frame)) kept.push_back(&display);
    }
    if (kept.empty()) return {};
    const double availableWidth = width - 2 * padding;
    const double availableHeight = height - 2 * padding;
    if (!std::isfinite(availableWidth) || !std::isfinite(availableHeight) ||
        !(availableWidth > 0) || !(availableHeight > 0)) {
        return {};
    }

    Rect all = kept.front()->frame;
    for (const Display* display : kept)
        all = unite(all, display->frame);
    // The tighter direction sets the scale for both axes. Two 1920 by 1080 displays side by side
    // in a 200 by 100 picture with padding 4 leave 192 by 92: the scale is min(92 / 1080, 192 /
    // 3840) = 0.05, and the offsets are 4 across and 4 + (92 - 54) / 2 = 23 down.
    const double scale = std::min(availableHeight / all.height, availableWidth / all.width);
    const double offsetX = padding + (availableWidth - all.width * scale) * 0.5;
    const double offsetY = padding + (availableHeight - all.height * scale) * 0.5;
    // The highest desktop edge is the zero line of the picture, as y changes direction. A
    // display's distance down is measured from here to its own top edge, y plus height.
    const double top = all.y + all.height;

    std::vector<Placed> placed;
    placed.reserve(kept.size());
    for (const Display* display : kept) {
        const Rect& frame = display->frame;
        placed.push_back({display->name,
                          {offsetX + scale * (frame.x - all.x),
                           offsetY + scale * (top - (frame.y + frame.height)), scale * frame.width,
                           scale * frame.height},
                          display->isMain});
    }
    return placed;
}

std::optional<Rect> mappedRect(std::span<const Placed> placed, bool allDisplays,
                               const mapping::UnitRegion& area) {
    if (placed.empty()) return std::nullopt;
    // The first display is the fallback when none is marked main, and the seed of the union
    // otherwise.
    Rect target = placed.front().rect;
    if (allDisplays) {
        for (const auto& display : placed)
            target = unite(target, display.rect);
    } else {
        const auto main = std::ranges::find_if(placed, [](const Placed& p) { return p.isMain; });
        if (main != placed.end()) target = main->rect;
    }
    // The area is in fractions of the target, measured from its top left corner because the
    // picture's y grows downwards. A left half over a target 96 wide at x 4 gives x 4 and width
    // 48.
    return Rect{target.x + area.x * target.width, target.y + area.y * target.height,
                area.width * target.width, area.height * target.height};
}

}  // namespace vellox::companion::DisplayArrangement

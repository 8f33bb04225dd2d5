/*
 * Works out the desktop's overall bounds and picks the display that a request lands on. Both start
 * from the same capped list, so a display past the cap neither widens the bounds nor can be
 * chosen. frame() goes through resolve() and then places a unit region on the chosen display.
 */
#include "TabletMapping/MacDisplay.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vellox::mapping {

namespace {

std::span<const MacDisplay> considered(std::span<const MacDisplay> displays) {
    return displays.first(std::min(displays.size(), MacDisplay::maxConsidered));
}

}  // namespace

std::optional<MapRect> MacDisplay::unionBounds(std::span<const MacDisplay> displays) {
    auto list = considered(displays);
    if (list.empty()) return std::nullopt;
    // Starts from the first frame rather than from 0, which would wrongly pull the origin into the
    // bounds.
    double minX = list[0].frame.x;
    double minY = list[0].frame.y;
    double maxX = list[0].frame.x + list[0].frame.width;
    double maxY = list[0].frame.y + list[0].frame.height;
    for (const MacDisplay& display : list.subspan(1)) {
        const MapRect& f = display.frame;
        minX = std::min(minX, f.x);
        minY = std::min(minY, f.y);
        maxX = std::max(maxX, f.x + f.width);
        maxY = std::max(maxY, f.y + f.height);
    }
    return MapRect::checked(minX, minY, maxX - minX, maxY - minY);
}

std::optional<DisplayChoice::Resolved>
DisplayChoice::resolve(std::optional<uint32_t> requested, std::span<const MacDisplay> displays) {
    // Holds pointers into the caller's list, used during this call; the result copies the display.
    // When an id repeats, its first entry wins.
    std::vector<const MacDisplay*> kept;
    for (const MacDisplay& display : considered(displays)) {
        bool seen = std::any_of(kept.begin(), kept.end(),
                                [&](const MacDisplay* k) { return k->id == display.id; });
        if (!seen) kept.push_back(&display);
    }
    if (kept.empty()) return std::nullopt;

    if (requested) {
        for (const MacDisplay* display : kept) {
            if (display->id == *requested) return Resolved{*display, false};
        }
    }
    // Reached with a requested id only when no kept display has it; without a request, picking the
    // main display is no fallback.
    const bool fellBack = requested.has_value();
    for (const MacDisplay* display : kept) {
        if (display->isMain) return Resolved{*display, fellBack};
    }
    for (const MacDisplay* display : kept) {
        if (display->frame.x == 0 && display->frame.y == 0) return Resolved{*display, fellBack};
    }
    // Choosing by id keeps the answer independent of list order. The list is not empty here, so
    // the iterator can be dereferenced.
    const MacDisplay* smallest =
        *std::min_element(kept.begin(), kept.end(),
                          [](const MacDisplay* a, const MacDisplay* b) { return a->id < b->id; });
    return Resolved{*smallest, fellBack};
}

std::optional<MapRect> DisplayChoice::frame(const UnitRegion& region,
                                            std::optional<uint32_t> requested,
                                            std::span<const MacDisplay> displays) {
    auto resolved = resolve(requested, displays);
    if (!resolved) return std::nullopt;
    // The right half of a 1440 point wide display at x 0 starts at 720 and is 720 wide.
    return region.placed(resolved->display.frame);
}

}  // namespace vellox::mapping

/*
 * Turns the X server's monitors, or a configured layout when no server answers, into one list
 * whose first entry is the main display. Both paths end in ordered, which drops improper frames
 * and settles the main display, so bounds only has to read the front entry. No list is kept: each
 * call of allDisplays connects anew.
 */
#include "PenInputLinux/MainDisplay.h"

#include "PenInputCore/CoreGraphicsAdapterError.h"

#include <algorithm>

namespace vellox::probe::MainDisplay {

using mapping::MacDisplay;
using mapping::MapRect;

std::vector<MacDisplay> ordered(std::span<const MacDisplay> displays) {
    std::vector<MacDisplay> result;
    // The cut to maxConsidered comes before the frame check, so an improper frame among the first
    // ones still uses up a place.
    for (const MacDisplay& display :
         displays.first(std::min(displays.size(), MacDisplay::maxConsidered))) {
        const MapRect& f = display.frame;
        if (MapRect::checked(f.x, f.y, f.width, f.height)) result.push_back(display);
    }
    // Stable, so displays A, B (main), C come out as B, A, C.
    std::stable_partition(result.begin(), result.end(),
                          [](const MacDisplay& display) { return display.isMain; });
    // There is always a main display; a layout that names none has its first one.
    if (!result.empty() && !result.front().isMain) result.front().isMain = true;
    return result;
}

std::pair<int, int> mainOrigin(std::span<const XMonitor> monitors) {
    auto considered = monitors.first(std::min(monitors.size(), MacDisplay::maxConsidered));
    if (considered.empty()) return {0, 0};
    auto main = std::find_if(considered.begin(), considered.end(),
                             [](const XMonitor& m) { return m.primary; });
    if (main == considered.end()) main = considered.begin();
    return {main->x, main->y};
}

std::vector<MacDisplay> fromMonitors(std::span<const XMonitor> monitors) {
    auto considered = monitors.first(std::min(monitors.size(), MacDisplay::maxConsidered));
    if (considered.empty()) return {};
    auto [originX, originY] = mainOrigin(considered);
    auto main = std::find_if(considered.begin(), considered.end(),
                             [](const XMonitor& m) { return m.primary; });
    if (main == considered.end()) main = considered.begin();
    std::vector<MacDisplay> displays;
    for (auto it = considered.begin(); it != considered.end(); ++it) {
        MacDisplay display;
        display.id = it->id;
        // With the primary at x = 1920, a monitor at x = 0 gets x = -1920: frames left of or above
        // the main display start below zero.
        display.frame =
            MapRect{static_cast<double>(it->x - originX), static_cast<double>(it->y - originY),
                    static_cast<double>(it->width), static_cast<double>(it->height)};
        // Compared by position rather than by the primary mark, so exactly one display is main
        // here even when no monitor or several are marked.
        display.isMain = it == main;
        displays.push_back(display);
    }
    return ordered(displays);
}

std::vector<MacDisplay> allDisplays(const Source& source) {
    std::string whyNone;
    return allDisplays(source, whyNone);
}

std::vector<MacDisplay> allDisplays(const Source& source, std::string& whyNone) {
    const XConnection::Opening opening = XConnection::connect(source.xDisplay);
    // A server that answers but has no monitors gives an empty list; the configured layout is not
    // tried then.
    std::vector<MacDisplay> displays = opening.connection
                                           ? fromMonitors(opening.connection->monitors())
                                           : ordered(source.configured);
    whyNone.clear();
    if (displays.empty())
        whyNone = opening.connection
                      ? "the X server on display " + opening.name + " has no monitor in use"
                      : noServerClause(opening);
    return displays;
}

DisplayRect bounds(const Source& source) {
    auto displays = allDisplays(source);
    if (displays.empty() || !displays.front().isMain) {
        throw CoreGraphicsAdapterError::displayUnavailable();
    }
    const MapRect& f = displays.front().frame;
    // Whatever DisplayRect throws for the frame reaches the caller as the same error as having no
    // display.
    try {
        return DisplayRect(f.x, f.y, f.width, f.height);
    } catch (...) {
        throw CoreGraphicsAdapterError::displayUnavailable();
    }
}

std::optional<MapRect> unionBounds(const Source& source) {
    auto displays = allDisplays(source);
    return MacDisplay::unionBounds(displays);
}

}  // namespace vellox::probe::MainDisplay

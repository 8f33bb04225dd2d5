/*
 * Answers questions about displays and windows from lists held in the object, without asking the
 * system. Lookups scan in list order and return the first match, or nothing. Raise requests are
 * logged and answered with a preset result.
 */
#include "DisplayCore/MemoryDisplaySources.h"

#include <algorithm>

namespace vellox::display {

std::vector<uint32_t> MemoryDisplaySources::activeDisplays() {
    std::vector<uint32_t> ids;
    for (const Display& display : displays) {
        if (ids.size() == maxActiveDisplays) break;
        ids.push_back(display.id);
    }
    return ids;
}

// Displays without a name are left out. If an id occurs twice, the later name wins, unlike the
// lookups by id.
std::map<uint32_t, std::string> MemoryDisplaySources::screenNames() {
    std::map<uint32_t, std::string> names;
    for (const Display& display : displays)
        if (display.name) names[display.id] = *display.name;
    return names;
}

// An explicitly set main display wins, even if it is not in the list; 0 means there is none.
uint32_t MemoryDisplaySources::mainDisplay() {
    if (main) return *main;
    return displays.empty() ? 0 : displays.front().id;
}

std::optional<SourceFrame> MemoryDisplaySources::displayBounds(uint32_t displayID) {
    for (const Display& display : displays)
        if (display.id == displayID) return display.bounds;
    return std::nullopt;
}

std::optional<uint32_t> MemoryDisplaySources::displayAt(double x, double y) {
    for (const Display& display : displays) {
        const SourceFrame& b = display.bounds;
        // Right and bottom edges are excluded, so a point on the border of two adjoining displays
        // belongs to one: with x = 0 and width 100, x = 100 is outside.
        if (x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) return display.id;
    }
    return std::nullopt;
}

std::optional<DisplayModeInfo> MemoryDisplaySources::displayMode(uint32_t displayID) {
    for (const Display& display : displays)
        if (display.id == displayID) return display.mode;
    return std::nullopt;
}

// Finds windows that are off screen too, unlike onScreenWindows.
std::optional<WindowInfo> MemoryDisplaySources::windowInfo(uint32_t windowID) {
    for (const WindowInfo& window : windows)
        if (window.id == windowID) return window;
    return std::nullopt;
}

std::vector<WindowInfo> MemoryDisplaySources::onScreenWindows() {
    std::vector<WindowInfo> shown;
    std::copy_if(windows.begin(), windows.end(), std::back_inserter(shown),
                 [](const WindowInfo& w) { return w.onScreen; });
    return shown;
}

std::vector<uint32_t> MemoryDisplaySources::ownVirtualDisplays() {
    return ownVirtual;
}

int32_t MemoryDisplaySources::ownPID() {
    return pid;
}

// Logs the id even when the preset answer is false or no such window is listed; the window list
// keeps its order.
bool MemoryDisplaySources::raiseWindow(uint32_t windowID) {
    raised.push_back(windowID);
    return raiseSucceeds;
}

}  // namespace vellox::display

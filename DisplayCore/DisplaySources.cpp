/*
 * Turns the system's displays and windows into what a session needs: a list of sources to offer,
 * and the frame and share target of a chosen one. sourceEntries gathers both kinds and has
 * SourceList select the windows and join the result. lookup queries the system again on each call,
 * so a display or window that has since disappeared comes back as gone. The target and frame it
 * finds are the kind of input backingScale takes.
 */
#include "DisplayCore/DisplaySources.h"

#include <algorithm>
#include <cmath>

namespace vellox::display {

namespace {

bool contains(const std::vector<uint32_t>& ids, uint32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

std::optional<DisplaySourceEntry>
DisplaySources::displayEntry(uint32_t displayID, const std::map<uint32_t, std::string>& names,
                             uint32_t mainID) {
    const bool isMain = displayID == mainID;
    const auto named = names.find(displayID);
    const std::string name =
        named != names.end() ? named->second : (isMain ? "Main display" : "Display");
    const auto bounds = displayBounds(displayID);
    // Infinite or NaN bounds have no meaningful integer for llround to return. Finite sides that
    // round to 0, such as 0.4, are turned away by make.
    if (!bounds || !bounds->isFinite()) return std::nullopt;
    return DisplaySourceEntry::make(DisplaySource::display(displayID), name,
                                    static_cast<int64_t>(std::llround(bounds->width)),
                                    static_cast<int64_t>(std::llround(bounds->height)), isMain);
}

std::optional<WindowInfo> DisplaySources::parseWindow(const WindowProperties& properties) {
    // Only the id and frame are essential. The other gaps get defaults: a missing on-screen flag
    // counts as off screen, and a missing alpha as fully opaque.
    if (!properties.id || !properties.frame) return std::nullopt;
    WindowInfo info;
    info.id = *properties.id;
    info.ownerPID = properties.ownerPID.value_or(0);
    info.ownerName = properties.ownerName;
    info.title = properties.title;
    info.layer = properties.layer.value_or(0);
    info.onScreen = properties.onScreen.value_or(false);
    info.alpha = properties.alpha.value_or(1);
    info.frame = *properties.frame;
    return info;
}

DisplaySources::Lookup DisplaySources::lookup(const DisplaySource& source,
                                              std::optional<uint32_t> extendDisplay) {
    // Bounds are a separate query from the active list, so a listed display whose bounds cannot be
    // read is still reported as gone.
    auto displayFound = [this](uint32_t id, const char* name) {
        const auto bounds = displayBounds(id);
        if (!bounds) return Lookup::gone();
        return Lookup::found(*bounds, {ShareTarget::Kind::display, id, name});
    };
    switch (source.which()) {
    case DisplaySource::Case::display:
        if (!contains(activeDisplays(), source.id())) return Lookup::gone();
        return displayFound(source.id(), "Display");
    case DisplaySource::Case::window: {
        const auto window = windowInfo(source.id());
        if (!window) return Lookup::gone();
        // A window that exists may still be hidden, which is kept apart from gone so that the
        // caller can tell the two cases from each other.
        const auto state = SourceList::windowState(*window, ownPID());
        switch (state.kind) {
        case SourceList::WindowState::Kind::shown:
            return Lookup::found(state.frame, {ShareTarget::Kind::window, source.id(), "Window"});
        case SourceList::WindowState::Kind::hidden: return Lookup::hidden();
        case SourceList::WindowState::Kind::gone: return Lookup::gone();
        }
        return Lookup::gone();
    }
    case DisplaySource::Case::virtualDisplay:
        // The virtual display has id 0 as a source, so its real display id has to come from the
        // caller; without one, or once that display is inactive, it is gone.
        if (!extendDisplay || !contains(activeDisplays(), *extendDisplay)) return Lookup::gone();
        return displayFound(*extendDisplay, "New screen");
    case DisplaySource::Case::mainDisplay: {
        // The main display is always there: when its bounds cannot be read it is still found, with
        // an empty frame that the host treats as no picture.
        const uint32_t main = mainDisplay();
        return Lookup::found(displayBounds(main).value_or(SourceFrame{}),
                             {ShareTarget::Kind::display, main, "Main display"});
    }
    }
    return Lookup::gone();
}

double DisplaySources::backingScale(const ShareTarget& target, const SourceFrame& frame) {
    uint32_t display = target.id;
    // A window takes the scale of the display under its centre: with x 100 and width 800 the point
    // tested is x 500. If no display is there, the main one is used.
    if (target.kind == ShareTarget::Kind::window)
        display = displayAt(frame.x + frame.width * 0.5, frame.y + frame.height * 0.5)
                      .value_or(mainDisplay());
    const auto mode = displayMode(display);
    // Avoids dividing by zero and falls back to a scale of 1. Otherwise a mode 1,440 wide with
    // 2,880 pixels gives 2.
    if (!mode || mode->width < 1) return 1;
    return static_cast<double>(mode->pixelWidth) / static_cast<double>(mode->width);
}

std::vector<DisplaySourceEntry> DisplaySources::sourceEntries(bool titles, bool offerExtend) {
    const uint32_t main = mainDisplay();
    const auto names = screenNames();
    const auto ours = ownVirtualDisplays();
    std::vector<DisplaySourceEntry> displays;
    for (uint32_t id : activeDisplays()) {
        // The program's own virtual displays are not listed by id; extending is offered through
        // offerExtend instead.
        if (contains(ours, id)) continue;
        if (auto entry = displayEntry(id, names, main)) displays.push_back(std::move(*entry));
    }
    const auto onScreen = onScreenWindows();
    const auto windows = SourceList::shareableWindows(onScreen, ownPID(), titles);
    return SourceList::entries(displays, windows, offerExtend);
}

}  // namespace vellox::display

/*
 * Keeps a list of pretend displays and a pretend screen size in memory and answers the shim's
 * calls from them. make adds a display and grows the screen; remove and removeNamed take displays
 * out and set the screen to the size the caller passes, for which make returns the size from
 * before. setHiDPI and select rewrite a display's mode, which current reads back. The switches are
 * read at each call, so a test may change them between calls.
 */
#include "DisplayCore/MemoryVirtualDisplayShim.h"

#include <algorithm>

namespace vellox::display {

DisplayModeInfo MemoryVirtualDisplayShim::modeOf(const VirtualDisplaySpec& spec) {
    const int64_t scale = ExtendLifecycle::scale(spec.hiDPI);
    // With a scale of 2, 1280x800 points run in 2560x1600 pixels.
    return {spec.points.width, spec.points.height, spec.points.width * scale,
            spec.points.height * scale};
}

bool MemoryVirtualDisplayShim::isSupported() {
    return supported;
}

std::optional<VirtualDisplayShim::Made>
MemoryVirtualDisplayShim::make(const VirtualDisplaySpec& spec,
                               const VirtualDisplayIdentity& identity) {
    // Counted ahead of the refusal, so refused attempts show in the count too.
    ++makes;
    if (!supported || refuseMake) return std::nullopt;
    const PixelSize before = screen;
    // A display made without an id is still listed, under 0, and uses up no id.
    const uint32_t id = makeWithoutID ? 0 : nextID++;
    displays.push_back(
        {id, identity.name, spec, modeOf(spec), asksFirst ? Making::underWay : Making::made});
    // Widths add up and the larger height wins: 1920x1080 and a display of 2560x1600 pixels give
    // 4480x1600. A display still under way counts as well.
    screen.width += modeOf(spec).pixelWidth;
    screen.height = std::max(screen.height, modeOf(spec).pixelHeight);
    return Made{id, before};
}

VirtualDisplayShim::Making MemoryVirtualDisplayShim::making(uint32_t displayID) {
    const Display* display = find(displayID);
    return display != nullptr ? display->making : Making::gone;
}

void MemoryVirtualDisplayShim::finishMaking(uint32_t displayID, bool made) {
    for (Display& display : displays) {
        if (display.id != displayID || display.making != Making::underWay) continue;
        if (made) {
            display.making = Making::made;
        } else {
            // Erasing invalidates the loop's iterators, so the return below has to follow before
            // the loop takes another step.
            std::erase_if(displays, [displayID](const Display& d) { return d.id == displayID; });
        }
        return;
    }
}

bool MemoryVirtualDisplayShim::setHiDPI(uint32_t displayID, const VirtualDisplaySpec& spec) {
    for (Display& display : displays) {
        if (display.id != displayID) continue;
        // An unknown id and a refusal both answer false, and neither changes a display.
        if (!acceptHiDPI) return false;
        display.spec = spec;
        display.mode = modeOf(spec);
        return true;
    }
    return false;
}

bool MemoryVirtualDisplayShim::arrange(uint32_t) {
    ++arranges;
    return arrangeSucceeds;
}

void MemoryVirtualDisplayShim::shrink(std::optional<PixelSize> screenBefore) {
    // The size is set, not subtracted, so the caller has to keep the one from before the display
    // was made. Without one the screen stays as it is.
    if (screenBefore) screen = *screenBefore;
}

bool MemoryVirtualDisplayShim::remove(uint32_t displayID, std::optional<PixelSize> screenBefore) {
    const auto found = std::find_if(displays.begin(), displays.end(),
                                    [displayID](const Display& d) { return d.id == displayID; });
    if (found == displays.end()) return false;
    displays.erase(found);
    ++removals;
    shrink(screenBefore);
    return true;
}

std::size_t MemoryVirtualDisplayShim::removeNamed(std::string_view name,
                                                  std::optional<PixelSize> screenBefore) {
    const std::size_t before = displays.size();
    std::erase_if(displays, [name](const Display& d) { return d.name == name; });
    const std::size_t removed = before - displays.size();
    removals += removed;
    // Several displays may share the name: each counts as a removal, but the screen is set once,
    // and not at all when none matched.
    if (removed > 0) shrink(screenBefore);
    return removed;
}

std::vector<uint32_t>
MemoryVirtualDisplayShim::ourDisplays(const VirtualDisplayIdentity& identity) {
    std::vector<uint32_t> ids;
    for (const Display& display : displays)
        if (display.name == identity.name) ids.push_back(display.id);
    return ids;
}

std::optional<DisplayModeInfo> MemoryVirtualDisplayShim::current(uint32_t displayID) {
    const Display* display = find(displayID);
    return display != nullptr ? display->mode : std::nullopt;
}

bool MemoryVirtualDisplayShim::select(uint32_t displayID, const VirtualDisplaySpec& spec) {
    ++selects;
    for (Display& display : displays) {
        if (display.id != displayID) continue;
        // Mode and answer are switched separately, so select can claim success with the old mode
        // still in place. Unlike setHiDPI, it leaves the display's spec alone.
        if (selectChangesMode) display.mode = modeOf(spec);
        return selectSucceeds;
    }
    return false;
}

// The pointer leads into the displays vector, so it must not be kept across a call that adds or
// removes a display.
const MemoryVirtualDisplayShim::Display* MemoryVirtualDisplayShim::find(uint32_t displayID) const {
    for (const Display& display : displays)
        if (display.id == displayID) return &display;
    return nullptr;
}

}  // namespace vellox::display

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DisplayCore/DisplaySource.h"
#include "DisplayCore/DisplaySourceEntry.h"
#include "DisplayCore/ExtendLifecycle.h"
#include "DisplayCore/ShareTarget.h"
#include "DisplayCore/SourceFrame.h"
#include "DisplayCore/WindowList.h"

namespace vellox::display {

// One top-level window as the window server describes it; any property may be missing.
struct WindowProperties {
    std::optional<uint32_t> id;
    std::optional<SourceFrame> frame;
    std::optional<int32_t> ownerPID;
    std::optional<std::string> ownerName;
    std::optional<std::string> title;
    std::optional<int64_t> layer;
    std::optional<bool> onScreen;
    std::optional<double> alpha;
};

// The computer's screens and windows as Display mode sees them: which displays are active, what a
// display or window shown to the iPad is and where it lies now, how many pixels a point has, which
// windows are on screen, and which sources the iPad may choose from. Every answer is read fresh
// from the display server; nothing is cached.
//
// An implementation answers the raw facts (the virtual operations); the questions the controller
// asks (lookup, entries, scale) are answered here from those facts, the same on every platform.
// Failures of the display server end in an empty list, nothing, `gone`, a scale of 1 or the main
// display; nothing is reported and nothing is retried.
//
// Used from the main queue, except onScreenWindows, which the Display controller reads on a queue
// of its own for the receiver's shown-window check (it may wait on the display server):
// implementations keep that one safe to call from another thread.
class DisplaySources {
public:
    static constexpr std::size_t maxActiveDisplays = 16;

    // Where a source lies now, or why it cannot be shown.
    struct Lookup {
        enum class Kind : uint8_t { found, hidden, gone };
        Kind kind = Kind::gone;
        SourceFrame frame;   // only when found, in global points
        ShareTarget target;  // only when found

        static Lookup found(SourceFrame frame, ShareTarget target) {
            return {Kind::found, frame, std::move(target)};
        }
        static Lookup hidden() { return {Kind::hidden, {}, {}}; }
        static Lookup gone() { return {Kind::gone, {}, {}}; }

        bool operator==(const Lookup& other) const {
            if (kind != other.kind) return false;
            return kind != Kind::found || (frame == other.frame && target == other.target);
        }
    };

    virtual ~DisplaySources() = default;

    // The platform's facts.

    // Active display ids in the server's order (the main display first), at most 16.
    virtual std::vector<uint32_t> activeDisplays() = 0;
    // Display id to the screen's own name; displays without one are absent.
    virtual std::map<uint32_t, std::string> screenNames() = 0;
    // The main display's id.
    virtual uint32_t mainDisplay() = 0;
    // A display's bounds in global points, or nothing when it is unknown.
    virtual std::optional<SourceFrame> displayBounds(uint32_t displayID) = 0;
    // The display that holds a point, or nothing.
    virtual std::optional<uint32_t> displayAt(double x, double y) = 0;
    // A display's current mode, or nothing.
    virtual std::optional<DisplayModeInfo> displayMode(uint32_t displayID) = 0;
    // One window, or nothing when it does not exist (or cannot be read).
    virtual std::optional<WindowInfo> windowInfo(uint32_t windowID) = 0;
    // The windows on screen, front to back.
    virtual std::vector<WindowInfo> onScreenWindows() = 0;
    // Online displays that are this program's own virtual display; never offered as displays.
    virtual std::vector<uint32_t> ownVirtualDisplays() = 0;
    // This process's id, to leave its own windows out.
    virtual int32_t ownPID() = 0;
    // Asks the window manager to bring the window to the front; false when it could not be asked.
    virtual bool raiseWindow(uint32_t windowID) = 0;

    // The questions of Display mode, answered from the facts above.

    // A display's entry: named by `names`, else "Main display" or "Display"; its bounds rounded.
    // Nothing for a display of no size or without bounds.
    std::optional<DisplaySourceEntry>
    displayEntry(uint32_t displayID, const std::map<uint32_t, std::string>& names, uint32_t mainID);
    // A window's properties as a WindowInfo: nothing without an id or a frame; a missing owner
    // process is 0, layer 0, on-screen flag false, alpha 1.
    static std::optional<WindowInfo> parseWindow(const WindowProperties& properties);
    // Where a source lies now. `extendDisplay` is the virtual display's id when one is held.
    Lookup lookup(const DisplaySource& source, std::optional<uint32_t> extendDisplay);
    // Pixels per point of the display of a target (for a window, the display under its centre,
    // else the main display); 1 when the mode cannot be read.
    double backingScale(const ShareTarget& target, const SourceFrame& frame);
    // The list offered to the iPad: displays with the main one first (never our own virtual
    // display), the Extend entry when offered, then the windows.
    std::vector<DisplaySourceEntry> sourceEntries(bool titles, bool offerExtend);
};

}  // namespace vellox::display

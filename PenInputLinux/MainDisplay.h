#pragma once

#include "PenInputCore/DisplayRect.h"
#include "PenInputLinux/XConnection.h"
#include "TabletMapping/MacDisplay.h"

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// The desktop's displays in global display points: origin at the main display's top-left corner,
// y down. They come from the X server's RandR monitors when one answers (the primary monitor is
// the main display), else from the layout the user configured (a Wayland session without X).
namespace vellox::probe::MainDisplay {

// Where to read the displays from.
struct Source {
    std::vector<mapping::MacDisplay> configured;  // used only when no X server answers
    std::string xDisplay;                         // empty: $DISPLAY

    bool operator==(const Source&) const = default;
};

// Main display first, the others in the server's (or the configuration's) order; displays with
// an improper frame are left out, and at most 32 are looked at. Empty when nothing is known.
std::vector<mapping::MacDisplay> allDisplays(const Source& source = {});
// The same, with why none is known when it is empty: why no X server answered (noServerClause),
// or that the one that did has no monitor.
std::vector<mapping::MacDisplay> allDisplays(const Source& source, std::string& whyNone);

// The main display's frame. Throws CoreGraphicsAdapterError::displayUnavailable when there is
// no display or its frame is not a proper rectangle.
DisplayRect bounds(const Source& source = {});

std::optional<mapping::MapRect> unionBounds(const Source& source = {});

// The displays of a monitor list in root-window pixels: the primary monitor (the first one when
// none is marked) becomes the main display at the origin, the others keep their offsets from it.
std::vector<mapping::MacDisplay> fromMonitors(std::span<const XMonitor> monitors);

// Where the main display's top-left corner is in root-window pixels: the primary monitor's, or
// the first monitor's when none is marked; (0, 0) without monitors. Global display points are
// root pixels less this origin.
std::pair<int, int> mainOrigin(std::span<const XMonitor> monitors);

// A configured layout put in order: main display first (the first one when none is marked),
// improper frames left out.
std::vector<mapping::MacDisplay> ordered(std::span<const mapping::MacDisplay> displays);

}  // namespace vellox::probe::MainDisplay

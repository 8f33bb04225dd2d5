#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DisplayCore/DisplaySources.h"

namespace vellox::display {

namespace xcb {
class Connection;
}

// The displays and windows of an X11 desktop: displays are the RandR monitors (the primary one
// first; its id is the XID of its first output, or its name atom for a monitor without outputs),
// windows come from the window manager's EWMH lists (_NET_CLIENT_LIST_STACKING, _NET_WM_NAME,
// _NET_WM_PID, WM_CLASS), front to back. Coordinates are root pixels, which serve as points.
//
// Lives on the main queue, with one connection it keeps (opened again when it broke);
// onScreenWindows opens a connection of its own for each call, so it may be called from any
// thread.
class X11DisplaySources final : public DisplaySources {
public:
    // `displayName` names the X display (empty: $DISPLAY); `ownDisplayName` is the monitor name
    // of this program's virtual display, which is never offered as a display.
    explicit X11DisplaySources(std::string displayName = {},
                               std::string ownDisplayName = "Stylora Display");
    ~X11DisplaySources() override;

    std::vector<uint32_t> activeDisplays() override;
    std::map<uint32_t, std::string> screenNames() override;
    uint32_t mainDisplay() override;
    std::optional<SourceFrame> displayBounds(uint32_t displayID) override;
    std::optional<uint32_t> displayAt(double x, double y) override;
    std::optional<DisplayModeInfo> displayMode(uint32_t displayID) override;
    std::optional<WindowInfo> windowInfo(uint32_t windowID) override;
    std::vector<WindowInfo> onScreenWindows() override;
    std::vector<uint32_t> ownVirtualDisplays() override;
    int32_t ownPID() override;
    // Sends _NET_ACTIVE_WINDOW to the window manager (as a pager would).
    bool raiseWindow(uint32_t windowID) override;

private:
    xcb::Connection* connection();

    std::string displayName;
    std::string ownDisplayName;
    std::unique_ptr<xcb::Connection> kept;
};

}  // namespace vellox::display

#pragma once

#include <cstdint>
#include <string_view>

namespace vellox::display {

// Which kind of graphical session this program runs in. On Wayland the screen is reached only
// through the desktop's screen-cast portal; an X server there (Xwayland) shows only X clients.
enum class DesktopSession : uint8_t { x11, wayland };

// The kind named by XDG_SESSION_TYPE ("wayland" or "x11"); when it names neither, Wayland
// wherever WAYLAND_DISPLAY is set, else X11.
DesktopSession classifyDesktopSession(std::string_view sessionType,
                                      std::string_view waylandDisplay);

// This process's kind, read from its environment once and kept for its life.
DesktopSession desktopSession();

}  // namespace vellox::display

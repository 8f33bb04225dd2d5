/*
 * Tells Wayland from X11 by environment variables, with the decision kept apart from the reading
 * so it works on plain strings.
 */
#include "DisplayCapture/DesktopSession.h"

#include <cstdlib>

namespace vellox::display {

DesktopSession classifyDesktopSession(std::string_view sessionType,
                                      std::string_view waylandDisplay) {
    if (sessionType == "wayland") return DesktopSession::wayland;
    if (sessionType == "x11") return DesktopSession::x11;
    return waylandDisplay.empty() ? DesktopSession::x11 : DesktopSession::wayland;
}

DesktopSession desktopSession() {
    static const DesktopSession kind = [] {
        const char* type = std::getenv("XDG_SESSION_TYPE");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        // A string_view must not be built from the null that getenv returns for an unset variable.
        return classifyDesktopSession(type ? type : "", wayland ? wayland : "");
    }();
    return kind;
}

}  // namespace vellox::display

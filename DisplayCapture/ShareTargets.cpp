#include <unistd.h>

#include <cstdlib>

#include "DisplayCapture/ScreenCapture.h"
#include "DisplayCapture/XcbDesktop.h"

namespace vellox::display {

namespace ShareTargets {

std::vector<ShareTarget> load(const std::string& displayName) {
    std::string why;
    auto x = xcb::Connection::open(displayName, why);
    if (!x) throw CaptureError::stream(why);
    std::vector<ShareTarget> targets;
    int index = 0;
    for (const xcb::Monitor& monitor : x->monitors()) {
        const std::string size = std::to_string(static_cast<int64_t>(monitor.frame.width)) + "x" +
                                 std::to_string(static_cast<int64_t>(monitor.frame.height)) +
                                 " pt)";
        targets.push_back({ShareTarget::Kind::display, monitor.id,
                           index == 0 ? "Main display (" + size
                                      : "Display " + std::to_string(index + 1) + " (" + size});
        ++index;
    }
    const auto self = static_cast<uint32_t>(getpid());
    int windows = 0;
    for (const xcb::Window& window : x->windows()) {
        if (windows == 16) break;
        if (!window.viewable || !window.normal || window.frame.width < 200 ||
            window.frame.height < 150 || window.pid == self)
            continue;
        std::string name = window.application.empty() ? "Window" : window.application;
        if (!window.title.empty()) {
            // At most 40 characters, never cutting one in two.
            std::size_t end = 0;
            for (int count = 0; end < window.title.size() && count < 40; ++count) {
                ++end;
                while (end < window.title.size() &&
                       (static_cast<unsigned char>(window.title[end]) & 0xC0) == 0x80)
                    ++end;
            }
            name += " \u2014 " + window.title.substr(0, end);
        }
        targets.push_back({ShareTarget::Kind::window, window.id, name});
        ++windows;
    }
    return targets;
}

}  // namespace ShareTargets

namespace ScreenRecordingPermission {

std::optional<std::string> unavailableReason() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if (wayland != nullptr && *wayland != '\0')
            return "Screen capture needs an X11 session: this Wayland session has no X server";
        return "Screen capture needs an X11 session: no X display is set";
    }
    std::string why;
    if (!xcb::Connection::open({}, why)) return "Screen capture is unavailable: " + why;
    return std::nullopt;
}

bool isGranted() {
    return !unavailableReason().has_value();
}

bool request() {
    return isGranted();
}

}  // namespace ScreenRecordingPermission

}  // namespace vellox::display

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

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

namespace {

// How old the last look at a display's server may be before it is looked at again.
constexpr auto lookAgainAfter = std::chrono::seconds(1);

// The last look at each display's server. Never destroyed: a look may still end as the process
// exits.
struct Looks {
    struct Look {
        bool answered = false;
        std::chrono::steady_clock::time_point at;
        bool underWay = false;
    };
    std::mutex lock;
    std::map<std::string, Look> byDisplay;
};

Looks& looks() {
    static auto* all = new Looks;
    return *all;
}

bool answers(const std::string& display) {
    std::string why;
    return xcb::Connection::open(display, why) != nullptr;
}

void remember(const std::string& display, bool answered) {
    Looks& all = looks();
    std::lock_guard held(all.lock);
    Looks::Look& look = all.byDisplay[display];
    look.answered = answered;
    look.at = std::chrono::steady_clock::now();
    look.underWay = false;
}

}  // namespace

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
    const char* set = std::getenv("DISPLAY");
    if (set == nullptr || *set == '\0') return false;
    const std::string display = set;
    Looks& all = looks();
    {
        std::lock_guard held(all.lock);
        const auto found = all.byDisplay.find(display);
        if (found != all.byDisplay.end()) {
            Looks::Look& look = found->second;
            // A server another client holds grabbed, or one that is stopped, answers nobody until
            // it is let go: the look is taken on a thread of its own, and the last answer stands
            // meanwhile.
            if (!look.underWay && std::chrono::steady_clock::now() - look.at >= lookAgainAfter) {
                look.underWay = true;
                std::thread([display] { remember(display, answers(display)); }).detach();
            }
            return look.answered;
        }
    }
    // Nothing known of this display yet: the first look waits for its answer, as a start asks.
    const bool answered = answers(display);
    remember(display, answered);
    return answered;
}

bool request() {
    return isGranted();
}

}  // namespace ScreenRecordingPermission

}  // namespace vellox::display

/*
 * Answers questions about monitors and windows by asking the X server anew on each call; between
 * calls only the connection is kept. The calls that use it get it through connection(), and
 * without one they return an empty answer, false or the fixed main display id. Windows from both
 * the single look-up and the list pass through describe, so the same rules decide what counts as a
 * window. onScreenWindows shares only the display name with the rest.
 */
#include "DisplayCapture/X11DisplaySources.h"

#include <unistd.h>

#include <fstream>

#include "DisplayCapture/XcbDesktop.h"

namespace vellox::display {

namespace {

// The program a process runs, for windows that do not name their application.
std::optional<std::string> processName(uint32_t pid) {
    // The kernel cuts this name to 15 characters. A process that has already ended has no such
    // file, which yields no name.
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!comm || !std::getline(comm, name) || name.empty()) return std::nullopt;
    return name;
}

std::optional<WindowInfo> describe(const xcb::Window& window) {
    WindowProperties properties;
    properties.id = window.id;
    properties.frame = window.frame;
    if (window.pid) properties.ownerPID = static_cast<int32_t>(*window.pid);
    // The window's own class name comes first and the process name second; with neither, ownerName
    // is left unset for parseWindow to judge.
    if (!window.application.empty())
        properties.ownerName = window.application;
    else if (window.pid)
        properties.ownerName = processName(*window.pid);
    if (!window.title.empty()) properties.title = window.title;
    // Docks, panels, menus and the desktop sit outside the normal layer and are never offered.
    properties.layer = window.normal ? 0 : 1;
    properties.onScreen = window.viewable && !window.hidden;
    properties.alpha = window.opacity;
    return DisplaySources::parseWindow(properties);
}

}  // namespace

X11DisplaySources::X11DisplaySources(std::string displayName, std::string ownDisplayName)
    : displayName(std::move(displayName)), ownDisplayName(std::move(ownDisplayName)) {}

X11DisplaySources::~X11DisplaySources() = default;

// The pointer stays owned by `kept` and holds only until the next call, which may replace the
// connection. After a failed open `kept` is null, so the following call tries again.
xcb::Connection* X11DisplaySources::connection() {
    // A server given up as silent is asked again on a new connection.
    if (kept && !kept->broken() && !kept->silent()) return kept.get();
    std::string why;
    kept = xcb::Connection::open(displayName, why);
    return kept.get();
}

std::vector<uint32_t> X11DisplaySources::activeDisplays() {
    std::vector<uint32_t> ids;
    xcb::Connection* x = connection();
    if (x == nullptr) return ids;
    for (const xcb::Monitor& monitor : x->monitors()) {
        // The list has the primary monitor first, so this limit drops monitors from the end.
        if (ids.size() == maxActiveDisplays) break;
        ids.push_back(monitor.id);
    }
    return ids;
}

std::map<uint32_t, std::string> X11DisplaySources::screenNames() {
    std::map<uint32_t, std::string> names;
    xcb::Connection* x = connection();
    if (x == nullptr) return names;
    for (const xcb::Monitor& monitor : x->monitors())
        if (!monitor.name.empty()) names[monitor.id] = monitor.name;
    return names;
}

uint32_t X11DisplaySources::mainDisplay() {
    xcb::Connection* x = connection();
    if (x == nullptr) return ShareTarget::mainDisplayID;
    // Id 0 asks for the first monitor of the sorted list, not for a monitor with that id.
    const auto main = x->monitor(0);
    return main ? main->id : ShareTarget::mainDisplayID;
}

std::optional<SourceFrame> X11DisplaySources::displayBounds(uint32_t displayID) {
    xcb::Connection* x = connection();
    if (x == nullptr) return std::nullopt;
    const auto monitor = x->monitor(displayID);
    if (!monitor) return std::nullopt;
    return monitor->frame;
}

std::optional<uint32_t> X11DisplaySources::displayAt(double px, double py) {
    xcb::Connection* x = connection();
    if (x == nullptr) return std::nullopt;
    for (const xcb::Monitor& monitor : x->monitors()) {
        const SourceFrame& f = monitor.frame;
        // Right and bottom edges are exclusive: with two 1920-wide monitors side by side, x = 1920
        // belongs to the second alone. Where monitors overlap, the first in the list wins.
        if (px >= f.x && px < f.x + f.width && py >= f.y && py < f.y + f.height) return monitor.id;
    }
    return std::nullopt;
}

std::optional<DisplayModeInfo> X11DisplaySources::displayMode(uint32_t displayID) {
    // X has no points apart from pixels: every mode has one pixel per point.
    const auto bounds = displayBounds(displayID);
    if (!bounds) return std::nullopt;
    const auto width = static_cast<int64_t>(bounds->width);
    const auto height = static_cast<int64_t>(bounds->height);
    return DisplayModeInfo{width, height, width, height};
}

std::optional<WindowInfo> X11DisplaySources::windowInfo(uint32_t windowID) {
    xcb::Connection* x = connection();
    if (x == nullptr || windowID == 0) return std::nullopt;
    const auto window = x->window(windowID);
    if (!window) return std::nullopt;
    return describe(*window);
}

std::vector<WindowInfo> X11DisplaySources::onScreenWindows() {
    std::vector<WindowInfo> list;
    std::string why;
    // This connection closes on return, so the windows are copied out as plain values first.
    const auto x = xcb::Connection::open(displayName, why);
    if (!x) return list;
    const std::vector<xcb::Window> windows = x->windows();
    // The stacking list runs bottom to top.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        auto info = describe(*it);
        if (info && info->onScreen) list.push_back(std::move(*info));
    }
    return list;
}

std::vector<uint32_t> X11DisplaySources::ownVirtualDisplays() {
    std::vector<uint32_t> ids;
    xcb::Connection* x = connection();
    if (x == nullptr) return ids;
    for (const xcb::Monitor& monitor : x->monitors())
        if (monitor.name == ownDisplayName) ids.push_back(monitor.id);
    return ids;
}

int32_t X11DisplaySources::ownPID() {
    return static_cast<int32_t>(getpid());
}

bool X11DisplaySources::raiseWindow(uint32_t windowID) {
    xcb::Connection* x = connection();
    if (x == nullptr || windowID == 0) return false;
    // The atom is created if missing, so none here means the server gave no answer.
    const xcb_atom_t active = x->atom("_NET_ACTIVE_WINDOW", true);
    if (active == XCB_ATOM_NONE) return false;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = windowID;
    message.type = active;
    message.data.data32[0] = 2;  // from a pager: the user asked for it
    message.data.data32[1] = XCB_CURRENT_TIME;
    message.data.data32[2] = XCB_NONE;
    // The message goes to the root window with the substructure masks because that is where a
    // window manager listens; sent to the window itself, it would reach the application instead.
    xcb_send_event(x->get(), 0, x->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    // True means the message left for the server, not that the window manager raised anything.
    return xcb_flush(x->get()) > 0 && !x->broken();
}

}  // namespace vellox::display

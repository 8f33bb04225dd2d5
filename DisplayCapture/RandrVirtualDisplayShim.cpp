/*
 * Makes, resizes and removes a virtual monitor on an X server by growing the root window to the
 * right and declaring the new strip a RandR monitor. The work goes through one order: read the
 * screen size, grow the screen, set the monitor, and on removal delete the monitor before
 * shrinking. The map of own displays remembers the spec and the screen size from before each one,
 * so a change of mode is laid out from the original desktop and not from the already grown one.
 * Requests are checked synchronously, so each step knows whether the server accepted it before the
 * next begins.
 */
#include "DisplayCapture/RandrVirtualDisplayShim.h"

#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cmath>

#include "DisplayCapture/XcbDesktop.h"

namespace vellox::display {

namespace {

// The smallest virtual display: the shorter side of the smallest iPad picture, halved.
constexpr int64_t smallestSide = 640;

struct SizeRange {
    PixelSize min;
    PixelSize max;
};

// One round trip; nothing when the server answers with an error or not at all. The limits are
// 16-bit fields widened to PixelSize, so a size kept within them also fits the 16-bit casts in
// setScreen.
std::optional<SizeRange> sizeRange(xcb::Connection& x) {
    xcb::Reply range(xcb_randr_get_screen_size_range_reply(
        x.get(), xcb_randr_get_screen_size_range(x.get(), x.root()), nullptr));
    if (!range) return std::nullopt;
    return SizeRange{{range->min_width, range->min_height}, {range->max_width, range->max_height}};
}

// The root window's size now (the connection's setup keeps the size at connect time).
std::optional<PixelSize> screenNow(xcb::Connection& x) {
    xcb::Reply geometry(
        xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), x.root()), nullptr));
    if (!geometry) return std::nullopt;
    return PixelSize{geometry->width, geometry->height};
}

// Millimetres for a screen size, keeping the resolution the server started with.
uint32_t millimetres(int64_t pixels, uint16_t setupPixels, uint16_t setupMillimetres) {
    // The ratio comes from the setup data, which stays as it was at connect time, so repeated
    // growing and shrinking does not drift. Without usable setup values 96 dots per inch are
    // assumed: 1920 pixels give 1920 * 25.4 / 96 = 508 mm. The result is at least 1, never zero.
    const double perPixel = setupPixels > 0 && setupMillimetres > 0
                                ? static_cast<double>(setupMillimetres) / setupPixels
                                : 25.4 / 96;
    return static_cast<uint32_t>(std::max(1.0, std::round(static_cast<double>(pixels) * perPixel)));
}

bool setScreen(xcb::Connection& x, PixelSize size) {
    // Starts with the first screen as a fallback, then looks for the one whose root this
    // connection uses, since a server may have several screens with different resolutions.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x.get())).data;
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(x.get())); it.rem > 0;
         xcb_screen_next(&it))
        if (it.data->root == x.root()) screen = it.data;
    const uint32_t widthMM =
        millimetres(size.width, screen->width_in_pixels, screen->width_in_millimeters);
    const uint32_t heightMM =
        millimetres(size.height, screen->height_in_pixels, screen->height_in_millimeters);
    // The checked form waits for the server's verdict, so the caller can go on to place a monitor
    // in the new area or give up. Callers hold the size within sizeRange, which keeps the casts
    // from wrapping.
    xcb_generic_error_t* error = xcb_request_check(
        x.get(),
        xcb_randr_set_screen_size_checked(x.get(), x.root(), static_cast<uint16_t>(size.width),
                                          static_cast<uint16_t>(size.height), widthMM, heightMM));
    std::free(error);
    return error == nullptr;
}

// RandR's SetMonitor, sent by hand: the request builder of libxcb-randr 1.15 miscounts its
// length, and xcb then closes the connection.
bool setMonitor(xcb::Connection& x, const xcb_randr_monitor_info_t& info) {
    // The wire layout of the request: 1 + 1 + 2 + 4 bytes of header and window, then 24 bytes of
    // monitor info, 32 in all. The opcodes and the length are left zero here because
    // xcb_send_request fills them in.
    struct Request {
        uint8_t major;
        uint8_t minor;
        uint16_t length;
        xcb_window_t window;
        xcb_randr_monitor_info_t info;
    };
    static_assert(sizeof(Request) == 32);
    Request request{};
    request.window = x.root();
    request.info = info;
    request.info.nOutput = 0;  // no outputs follow
    // xcb_send_request may use the two entries in front of the vector it is given for its own
    // data, so the request sits at index 2 and parts + 2 is passed. Entry 3 is the empty padding
    // part: 32 bytes are already a multiple of four.
    struct iovec parts[4] = {};
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    xcb_protocol_request_t protocol{};
    protocol.count = 2;
    protocol.ext = &xcb_randr_id;
    protocol.opcode = XCB_RANDR_SET_MONITOR;
    // A request without a reply; together with the checked flag its error is held for
    // xcb_request_check instead of arriving as an event.
    protocol.isvoid = 1;
    const xcb_void_cookie_t cookie{
        xcb_send_request(x.get(), XCB_REQUEST_CHECKED, parts + 2, &protocol)};
    xcb_generic_error_t* error = xcb_request_check(x.get(), cookie);
    std::free(error);
    // A null error also comes back when the connection has died, so the connection's state is
    // asked as well.
    return error == nullptr && !x.broken();
}

std::vector<xcb::Monitor> named(xcb::Connection& x, uint32_t nameAtom) {
    std::vector<xcb::Monitor> found;
    // An atom that does not exist matches no monitor, so callers can pass the result of a failed
    // lookup.
    if (nameAtom == XCB_ATOM_NONE) return found;
    for (const xcb::Monitor& monitor : x.monitors())
        if (monitor.nameAtom == nameAtom) found.push_back(monitor);
    return found;
}

bool deleteMonitor(xcb::Connection& x, uint32_t nameAtom) {
    xcb_generic_error_t* error =
        xcb_request_check(x.get(), xcb_randr_delete_monitor_checked(x.get(), x.root(), nameAtom));
    std::free(error);
    return error == nullptr;
}

// Shrinks the screen to the size it had before (or to what the monitors need when that is not
// known), never cutting off a monitor that remains.
void shrink(xcb::Connection& x, std::optional<PixelSize> screenBefore) {
    const auto now = screenNow(x);
    const auto range = sizeRange(x);
    if (!now || !range) return;
    // Starts from the earlier size, or zero, and is raised to the right and bottom edge of each
    // monitor still listed. With an earlier size of 1920x1080 and a monitor that now reaches to x
    // = 3840, the width stays 3840. The virtual monitor must be deleted first, or its own strip
    // counts as needed.
    PixelSize wanted = screenBefore.value_or(PixelSize{0, 0});
    for (const xcb::Monitor& monitor : x.monitors()) {
        wanted.width =
            std::max(wanted.width, static_cast<int64_t>(monitor.frame.x + monitor.frame.width));
        wanted.height =
            std::max(wanted.height, static_cast<int64_t>(monitor.frame.y + monitor.frame.height));
    }
    // With no monitors and no earlier size the wish is 0x0, which the clamp lifts to the server's
    // minimum.
    wanted.width = std::clamp(wanted.width, range->min.width, range->max.width);
    wanted.height = std::clamp(wanted.height, range->min.height, range->max.height);
    if (wanted != *now) setScreen(x, wanted);
}

}  // namespace

RandrVirtualDisplayShim::RandrVirtualDisplayShim(std::string displayName)
    : displayName(std::move(displayName)) {}

// Defined here, where xcb::Connection is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
RandrVirtualDisplayShim::~RandrVirtualDisplayShim() = default;

// The pointer belongs to this object and is valid until a later call replaces a broken or silent
// connection, so methods fetch it anew and do not store it. When opening fails, kept is empty and
// the next call tries again.
xcb::Connection* RandrVirtualDisplayShim::connection() {
    // A server given up as silent is asked again on a new connection.
    if (kept && !kept->broken() && !kept->silent()) return kept.get();
    std::string why;
    kept = xcb::Connection::open(displayName, why);
    return kept.get();
}

bool RandrVirtualDisplayShim::isSupported() {
    xcb::Connection* x = connection();
    if (x == nullptr || !x->monitorsKnown) return false;
    const auto range = sizeRange(*x);
    const auto now = screenNow(*x);
    // Room is needed beside the desktop, not below it: a desktop 1920 wide needs a maximum width
    // of at least 2560, and a maximum height of at least 640.
    return range && now && range->max.width >= now->width + smallestSide &&
           range->max.height >= smallestSide;
}

bool RandrVirtualDisplayShim::place(xcb::Connection& x, uint32_t nameAtom,
                                    const VirtualDisplaySpec& spec, PixelSize screenBefore) {
    const int64_t scale = ExtendLifecycle::scale(spec.hiDPI);
    const PixelSize pixels{spec.points.width * scale, spec.points.height * scale};
    const auto range = sizeRange(x);
    const auto now = screenNow(x);
    if (!range || !now || pixels.width <= 0 || pixels.height <= 0) return false;
    // Counted from the desktop without the virtual display, not from the current screen. On a
    // 1920x1080 desktop, 1280x720 points at scale 2 are 2560x1440 pixels: the screen becomes
    // 4480x1440 and the monitor starts at x = 1920. Going back to scale 1 gives 3200x1080, not a
    // further strip to the right.
    const PixelSize needed{screenBefore.width + pixels.width,
                           std::max(screenBefore.height, pixels.height)};
    // Refused before anything on the server has changed.
    if (needed.width > range->max.width || needed.height > range->max.height) return false;
    if (needed != *now && !setScreen(x, needed)) return false;
    // Taken from the points, so switching hiDPI changes the pixels and leaves the physical size
    // alone.
    const auto [widthMM, heightMM] = ExtendLifecycle::physicalSize(spec.points);
    xcb_randr_monitor_info_t info{};
    info.name = nameAtom;
    info.primary = 0;
    info.automatic = 0;
    info.nOutput = 0;
    info.x = static_cast<int16_t>(screenBefore.width);
    info.y = 0;
    info.width = static_cast<uint16_t>(pixels.width);
    info.height = static_cast<uint16_t>(pixels.height);
    info.width_in_millimeters = static_cast<uint32_t>(std::lround(widthMM));
    info.height_in_millimeters = static_cast<uint32_t>(std::lround(heightMM));
    // The server refuses to change a monitor's size in place: it is set up again.
    if (!named(x, nameAtom).empty()) deleteMonitor(x, nameAtom);
    if (!setMonitor(x, info)) {
        // Takes back the growth made above, so a refused monitor leaves no empty strip at the
        // edge.
        if (needed != *now) setScreen(x, *now);
        return false;
    }
    return true;
}

std::optional<VirtualDisplayShim::Made>
RandrVirtualDisplayShim::make(const VirtualDisplaySpec& spec,
                              const VirtualDisplayIdentity& identity) {
    xcb::Connection* x = connection();
    if (x == nullptr || !x->monitorsKnown || identity.name.empty()) return std::nullopt;
    const xcb_atom_t nameAtom = x->atom(identity.name.c_str(), true);
    if (nameAtom == XCB_ATOM_NONE) return std::nullopt;
    // A monitor of that name would be replaced in place and its room counted as the desktop's.
    if (!named(*x, nameAtom).empty()) {
        deleteMonitor(*x, nameAtom);
        // Shrunk before the size is read below. With a leftover 1280 wide on a 1920 desktop, the
        // size read would otherwise be 3200, and the new monitor would start there instead of at
        // 1920.
        shrink(*x, std::nullopt);
    }
    const auto before = screenNow(*x);
    if (!before || !place(*x, nameAtom, spec, *before)) return std::nullopt;
    // The server's own list decides: a monitor that does not show up there is treated as not made,
    // and the screen goes back to its earlier size.
    if (named(*x, nameAtom).empty()) {
        shrink(*x, *before);
        return std::nullopt;
    }
    // Recorded only after the monitor is confirmed. The atom serves as the display id in the other
    // methods, and the earlier size goes to the caller too, who can pass it back to remove.
    own[nameAtom] = {spec, *before};
    return Made{nameAtom, *before};
}

// A monitor is made within make.
VirtualDisplayShim::Making RandrVirtualDisplayShim::making(uint32_t displayID) {
    return own.contains(displayID) ? Making::made : Making::gone;
}

bool RandrVirtualDisplayShim::setHiDPI(uint32_t displayID, const VirtualDisplaySpec& spec) {
    const auto mine = own.find(displayID);
    // Only the scale may change here; a spec with other points is turned down and has to go
    // through select.
    if (mine == own.end() || mine->second.spec.points != spec.points) return false;
    return select(displayID, spec);
}

bool RandrVirtualDisplayShim::arrange(uint32_t displayID) {
    // make already placed it at the right edge of the desktop.
    xcb::Connection* x = connection();
    return x != nullptr && !named(*x, displayID).empty();
}

bool RandrVirtualDisplayShim::remove(uint32_t displayID, std::optional<PixelSize> screenBefore) {
    // Forgotten even when the server cannot be reached, so making reports the display as gone from
    // here on. The monitor itself is looked up on the server, so an id that this object did not
    // make can be removed as well.
    own.erase(displayID);
    xcb::Connection* x = connection();
    if (x == nullptr || named(*x, displayID).empty()) return false;
    const bool deleted = deleteMonitor(*x, displayID);
    shrink(*x, screenBefore);
    return deleted;
}

std::size_t RandrVirtualDisplayShim::removeNamed(std::string_view name,
                                                 std::optional<PixelSize> screenBefore) {
    xcb::Connection* x = connection();
    if (x == nullptr || name.empty()) return 0;
    const xcb_atom_t nameAtom = x->atom(std::string(name).c_str());
    own.erase(nameAtom);
    std::size_t removed = 0;
    // The number of monitors is taken once, before the first deletion, and one deletion by name is
    // sent for each. The bounded count ends the loop even if the server keeps refusing.
    for (std::size_t i = named(*x, nameAtom).size(); i > 0; --i)
        if (deleteMonitor(*x, nameAtom)) ++removed;
    if (removed > 0) shrink(*x, screenBefore);
    return removed;
}

std::vector<uint32_t> RandrVirtualDisplayShim::ourDisplays(const VirtualDisplayIdentity& identity) {
    std::vector<uint32_t> ids;
    xcb::Connection* x = connection();
    if (x == nullptr || identity.name.empty()) return ids;
    for (const xcb::Monitor& monitor : named(*x, x->atom(identity.name.c_str())))
        ids.push_back(monitor.id);
    return ids;
}

std::optional<DisplayModeInfo> RandrVirtualDisplayShim::current(uint32_t displayID) {
    xcb::Connection* x = connection();
    if (x == nullptr) return std::nullopt;
    const auto found = named(*x, displayID);
    if (found.empty()) return std::nullopt;
    const auto mine = own.find(displayID);
    // The server knows only pixels; the scale comes from the recorded spec. A monitor of 2560x1440
    // at scale 2 is reported as 1280x720 points. One not made by this object counts as scale 1.
    const int64_t scale =
        mine != own.end() ? ExtendLifecycle::scale(mine->second.spec.hiDPI) : int64_t{1};
    const auto width = static_cast<int64_t>(found.front().frame.width);
    const auto height = static_cast<int64_t>(found.front().frame.height);
    return DisplayModeInfo{width / scale, height / scale, width, height};
}

bool RandrVirtualDisplayShim::select(uint32_t displayID, const VirtualDisplaySpec& spec) {
    const auto mine = own.find(displayID);
    xcb::Connection* x = connection();
    if (mine == own.end() || x == nullptr || named(*x, displayID).empty()) return false;
    if (!place(*x, displayID, spec, mine->second.screenBefore)) return false;
    // Replaced only after the server took the new layout, so the scale used by current matches the
    // monitor. The earlier screen size stays the one from make.
    mine->second.spec = spec;
    return true;
}

}  // namespace vellox::display

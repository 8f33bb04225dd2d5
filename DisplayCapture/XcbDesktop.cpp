/*
 * Asks an X server about its monitors, windows, pointer and pixels over one connection. Requests
 * are sent through the library and their replies collected by await, which bounds each wait and
 * can be interrupted. A wait that runs out marks the connection silent; from then on await returns
 * null at once, so a long chain of questions cannot add up its bounds. open comes first, since it
 * settles which extensions the other calls may use. Failed questions come back as empty values,
 * and silent() and broken() tell why.
 */
#include "DisplayCapture/XcbDesktop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcbext.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vellox::display::xcb {

// On failure the result is null and `why` is filled in; whatever was opened so far is released by
// the destructor. Connecting itself is the one wait here without a bound.
std::unique_ptr<Connection> Connection::open(const std::string& displayName, std::string& why) {
    std::unique_ptr<Connection> self(new Connection());
    const char* shown = displayName.empty() ? std::getenv("DISPLAY") : displayName.c_str();
    self->displayName = shown != nullptr ? shown : "";
    // interrupt() writes to this descriptor to wake a poll in await. It is non-blocking so that
    // the writer cannot be held up.
    self->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int screenNumber = 0;
    self->connection =
        xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    // A failed connect normally gives back an object in an error state rather than null, so both
    // are tested.
    if (self->wake < 0 || self->connection == nullptr ||
        xcb_connection_has_error(self->connection) != 0) {
        why = std::string("the X display ") + (shown != nullptr ? shown : "(unset)") +
              " does not answer";
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(self->connection));
    // Walks to the screen the display name asks for: ":0.1" gives number 1 and one step. Running
    // past the end leaves rem at 0.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0) {
        why = "the X display has no screen";
        return nullptr;
    }
    self->root_ = screens.data->root;
    self->screenSize_ = {screens.data->width_in_pixels, screens.data->height_in_pixels};

    xcb_connection_t* c = self->connection;
    // The X library's own look-up of an extension waits on the server unbounded: every one is
    // asked at once, and one bounded round trip behind them brings all their answers in.
    xcb_extension_t* const used[] = {&xcb_shm_id, &xcb_damage_id, &xcb_xfixes_id, &xcb_composite_id,
                                     &xcb_randr_id};
    for (xcb_extension_t* extension : used)
        xcb_prefetch_extension_data(c, extension);
    // The focus itself is not used. The server answers requests in order, so once this reply is
    // in, the extension answers before it are too, and the look-ups below return without waiting.
    if (!self->answer<xcb_get_input_focus_reply_t>(xcb_get_input_focus(c).sequence)) {
        why = self->silent() ? "the X server " + self->displayName + " does not answer"
                             : "the X display " + self->displayName + " does not answer";
        return nullptr;
    }
    auto present = [c](xcb_extension_t* extension) {
        const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
        return data != nullptr && data->present != 0 ? data : nullptr;
    };
    Connection& x = *self;
    // Asking the version is more than a test: Damage, XFixes and Composite expect it from a client
    // before their other requests. A flag stays false when the extension is absent or its version
    // goes unanswered.
    if (present(&xcb_shm_id) != nullptr)
        x.shm = static_cast<bool>(
            x.answer<xcb_shm_query_version_reply_t>(xcb_shm_query_version(c).sequence));
    if (const auto* data = present(&xcb_damage_id)) {
        x.damage = static_cast<bool>(
            x.answer<xcb_damage_query_version_reply_t>(xcb_damage_query_version(c, 1, 1).sequence));
        // The server hands out event numbers at run time, so damage events can be recognised only
        // relative to this base.
        x.damageEventBase = data->first_event;
    }
    if (present(&xcb_xfixes_id) != nullptr) {
        auto version =
            x.answer<xcb_xfixes_query_version_reply_t>(xcb_xfixes_query_version(c, 4, 0).sequence);
        x.xfixes = version && version->major_version >= 2;
    }
    if (present(&xcb_composite_id) != nullptr) {
        auto version = x.answer<xcb_composite_query_version_reply_t>(
            xcb_composite_query_version(c, 0, 4).sequence);
        // Version 0.2 brought the request that names a window's pixmap.
        x.composite = version && (version->major_version > 0 || version->minor_version >= 2);
    }
    if (present(&xcb_randr_id) != nullptr) {
        auto version =
            x.answer<xcb_randr_query_version_reply_t>(xcb_randr_query_version(c, 1, 5).sequence);
        // Monitors as objects of their own came with RandR 1.5; older servers are treated as one
        // whole screen by monitors().
        x.monitorsKnown = version && (version->major_version > 1 ||
                                      (version->major_version == 1 && version->minor_version >= 5));
    }
    // A server falling silent during the version questions has merely left flags false, which
    // would look like missing extensions without this test.
    if (x.silent()) {
        why = "the X server " + x.displayName + " does not answer";
        return nullptr;
    }
    return self;
}

Connection::~Connection() {
    if (connection != nullptr) xcb_disconnect(connection);
    if (wake >= 0) ::close(wake);
}

bool Connection::broken() const {
    return xcb_connection_has_error(connection) != 0;
}

// Meant for a thread other than the waiting one. The flag is set before the write, so a waiter
// that wakes finds it. Nothing here reads the counter back, so the descriptor stays readable and
// later polls return at once too.
void Connection::interrupt() {
    interrupted_.store(true);
    const uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
}

// Waits for the reply to one request and hands it over; the caller must free it. Null stands alike
// for a server error, a broken connection, silence and an interruption. The sequence is used up in
// each case and must not be awaited again.
void* Connection::await(unsigned int sequence) {
    if (silent_ || interrupted() || xcb_flush(connection) <= 0) {
        // Without this a late reply would stay in the library's memory until the connection
        // closes.
        xcb_discard_reply(connection, sequence);
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + stallBound;
    for (;;) {
        // The library is asked before the socket is polled: the reply may already sit in its
        // buffer, read in along with another one, and the socket would then never become readable
        // for it.
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        // Answers at once: the reply, the error, or that the connection is broken.
        if (xcb_poll_for_reply(connection, sequence, &reply, &error) != 0) {
            std::free(error);
            return reply;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) silent_ = true;
        if (silent_ || interrupted()) {
            xcb_discard_reply(connection, sequence);
            return nullptr;
        }
        // Other traffic, such as events, also ends the poll; the loop then goes round with what is
        // left of the fixed deadline, so a busy connection cannot stretch the wait. Rounding up
        // turns 0.4 ms into 1 ms, where rounding down would give 0 and spin.
        pollfd watch[] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {wake, POLLIN, 0}};
        (void)poll(watch, 2,
                   static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
}

// Without `create`, a name no client has ever registered gives none, the same as a failed
// question.
xcb_atom_t Connection::atom(const char* name, bool create) {
    auto reply = answer<xcb_intern_atom_reply_t>(
        xcb_intern_atom(connection, create ? 0 : 1, static_cast<uint16_t>(std::strlen(name)), name)
            .sequence);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string Connection::atomName(xcb_atom_t atom) {
    auto reply = answer<xcb_get_atom_name_reply_t>(xcb_get_atom_name(connection, atom).sequence);
    if (!reply) return {};
    // The name arrives without a closing null, so its length must be passed.
    return std::string(xcb_get_atom_name_name(reply.value),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.value)));
}

// Follows the output to its controller, the controller to its mode id, and looks that id up in the
// screen's mode list. The rate is the pixel clock over the full raster, blanking included:
// 148,500,000 / (2200 * 1125) = 60 Hz. An output that is switched off has no controller and gives
// no rate.
std::optional<double> Connection::refreshRate(uint32_t output) {
    xcb_connection_t* c = connection;
    auto info = answer<xcb_randr_get_output_info_reply_t>(
        xcb_randr_get_output_info(c, output, XCB_CURRENT_TIME).sequence);
    if (!info || info->crtc == XCB_NONE) return std::nullopt;
    auto crtc = answer<xcb_randr_get_crtc_info_reply_t>(
        xcb_randr_get_crtc_info(c, info->crtc, XCB_CURRENT_TIME).sequence);
    if (!crtc || crtc->mode == XCB_NONE) return std::nullopt;
    // The "current" form returns what the server already knows; the plain form may probe the
    // outputs, which can take long.
    auto resources = answer<xcb_randr_get_screen_resources_current_reply_t>(
        xcb_randr_get_screen_resources_current(c, root_).sequence);
    if (!resources) return std::nullopt;
    const xcb_randr_mode_info_t* modes =
        xcb_randr_get_screen_resources_current_modes(resources.value);
    const int count = xcb_randr_get_screen_resources_current_modes_length(resources.value);
    for (int i = 0; i < count; ++i) {
        const xcb_randr_mode_info_t& mode = modes[i];
        if (mode.id != crtc->mode) continue;
        if (mode.dot_clock == 0 || mode.htotal == 0 || mode.vtotal == 0) return std::nullopt;
        return static_cast<double>(mode.dot_clock) /
               (static_cast<double>(mode.htotal) * static_cast<double>(mode.vtotal));
    }
    return std::nullopt;
}

std::vector<Monitor> Connection::monitors() {
    // Filled with several round trips for each monitor. If the server goes silent or an
    // interruption comes midway, the part gathered so far is dropped rather than returned as if
    // complete.
    std::vector<Monitor> list;
    if (monitorsKnown) {
        // The last argument asks for active monitors only.
        auto reply = answer<xcb_randr_get_monitors_reply_t>(
            xcb_randr_get_monitors(connection, root_, 1).sequence);
        if (reply) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.value); it.rem > 0;
                 xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t* info = it.data;
                Monitor monitor;
                monitor.primary = info->primary != 0;
                monitor.frame = {static_cast<double>(info->x), static_cast<double>(info->y),
                                 static_cast<double>(info->width),
                                 static_cast<double>(info->height)};
                monitor.id = info->name;
                monitor.nameAtom = info->name;
                monitor.name = atomName(info->name);
                monitor.virtual_ = info->nOutput == 0;
                if (info->nOutput > 0) {
                    const xcb_randr_output_t output = xcb_randr_monitor_info_outputs(info)[0];
                    monitor.id = output;
                    monitor.refreshRate = refreshRate(output);
                }
                list.push_back(monitor);
            }
        }
    }
    // A server that did not answer has no monitors to tell, not one covering the screen.
    if (silent_ || interrupted()) return {};
    if (list.empty()) {
        // Without monitors the whole screen is the one display.
        Monitor whole;
        whole.id = root_;
        whole.primary = true;
        whole.frame = {0, 0, static_cast<double>(screenSize_.width),
                       static_cast<double>(screenSize_.height)};
        list.push_back(whole);
    }
    // A client's monitor (the Extend display) is never taken for the main one.
    std::stable_sort(list.begin(), list.end(), [](const Monitor& a, const Monitor& b) {
        // Primary is 0, other monitors 1, those without outputs 2. The sort is stable, so equals
        // keep the server's order: plain, virtual, primary becomes primary, plain, virtual.
        auto rank = [](const Monitor& m) { return m.primary ? 0 : (m.virtual_ ? 2 : 1); };
        return rank(a) < rank(b);
    });
    return list;
}

std::optional<Monitor> Connection::monitor(uint32_t id) {
    const std::vector<Monitor> list = monitors();
    // Zero means the main monitor, first after the sort. The list is read anew each time, so an id
    // from earlier may no longer be found.
    if (id == 0) return list.empty() ? std::nullopt : std::optional(list.front());
    for (const Monitor& m : list)
        if (m.id == id) return m;
    return std::nullopt;
}

// Reads a property as bytes. The length is counted in 4-byte units, so at most 4096 bytes arrive
// and longer text is cut. A missing property has format 0 and gives an empty string, and so does
// one of another type, whose value the server withholds.
std::string Connection::text(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    auto reply = answer<xcb_get_property_reply_t>(
        xcb_get_property(connection, 0, window, property, type, 0, 1024).sequence);
    if (!reply || reply->format != 8) return {};
    const auto* data = static_cast<const char*>(xcb_get_property_value(reply.value));
    return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.value)));
}

// Attributes and geometry are required: a window closed in the meantime fails there and gives
// nothing. The later questions are optional, and each one that fails leaves its field at the
// default.
std::optional<Window> Connection::window(uint32_t id) {
    xcb_connection_t* c = connection;
    auto attributes =
        answer<xcb_get_window_attributes_reply_t>(xcb_get_window_attributes(c, id).sequence);
    if (!attributes) return std::nullopt;
    auto geometry = answer<xcb_get_geometry_reply_t>(xcb_get_geometry(c, id).sequence);
    if (!geometry) return std::nullopt;
    // Geometry is relative to the parent, which is often a frame added by the window manager, so
    // the window's own corner (0, 0) is translated to root coordinates instead.
    auto origin = answer<xcb_translate_coordinates_reply_t>(
        xcb_translate_coordinates(c, id, root_, 0, 0).sequence);
    Window window;
    window.id = id;
    window.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    window.frame = {origin ? static_cast<double>(origin->dst_x) : 0,
                    origin ? static_cast<double>(origin->dst_y) : 0,
                    static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
    const std::string wmClass = text(id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    // WM_CLASS is "instance\0class\0".
    const std::size_t split = wmClass.find('\0');
    if (split != std::string::npos) {
        // For "term\0Term\0" the split is at 4, the rest is "Term\0", and dropping its last null
        // leaves "Term".
        std::string klass = wmClass.substr(split + 1);
        if (!klass.empty() && klass.back() == '\0') klass.pop_back();
        window.application = klass;
    }
    window.title = text(id, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
    // Older programs set only this property.
    if (window.title.empty()) window.title = text(id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    auto type = answer<xcb_get_property_reply_t>(
        xcb_get_property(c, 0, id, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 0, 1).sequence);
    // Value lengths are in bytes, so 4 means one whole entry is there to read. Only the first type
    // listed is looked at; a window that names none keeps the default.
    if (type && xcb_get_property_value_length(type.value) >= 4)
        window.normal = *static_cast<const xcb_atom_t*>(xcb_get_property_value(type.value)) ==
                        atom("_NET_WM_WINDOW_TYPE_NORMAL");
    auto state = answer<xcb_get_property_reply_t>(
        xcb_get_property(c, 0, id, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 32).sequence);
    if (state) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(state.value));
        // Bytes to atoms: 12 bytes are 3 states.
        const int count = xcb_get_property_value_length(state.value) / 4;
        const xcb_atom_t hidden = atom("_NET_WM_STATE_HIDDEN");
        window.hidden = std::find(atoms, atoms + count, hidden) != atoms + count;
    }
    auto opacity = answer<xcb_get_property_reply_t>(
        xcb_get_property(c, 0, id, atom("_NET_WM_WINDOW_OPACITY"), XCB_ATOM_CARDINAL, 0, 1)
            .sequence);
    // The full 32-bit range maps to 0 to 1, so 0xFFFFFFFF is fully opaque and 0x7FFFFFFF about
    // half.
    if (opacity && xcb_get_property_value_length(opacity.value) >= 4)
        window.opacity = *static_cast<const uint32_t*>(xcb_get_property_value(opacity.value)) /
                         static_cast<double>(UINT32_MAX);
    auto pid = answer<xcb_get_property_reply_t>(
        xcb_get_property(c, 0, id, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1).sequence);
    if (pid && xcb_get_property_value_length(pid.value) >= 4)
        window.pid = *static_cast<const uint32_t*>(xcb_get_property_value(pid.value));
    return window;
}

// Keeps the order of the list, bottom to top. Each window costs more than ten round trips one
// after another, so this is slow on a crowded desktop. Windows that close while the list is read
// are left out.
std::vector<Window> Connection::windows() {
    std::vector<uint32_t> ids;
    auto clients = answer<xcb_get_property_reply_t>(
        xcb_get_property(connection, 0, root_, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW,
                         0, 4096)
            .sequence);
    if (clients && xcb_get_property_value_length(clients.value) > 0) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(clients.value));
        ids.assign(data, data + xcb_get_property_value_length(clients.value) / 4);
    } else {
        // No window manager: the root's children are the top-level windows.
        auto tree = answer<xcb_query_tree_reply_t>(xcb_query_tree(connection, root_).sequence);
        if (tree) {
            // The server lists children bottom to top as well, so callers see the same order
            // either way. An empty client list leads here too.
            const xcb_window_t* children = xcb_query_tree_children(tree.value);
            ids.assign(children, children + xcb_query_tree_children_length(tree.value));
        }
    }
    std::vector<Window> list;
    for (uint32_t id : ids)
        if (auto found = window(id)) list.push_back(std::move(*found));
    return list;
}

ImageGrabber::ImageGrabber(Connection& connection, PixelSize largest) : connection(connection) {
    // Four bytes a pixel: 1920 x 1080 takes 8,294,400 bytes. Sides below 1 count as 1, so the
    // segment is never asked for with size zero. This is also the upper limit for grab.
    capacity = static_cast<std::size_t>(std::max<int64_t>(largest.width, 1) *
                                        std::max<int64_t>(largest.height, 1) * 4);
    if (!connection.shm) return;
    segmentID = shmget(IPC_PRIVATE, capacity, IPC_CREAT | 0600);
    if (segmentID < 0) return;
    void* attached = shmat(segmentID, nullptr, 0);
    if (attached == reinterpret_cast<void*>(-1)) {
        // Such a segment outlives the process unless it is removed by hand.
        shmctl(segmentID, IPC_RMID, nullptr);
        segmentID = -1;
        return;
    }
    memory = static_cast<uint8_t*>(attached);
    xcb_connection_t* c = connection.get();
    segment = xcb_generate_id(c);
    const xcb_void_cookie_t attach =
        xcb_shm_attach_checked(c, segment, static_cast<uint32_t>(segmentID), 0);
    // A round trip behind it, bounded, so that its check finds its outcome come in and does not
    // wait.
    const bool answered = static_cast<bool>(
        connection.answer<xcb_get_input_focus_reply_t>(xcb_get_input_focus(c).sequence));
    xcb_generic_error_t* error = answered ? xcb_request_check(c, attach) : nullptr;
    // Once the server holds it, the segment goes away with the last detach.
    shmctl(segmentID, IPC_RMID, nullptr);
    // A server on another machine, for one, cannot attach the segment. With `segment` back at 0,
    // grab takes the pictures through the connection instead.
    if (!answered || error != nullptr) {
        std::free(error);
        shmdt(memory);
        memory = nullptr;
        segment = 0;
        segmentID = -1;
    }
}

ImageGrabber::~ImageGrabber() {
    // A server given up is sent nothing more: it lets go of the segment as the connection closes.
    if (segment != 0 && !connection.silent()) {
        xcb_shm_detach(connection.get(), segment);
        // The detach would otherwise wait in the library's buffer.
        xcb_flush(connection.get());
    }
    if (memory != nullptr) shmdt(memory);
}

// The returned memory belongs to the grabber and is overwritten by the next grab, so the caller
// must be done with it or copy it first. The area must lie inside the drawable, or the server
// answers with an error and the result is null.
uint8_t* ImageGrabber::grab(xcb_drawable_t drawable, int x, int y, int width, int height) {
    const auto bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    if (width <= 0 || height <= 0 || bytes > capacity) return nullptr;
    xcb_connection_t* c = connection.get();
    if (segment != 0) {
        auto reply = connection.answer<xcb_shm_get_image_reply_t>(
            xcb_shm_get_image(c, drawable, static_cast<int16_t>(x), static_cast<int16_t>(y),
                              static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0)
                .sequence);
        // The server fills the segment before it replies, so the reply is the sign that the pixels
        // are complete.
        return reply ? memory : nullptr;
    }
    auto reply = connection.answer<xcb_get_image_reply_t>(
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), ~0u)
            .sequence);
    // Drawables with fewer bytes a pixel end here: 100 x 100 needs 40,000 bytes, and a 16-bit one
    // sends 20,000. The test keeps the copy below from reading past the reply.
    if (!reply || static_cast<std::size_t>(xcb_get_image_data_length(reply.value)) < bytes)
        return nullptr;
    fallback.assign(xcb_get_image_data(reply.value), xcb_get_image_data(reply.value) + bytes);
    return fallback.data();
}

// Only queues the question, so that the caller can do other work before collecting the answer. The
// request must go to cursor() on the same connection, and only once.
CursorRequest requestCursor(Connection& connection) {
    if (!connection.xfixes) return {};
    return {xcb_xfixes_get_cursor_image(connection.get())};
}

std::optional<CursorImage> cursor(Connection& connection) {
    return cursor(connection, requestCursor(connection));
}

std::optional<CursorImage> cursor(Connection& connection, CursorRequest request) {
    if (!request.cookie) return std::nullopt;
    auto reply = connection.answer<xcb_xfixes_get_cursor_image_reply_t>(request.cookie->sequence);
    if (!reply) return std::nullopt;
    CursorImage image;
    image.position = {static_cast<double>(reply->x), static_cast<double>(reply->y)};
    // The reported position is that of the hotspot, not of the image's corner: x = 100 with a
    // hotspot 4 pixels in gives left = 96. Near the screen's edge the corner can be negative.
    image.left = reply->x - reply->xhot;
    image.top = reply->y - reply->yhot;
    image.width = reply->width;
    image.height = reply->height;
    const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply.value);
    image.argb.assign(pixels, pixels + static_cast<std::size_t>(image.width) *
                                           static_cast<std::size_t>(image.height));
    return image;
}

std::optional<ScreenPoint> pointer(Connection& connection) {
    auto reply = connection.answer<xcb_query_pointer_reply_t>(
        xcb_query_pointer(connection.get(), connection.root()).sequence);
    // The pointer may be on another screen of the same server, where its coordinates would not
    // refer to this root.
    if (!reply || reply->same_screen == 0) return std::nullopt;
    return ScreenPoint{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
}

// Blends the pointer image into the picture in place. The origin is the root position of the
// picture's top left pixel, so a cursor with left = 96 over a picture starting at 80 begins in
// column 16. Parts outside the picture are skipped, which lets the pointer hang over an edge.
void drawCursor(uint8_t* pixels, int64_t bytesPerRow, PixelSize size, int originX, int originY,
                const CursorImage& cursor) {
    for (int cy = 0; cy < cursor.height; ++cy) {
        const int64_t row = cursor.top + cy - originY;
        if (row < 0 || row >= size.height) continue;
        for (int cx = 0; cx < cursor.width; ++cx) {
            const int64_t column = cursor.left + cx - originX;
            if (column < 0 || column >= size.width) continue;
            const uint32_t argb = cursor.argb[static_cast<std::size_t>(cy * cursor.width + cx)];
            const uint32_t alpha = argb >> 24;
            if (alpha == 0) continue;
            uint8_t* out = pixels + row * bytesPerRow + column * 4;
            // Premultiplied: out = cursor + out * (1 - alpha).
            const uint32_t keep = 255 - alpha;
            // Bytes run blue, green, red. With alpha 128, a cursor value of 64 over 200 gives 64 +
            // 200 * 127 / 255 = 163. A premultiplied colour is at most its alpha, so the sum stays
            // within 255.
            out[0] = static_cast<uint8_t>((argb & 0xFF) + out[0] * keep / 255);
            out[1] = static_cast<uint8_t>(((argb >> 8) & 0xFF) + out[1] * keep / 255);
            out[2] = static_cast<uint8_t>(((argb >> 16) & 0xFF) + out[2] * keep / 255);
            out[3] = 255;
        }
    }
}

}  // namespace vellox::display::xcb

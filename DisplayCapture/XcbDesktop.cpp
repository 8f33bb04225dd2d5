#include "DisplayCapture/XcbDesktop.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vellox::display::xcb {

std::unique_ptr<Connection> Connection::open(const std::string& displayName, std::string& why) {
    std::unique_ptr<Connection> self(new Connection());
    int screenNumber = 0;
    self->connection =
        xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    if (self->connection == nullptr || xcb_connection_has_error(self->connection) != 0) {
        const char* shown = displayName.empty() ? std::getenv("DISPLAY") : displayName.c_str();
        why = std::string("the X display ") + (shown != nullptr ? shown : "(unset)") +
              " does not answer";
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(self->connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0) {
        why = "the X display has no screen";
        return nullptr;
    }
    self->root_ = screens.data->root;
    self->screenSize_ = {screens.data->width_in_pixels, screens.data->height_in_pixels};

    xcb_connection_t* c = self->connection;
    auto present = [c](xcb_extension_t* extension) {
        const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
        return data != nullptr && data->present != 0 ? data : nullptr;
    };
    if (present(&xcb_shm_id) != nullptr) {
        Reply version(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
        self->shm = static_cast<bool>(version);
    }
    if (const auto* data = present(&xcb_damage_id)) {
        Reply version(
            xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
        self->damage = static_cast<bool>(version);
        self->damageEventBase = data->first_event;
    }
    if (present(&xcb_xfixes_id) != nullptr) {
        Reply version(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
        self->xfixes = version && version->major_version >= 2;
    }
    if (present(&xcb_composite_id) != nullptr) {
        Reply version(
            xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
        self->composite = version && (version->major_version > 0 || version->minor_version >= 2);
    }
    if (present(&xcb_randr_id) != nullptr) {
        Reply version(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        self->monitorsKnown =
            version && (version->major_version > 1 ||
                        (version->major_version == 1 && version->minor_version >= 5));
    }
    return self;
}

Connection::~Connection() {
    if (connection != nullptr) xcb_disconnect(connection);
}

bool Connection::broken() const {
    return xcb_connection_has_error(connection) != 0;
}

xcb_atom_t Connection::atom(const char* name, bool create) {
    Reply reply(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, create ? 0 : 1, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string Connection::atomName(xcb_atom_t atom) {
    Reply reply(xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr));
    if (!reply) return {};
    return std::string(xcb_get_atom_name_name(reply.value),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.value)));
}

std::optional<double> Connection::refreshRate(uint32_t output) {
    xcb_connection_t* c = connection;
    Reply info(xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, output, XCB_CURRENT_TIME), nullptr));
    if (!info || info->crtc == XCB_NONE) return std::nullopt;
    Reply crtc(xcb_randr_get_crtc_info_reply(
        c, xcb_randr_get_crtc_info(c, info->crtc, XCB_CURRENT_TIME), nullptr));
    if (!crtc || crtc->mode == XCB_NONE) return std::nullopt;
    Reply resources(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, root_), nullptr));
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
    std::vector<Monitor> list;
    if (monitorsKnown) {
        Reply reply(xcb_randr_get_monitors_reply(
            connection, xcb_randr_get_monitors(connection, root_, 1), nullptr));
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
        auto rank = [](const Monitor& m) { return m.primary ? 0 : (m.virtual_ ? 2 : 1); };
        return rank(a) < rank(b);
    });
    return list;
}

std::optional<Monitor> Connection::monitor(uint32_t id) {
    const std::vector<Monitor> list = monitors();
    if (id == 0) return list.empty() ? std::nullopt : std::optional(list.front());
    for (const Monitor& m : list)
        if (m.id == id) return m;
    return std::nullopt;
}

std::string Connection::text(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    Reply reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 1024), nullptr));
    if (!reply || reply->format != 8) return {};
    const auto* data = static_cast<const char*>(xcb_get_property_value(reply.value));
    return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.value)));
}

std::optional<Window> Connection::window(uint32_t id) {
    xcb_connection_t* c = connection;
    xcb_generic_error_t* error = nullptr;
    auto attributes = checked(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), &error), error);
    if (!attributes) return std::nullopt;
    error = nullptr;
    auto geometry = checked(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), &error), error);
    if (!geometry) return std::nullopt;
    error = nullptr;
    auto origin = checked(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, root_, 0, 0), &error),
        error);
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
        std::string klass = wmClass.substr(split + 1);
        if (!klass.empty() && klass.back() == '\0') klass.pop_back();
        window.application = klass;
    }
    window.title = text(id, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
    if (window.title.empty()) window.title = text(id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    Reply type(xcb_get_property_reply(
        c, xcb_get_property(c, 0, id, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 0, 1), nullptr));
    if (type && xcb_get_property_value_length(type.value) >= 4)
        window.normal = *static_cast<const xcb_atom_t*>(xcb_get_property_value(type.value)) ==
                        atom("_NET_WM_WINDOW_TYPE_NORMAL");
    Reply state(xcb_get_property_reply(
        c, xcb_get_property(c, 0, id, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 32), nullptr));
    if (state) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(state.value));
        const int count = xcb_get_property_value_length(state.value) / 4;
        const xcb_atom_t hidden = atom("_NET_WM_STATE_HIDDEN");
        window.hidden = std::find(atoms, atoms + count, hidden) != atoms + count;
    }
    Reply opacity(xcb_get_property_reply(
        c, xcb_get_property(c, 0, id, atom("_NET_WM_WINDOW_OPACITY"), XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    if (opacity && xcb_get_property_value_length(opacity.value) >= 4)
        window.opacity = *static_cast<const uint32_t*>(xcb_get_property_value(opacity.value)) /
                         static_cast<double>(UINT32_MAX);
    Reply pid(xcb_get_property_reply(
        c, xcb_get_property(c, 0, id, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (pid && xcb_get_property_value_length(pid.value) >= 4)
        window.pid = *static_cast<const uint32_t*>(xcb_get_property_value(pid.value));
    return window;
}

std::vector<Window> Connection::windows() {
    std::vector<uint32_t> ids;
    Reply clients(xcb_get_property_reply(connection,
                                         xcb_get_property(connection, 0, root_,
                                                          atom("_NET_CLIENT_LIST_STACKING"),
                                                          XCB_ATOM_WINDOW, 0, 4096),
                                         nullptr));
    if (clients && xcb_get_property_value_length(clients.value) > 0) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(clients.value));
        ids.assign(data, data + xcb_get_property_value_length(clients.value) / 4);
    } else {
        // No window manager: the root's children are the top-level windows.
        Reply tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, root_), nullptr));
        if (tree) {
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
    capacity = static_cast<std::size_t>(std::max<int64_t>(largest.width, 1) *
                                        std::max<int64_t>(largest.height, 1) * 4);
    if (!connection.shm) return;
    segmentID = shmget(IPC_PRIVATE, capacity, IPC_CREAT | 0600);
    if (segmentID < 0) return;
    void* attached = shmat(segmentID, nullptr, 0);
    if (attached == reinterpret_cast<void*>(-1)) {
        shmctl(segmentID, IPC_RMID, nullptr);
        segmentID = -1;
        return;
    }
    memory = static_cast<uint8_t*>(attached);
    segment = xcb_generate_id(connection.get());
    xcb_generic_error_t* error = xcb_request_check(
        connection.get(),
        xcb_shm_attach_checked(connection.get(), segment, static_cast<uint32_t>(segmentID), 0));
    // Once the server holds it, the segment goes away with the last detach.
    shmctl(segmentID, IPC_RMID, nullptr);
    if (error != nullptr) {
        std::free(error);
        shmdt(memory);
        memory = nullptr;
        segment = 0;
        segmentID = -1;
    }
}

ImageGrabber::~ImageGrabber() {
    if (segment != 0) {
        xcb_shm_detach(connection.get(), segment);
        xcb_flush(connection.get());
    }
    if (memory != nullptr) shmdt(memory);
}

uint8_t* ImageGrabber::grab(xcb_drawable_t drawable, int x, int y, int width, int height) {
    const auto bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    if (width <= 0 || height <= 0 || bytes > capacity) return nullptr;
    xcb_connection_t* c = connection.get();
    xcb_generic_error_t* error = nullptr;
    if (segment != 0) {
        auto reply = checked(
            xcb_shm_get_image_reply(
                c,
                xcb_shm_get_image(c, drawable, static_cast<int16_t>(x), static_cast<int16_t>(y),
                                  static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
                &error),
            error);
        return reply ? memory : nullptr;
    }
    auto reply =
        checked(xcb_get_image_reply(c,
                                    xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable,
                                                  static_cast<int16_t>(x), static_cast<int16_t>(y),
                                                  static_cast<uint16_t>(width),
                                                  static_cast<uint16_t>(height), ~0u),
                                    &error),
                error);
    if (!reply || static_cast<std::size_t>(xcb_get_image_data_length(reply.value)) < bytes)
        return nullptr;
    fallback.assign(xcb_get_image_data(reply.value), xcb_get_image_data(reply.value) + bytes);
    return fallback.data();
}

CursorRequest requestCursor(Connection& connection) {
    if (!connection.xfixes) return {};
    return {xcb_xfixes_get_cursor_image(connection.get())};
}

std::optional<CursorImage> cursor(Connection& connection) {
    return cursor(connection, requestCursor(connection));
}

std::optional<CursorImage> cursor(Connection& connection, CursorRequest request) {
    if (!request.cookie) return std::nullopt;
    xcb_connection_t* c = connection.get();
    Reply reply(xcb_xfixes_get_cursor_image_reply(c, *request.cookie, nullptr));
    if (!reply) return std::nullopt;
    CursorImage image;
    image.position = {static_cast<double>(reply->x), static_cast<double>(reply->y)};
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
    xcb_connection_t* c = connection.get();
    Reply reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, connection.root()), nullptr));
    if (!reply || reply->same_screen == 0) return std::nullopt;
    return ScreenPoint{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
}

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
            out[0] = static_cast<uint8_t>((argb & 0xFF) + out[0] * keep / 255);
            out[1] = static_cast<uint8_t>(((argb >> 8) & 0xFF) + out[1] * keep / 255);
            out[2] = static_cast<uint8_t>(((argb >> 16) & 0xFF) + out[2] * keep / 255);
            out[3] = 255;
        }
    }
}

}  // namespace vellox::display::xcb

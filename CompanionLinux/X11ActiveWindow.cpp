/*
 * Talks to one X display over xcb. open connects, picks the screen and interns the atoms the other
 * calls need; Impl owns the connection, the atoms and the current watch. active and raise ask the
 * server for properties and block until the replies arrive. watch selects property changes on the
 * root window and gives the connection's descriptor to the queue, where drain turns matching
 * events into one call of the action.
 */
#include "CompanionLinux/X11ActiveWindow.h"

#include "DisplayCore/WindowList.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace vellox::companion {

namespace {

// xcb hands a reply over as a malloc'd block, or null on an error. This frees it at the end of the
// scope, and with copying deleted no block is freed twice.
template <class T> struct Reply {
    T* value = nullptr;
    explicit Reply(T* reply) : value(reply) {}
    ~Reply() { std::free(value); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T* operator->() const { return value; }
    explicit operator bool() const { return value != nullptr; }
};

// Reads the /proc link to the executable and keeps the last path component: "/usr/bin/editor
// (deleted)", as the kernel shows a replaced or removed binary, loses its last 10 characters and
// gives "editor". The result is empty when the link cannot be read, as for a process that has
// ended.
std::string programOfPid(int32_t pid) {
    char target[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t got = readlink(link.c_str(), target, sizeof target - 1);
    if (got <= 0) return {};
    // readlink adds no terminating null, so the length it returned bounds the string.
    std::string path(target, static_cast<std::size_t>(got));
    if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

struct X11ActiveWindow::Impl {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t activeAtom = 0;
    xcb_atom_t pidAtom = 0;
    xcb_atom_t typeAtom = 0;
    xcb_atom_t normalAtom = 0;
    std::unique_ptr<platform::QueueSource> source;
    std::function<void()> changed;

    ~Impl() {
        // The source goes before the connection, because xcb_disconnect closes the descriptor the
        // source is watching.
        if (source) source->cancel();
        source.reset();
        if (connection != nullptr) xcb_disconnect(connection);
    }

    // The 0 lets the server create the atom when no client has used the name yet, so NONE comes
    // back just when there is no reply. This is a round trip, which is why open stores the
    // results.
    xcb_atom_t atom(const char* name) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    // Reads the first 32-bit item of a property; the final 1 is a length in four-byte units. A
    // property that is not set has format 0, and one of another type comes back without value
    // bytes, so both give nothing.
    std::optional<uint32_t> cardinal(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, property, type, 0, 1), nullptr));
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.value) < 4)
            return std::nullopt;
        return *static_cast<const uint32_t*>(xcb_get_property_value(reply.value));
    }

    // WM_CLASS ("instance\0class\0") with the program already found.
    WindowOwner owner(xcb_window_t window, std::string program) {
        WindowOwner result;
        result.program = std::move(program);
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
            nullptr));
        if (!reply || reply->format != 8) return result;
        const std::string text(
            static_cast<const char*>(xcb_get_property_value(reply.value)),
            static_cast<std::size_t>(xcb_get_property_value_length(reply.value)));
        // For "files\0Files\0" the split is at 5: the instance is "files", and the remaining
        // "Files\0" is cut at its own null. Without a null the whole text becomes the instance and
        // the class stays empty.
        const std::size_t split = text.find('\0');
        result.wmInstance = text.substr(0, split);
        if (split != std::string::npos) {
            result.wmClass = text.substr(split + 1);
            if (auto end = result.wmClass.find('\0'); end != std::string::npos)
                result.wmClass.resize(end);
        }
        return result;
    }

    void drain() {
        bool relevant = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            // The top bit marks an event that a client sent with SendEvent; masking it off leaves
            // the event type.
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (notify->window == root && notify->atom == activeAtom) relevant = true;
            }
            std::free(event);
        }
        // A broken connection brings no more events, so its descriptor is taken off the queue.
        if (xcb_connection_has_error(connection) != 0 && source) source->cancel();
        // Called after the loop, so a burst of changes leads to one call and the action reads the
        // newest state.
        if (relevant && changed) changed();
    }
};

X11ActiveWindow::X11ActiveWindow(std::unique_ptr<Impl> impl) : impl(std::move(impl)) {}
X11ActiveWindow::~X11ActiveWindow() = default;

std::unique_ptr<X11ActiveWindow> X11ActiveWindow::open(const std::string& displayName) {
    auto impl = std::make_unique<Impl>();
    int screenNumber = 0;
    impl->connection =
        xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    // xcb_connect returns an object even when it fails; leaving here lets Impl's destructor
    // release it.
    if (xcb_connection_has_error(impl->connection) != 0) return nullptr;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(impl->connection));
    // The number comes from the display name: ":0.1" steps once, to the second screen.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0) return nullptr;
    impl->root = screens.data->root;
    impl->activeAtom = impl->atom("_NET_ACTIVE_WINDOW");
    impl->pidAtom = impl->atom("_NET_WM_PID");
    impl->typeAtom = impl->atom("_NET_WM_WINDOW_TYPE");
    impl->normalAtom = impl->atom("_NET_WM_WINDOW_TYPE_NORMAL");
    return std::unique_ptr<X11ActiveWindow>(new X11ActiveWindow(std::move(impl)));
}

std::optional<X11ActiveWindow::Window> X11ActiveWindow::active() {
    auto id = impl->cardinal(impl->root, impl->activeAtom, XCB_ATOM_WINDOW);
    // Window managers set the property to 0 when no window has the focus, so 0 counts as no
    // window.
    if (!id || *id == 0) return std::nullopt;
    Window window;
    window.id = *id;
    // The property is unsigned; a value above INT32_MAX would turn negative in the cast and is
    // treated as no pid.
    if (auto pid = impl->cardinal(*id, impl->pidAtom, XCB_ATOM_CARDINAL);
        pid && *pid > 0 && *pid <= INT32_MAX) {
        window.pid = static_cast<int32_t>(*pid);
        window.owner.program = programOfPid(*window.pid);
    }
    // owner builds a fresh WindowOwner, so the program found above is passed in to survive the
    // assignment.
    window.owner = impl->owner(*id, window.owner.program);
    return window;
}

void X11ActiveWindow::watch(platform::SerialQueue& queue, std::function<void()> changed) {
    // Dropping the old watch first keeps to one source on the descriptor.
    stopWatching();
    impl->changed = std::move(changed);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(impl->connection, impl->root, XCB_CW_EVENT_MASK, &mask);
    // No reply is awaited here, so without the flush the selection could stay in xcb's output
    // buffer and no event would come.
    xcb_flush(impl->connection);
    Impl* self = impl.get();
    impl->source = queue.readSource(
        xcb_get_file_descriptor(impl->connection), [self] { self->drain(); }, [] {});
    // Events read along with earlier replies wait inside xcb, not on the socket.
    queue.post([self, token = impl->source.get()] {
        if (self->source.get() == token && !token->isCancelled()) self->drain();
    });
}

void X11ActiveWindow::stopWatching() {
    if (impl->source) impl->source->cancel();
    impl->source.reset();
    impl->changed = nullptr;
}

// Describes the window as the window list would and lets SourceList::windowState decide whether it
// may be raised, so both follow the same rule. The activation message is sent just for a window
// judged shown.
bool X11ActiveWindow::raise(uint32_t windowID, int32_t ownPID) {
    xcb_connection_t* c = impl->connection;
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, windowID), nullptr));
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, windowID), nullptr));
    // The id may name a window that has closed since it was listed; the server then answers with
    // an error and the reply is null.
    if (!attributes || !geometry) return false;
    // Geometry is relative to the parent, which is often a window manager's frame, so the window's
    // own 0,0 is translated to root coordinates.
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, windowID, impl->root, 0, 0), nullptr));
    display::WindowInfo info;
    info.id = windowID;
    info.ownerPID = static_cast<int32_t>(
        impl->cardinal(windowID, impl->pidAtom, XCB_ATOM_CARDINAL).value_or(0));
    // The window list names a window's owner by its class, as the source list shows it.
    if (auto named = impl->owner(windowID, {}); !named.wmClass.empty())
        info.ownerName = named.wmClass;
    info.onScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    info.alpha = 1;
    const auto type = impl->cardinal(windowID, impl->typeAtom, XCB_ATOM_ATOM);
    // A window without a type counts as normal, layer 0. Another first type, such as a dock's,
    // gives layer 1; later types in the property are not read.
    info.layer = !type || *type == impl->normalAtom ? 0 : 1;
    info.frame = {origin ? static_cast<double>(origin->dst_x) : 0,
                  origin ? static_cast<double>(origin->dst_y) : 0,
                  static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
    // Without a pid, stored as 0 above, there is no telling whether the window belongs to another
    // process, so it is refused.
    if (info.ownerPID < 1) return false;
    if (display::SourceList::windowState(info, ownPID).kind !=
        display::SourceList::WindowState::Kind::shown)
        return false;

    // The window manager's activation request; source 2 says a pager asked on the user's behalf,
    // which focus-stealing prevention lets through.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = windowID;
    message.type = impl->activeAtom;
    message.data.data32[0] = 2;
    message.data.data32[1] = XCB_CURRENT_TIME;
    // Sent to the root with the substructure masks, the message reaches the window manager, which
    // holds the redirect there.
    xcb_void_cookie_t sent = xcb_send_event_checked(
        c, 0, impl->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&message));
    // The check waits for the server's verdict. No error means that the server accepted the
    // message, not that the window manager acted on it.
    if (xcb_generic_error_t* error = xcb_request_check(c, sent)) {
        std::free(error);
        return false;
    }
    return true;
}

}  // namespace vellox::companion

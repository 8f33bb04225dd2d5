#include "PenInputLinux/XConnection.h"

#include "PenInputLinux/X11Headers.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace vellox::probe {

namespace {

// Xlib's default error handler ends the process; a refused request must only fail the call that
// made it. Errors are counted per connection so that sync() can tell its own.
std::mutex errorsLock;
std::map<Display*, unsigned long> errorsByDisplay;

int countError(Display* dpy, XErrorEvent*) {
    std::lock_guard lock(errorsLock);
    ++errorsByDisplay[dpy];
    return 0;
}

unsigned long takeErrors(Display* dpy) {
    std::lock_guard lock(errorsLock);
    auto it = errorsByDisplay.find(dpy);
    if (it == errorsByDisplay.end()) return 0;
    unsigned long count = it->second;
    errorsByDisplay.erase(it);
    return count;
}

// Xlib's default I/O error handler ends the process when a server goes away. For our own
// connections the exit is declined and the loss is kept for the connection to find (Xlib marks
// the display dead and sends nothing more: requests made on it after that pile up in its buffer
// until they overrun it, so the connection makes none); any other connection in the process ends
// it as before.
std::mutex oursLock;
std::set<Display*> ours;
std::set<Display*> lostDisplays;
// Lost displays, never closed and never freed: reachable from here to the end of the process.
auto* const abandoned = new std::vector<Display*>;

int reportLostConnection(Display* dpy) {
    std::lock_guard lock(oursLock);
    if (ours.contains(dpy))
        lostDisplays.insert(dpy);
    else
        std::fprintf(stderr, "X connection to %s broken\n", DisplayString(dpy));
    return 0;
}

void stayAfterLostConnection(Display*, void*) {}

void installErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(countError);
        XSetIOErrorHandler(reportLostConnection);
    });
}

// A server that went away leaves its socket hung up or at its end; one that still talks leaves
// it quiet or with bytes to read.
bool hungUp(int fd) {
    pollfd watch{fd, POLLIN, 0};
    if (poll(&watch, 1, 0) <= 0) return false;
    if (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    char byte = 0;
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

}  // namespace

std::unique_ptr<XConnection> XConnection::open(const std::string& displayName) {
    installErrorHandler();
    Display* dpy = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!dpy) return nullptr;
    {
        std::lock_guard lock(oursLock);
        ours.insert(dpy);
    }
    XSetIOErrorExitHandler(dpy, stayAfterLostConnection, nullptr);
    auto connection = std::unique_ptr<XConnection>(new XConnection(dpy));
    connection->readModifierRoles();
    return connection;
}

XConnection::XConnection(Display* dpy) : dpy(dpy), displayName(DisplayString(dpy)) {}

XConnection::~XConnection() {
    if (!lost()) {
        // Give the borrowed keycodes back their empty mappings.
        for (int keycode : borrowedKeycodes) {
            KeySym none = NoSymbol;
            XChangeKeyboardMapping(dpy, keycode, 1, &none, 1);
        }
        XSync(dpy, x11::False);
    }
    // Lost now or during that last round trip: closing would write to the server that is gone.
    const bool keptAside = !usable();
    if (keptAside) {
        std::lock_guard lock(oursLock);
        abandoned->push_back(dpy);
    } else {
        XCloseDisplay(dpy);
    }
    takeErrors(dpy);
    std::lock_guard lock(oursLock);
    ours.erase(dpy);
    lostDisplays.erase(dpy);
}

bool XConnection::usable() const {
    if (gone) return false;
    std::lock_guard lock(oursLock);
    gone = lostDisplays.contains(dpy);
    return !gone;
}

bool XConnection::lost() const {
    if (!usable()) return true;
    gone = hungUp(ConnectionNumber(dpy));
    return gone;
}

void XConnection::readModifierRoles() {
    if (!usable()) return;
    XModifierKeymap* map = XGetModifierMapping(dpy);
    if (!map) return;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
            if (code == 0) continue;
            KeySym sym = XkbKeycodeToKeysym(dpy, code, 0, 0);
            if (sym == XK_Alt_L || sym == XK_Alt_R) altMask |= 1u << modifier;
            if (sym == XK_Super_L || sym == XK_Super_R) superMask |= 1u << modifier;
        }
    }
    XFreeModifiermap(map);
}

namespace {

// Who is at the other end of the connection's socket: nothing over TCP, or when it does not say.
std::optional<ucred> peerOf(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.ss_family != AF_UNIX)
        return std::nullopt;
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials)
        return std::nullopt;
    return credentials;
}

}  // namespace

std::optional<uint32_t> XConnection::serverUser() const {
    if (!usable()) return std::nullopt;
    const auto peer = peerOf(ConnectionNumber(dpy));
    if (!peer) return std::nullopt;
    return peer->uid;
}

std::optional<int> XConnection::serverProcess() const {
    if (!usable()) return std::nullopt;
    const auto peer = peerOf(ConnectionNumber(dpy));
    if (!peer) return std::nullopt;
    return peer->pid;
}

bool postsToServerOf(std::optional<uint32_t> user) {
    return user && (*user == geteuid() || *user == 0);
}

std::optional<std::string> serverRefusal(const std::string& name, std::optional<uint32_t> user) {
    if (!user) {
        return "The X server now on " + name +
               " is reached over the network, where the user it runs as cannot be told; nothing "
               "is posted to it. Input is posted again once your own X server answers on " +
               name + ".";
    }
    if (postsToServerOf(user)) return std::nullopt;
    return "The X server now on " + name + " runs as another user (uid " + std::to_string(*user) +
           "), not as you; nothing is posted to it. Input is posted again once your own X server "
           "answers on " +
           name + ".";
}

bool XConnection::hasXTest() const {
    if (!usable()) return false;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    return XTestQueryExtension(dpy, &eventBase, &errorBase, &major, &minor) == x11::True;
}

std::optional<XPointerState> XConnection::queryPointer() const {
    if (!usable()) return std::nullopt;
    Window root = DefaultRootWindow(dpy);
    Window rootReturn = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    if (!XQueryPointer(dpy, root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask) &&
        rootReturn == 0) {
        return std::nullopt;
    }
    XPointerState state;
    state.rootX = rootX;
    state.rootY = rootY;
    state.leftButton = (mask & Button1Mask) != 0;
    state.rightButton = (mask & Button3Mask) != 0;
    state.shift = (mask & ShiftMask) != 0;
    state.ctrl = (mask & ControlMask) != 0;
    state.alt = (mask & altMask) != 0;
    state.super = (mask & superMask) != 0;
    return state;
}

std::vector<XMonitor> XConnection::monitors() const {
    std::vector<XMonitor> result;
    if (!usable()) return result;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    bool monitorsKnown = XRRQueryExtension(dpy, &eventBase, &errorBase) &&
                         XRRQueryVersion(dpy, &major, &minor) &&
                         (major > 1 || (major == 1 && minor >= 5));
    if (monitorsKnown) {
        int count = 0;
        XRRMonitorInfo* infos = XRRGetMonitors(dpy, DefaultRootWindow(dpy), x11::True, &count);
        for (int i = 0; infos && i < count; ++i) {
            result.push_back(XMonitor{infos[i].x, infos[i].y, infos[i].width, infos[i].height,
                                      infos[i].primary != 0, static_cast<uint32_t>(infos[i].name)});
        }
        if (infos) XRRFreeMonitors(infos);
    }
    // A server lost on the way leaves the layout unknown, not one of its own making.
    if (result.empty() && usable()) {
        int screen = DefaultScreen(dpy);
        result.push_back(
            XMonitor{0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen), true, 0});
    }
    return result;
}

int XConnection::minKeycode() const {
    int low = 0, high = 0;
    XDisplayKeycodes(dpy, &low, &high);
    return low;
}

int XConnection::maxKeycode() const {
    int low = 0, high = 0;
    XDisplayKeycodes(dpy, &low, &high);
    return high;
}

void XConnection::fakeMotion(int rootX, int rootY) {
    if (!usable()) return;
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), rootX, rootY, CurrentTime);
}

void XConnection::fakeButton(unsigned button, bool press) {
    if (!usable()) return;
    XTestFakeButtonEvent(dpy, button, press ? x11::True : x11::False, CurrentTime);
}

void XConnection::fakeKey(unsigned keycode, bool press) {
    if (!usable()) return;
    XTestFakeKeyEvent(dpy, keycode, press ? x11::True : x11::False, CurrentTime);
}

bool XConnection::flush() {
    if (!usable()) return false;
    XFlush(dpy);
    // Reads what has arrived without blocking, so the errors among it reach the handler.
    if (usable()) XEventsQueued(dpy, QueuedAfterReading);
    const bool refused = takeErrors(dpy) != 0;
    return !refused && usable();
}

bool XConnection::sync() {
    if (!usable()) return false;
    XSync(dpy, x11::False);
    const bool refused = takeErrors(dpy) != 0;
    return !refused && usable();
}

std::optional<std::string> XConnection::rootStringProperty(const std::string& name) const {
    if (!usable()) return std::nullopt;
    Atom atom = XInternAtom(dpy, name.c_str(), x11::True);
    if (atom == x11::None) return std::nullopt;
    Atom type = x11::None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // 4096 bytes is far more than any string the server keeps there.
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), atom, 0, 1024, x11::False, XA_STRING, &type,
                           &format, &items, &remaining, &data) != x11::Success) {
        return std::nullopt;
    }
    std::optional<std::string> value;
    if (type == XA_STRING && format == 8 && data) {
        value.emplace(reinterpret_cast<const char*>(data), items);
    }
    if (data) XFree(data);
    return value;
}

bool XConnection::typeKeysyms(std::span<const unsigned long> keysyms) {
    if (!usable()) return false;
    if (!spareKeycodes) {
        spareKeycodes.emplace();
        int low = minKeycode(), high = maxKeycode();
        int perKeycode = 0;
        KeySym* syms =
            XGetKeyboardMapping(dpy, static_cast<KeyCode>(low), high - low + 1, &perKeycode);
        if (syms) {
            // Keycodes without any symbol: no keyboard of this server sends them.
            for (int code = high; code >= low; --code) {
                bool empty = true;
                for (int i = 0; i < perKeycode; ++i) {
                    if (syms[(code - low) * perKeycode + i] != NoSymbol) empty = false;
                }
                if (empty) spareKeycodes->push_back(code);
            }
            XFree(syms);
        }
    }
    const std::vector<int>& spares = *spareKeycodes;
    if (spares.empty()) return false;
    if (!sync()) return false;

    std::size_t start = 0;
    while (start < keysyms.size()) {
        // Give each distinct keysym of this batch a keycode, as many as there are spares.
        std::vector<std::pair<unsigned long, int>> assigned;
        std::vector<int> batch;
        std::size_t end = start;
        for (; end < keysyms.size(); ++end) {
            auto found = std::find_if(assigned.begin(), assigned.end(),
                                      [&](const auto& a) { return a.first == keysyms[end]; });
            if (found != assigned.end()) {
                batch.push_back(found->second);
                continue;
            }
            if (assigned.size() == spares.size()) break;
            int keycode = spares[nextSpare++ % spares.size()];
            assigned.emplace_back(keysyms[end], keycode);
            batch.push_back(keycode);
        }
        for (const auto& [keysym, keycode] : assigned) {
            if (!usable()) return false;
            // Lower and upper case the same, so the shift state cannot change what is typed.
            KeySym mapping[2] = {static_cast<KeySym>(keysym), static_cast<KeySym>(keysym)};
            XChangeKeyboardMapping(dpy, keycode, 2, mapping, 1);
            if (std::find(borrowedKeycodes.begin(), borrowedKeycodes.end(), keycode) ==
                borrowedKeycodes.end()) {
                borrowedKeycodes.push_back(keycode);
            }
        }
        if (!sync()) return false;
        for (int keycode : batch) {
            fakeKey(static_cast<unsigned>(keycode), true);
            fakeKey(static_cast<unsigned>(keycode), false);
        }
        if (!sync()) return false;
        start = end;
    }
    return true;
}

unsigned long keysymForScalar(char32_t scalar) {
    if ((scalar >= 0x20 && scalar <= 0x7E) || (scalar >= 0xA0 && scalar <= 0xFF)) return scalar;
    return 0x01000000ul | static_cast<unsigned long>(scalar);
}

}  // namespace vellox::probe

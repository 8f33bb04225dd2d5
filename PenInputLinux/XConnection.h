#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct _XDisplay;

namespace vellox::probe {

// One monitor of the X screen, in root-window pixels.
struct XMonitor {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false;
    uint32_t id = 0;  // the monitor's name atom, stable while the monitor exists

    bool operator==(const XMonitor&) const = default;
};

// The pointer and what the X server reports held, with the modifier mask bits already resolved
// to the keys they stand for on this server (Alt and Super live on whichever ModN the keymap
// puts them).
struct XPointerState {
    int rootX = 0;
    int rootY = 0;
    bool leftButton = false;
    bool rightButton = false;
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool super = false;

    bool operator==(const XPointerState&) const = default;
};

// A connection to an X server and the few requests the event layer makes of it: pointer and
// modifier state, the monitor layout, and XTest's fake input. All Xlib use of the program lives
// behind this class. Not thread-safe: one owner uses it from one queue.
//
// A server that goes away never ends the process: from the moment the connection is found lost
// Xlib is not called on it again (a request on a lost connection has nowhere to go, and Xlib
// overruns its buffer with them), every request does nothing and every query answers nothing,
// and the connection is never closed (closing talks to the server). The owner opens a new one
// under the same name when it wants the next server there.
class XConnection {
public:
    // Nothing when no X server answers under that name ($DISPLAY when empty).
    static std::unique_ptr<XConnection> open(const std::string& displayName = {});
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    // The server went away: Xlib said so, or the socket is hung up. Once true, true for ever.
    bool lost() const;
    // The display's name as Xlib resolved it (":1" for an empty name and DISPLAY=:1).
    const std::string& name() const { return displayName; }

    bool hasXTest() const;

    // The user the server runs as, from the peer credentials of its local socket; nothing over
    // TCP, or when the socket does not say.
    std::optional<uint32_t> serverUser() const;
    // The server's process, from the same credentials, to tell one server from the next.
    std::optional<int> serverProcess() const;

    // Nothing when the server does not answer the query.
    std::optional<XPointerState> queryPointer() const;

    // Active monitors in the server's order; the whole screen as one primary monitor when the
    // server has no RandR 1.5.
    std::vector<XMonitor> monitors() const;

    // The bytes of a STRING property of the root window (NULs included); nothing when it is not
    // set or not a string.
    std::optional<std::string> rootStringProperty(const std::string& name) const;

    // The range of keycodes the server accepts.
    int minKeycode() const;
    int maxKeycode() const;

    // XTest's fake input. Each call queues a request; flush() sends them and takes in what the
    // server has answered by now without waiting for more, sync() also waits for the server; both
    // report whether a request failed that neither had reported yet, and false for ever once the
    // connection is lost.
    void fakeMotion(int rootX, int rootY);
    void fakeButton(unsigned button, bool press);
    void fakeKey(unsigned keycode, bool press);
    bool flush();
    bool sync();

    // Types the keysyms in order on keycodes that have no symbols of their own, each pointed at
    // its keysym first, so any character can be typed whatever the keyboard layout. Clients look
    // a key up when they read the event, possibly after later mapping changes: every distinct
    // keysym of one call gets its own keycode, and successive calls rotate through the spare
    // keycodes. False when the server has no spare keycode or refused a request.
    bool typeKeysyms(std::span<const unsigned long> keysyms);

    _XDisplay* display() const { return dpy; }

private:
    explicit XConnection(_XDisplay* dpy);
    void readModifierRoles();
    // Whether Xlib may be called: not once the connection is known lost. Looks at no socket.
    bool usable() const;

    _XDisplay* dpy;
    std::string displayName;
    mutable bool gone = false;
    unsigned altMask = 0;
    unsigned superMask = 0;
    std::optional<std::vector<int>> spareKeycodes;  // found on first use
    std::vector<int> borrowedKeycodes;              // mapped by us, given back on close
    std::size_t nextSpare = 0;
};

// Whether a server running as this user may be given this process's input: one of this user's
// own, or root's (as a display manager starts them); never one whose user is unknown.
bool postsToServerOf(std::optional<uint32_t> user);
// Why a new server on the display `name`, running as `user`, is not taken up, in the words said
// to the user; nothing when it is one posts go to.
std::optional<std::string> serverRefusal(const std::string& name, std::optional<uint32_t> user);

// The keysym that types a Unicode scalar: Latin-1 characters have their own, every other scalar
// has one in the Unicode keysym range.
unsigned long keysymForScalar(char32_t scalar);

}  // namespace vellox::probe

#pragma once

// The X11 side of the screen capture, over xcb. Only DisplayCapture's own sources (and the capture
// bench, which times its steps) include this.

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DisplayCore/CaptureChange.h"
#include "DisplayCore/PixelSize.h"
#include "DisplayCore/SourceFrame.h"

namespace vellox::display::xcb {

// Owns one reply of the server (freed with it); empty when the request failed.
template <typename T> struct Reply {
    T* value = nullptr;
    explicit Reply(T* reply) : value(reply) {}
    ~Reply() { std::free(value); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T* operator->() const { return value; }
    explicit operator bool() const { return value != nullptr; }
};

struct Monitor {
    uint32_t id = 0;  // the XID of its first output (its name atom when it has none)
    uint32_t nameAtom = 0;
    std::string name;
    bool primary = false;
    bool virtual_ = false;  // no output: a monitor set up by a client
    SourceFrame frame;      // root pixels
    std::optional<double> refreshRate;
};

struct Window {
    uint32_t id = 0;
    std::string application;  // the class part of WM_CLASS
    std::string title;
    SourceFrame frame;  // root pixels, inside the border
    bool viewable = false;
    bool hidden = false;            // minimised (_NET_WM_STATE_HIDDEN)
    bool normal = true;             // no window type, or the normal one
    std::optional<double> opacity;  // _NET_WM_WINDOW_OPACITY as 0...1
    std::optional<uint32_t> pid;
};

// One connection to the X server with the extensions the capture uses. Used by one thread at a
// time, but for interrupt().
//
// Every wait for an answer after the connection setup is bounded: a server answers at once, or
// once another client lets go of its grab (a screenshot being taken) or a driver or the desktop's
// swapping is done, and such a stall of seconds is waited out; one silent past `stallBound` is
// given up (silent()), which is not a server that went away. The setup itself waits as the X
// library does.
class Connection {
public:
    static constexpr std::chrono::seconds stallBound{8};

    // Nothing when the display does not answer; `why` then says so.
    static std::unique_ptr<Connection> open(const std::string& displayName, std::string& why);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    xcb_connection_t* get() const { return connection; }
    xcb_window_t root() const { return root_; }
    PixelSize screenSize() const { return screenSize_; }
    // The display's name as resolved ($DISPLAY for an empty one).
    const std::string& name() const { return displayName; }
    // The server went away.
    bool broken() const;
    // A wait outlasted the bound: the server may still run, stalled. Once true, true for ever, and
    // nothing more is waited for.
    bool silent() const { return silent_; }

    // Sends what is queued and waits for the answer to the request of `sequence`: the answer, or
    // nothing when the server answered with an error, went away, stayed silent past the bound or
    // the wait was interrupted.
    template <typename T> Reply<T> answer(unsigned int sequence) {
        return Reply<T>(static_cast<T*>(await(sequence)));
    }
    // Ends the wait under way, and every later one, at once. Any thread.
    void interrupt();
    bool interrupted() const { return interrupted_.load(); }

    bool shm = false;
    bool damage = false;
    bool xfixes = false;
    bool composite = false;
    bool monitorsKnown = false;  // RandR 1.5
    uint8_t damageEventBase = 0;

    // The primary monitor first, then those on outputs, then those set up by clients, each in the
    // server's order; a single monitor covering the screen without RandR 1.5; none when the server
    // did not answer.
    std::vector<Monitor> monitors();
    // The monitor of an id (0: the primary one, or the first).
    std::optional<Monitor> monitor(uint32_t id);
    // Nothing when the window does not exist.
    std::optional<Window> window(uint32_t id);
    // Top-level client windows, bottom to top.
    std::vector<Window> windows();

    // The atom of a name; XCB_ATOM_NONE when the server has none (and `create` is false) or on
    // failure.
    xcb_atom_t atom(const char* name, bool create = false);
    std::string atomName(xcb_atom_t atom);

private:
    Connection() = default;
    void* await(unsigned int sequence);
    std::optional<double> refreshRate(uint32_t output);
    std::string text(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);

    xcb_connection_t* connection = nullptr;
    xcb_window_t root_ = 0;
    PixelSize screenSize_;
    std::string displayName;
    bool silent_ = false;
    std::atomic<bool> interrupted_{false};
    int wake = -1;  // an eventfd interrupt() writes to
};

// Copies areas of a drawable into memory as 32-bit BGRX pixels: through a shared-memory segment
// when the server offers it, else through the ordinary image request.
class ImageGrabber {
public:
    ImageGrabber(Connection& connection, PixelSize largest);
    ~ImageGrabber();
    ImageGrabber(const ImageGrabber&) = delete;
    ImageGrabber& operator=(const ImageGrabber&) = delete;

    // The pixels, rows of width x 4 bytes, or nothing when the request failed (the drawable is
    // gone, or the area lies outside it). Valid until the next grab. Writable, so the pointer can
    // be drawn in.
    uint8_t* grab(xcb_drawable_t drawable, int x, int y, int width, int height);
    bool sharedMemory() const { return segment != 0; }

private:
    Connection& connection;
    std::size_t capacity = 0;
    uint32_t segment = 0;
    int segmentID = -1;
    uint8_t* memory = nullptr;
    std::vector<uint8_t> fallback;
};

// The pointer's picture as the server shows it, with where it lies.
struct CursorImage {
    ScreenPoint position;  // the hot spot, root pixels
    int left = 0;          // the picture's top-left corner, root pixels
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;  // premultiplied alpha
};

// A request for the pointer's picture, sent ahead of a grab so that both answers come back in
// one round trip. Its answer must be taken with `cursor`, even when the grab fails.
struct CursorRequest {
    std::optional<xcb_xfixes_get_cursor_image_cookie_t> cookie;
};
CursorRequest requestCursor(Connection& connection);
// Waits for the answer; nothing without XFIXES or when the request failed.
std::optional<CursorImage> cursor(Connection& connection, CursorRequest request);
// Asks and waits.
std::optional<CursorImage> cursor(Connection& connection);
std::optional<ScreenPoint> pointer(Connection& connection);

// Blends the cursor into BGRX pixels whose top-left corner lies at (originX, originY) in root
// pixels.
void drawCursor(uint8_t* pixels, int64_t bytesPerRow, PixelSize size, int originX, int originY,
                const CursorImage& cursor);

}  // namespace vellox::display::xcb

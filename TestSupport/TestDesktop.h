#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DisplayCore/PixelBuffer.h"

namespace vellox::display::testing {

// Draws into a test's own X server through a connection of its own.
class TestDesktop {
public:
    explicit TestDesktop(const std::string& displayName);
    ~TestDesktop();

    bool ok() const { return connection != nullptr && xcb_connection_has_error(connection) == 0; }
    xcb_window_t root() const { return root_; }

    // Puts a BGRA picture on a drawable at (x, y), in strips small enough for any server.
    void put(xcb_drawable_t drawable, const PixelBuffer& bgra, int x = 0, int y = 0);
    void fill(xcb_drawable_t drawable, int x, int y, int width, int height, uint32_t rgb);
    // A mapped top-level window with a class and a title.
    xcb_window_t window(int x, int y, int width, int height, const std::string& klass,
                        const std::string& title);
    void destroy(xcb_window_t window);
    void warpPointer(int x, int y);
    // Waits until the server has done everything asked so far.
    void sync();

    xcb_connection_t* get() const { return connection; }
    xcb_atom_t atom(const std::string& name);
    // Window properties as a window manager's clients set them.
    void setText(xcb_window_t window, const std::string& property, const std::string& utf8);
    void setCardinal(xcb_window_t window, const std::string& property, uint32_t value);
    void setAtoms(xcb_window_t window, const std::string& property,
                  const std::vector<std::string>& atoms);
    // The root's _NET_CLIENT_LIST_STACKING, bottom to top, as a window manager keeps it.
    void setStacking(const std::vector<xcb_window_t>& bottomToTop);
    // The root window's size now.
    std::pair<int, int> screenSize();
    // Puts Xvfb's one output into a mode of this size and shrinks the screen to it, so that a
    // server started larger has room to grow. False when the server refuses.
    bool shrinkScreen(int width, int height);

private:
    xcb_connection_t* connection = nullptr;
    xcb_window_t root_ = 0;
    uint8_t depth = 24;
    xcb_gcontext_t gc = 0;
};

}  // namespace vellox::display::testing

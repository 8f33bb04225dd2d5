/*
 * Acts as an ordinary X client that paints on the root, opens windows and moves the pointer, so
 * that tests know exactly what is on the screen. All drawing goes through one connection and one
 * graphics context made in the constructor. Each public action ends with a round trip to the
 * server, so its effect is in place when the call returns and other clients can see it.
 */
#include "TestDesktop.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace vellox::display::testing {

TestDesktop::TestDesktop(const std::string& displayName) {
    connection = xcb_connect(displayName.c_str(), nullptr);
    // xcb_connect gives an object even when it fails, so the error has to be asked for. The
    // members set below stay untouched then, while the destructor still disconnects to free the
    // object.
    if (xcb_connection_has_error(connection) != 0) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    root_ = screen->root;
    depth = screen->root_depth;
    gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, root_, 0, nullptr);
}

TestDesktop::~TestDesktop() {
    if (connection != nullptr) xcb_disconnect(connection);
}

void TestDesktop::put(xcb_drawable_t drawable, const PixelBuffer& bgra, int x, int y) {
    const auto width = static_cast<int>(bgra.size.width);
    // Strips keep each request below the 262,140 bytes the core protocol allows. At 1920 pixels a
    // row is 7,680 bytes, so a strip has 26 rows, and 1080 rows take 42 strips, the last of 14.
    // The minimum of 1 keeps the loop moving for very wide pictures.
    const int rowsPerStrip = std::max(1, 200'000 / (width * 4));
    std::vector<uint8_t> strip;
    for (int top = 0; top < bgra.size.height; top += rowsPerStrip) {
        const int rows = std::min<int>(rowsPerStrip, static_cast<int>(bgra.size.height) - top);
        strip.resize(static_cast<std::size_t>(rows * width * 4));
        for (int r = 0; r < rows; ++r)
            std::copy_n(bgra.row(0, top + r), width * 4, strip.data() + r * width * 4);
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, gc,
                      static_cast<uint16_t>(width), static_cast<uint16_t>(rows),
                      static_cast<int16_t>(x), static_cast<int16_t>(y + top), 0, depth,
                      static_cast<uint32_t>(strip.size()), strip.data());
    }
    sync();
}

void TestDesktop::fill(xcb_drawable_t drawable, int x, int y, int width, int height, uint32_t rgb) {
    xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &rgb);
    const xcb_rectangle_t rect{static_cast<int16_t>(x), static_cast<int16_t>(y),
                               static_cast<uint16_t>(width), static_cast<uint16_t>(height)};
    xcb_poly_fill_rectangle(connection, drawable, gc, 1, &rect);
    sync();
}

xcb_window_t TestDesktop::window(int x, int y, int width, int height, const std::string& klass,
                                 const std::string& title) {
    const xcb_window_t window = xcb_generate_id(connection);
    // The values follow the order of the mask bits, not of their names in the call: black
    // background first, then override-redirect, which keeps a window manager from moving or
    // framing the window.
    const uint32_t values[] = {0x000000, 1};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root_, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    // WM_CLASS holds two strings, instance and class, each closed by a zero byte that counts in
    // the length: "Editor" gives 14 bytes.
    const std::string wmClass = klass + '\0' + klass + '\0';
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS,
                        XCB_ATOM_STRING, 8, static_cast<uint32_t>(wmClass.size()), wmClass.data());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, static_cast<uint32_t>(title.size()), title.data());
    xcb_map_window(connection, window);
    sync();
    return window;
}

void TestDesktop::destroy(xcb_window_t window) {
    xcb_destroy_window(connection, window);
    sync();
}

void TestDesktop::warpPointer(int x, int y) {
    // With no source window and the root as destination, the coordinates are absolute positions on
    // the screen.
    xcb_warp_pointer(connection, XCB_NONE, root_, 0, 0, 0, 0, static_cast<int16_t>(x),
                     static_cast<int16_t>(y));
    sync();
}

void TestDesktop::sync() {
    // The server handles one client's requests in order, so the reply to this harmless question
    // means that all earlier ones are done.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

}  // namespace vellox::display::testing

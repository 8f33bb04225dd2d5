/*
 * Drives an X server over a single XCB connection: it paints pixels, makes windows, sets the
 * properties that clients and window managers would set, and resizes the screen. The constructor
 * reads the root window and its depth and makes the graphics context that the drawing methods
 * share. XCB only queues requests, so the methods that change something end with a round trip,
 * mostly through sync(), and another client looking afterwards finds the change in place. Property
 * names go through atom(), which costs a round trip of its own per name.
 */
#include "TestSupport/TestDesktop.h"

#include <xcb/randr.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace vellox::display::testing {

TestDesktop::TestDesktop(const std::string& displayName) {
    connection = xcb_connect(displayName.c_str(), nullptr);
    // xcb_connect returns a connection object even when it fails, so failure shows only in its
    // error state. The root and the graphics context then stay 0, ok() is false, and the
    // destructor still frees the object.
    if (xcb_connection_has_error(connection) != 0) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    root_ = screen->root;
    // put() sends its images with this depth, and the server refuses an image whose depth differs
    // from the drawable's.
    depth = screen->root_depth;
    gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, root_, 0, nullptr);
}

TestDesktop::~TestDesktop() {
    if (connection != nullptr) xcb_disconnect(connection);
}

void TestDesktop::put(xcb_drawable_t drawable, const PixelBuffer& bgra, int x, int y) {
    const auto width = static_cast<int>(bgra.size.width);
    // A core X request ends at 262,140 bytes, so a strip is held to 200,000. At 1280 pixels a row
    // is 5,120 bytes, which gives 39 rows per strip: 720 rows go as 18 strips of 39 and a last one
    // of 18. The max matters for rows wider than 50,000 pixels, where the division gives 0 and the
    // loop would never advance.
    const int rowsPerStrip = std::max(1, 200'000 / (width * 4));
    std::vector<uint8_t> strip;
    for (int top = 0; top < bgra.size.height; top += rowsPerStrip) {
        const int rows = std::min<int>(rowsPerStrip, static_cast<int>(bgra.size.height) - top);
        strip.resize(static_cast<std::size_t>(rows * width * 4));
        // Rows are packed end to end at width * 4 bytes, whatever the spacing of the rows in the
        // source.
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
    // The colour stays in the shared graphics context after the call. That does not affect put(),
    // since a Z pixmap image carries its own pixels.
    xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &rgb);
    const xcb_rectangle_t rect{static_cast<int16_t>(x), static_cast<int16_t>(y),
                               static_cast<uint16_t>(width), static_cast<uint16_t>(height)};
    xcb_poly_fill_rectangle(connection, drawable, gc, 1, &rect);
    sync();
}

xcb_window_t TestDesktop::window(int x, int y, int width, int height, const std::string& klass,
                                 const std::string& title) {
    const xcb_window_t window = xcb_generate_id(connection);
    // Values must follow the order of the mask's bits: first the background pixel (black), then
    // override-redirect, which keeps a window manager from moving or framing the window.
    const uint32_t values[] = {0x000000, 1};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root_, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    // WM_CLASS holds two strings, instance and class, each ended by a null. "app" becomes 8 bytes,
    // and size() counts both nulls.
    const std::string wmClass = klass + '\0' + klass + '\0';
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS,
                        XCB_ATOM_STRING, 8, static_cast<uint32_t>(wmClass.size()), wmClass.data());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, static_cast<uint32_t>(title.size()), title.data());
    // Mapping comes after the properties, so a client that reacts to the new window can already
    // read its class and title.
    xcb_map_window(connection, window);
    sync();
    return window;
}

void TestDesktop::destroy(xcb_window_t window) {
    xcb_destroy_window(connection, window);
    sync();
}

void TestDesktop::warpPointer(int x, int y) {
    // With no source window the move is unconditional, and with the root as destination the
    // coordinates are absolute.
    xcb_warp_pointer(connection, XCB_NONE, root_, 0, 0, 0, 0, static_cast<int16_t>(x),
                     static_cast<int16_t>(y));
    sync();
}

void TestDesktop::sync() {
    // The server handles one connection's requests in order, so the reply to this cheap request
    // means the earlier ones are done. Errors of earlier unchecked requests are not reported here;
    // they wait in the event queue.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

xcb_atom_t TestDesktop::atom(const std::string& name) {
    // The 0 asks the server to create the atom when the name is new. A failed request gives no
    // reply and ends as XCB_ATOM_NONE.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data()),
        nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

void TestDesktop::setText(xcb_window_t window, const std::string& property,
                          const std::string& utf8) {
    // The length counts bytes, not characters, because the items are 8 bits wide.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(property),
                        atom("UTF8_STRING"), 8, static_cast<uint32_t>(utf8.size()), utf8.data());
    sync();
}

void TestDesktop::setCardinal(xcb_window_t window, const std::string& property, uint32_t value) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(property),
                        XCB_ATOM_CARDINAL, 32, 1, &value);
    sync();
}

void TestDesktop::setAtoms(xcb_window_t window, const std::string& property,
                           const std::vector<std::string>& atoms) {
    std::vector<xcb_atom_t> values;
    for (const auto& name : atoms)
        values.push_back(atom(name));
    // An empty list leaves the property present with no items, which differs from a property that
    // was never set.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(property), XCB_ATOM_ATOM,
                        32, static_cast<uint32_t>(values.size()), values.data());
    sync();
}

void TestDesktop::setStacking(const std::vector<xcb_window_t>& bottomToTop) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root_, atom("_NET_CLIENT_LIST_STACKING"),
                        XCB_ATOM_WINDOW, 32, static_cast<uint32_t>(bottomToTop.size()),
                        bottomToTop.data());
    sync();
}

std::pair<int, int> TestDesktop::screenSize() {
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, root_), nullptr);
    if (geometry == nullptr) return {0, 0};
    const std::pair<int, int> size{geometry->width, geometry->height};
    std::free(geometry);
    return size;
}

bool TestDesktop::shrinkScreen(int width, int height) {
    xcb_connection_t* c = connection;
    // RandR expects a client to announce its version before using the extension's other requests.
    std::free(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    xcb_randr_get_screen_resources_current_reply_t* resources =
        xcb_randr_get_screen_resources_current_reply(
            c, xcb_randr_get_screen_resources_current(c, root_), nullptr);
    if (resources == nullptr) return false;
    bool ok = resources->num_outputs > 0 && resources->num_crtcs > 0;
    if (ok) {
        xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs(resources)[0];
        const xcb_randr_crtc_t crtc = xcb_randr_get_screen_resources_current_crtcs(resources)[0];
        const std::string name = std::to_string(width) + "x" + std::to_string(height);
        xcb_randr_mode_info_t info{};
        info.width = static_cast<uint16_t>(width);
        info.height = static_cast<uint16_t>(height);
        info.htotal = info.width;
        info.vtotal = info.height;
        // The refresh rate is the dot clock divided by htotal * vtotal, so this gives 60 Hz:
        // 55,296,000 for 1280x720.
        info.dot_clock = static_cast<uint32_t>(width * height * 60);
        info.name_len = static_cast<uint16_t>(name.size());
        xcb_randr_create_mode_reply_t* mode = xcb_randr_create_mode_reply(
            c,
            xcb_randr_create_mode(c, root_, info, static_cast<uint32_t>(name.size()), name.data()),
            nullptr);
        ok = mode != nullptr;
        if (ok) {
            // The order matters: the output must list the mode before the CRTC can use it, and the
            // CRTC must be reduced before the screen, since the server refuses a screen too small
            // for an active CRTC.
            xcb_randr_add_output_mode(c, output, mode->mode);
            xcb_randr_set_crtc_config_reply_t* set = xcb_randr_set_crtc_config_reply(
                c,
                xcb_randr_set_crtc_config(c, crtc, XCB_CURRENT_TIME, resources->config_timestamp, 0,
                                          0, mode->mode, XCB_RANDR_ROTATION_ROTATE_0, 1, &output),
                nullptr);
            ok = set != nullptr && set->status == XCB_RANDR_SET_CONFIG_SUCCESS;
            std::free(set);
        }
        std::free(mode);
    }
    std::free(resources);
    if (!ok) return false;
    // The last two arguments are millimetres at 96 dots per inch (25.4 / 96 per pixel), so
    // 1280x720 gives 338x190. The checked form brings a refusal back here instead of leaving it in
    // the event queue.
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_randr_set_screen_size_checked(c, root_, static_cast<uint16_t>(width),
                                             static_cast<uint16_t>(height), width * 254 / 960,
                                             height * 254 / 960));
    std::free(error);
    return error == nullptr;
}

}  // namespace vellox::display::testing

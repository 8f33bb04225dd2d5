#include "CompanionLinux/KdeBlurBehind.h"

#include "TestSupport/XvfbServer.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace vellox::companion {
namespace {

constexpr const char* blurAtom = "_KDE_NET_WM_BLUR_BEHIND_REGION";

// Whether `window` carries the blur property, read back by another client.
bool hasBlurProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t atom) {
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, atom, XCB_ATOM_CARDINAL, 0, 16), nullptr);
    const bool present = reply && reply->type == XCB_ATOM_CARDINAL && reply->format == 32;
    std::free(reply);
    return present;
}

// A plain X server has no blur; once a window manager's stand-in interns KWin's atom, a window
// asked for blur carries the property, and loses it when the blur is taken back.
TEST(KdeBlurBehind, AsksForBlurOnlyWhereTheWindowManagerOffersIt) {
    std::string why;
    auto server = testsupport::XvfbServer::start(why, 640, 480);
    if (!server) GTEST_SKIP() << why;
    xcb_connection_t* c = xcb_connect(server->displayName().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_flush(c);

    auto blur = KdeBlurBehind::open(server->displayName());
    ASSERT_TRUE(blur);
    EXPECT_FALSE(blur->offered());
    EXPECT_FALSE(blur->request(window, true));
    EXPECT_FALSE(blur->offered()) << "looking for the atom must not create it";

    // The window manager's stand-in.
    auto* made =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(blurAtom), blurAtom), nullptr);
    ASSERT_NE(made, nullptr);
    const xcb_atom_t atom = made->atom;
    std::free(made);

    EXPECT_TRUE(blur->offered());
    EXPECT_TRUE(blur->request(window, true));
    EXPECT_TRUE(hasBlurProperty(c, window, atom));
    EXPECT_TRUE(blur->request(window, false));
    EXPECT_FALSE(hasBlurProperty(c, window, atom));
    // A window that is gone is an error, not a success.
    EXPECT_FALSE(blur->request(0x7FFFFFF, true));
    xcb_disconnect(c);
}

}  // namespace
}  // namespace vellox::companion

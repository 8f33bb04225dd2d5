#include "PenInputLinux/XConnection.h"
#include "PenInputLinux/X11Headers.h"
#include "TestSupport/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace vellox::probe;
using vellox::testsupport::XvfbServer;

namespace {

class XConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        server = XvfbServer::start(why);
        if (!server) GTEST_SKIP() << why;
        connection = XConnection::open(server->displayName());
        ASSERT_NE(connection, nullptr);
    }

    unsigned keycodeOf(KeySym sym) { return XKeysymToKeycode(connection->display(), sym); }

    std::unique_ptr<XvfbServer> server;
    std::unique_ptr<XConnection> connection;
};

}  // namespace

TEST(XConnectionOpen, NoServerGivesNothing) {
    EXPECT_EQ(XConnection::open(":9999"), nullptr);
}

TEST_F(XConnectionTest, PointerMotionAndButtonsReadBack) {
    ASSERT_TRUE(connection->hasXTest());
    connection->fakeMotion(300, 200);
    connection->fakeButton(1, true);
    ASSERT_TRUE(connection->sync());
    auto state = connection->queryPointer();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->rootX, 300);
    EXPECT_EQ(state->rootY, 200);
    EXPECT_TRUE(state->leftButton);
    EXPECT_FALSE(state->rightButton);

    connection->fakeButton(1, false);
    connection->fakeButton(3, true);
    connection->sync();
    state = connection->queryPointer();
    EXPECT_FALSE(state->leftButton);
    EXPECT_TRUE(state->rightButton);
    connection->fakeButton(3, false);
    connection->sync();
}

TEST_F(XConnectionTest, ModifierKeysResolveThroughTheModifierMap) {
    struct Case {
        KeySym sym;
        bool XPointerState::*held;
    };
    const Case cases[] = {{XK_Shift_L, &XPointerState::shift},
                          {XK_Control_L, &XPointerState::ctrl},
                          {XK_Alt_L, &XPointerState::alt},
                          {XK_Super_L, &XPointerState::super}};
    for (const auto& c : cases) {
        unsigned code = keycodeOf(c.sym);
        ASSERT_NE(code, 0u);
        connection->fakeKey(code, true);
        connection->sync();
        auto state = connection->queryPointer();
        ASSERT_TRUE(state);
        EXPECT_TRUE((*state).*c.held) << XKeysymToString(c.sym);
        int heldCount = state->shift + state->ctrl + state->alt + state->super;
        EXPECT_EQ(heldCount, 1) << XKeysymToString(c.sym);
        connection->fakeKey(code, false);
        connection->sync();
        EXPECT_EQ(connection->queryPointer(), (XPointerState{state->rootX, state->rootY}));
    }
}

TEST_F(XConnectionTest, EvdevKeycodesAreOffsetByEight) {
    // The X keycodes of an evdev keymap: KEY_A (30) is 38, KEY_LEFTCTRL (29) is 37.
    EXPECT_EQ(keycodeOf(XK_a), 38u);
    EXPECT_EQ(keycodeOf(XK_Control_L), 37u);
}

TEST_F(XConnectionTest, MonitorsComeFromRandR) {
    auto single = connection->monitors();
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].width, 1920);
    EXPECT_EQ(single[0].height, 1080);

    // Two monitors side by side, the primary one on the right: the output's own monitor is
    // narrowed to the left half and a virtual one added.
    Display* dpy = connection->display();
    Window root = DefaultRootWindow(dpy);
    int count = 0;
    XRRMonitorInfo* existing = XRRGetMonitors(dpy, root, x11::False, &count);
    ASSERT_EQ(count, 1);
    ASSERT_EQ(existing[0].noutput, 1);
    RROutput output = existing[0].outputs[0];
    XRRFreeMonitors(existing);
    auto defineMonitor = [&](const char* name, int x, bool primary, bool withOutput) {
        XRRMonitorInfo* info = XRRAllocateMonitor(dpy, withOutput ? 1 : 0);
        info->name = XInternAtom(dpy, name, x11::False);
        info->x = x;
        info->y = 0;
        info->width = 960;
        info->height = 1080;
        info->mwidth = 240;
        info->mheight = 270;
        info->primary = primary;
        if (withOutput) info->outputs[0] = output;
        XRRSetMonitor(dpy, root, info);
        XRRFreeMonitors(info);
    };
    defineMonitor("LEFT", 0, false, true);
    defineMonitor("RIGHT", 960, true, false);
    ASSERT_TRUE(connection->sync());
    auto two = connection->monitors();
    ASSERT_EQ(two.size(), 2u);
    int primaries = two[0].primary + two[1].primary;
    EXPECT_EQ(primaries, 1);
    for (const auto& m : two)
        EXPECT_EQ(m.primary, m.x == 960);
}

TEST_F(XConnectionTest, TypesAnyCharacterThroughASpareKeycode) {
    // A window with the focus receives what is typed; reading its key events back through its
    // own connection proves the mapping reached clients.
    Display* reader = XOpenDisplay(server->displayName().c_str());
    ASSERT_NE(reader, nullptr);
    Window window = XCreateSimpleWindow(reader, DefaultRootWindow(reader), 0, 0, 200, 200, 0, 0, 0);
    XSelectInput(reader, window, KeyPressMask | StructureNotifyMask);
    XMapWindow(reader, window);
    XEvent event;
    do {
        XNextEvent(reader, &event);
    } while (event.type != MapNotify);
    XSetInputFocus(reader, window, RevertToParent, CurrentTime);
    XSync(reader, x11::False);

    // One burst: the reader looks keys up only after all have arrived, so each character must
    // have had a keycode of its own.
    const char32_t typed[] = {U'é', U'ж', U'😀', U'a', U'é'};
    std::vector<unsigned long> keysyms;
    for (char32_t scalar : typed)
        keysyms.push_back(keysymForScalar(scalar));
    ASSERT_TRUE(connection->typeKeysyms(keysyms));

    std::vector<KeySym> received;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (received.size() < std::size(typed) && std::chrono::steady_clock::now() < deadline) {
        if (!XPending(reader)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        XNextEvent(reader, &event);
        if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
        if (event.type == x11::KeyPress) received.push_back(XLookupKeysym(&event.xkey, 0));
    }
    std::vector<KeySym> expected;
    for (char32_t scalar : typed)
        expected.push_back(keysymForScalar(scalar));
    EXPECT_EQ(received, expected);
    XCloseDisplay(reader);
}

TEST(Keysyms, LatinOneKeepsItsOwnOthersUseTheUnicodeRange) {
    EXPECT_EQ(keysymForScalar(U'a'), static_cast<unsigned long>(XK_a));
    EXPECT_EQ(keysymForScalar(U'é'), static_cast<unsigned long>(XK_eacute));
    EXPECT_EQ(keysymForScalar(U'€'), 0x010020ACul);
    EXPECT_EQ(keysymForScalar(0x1F600), 0x0101F600ul);
}

// A server that goes away while a request is under way leaves the call failing; the process, which
// may be the receiver posting through XTest, goes on and finds the loss at its next check.
TEST_F(XConnectionTest, AServerThatGoesAwayFailsTheCallNotTheProcess) {
    server.reset();
    EXPECT_FALSE(connection->sync());
    EXPECT_FALSE(connection->sync());
    connection.reset();
}

/*
 * Checks how displays and windows are listed, looked up and raised, against an Xvfb server where
 * the test client also does the work of a window manager. Each test gets its own server with an
 * editor and a terminal window, described by the properties that real applications and managers
 * set. The tests then change those properties, freeze the server or take over window management,
 * and ask the same sources object again.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "DisplayCapture/X11DisplaySources.h"
#include "TestSupport/TestDesktop.h"
#include "TestSupport/XvfbServer.h"

using namespace vellox::display;
using vellox::display::testing::TestDesktop;
using vellox::testsupport::XvfbServer;
using Lookup = DisplaySources::Lookup;

namespace {

// A desktop of two application windows, kept in the stacking list the way a window manager
// would (Xvfb has none).
struct X11SourcesTest : ::testing::Test {
    // Declared first and so destroyed last: the two clients below disconnect while their server
    // still runs.
    std::unique_ptr<XvfbServer> server;
    std::unique_ptr<TestDesktop> desktop;
    std::unique_ptr<X11DisplaySources> sources;
    xcb_window_t editor = 0;
    xcb_window_t terminal = 0;

    void SetUp() override {
        std::string why;
        server = XvfbServer::start(why);
        if (!server) GTEST_SKIP() << why;
        desktop = std::make_unique<TestDesktop>(server->displayName());
        ASSERT_TRUE(desktop->ok());
        editor = desktop->window(100, 100, 800, 600, "Editor", "legacy name");
        // The editor has both an old WM_NAME and this newer name, and the newer one must win. The
        // terminal has only the old kind, which covers the fallback.
        desktop->setText(editor, "_NET_WM_NAME", "notes.txt \u2014 edited");
        desktop->setCardinal(editor, "_NET_WM_PID", 4000);
        terminal = desktop->window(300, 200, 640, 480, "Terminal", "bash");
        desktop->setCardinal(terminal, "_NET_WM_PID", 4001);
        // The list runs from bottom to top, so the terminal lies over the editor.
        desktop->setStacking({editor, terminal});
        sources = std::make_unique<X11DisplaySources>(server->displayName());
    }

    std::vector<uint32_t> windowIDs() {
        std::vector<uint32_t> ids;
        for (const WindowInfo& w : sources->onScreenWindows())
            ids.push_back(w.id);
        return ids;
    }
};

TEST_F(X11SourcesTest, listsTheMonitorAndTheWindowsFrontToBack) {
    const auto displays = sources->activeDisplays();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(sources->mainDisplay(), displays[0]);
    EXPECT_EQ(sources->screenNames().at(displays[0]), "screen");  // Xvfb's one output
    EXPECT_EQ(sources->displayBounds(displays[0]), (SourceFrame{0, 0, 1920, 1080}));
    EXPECT_EQ(sources->backingScale({ShareTarget::Kind::display, displays[0], "Display"}, {}), 1);

    // Front to back, the reverse of the stacking list.
    EXPECT_EQ(windowIDs(), (std::vector<uint32_t>{terminal, editor}));
    const auto info = sources->windowInfo(editor);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ownerPID, 4000);
    EXPECT_EQ(info->ownerName, "Editor");
    EXPECT_EQ(info->title, "notes.txt \u2014 edited");
    EXPECT_EQ(info->frame, (SourceFrame{100, 100, 800, 600}));
    EXPECT_TRUE(info->onScreen);
    EXPECT_EQ(info->layer, 0);
    EXPECT_EQ(info->alpha, 1);

    const auto entries = sources->sourceEntries(true, true);
    // The display, the entry for extending and the two windows, in that order; the windows keep
    // their front to back order.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0], *DisplaySourceEntry::make(DisplaySource::display(displays[0]), "screen",
                                                    1920, 1080, true));
    EXPECT_EQ(entries[1], DisplaySourceEntry::extend());
    EXPECT_EQ(entries[2].name(), "Terminal \u2014 bash");
    EXPECT_EQ(entries[3].name(), "Editor \u2014 notes.txt \u2014 edited");
    EXPECT_EQ(entries[3].width(), 800);
}

TEST_F(X11SourcesTest, tellsShownHiddenAndGoneWindowsApart) {
    EXPECT_EQ(sources->lookup(DisplaySource::window(editor), std::nullopt),
              Lookup::found({100, 100, 800, 600}, {ShareTarget::Kind::window, editor, "Window"}));

    // The window stays mapped and in the stacking list; the state property alone makes it hidden
    // and takes it off the list.
    desktop->setAtoms(editor, "_NET_WM_STATE", {"_NET_WM_STATE_HIDDEN"});
    EXPECT_EQ(sources->lookup(DisplaySource::window(editor), std::nullopt), Lookup::hidden());
    EXPECT_EQ(windowIDs(), (std::vector<uint32_t>{terminal}));

    // A dock is never a window to show, and neither is one of this process.
    desktop->setAtoms(terminal, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
    EXPECT_EQ(sources->lookup(DisplaySource::window(terminal), std::nullopt), Lookup::gone());
    const xcb_window_t mine = desktop->window(0, 0, 400, 300, "Vellox", "ours");
    // Only the process id marks the window as this process's own; its class and title play no part
    // in the setup of the others.
    desktop->setCardinal(mine, "_NET_WM_PID", static_cast<uint32_t>(getpid()));
    EXPECT_EQ(sources->lookup(DisplaySource::window(mine), std::nullopt), Lookup::gone());

    // Before this the editor was merely hidden. Once destroyed it has to be told apart from that,
    // as gone.
    desktop->destroy(editor);
    EXPECT_EQ(sources->lookup(DisplaySource::window(editor), std::nullopt), Lookup::gone());
    EXPECT_FALSE(sources->windowInfo(editor));
}

// A server that stands still holds a question no longer than a wait's bound, and once it answers
// again the list is read on a new connection: a connection given up is not kept.
TEST_F(X11SourcesTest, aServerThatStoodStillIsAskedAgainOnceItAnswers) {
    // Kept to compare with the list read after the server has come back.
    const auto displays = sources->activeDisplays();
    ASSERT_EQ(displays.size(), 1u);
    // A stopped process keeps its sockets open, so the connection shows no error and requests
    // simply get no reply. That is harder to notice than a server that has died.
    ASSERT_EQ(kill(server->processID(), SIGSTOP), 0);
    auto asked = std::async(std::launch::async, [&] { return sources->activeDisplays(); });
    const bool returned = asked.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
    // Resumed before the result is checked, so that a question still stuck can end and the get
    // below returns.
    ASSERT_EQ(kill(server->processID(), SIGCONT), 0);
    EXPECT_TRUE(returned) << "the question waits on the stopped server";
    // A question given up yields an empty list, not the displays known from before.
    EXPECT_TRUE(asked.get().empty());
    EXPECT_EQ(sources->activeDisplays(), displays);
}

TEST_F(X11SourcesTest, raisesAWindowThroughTheWindowManager) {
    // The test plays the window manager: it takes the requests meant for one.
    xcb_connection_t* c = desktop->get();
    // Substructure redirection on the root is what makes a client the window manager: messages
    // sent to the root with that mask reach this connection.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    xcb_change_window_attributes(c, desktop->root(), XCB_CW_EVENT_MASK, &mask);
    // The selection has to be in force before raiseWindow sends its message, or the message would
    // reach nobody.
    desktop->sync();

    ASSERT_TRUE(sources->raiseWindow(editor));
    const xcb_atom_t active = desktop->atom("_NET_ACTIVE_WINDOW");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool asked = false;
    // Other events may arrive first and are passed over. Polling with a deadline ends the test
    // even if the message never comes, where a blocking wait would not.
    while (!asked && std::chrono::steady_clock::now() < deadline) {
        xcb_generic_event_t* event = xcb_poll_for_event(c);
        if (event == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // The top bit marks events sent by another client, as this one is, and has to be masked
        // off before the type is compared.
        if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            // The first data word tells who is asking; 2 stands for a direct action of the user,
            // which window managers treat differently from a request by an application.
            asked = message->type == active && message->window == editor &&
                    message->data.data32[0] == 2;
        }
        // Freed only after the checks, since message points into the same memory.
        std::free(event);
    }
    EXPECT_TRUE(asked);
}

}  // namespace

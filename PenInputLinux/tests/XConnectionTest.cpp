#include "PenInputLinux/XConnection.h"
#include "PenInputLinux/PostingPermissionCache.h"
#include "PenInputLinux/X11Headers.h"
#include "PenInputLinux/XkbKeyboardReader.h"
#include "PenInputLinux/XtestEventSink.h"
#include "TestSupport/XListener.h"
#include "TestSupport/XvfbServer.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <future>
#include <thread>
#include <utility>

using namespace vellox::probe;
using vellox::testsupport::XListener;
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
        xlib = XOpenDisplay(server->displayName().c_str());
        ASSERT_NE(xlib, nullptr);
    }
    void TearDown() override {
        if (xlib) XCloseDisplay(xlib);
    }

    unsigned keycodeOf(KeySym sym) { return XKeysymToKeycode(xlib, sym); }

    std::unique_ptr<XvfbServer> server;
    std::unique_ptr<XConnection> connection;
    // A client of the test's own, to look at the server and change it.
    Display* xlib = nullptr;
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
    Display* dpy = xlib;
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
    XSync(dpy, x11::False);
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
    XCloseDisplay(std::exchange(xlib, nullptr));
    server.reset();
    EXPECT_FALSE(connection->sync());
    EXPECT_FALSE(connection->sync());
    connection.reset();
}

namespace {

int displayNumber(const std::string& name) {
    return std::stoi(name.substr(name.find(':') + 1));
}

std::size_t openDescriptors() {
    std::size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

ProbeEvent drag(double x) {
    return ProbeEvent(ProbeAction::drag, PenSample({x, 200}, {0, 0}, 0.5, Tilt(0, 0), 0),
                      PenPointer::pen);
}

}  // namespace

// After the user's X server goes, another user listens on its number's abstract socket, takes
// every connection and never answers. The sink and the posting check each reach it, learn its user
// from the socket and send it nothing, not the connection setup and not this user's cookie; no
// call waits on it, so the receiver's queue goes on, and every connection given up is closed. The
// refusal is said once. Once the user's own server is back, the sink draws on it.
TEST(XConnectionReopen, AnotherUsersSilentListenerIsSentNothingAndHoldsNoCall) {
    std::string why;
    auto server = XvfbServer::start(why);
    if (!server) GTEST_SKIP() << why;
    const std::string name = server->displayName();
    // What the sink says is kept past it: it says it from its own thread.
    std::vector<std::string> sinkSaid;
    auto sink = XtestEventSink::open(ProbeEventEncoder{}, name);
    ASSERT_NE(sink, nullptr);
    sink->setNotices([&](bool, const std::string& line) { sinkSaid.push_back(line); });
    PostingPermissionCache cache({"/nonexistent/uinput", name}, true);
    std::vector<std::string> checkSaid;
    cache.setNotices([&](bool, const std::string& line) { checkSaid.push_back(line); });
    ASSERT_EQ(cache.reach(), PostingReach::noPressure);
    ASSERT_TRUE(server->stopKeepingItsNumber());
    auto listener = XListener::start(displayNumber(name), {.asNobody = true}, why);
    if (!listener) GTEST_SKIP() << why;

    // The receiver's queue, here a thread: every ask and post returns. The descriptors are
    // counted once both have let their lost connections go.
    std::size_t before = 0;
    std::size_t after = 0;
    std::promise<void> done;
    std::thread queue([&] {
        for (int i = 0; i <= 20; ++i) {
            if (i == 1) {
                // Once the sink's thread has let the lost connection go.
                (void)sink->translate(*sink->encoder.encode(drag(300)));
                before = openDescriptors();
            }
            (void)cache.reach();
            try {
                (void)sink->post(drag(300 + i));
            } catch (const std::runtime_error&) {
                // the first post after the loss says so
            }
        }
        // The sink posts on a thread of its own: this waits for what was handed over.
        (void)sink->translate(*sink->encoder.encode(drag(300)));
        after = openDescriptors();
        done.set_value();
    });
    const bool returned =
        done.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "a call waits on the listener";
    const auto [connections, bytes] = listener->taken();
    if (!returned) listener.reset();  // its end lets the waiting call go
    queue.join();
    EXPECT_EQ(after, before) << "connections given up were kept";
    // The check asks at every call; the sink asks again a while later, not at every post.
    EXPECT_GT(connections, 20) << "the listener was not asked";
    EXPECT_EQ(bytes, 0) << "something was sent to another user's server";
    const passwd* nobody = getpwnam("nobody");
    const auto refusal = serverRefusal(name, nobody->pw_uid);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(std::count(sinkSaid.begin(), sinkSaid.end(), *refusal), 1);
    EXPECT_EQ(checkSaid, std::vector{*refusal});

    listener.reset();
    ASSERT_TRUE(server->startAgain(why)) << why;
    EXPECT_EQ(cache.reach(), PostingReach::noPressure);
    // Samples ask for the server again until it is taken up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sink->post(drag(400)) != SinkResult::posted &&
           std::chrono::steady_clock::now() < deadline) {
        sink->settled(std::chrono::seconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(sink->pointerLocation(), (ScreenPoint{400, 200}));
}

// A listener of this user's that takes the connection and never answers the setup is given up
// once the setup has had its time: the call returns with no connection and leaves none open.
TEST(XConnectionReopen, ASilentServerOfThisUsersIsGivenUp) {
    std::string why;
    auto server = XvfbServer::start(why);
    if (!server) GTEST_SKIP() << why;
    const std::string name = server->displayName();
    ASSERT_TRUE(server->stopKeepingItsNumber());
    auto listener = XListener::start(displayNumber(name), {}, why);
    ASSERT_NE(listener, nullptr) << why;
    const std::size_t before = openDescriptors();
    auto reopening = std::async(std::launch::async, [&] { return XConnection::reopen(name); });
    const bool returned = reopening.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the setup waits on the listener";
    if (!returned) listener.reset();
    const XConnection::Opening result = reopening.get();
    EXPECT_EQ(result.connection, nullptr);
    EXPECT_EQ(result.refusedUser, std::nullopt);
    EXPECT_EQ(openDescriptors(), before);
    if (listener) EXPECT_GT(listener->taken().second, 0) << "the setup was sent to this user's";
}

// What takes the connection under a display's name when it is not a server to post to: another
// user's listener, one of this user's that answers the setup and then nothing, setups whose own
// counts run past their end, one shorter than a setup's fixed part, and one that allows shorter
// requests than every server takes (the X library would wait on itself for ever at the first
// request). Each is refused in bounded time, before any request, opened by the name as at start or
// again after a loss, with no connection left open and, for another user's, nothing sent; each is
// said in its own words.
TEST(XConnectionHostilePeers, EachIsRefusedInBoundedTimeAndNothingReadPastTheSetup) {
    using vellox::testsupport::SetupCounts;
    using vellox::testsupport::setupReply;
    using Failure = XConnection::Failure;
    struct Peer {
        const char* what;
        XListener::Options listener;
        Failure failure;
        const char* says;  // after "the X server on display :N"
    };
    constexpr const char* unusable = " answered with a connection setup that cannot be used";
    const Peer peers[] = {
        {"another user's silent listener", {.asNobody = true}, Failure::anotherUser, " runs as"},
        {"a setup and then nothing",
         {.setupReply = setupReply()},
         Failure::unanswered,
         " does not answer"},
        {"a vendor past the end",
         {.setupReply = setupReply({.vendor = 1000})},
         Failure::unusableSetup,
         unusable},
        {"pixmap formats past the end",
         {.setupReply = setupReply({.formats = 200})},
         Failure::unusableSetup,
         unusable},
        {"screens past the end",
         {.setupReply = setupReply({.screens = 3})},
         Failure::unusableSetup,
         unusable},
        {"depths past the end",
         {.setupReply = setupReply({.depths = 9})},
         Failure::unusableSetup,
         unusable},
        {"visuals past the end",
         {.setupReply = setupReply({.visuals = 500})},
         Failure::unusableSetup,
         unusable},
        {"a success of twelve bytes",
         {.setupReply = setupReply({.words = 1})},
         Failure::unusableSetup,
         unusable},
        {"no request length",
         {.setupReply = setupReply({.maximumRequestLength = 0})},
         Failure::unusableSetup,
         unusable},
    };
    std::string why;
    auto server = XvfbServer::start(why);
    if (!server) GTEST_SKIP() << why;
    const std::string name = server->displayName();
    ASSERT_TRUE(server->stopKeepingItsNumber());
    const passwd* nobody = getpwnam("nobody");
    for (const Peer& peer : peers) {
        for (const bool again : {false, true}) {
            SCOPED_TRACE(std::string(peer.what) + (again ? ", reopened" : ", opened"));
            auto listener = XListener::start(displayNumber(name), peer.listener, why);
            if (!listener) {
                // Only root acts as nobody.
                if (!peer.listener.asNobody) ADD_FAILURE() << why;
                continue;
            }
            const std::size_t before = openDescriptors();
            auto opening = std::async(std::launch::async, [&] {
                return again ? XConnection::reopen(name) : XConnection::connect(name);
            });
            const bool returned =
                opening.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
            EXPECT_TRUE(returned) << "the call waits on the listener";
            const auto [connections, bytes] = listener->taken();
            if (!returned) listener.reset();  // its end lets the waiting call go
            const XConnection::Opening result = opening.get();
            EXPECT_EQ(result.connection, nullptr);
            EXPECT_EQ(result.failure, peer.failure);
            EXPECT_TRUE(
                noServerClause(result).starts_with("the X server on display " + name + peer.says))
                << noServerClause(result);
            EXPECT_EQ(openDescriptors(), before) << "a connection given up was kept";
            EXPECT_EQ(connections, 1);
            if (peer.listener.asNobody) {
                EXPECT_EQ(result.refusedUser, std::optional<uint32_t>(nobody->pw_uid));
                EXPECT_EQ(bytes, 0) << "something was sent to another user's listener";
            }
        }
    }
}

// A server that answers the setup with a refusal (a client without its cookie) is said to refuse
// the connection, and its reason never reaches standard error; one that closes the connection
// unanswered, or closes it once set up, went away (killed, or ended with its session) and is said
// as no server. Opened by the name as at start or again after a loss.
TEST(XConnectionRefusals, ARefusalIsSaidInWordsAndAClosedConnectionAsAServerGone) {
    using vellox::testsupport::refusalReply;
    using vellox::testsupport::setupReply;
    using Failure = XConnection::Failure;
    struct Peer {
        const char* what;
        XListener::Options listener;
        Failure failure;
        const char* says;  // before "display :N"
    };
    const Peer peers[] = {
        {"a refusal",
         {.setupReply =
              refusalReply("Authorization required, but no authorization protocol specified\n")},
         Failure::refused,
         "the X server on "},
        {"closed unanswered", {.hangsUp = true}, Failure::noServer, "no X server answers on "},
        {"closed once set up",
         {.setupReply = setupReply(), .hangsUp = true},
         Failure::noServer,
         "no X server answers on "},
    };
    std::string why;
    auto server = XvfbServer::start(why);
    if (!server) GTEST_SKIP() << why;
    const std::string name = server->displayName();
    ASSERT_TRUE(server->stopKeepingItsNumber());
    for (const Peer& peer : peers) {
        for (const bool again : {false, true}) {
            SCOPED_TRACE(std::string(peer.what) + (again ? ", reopened" : ", opened"));
            auto listener = XListener::start(displayNumber(name), peer.listener, why);
            ASSERT_NE(listener, nullptr) << why;
            const std::size_t before = openDescriptors();
            testing::internal::CaptureStderr();
            const XConnection::Opening result =
                again ? XConnection::reopen(name) : XConnection::connect(name);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            EXPECT_EQ(result.connection, nullptr);
            EXPECT_EQ(result.failure, peer.failure);
            EXPECT_TRUE(noServerClause(result).starts_with(peer.says + ("display " + name)))
                << noServerClause(result);
            EXPECT_EQ(openDescriptors(), before) << "a connection given up was kept";
            EXPECT_EQ(listener->taken().first, 1);
        }
    }
}

// The keyboard reader connects as the event layer does: another user's listener is sent nothing,
// and one that answers the setup and then nothing gives no keymap within a few seconds, with no
// connection left open. The keymap of this user's own server is read as before.
TEST(XConnectionHostilePeers, TheKeyboardReaderIsBoundedAndCheckedAsWell) {
    std::string why;
    auto server = XvfbServer::start(why);
    if (!server) GTEST_SKIP() << why;
    const std::string name = server->displayName();
    auto own = XkbKeyboardReader::open(name);
    ASSERT_NE(own, nullptr) << "this user's server gives its keymap";
    EXPECT_TRUE(own->keymap());
    own.reset();
    ASSERT_TRUE(server->stopKeepingItsNumber());
    const struct {
        const char* what;
        XListener::Options listener;
    } peers[] = {
        {"another user's silent listener", {.asNobody = true}},
        {"a setup and then nothing", {.setupReply = vellox::testsupport::setupReply()}},
    };
    for (const auto& peer : peers) {
        SCOPED_TRACE(peer.what);
        auto listener = XListener::start(displayNumber(name), peer.listener, why);
        if (!listener) {
            if (!peer.listener.asNobody) ADD_FAILURE() << why;
            continue;
        }
        const std::size_t before = openDescriptors();
        auto opening =
            std::async(std::launch::async, [&] { return XkbKeyboardReader::open(name); });
        const bool returned =
            opening.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        EXPECT_TRUE(returned) << "the reader waits on the listener";
        const auto [connections, bytes] = listener->taken();
        if (!returned) listener.reset();
        EXPECT_EQ(opening.get(), nullptr);
        EXPECT_EQ(openDescriptors(), before) << "a connection given up was kept";
        if (peer.listener.asNobody) EXPECT_EQ(bytes, 0) << "something was sent to another user's";
    }
}

// A check of the server stood still only as long as it was seen unanswered: an answer that came
// while this program did not look (it was stopped, or not given a processor) is no silence of the
// server's, and a server stopped while it is waited for is seen standing still.
TEST_F(XConnectionTest, OnlyASilenceSeenIsTheServers) {
    using namespace std::chrono_literals;
    connection->sendCheck();
    EXPECT_TRUE(connection->checkInFlight());
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(connection->pollCheck(), XConnection::Check::answered);
    auto answer = connection->takeAnswers();
    ASSERT_TRUE(answer);
    EXPECT_LT(answer->silence(), 100ms);
    EXPECT_EQ(connection->takeAnswers(), std::nullopt);

    ASSERT_EQ(kill(server->processID(), SIGSTOP), 0);
    connection->sendCheck();
    auto resumed = std::async(std::launch::async, [this] {
        std::this_thread::sleep_for(400ms);
        kill(server->processID(), SIGCONT);
    });
    // Looked for, and not there, before it is waited for.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(connection->pollCheck(), XConnection::Check::waiting);
    EXPECT_GE(connection->silentFor(), 100ms);
    EXPECT_EQ(connection->awaitCheck(), XConnection::Check::answered);
    resumed.get();
    answer = connection->takeAnswers();
    ASSERT_TRUE(answer);
    EXPECT_GE(answer->silence(), 300ms);
    EXPECT_TRUE(connection->sync());
}

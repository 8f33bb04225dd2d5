#include "PenInputLinux/XConnection.h"
#include "PenInputLinux/PostingPermissionCache.h"
#include "PenInputLinux/X11Headers.h"
#include "PenInputLinux/XtestEventSink.h"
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

// Something that takes connections on a display's abstract X socket and never answers, run as
// another user (nobody) or as this one; it counts the connections it took and the bytes sent.
class SilentListener {
public:
    // Null, saying why, when it cannot run as asked (nobody needs root).
    static std::unique_ptr<SilentListener> start(int display, bool asNobody, std::string& why) {
        const passwd* nobody = getpwnam("nobody");
        if (asNobody && (geteuid() != 0 || !nobody)) {
            why = "acting as nobody needs root";
            return nullptr;
        }
        const uid_t uid = asNobody ? nobody->pw_uid : geteuid();
        const gid_t gid = asNobody ? nobody->pw_gid : getegid();
        int ask[2], answer[2];
        if (pipe(ask) != 0 || pipe(answer) != 0) return nullptr;
        const pid_t pid = fork();
        if (pid == 0) {
            close(ask[1]);
            close(answer[0]);
            if (asNobody && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
                _exit(2);
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(display);
            std::memcpy(address.sun_path + 1, path.data(), path.size());
            const auto length =
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
                listen(fd, 64) != 0)
                _exit(3);
            int taken[2] = {0, 0};
            int kept[256];
            char command = 0;
            // Each question is answered with what was taken and sent so far.
            while (write(answer[1], taken, sizeof taken) == sizeof taken &&
                   read(ask[0], &command, 1) == 1) {
                int client = -1;
                while (taken[0] < 256 &&
                       (client = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0)
                    kept[taken[0]++] = client;
                taken[1] = 0;
                for (int i = 0; i < taken[0]; ++i) {
                    char bytes[256];
                    const ssize_t n = recv(kept[i], bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
                    if (n > 0) taken[1] += static_cast<int>(n);
                }
            }
            _exit(0);
        }
        close(ask[0]);
        close(answer[1]);
        auto listener = std::unique_ptr<SilentListener>(new SilentListener(pid, ask[1], answer[0]));
        int first[2];
        if (read(answer[0], first, sizeof first) != sizeof first) {
            why = "the listener did not start";
            return nullptr;
        }
        return listener;
    }
    ~SilentListener() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(ask);
        close(answer);
    }
    // The connections taken so far, and the bytes sent on them.
    std::pair<int, int> taken() {
        int counts[2] = {-1, -1};
        const char command = 'c';
        if (write(ask, &command, 1) != 1 || read(answer, counts, sizeof counts) != sizeof counts)
            return {-1, -1};
        return {counts[0], counts[1]};
    }

private:
    SilentListener(pid_t pid, int ask, int answer) : pid(pid), ask(ask), answer(answer) {}
    pid_t pid;
    int ask;
    int answer;
};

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
    auto sink = XtestEventSink::open(ProbeEventEncoder{}, name);
    ASSERT_NE(sink, nullptr);
    std::vector<std::string> sinkSaid;
    sink->setNotices([&](bool, const std::string& line) { sinkSaid.push_back(line); });
    PostingPermissionCache cache({"/nonexistent/uinput", name}, true);
    std::vector<std::string> checkSaid;
    cache.setNotices([&](bool, const std::string& line) { checkSaid.push_back(line); });
    ASSERT_EQ(cache.reach(), PostingReach::noPressure);
    ASSERT_TRUE(server->stopKeepingItsNumber());
    auto listener = SilentListener::start(displayNumber(name), true, why);
    if (!listener) GTEST_SKIP() << why;

    // The receiver's queue, here a thread: every ask and post returns. The descriptors are
    // counted once both have let their lost connections go.
    std::size_t before = 0;
    std::size_t after = 0;
    std::promise<void> done;
    std::thread queue([&] {
        for (int i = 0; i <= 20; ++i) {
            if (i == 1) before = openDescriptors();
            (void)cache.reach();
            try {
                (void)sink->post(drag(300 + i));
            } catch (const std::runtime_error&) {
                // the first post after the loss says so
            }
        }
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
    EXPECT_GE(connections, 40) << "the listener was not asked";
    EXPECT_EQ(bytes, 0) << "something was sent to another user's server";
    const passwd* nobody = getpwnam("nobody");
    const auto refusal = serverRefusal(name, nobody->pw_uid);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(std::count(sinkSaid.begin(), sinkSaid.end(), *refusal), 1);
    EXPECT_EQ(checkSaid, std::vector{*refusal});

    listener.reset();
    ASSERT_TRUE(server->startAgain(why)) << why;
    EXPECT_EQ(cache.reach(), PostingReach::noPressure);
    EXPECT_EQ(sink->post(drag(400)), SinkResult::posted);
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
    auto listener = SilentListener::start(displayNumber(name), false, why);
    ASSERT_NE(listener, nullptr) << why;
    const std::size_t before = openDescriptors();
    auto reopening = std::async(std::launch::async, [&] { return XConnection::reopen(name); });
    const bool returned = reopening.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the setup waits on the listener";
    if (!returned) listener.reset();
    const XConnection::Reopening result = reopening.get();
    EXPECT_EQ(result.connection, nullptr);
    EXPECT_EQ(result.refusedUser, std::nullopt);
    EXPECT_EQ(openDescriptors(), before);
    if (listener) EXPECT_GT(listener->taken().second, 0) << "the setup was sent to this user's";
}

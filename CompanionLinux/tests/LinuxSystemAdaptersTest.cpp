/*
 * Checks the active-window reader against a headless X server, and the system adapters against a
 * private message bus and launchers in temporary folders. In the X tests a second connection plays
 * the window manager, setting the root window's properties or receiving its messages. Results
 * arrive on a ManualQueue, so nothing is reported until a test runs the queue. Opened apps are
 * real processes that leave a file behind, and the tests poll for that file with a time limit.
 */
#include "CompanionLinux/LinuxSystemAdapters.h"
#include "CompanionLinux/X11ActiveWindow.h"

#include "Platform/ManualQueue.h"
#include "PlatformLinux/RealtimeKitThreadPriority.h"
#include "TestSupport/DbusDaemon.h"
#include "TestSupport/XvfbServer.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/resource.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

namespace vellox::companion {
namespace {

// Interns with only_if_exists off, so the atom is created when the server doesn't have it yet. A
// failed reply gives 0, which is no atom.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : 0;
    std::free(reply);
    return value;
}

// Gives each test its own X server and a client connection to it. TearDown also runs after a
// skipped SetUp, when c is still null, hence its check; it disconnects before the server member is
// destroyed.
class X11ActiveWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        server = testsupport::XvfbServer::start(why, 1280, 800);
        if (!server) GTEST_SKIP() << why;
        c = xcb_connect(server->displayName().c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(c), 0);
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    }
    void TearDown() override {
        if (c != nullptr) xcb_disconnect(c);
    }

    // Makes and maps a window with the given owner. WM_CLASS holds two strings, instance and
    // class, each ended by a NUL, so the length is passed in: strlen would stop after the first.
    // "inkscape\0Inkscape\0" is 8 + 1 + 8 + 1 = 18 bytes.
    xcb_window_t window(uint32_t pid, const char* wmClass, std::size_t classBytes) {
        const xcb_window_t id = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, root, 10, 20, 400, 300, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL,
                            32, 1, &pid);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(classBytes), wmClass);
        xcb_map_window(c, id);
        xcb_flush(c);
        return id;
    }
    // Sets the root property that a window manager keeps up to date; an id of 0 says that no
    // window is active. The round trip at the end means the server has the change before this
    // returns.
    void activate(xcb_window_t id) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom(c, "_NET_ACTIVE_WINDOW"),
                            XCB_ATOM_WINDOW, 32, 1, &id);
        xcb_aux_sync();
    }
    // The server handles one connection's requests in order, so once this reply is here,
    // everything sent before it has been done.
    void xcb_aux_sync() {
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    std::unique_ptr<testsupport::XvfbServer> server;
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
};

TEST_F(X11ActiveWindowTest, ReadsAndWatchesTheActiveWindowAndItsOwner) {
    auto active = X11ActiveWindow::open(server->displayName());
    ASSERT_TRUE(active);
    EXPECT_FALSE(active->active());

    platform::ManualQueue queue;
    int changes = 0;
    active->watch(queue, [&] { ++changes; });
    queue.runReady();
    const xcb_window_t id = window(static_cast<uint32_t>(getpid()), "inkscape\0Inkscape\0", 18);
    activate(id);
    // The notice comes from the server at its own pace and is delivered through the queue, so the
    // queue is run again and again, for up to 200 × 10 ms, about 2 seconds.
    for (int i = 0; i < 200 && changes == 0; ++i) {
        queue.runReady();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Just the change of the active window counts: neither starting the watch nor making the
    // window adds a call.
    EXPECT_EQ(changes, 1);

    const auto found = active->active();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, id);
    EXPECT_EQ(found->pid, static_cast<int32_t>(getpid()));
    EXPECT_EQ(found->owner.wmInstance, "inkscape");
    EXPECT_EQ(found->owner.wmClass, "Inkscape");
    EXPECT_FALSE(found->owner.program.empty());  // this test's own program

    active->stopWatching();
    activate(0);
    // Leaves time for a late notice to arrive before the queue is run, so that an unchanged count
    // means something.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue.runReady();
    EXPECT_EQ(changes, 1);
    // Reading doesn't depend on the watch: after stopWatching it still sees that no window is
    // active.
    EXPECT_FALSE(active->active());
}

TEST_F(X11ActiveWindowTest, AsksTheWindowManagerToRaiseOnlyAnotherAppsShownWindow) {
    // This connection plays the window manager: it gets the activation requests.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    // X lets one client at a time select this mask on a window, so the checked request would
    // return an error if another held it.
    ASSERT_EQ(xcb_request_check(
                  c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask)),
              nullptr);
    // The redirecting client's own windows map at once.
    const auto mapped = [&](uint32_t pid) { return window(pid, "x\0X\0", 4); };
    // Process 1 is never this test, so the window counts as another app's.
    const xcb_window_t other = mapped(1);
    const xcb_window_t own = mapped(static_cast<uint32_t>(getpid()));

    auto active = X11ActiveWindow::open(server->displayName());
    ASSERT_TRUE(active);
    const int32_t ownPID = static_cast<int32_t>(getpid());
    EXPECT_FALSE(active->raise(own, ownPID));
    EXPECT_FALSE(active->raise(0x7ffffff, ownPID));  // no such window
    ASSERT_TRUE(active->raise(other, ownPID));

    xcb_generic_event_t* event = nullptr;
    for (int i = 0; i < 200 && event == nullptr; ++i) {
        event = xcb_poll_for_event(c);
        // The top bit of response_type marks an event sent by a client and not by the server.
        // Activation requests are sent that way, so the bit is masked off before comparing. Other
        // events, such as those from making the windows, are freed and passed over.
        if (event != nullptr && (event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) {
            std::free(event);
            event = nullptr;
        }
        if (event == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(event, nullptr);
    const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
    EXPECT_EQ(message->window, other);
    EXPECT_EQ(message->type, atom(c, "_NET_ACTIVE_WINDOW"));
    // In the window manager hints, source 2 marks a request made for the user's direct action,
    // while 1 would mark an ordinary application's.
    EXPECT_EQ(message->data.data32[0], 2u);
    std::free(event);
}

// A stand-in desktop portal that answers the colour-scheme read.
class FakePortal {
public:
    // ready turns true only if every step succeeds, and without it no worker starts. The object is
    // added before the name is requested, so a caller that finds the name finds the object too.
    // From then on the worker alone uses the bus, until the destructor has joined it.
    FakePortal(const std::string& address, bool oldRead, uint32_t scheme)
        : oldRead(oldRead), scheme(scheme) {
        sd_bus* raw = nullptr;
        if (sd_bus_new(&raw) < 0) return;
        bus = raw;
        ready = sd_bus_set_address(bus, address.c_str()) >= 0 &&
                sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0 &&
                sd_bus_add_object(bus, nullptr, "/org/freedesktop/portal/desktop",
                                  &FakePortal::handle, this) >= 0 &&
                sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0) >= 0;
        if (ready)
            worker = std::thread([this] {
                while (!stopping) {
                    const int r = sd_bus_process(bus, nullptr);
                    if (r < 0) break;
                    // Waits only when there was nothing to process, and for 10,000 µs at most, so
                    // that stopping is noticed within about 10 ms.
                    if (r == 0) sd_bus_wait(bus, 10'000);
                }
            });
    }
    ~FakePortal() {
        stopping = true;
        // The worker must be done with the bus before it is flushed and closed here.
        if (worker.joinable()) worker.join();
        if (bus != nullptr) sd_bus_flush_close_unref(bus);
    }
    bool ready = false;

private:
    // Runs on the worker for each call to the portal object. ReadOne is answered with the scheme
    // in one variant, Read with a variant inside a variant, so a reader has to unwrap the two
    // differently. With oldRead set, ReadOne gets UnknownMethod and the reader must fall back to
    // Read.
    static int handle(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        auto* self = static_cast<FakePortal*>(userdata);
        const char* ns = nullptr;
        const char* key = nullptr;
        const bool one =
            sd_bus_message_is_method_call(m, "org.freedesktop.portal.Settings", "ReadOne");
        const bool old =
            sd_bus_message_is_method_call(m, "org.freedesktop.portal.Settings", "Read");
        if ((!one && !old) || (one && self->oldRead) || sd_bus_message_read(m, "ss", &ns, &key) < 0)
            return sd_bus_error_set(error, "org.freedesktop.DBus.Error.UnknownMethod", "no");
        sd_bus_message* reply = nullptr;
        sd_bus_message_new_method_return(m, &reply);
        if (one) {
            sd_bus_message_append(reply, "v", "u", self->scheme);
        } else {
            // The outer variant is opened by hand; the append then puts the inner one, holding the
            // number, into it.
            sd_bus_message_open_container(reply, 'v', "v");
            sd_bus_message_append(reply, "v", "u", self->scheme);
            sd_bus_message_close_container(reply);
        }
        const int r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    bool oldRead;
    uint32_t scheme;
    sd_bus* bus = nullptr;
    // Written by the destroying thread while the worker reads it, hence atomic.
    std::atomic<bool> stopping = false;
    std::thread worker;
};

TEST(LinuxSystemAdapters, DarkOnlyWhenThePortalPrefersDark) {
    std::string why;
    auto daemon = testsupport::DbusDaemon::start(why);
    if (!daemon) GTEST_SKIP() << why;
    EXPECT_FALSE(LinuxSystemAdapters::portalPrefersDark(daemon->address()));  // no portal
    // Each case is oldRead, the scheme and the expected answer. Only 1 means dark; 2 prefers light
    // and 0 has no preference. Both ways of reading are tried with 1 and 2.
    const std::tuple<bool, uint32_t, bool> cases[] = {
        {false, 1, true}, {false, 2, false}, {false, 0, false}, {true, 1, true}, {true, 2, false}};
    for (const auto& [oldRead, scheme, dark] : cases) {
        FakePortal portal(daemon->address(), oldRead, scheme);
        ASSERT_TRUE(portal.ready);
        EXPECT_EQ(LinuxSystemAdapters::portalPrefersDark(daemon->address()), dark)
            << oldRead << " " << scheme;
    }
}

TEST(LinuxSystemAdapters, OpensADesktopEntryAndReportsOnTheMainQueue) {
    char pattern[] = "/tmp/vellox-open-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    // The spaces in the name test the quoting in Exec: if the argument were split at them, touch
    // would make other files and this one would never appear.
    const std::filesystem::path marker = root / "ran; rm -rf ~";
    std::ofstream(root / "org.example.Touch.desktop")
        << "[Desktop Entry]\nType=Application\nName=Touch\nExec=touch \"" << marker.string()
        << "\"\n";

    platform::ManualQueue queue;
    LinuxSystemAdapters::Options options;
    options.applicationFolders = {root};
    LinuxSystemAdapters adapters(queue, options);
    std::vector<std::optional<std::string>> results;
    adapters.openApp(root / "org.example.Touch.desktop",
                     [&](std::optional<std::string> error) { results.push_back(error); });
    adapters.openApp(root / "missing.desktop",
                     [&](std::optional<std::string> error) { results.push_back(error); });
    EXPECT_TRUE(results.empty());  // never from inside the call
    queue.runReady();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], std::nullopt);
    // The message gives the launcher's file name without its folder.
    EXPECT_EQ(results[1], "The app's launcher missing.desktop is missing.");
    for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(marker));  // one argument, no shell
    std::filesystem::remove_all(root);

    EXPECT_EQ(adapters.appIconPNG("org.example.Touch", 0), std::nullopt);
    EXPECT_EQ(adapters.appIconPNG("org.example.Touch", 257), std::nullopt);
}

// Opens an app whose launcher copies a file of its own /proc entry, with `opening` run around the
// call (the app starts with what the program has set then), and gives the line of that file that
// starts with `key` once the app has run; empty when it did not.
std::string lineOfOpenedApp(const std::string& procFile, const std::string& key,
                            const std::function<void(const std::function<void()>&)>& opening) {
    char pattern[] = "/tmp/vellox-opened-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return {};
    const std::filesystem::path root = pattern;
    const std::filesystem::path copy = root / "copy";
    // cp looks up /proc/self in its own process, so the copy shows the state the opened app itself
    // started with.
    std::ofstream(root / "org.example.Proc.desktop")
        << "[Desktop Entry]\nType=Application\nName=Proc\nExec=cp /proc/self/" << procFile << " \""
        << copy.string() << "\"\n";

    platform::ManualQueue queue;
    LinuxSystemAdapters::Options options;
    options.applicationFolders = {root};
    LinuxSystemAdapters adapters(queue, options);
    // Starts as an error text, because nullopt means success: a callback that never ran must not
    // pass for one.
    std::optional<std::string> result = "not answered";
    opening([&] {
        adapters.openApp(root / "org.example.Proc.desktop",
                         [&](std::optional<std::string> error) { result = error; });
    });
    queue.runReady();
    EXPECT_EQ(result, std::nullopt);

    std::string line;
    // The app runs on its own, so the copy may be missing or incomplete at first. It is opened
    // afresh each time, for up to about 3 seconds, until the wanted line is there.
    for (int i = 0; i < 300 && line.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(copy);
        for (std::string next; std::getline(in, next);)
            if (next.starts_with(key)) line = next;
    }
    std::filesystem::remove_all(root);
    return line;
}

// The app blocks SIGTERM, SIGINT and SIGHUP for its own signal reader; an app it opens must not
// start with them blocked.
TEST(LinuxSystemAdapters, AnOpenedAppStartsWithNoSignalBlocked) {
    const std::string line = lineOfOpenedApp("status", "SigBlk:", [](const auto& open) {
        sigset_t blocked, before;
        sigemptyset(&blocked);
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            sigaddset(&blocked, signal);
        // The mask belongs to the calling thread, and a process started from it inherits the mask,
        // even across exec, unless the opener clears it.
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
        open();
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    });
    ASSERT_FALSE(line.empty()) << "the app did not run";
    // The label "SigBlk:" is 7 characters long, and the hexadecimal mask follows it. Signal n is
    // bit n - 1: with SIGHUP (1), SIGINT (2) and SIGTERM (15) blocked, the mask would be 0x4003.
    const unsigned long long mask =
        std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        EXPECT_EQ(mask & (1ULL << (signal - 1)), 0u) << "signal " << signal << " blocked: " << line;
}

// The pen's thread lowers the program's real-time run-time limit before it makes itself
// real-time; an app the program opens is none of its threads and starts with the limit it had.
TEST(LinuxSystemAdapters, AnOpenedAppStartsWithTheRunTimeLimitTheProgramHadAtStart) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &before), 0);
    const std::string line =
        lineOfOpenedApp("limits", "Max realtime timeout", [&](const auto& open) {
            // Without RealtimeKit, allowed to set real-time itself: the limit is lowered first.
            platform::RealtimeKitThreadPriority priority({}, {"unix:path=/nonexistent/bus",
                                                              [](uint64_t, int) { return 0; },
                                                              [](uint64_t, int) { return EPERM; }});
            // The limit belongs to the whole process, so it stays lowered after this thread has
            // ended, and a process started now would inherit it.
            std::thread([&] { priority.raiseCurrentThread(platform::ThreadRole::penRoad); }).join();
            rlimit lowered{};
            getrlimit(RLIMIT_RTTIME, &lowered);
            EXPECT_NE(lowered.rlim_cur, before.rlim_cur) << "nothing to give back";
            open();
            // Put back for the tests that run later in this same process.
            setrlimit(RLIMIT_RTTIME, &before);
        });
    ASSERT_FALSE(line.empty()) << "the app did not run";
    // Soft limit, hard limit and unit follow the label; the first word is the soft one, which is
    // what rlim_cur holds.
    std::istringstream words(line.substr(std::strlen("Max realtime timeout")));
    std::string started;
    words >> started;
    EXPECT_EQ(started,
              before.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(before.rlim_cur))
        << line;
}

}  // namespace
}  // namespace vellox::companion

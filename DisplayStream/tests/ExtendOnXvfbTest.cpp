/*
 * Checks the Extend display against a real X server, with a separate Xvfb for each test. The RandR
 * shim makes and removes the monitor and the manager notes it in a ledger kept in the defaults
 * store, while X11DisplaySources and TestDesktop look at the same server on their own, so its
 * monitors and screen size confirm what the manager reports. The tests that make a display finish
 * by checking that the desktop has its first size again and that the ledger holds nothing live.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "DisplayCapture/RandrVirtualDisplayShim.h"
#include "DisplayCapture/X11DisplaySources.h"
#include "DisplayStream/ExtendController.h"
#include "DisplayStream/VirtualDisplayManager.h"
#include "Platform/ManualQueue.h"
#include "Platform/MemoryDefaultsStore.h"
#include "PlatformLinux/FileDefaultsStore.h"
#include "TestSupport/TestDesktop.h"
#include "TestSupport/XvfbServer.h"

using namespace vellox::display;
using vellox::display::testing::TestDesktop;
using vellox::platform::FileDefaultsStore;
using vellox::platform::ManualQueue;
using vellox::platform::MemoryDefaultsStore;
using vellox::testsupport::XvfbServer;
using Lookup = DisplaySources::Lookup;

namespace {

bool contains(const std::vector<uint32_t>& ids, uint32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// An Xvfb of 1280 x 800 whose screen may grow to 4096 x 2400: it starts at the largest size (its
// upper limit) and is shrunk through RandR.
struct RandrTest : ::testing::Test {
    const std::pair<int, int> desktopSize{1280, 800};
    std::unique_ptr<XvfbServer> server;
    // Declared after the server so that it is destroyed first.
    std::unique_ptr<TestDesktop> desktop;

    void SetUp() override {
        std::string why;
        server = XvfbServer::start(why, 4096, 2400);
        // A skip or a failed ASSERT in SetUp keeps gtest from running the test body, so the tests
        // use server and desktop without checking them for null.
        if (!server) GTEST_SKIP() << why;
        desktop = std::make_unique<TestDesktop>(server->displayName());
        ASSERT_TRUE(desktop->ok());
        ASSERT_TRUE(desktop->shrinkScreen(desktopSize.first, desktopSize.second));
        ASSERT_EQ(desktop->screenSize(), desktopSize);
    }
};

TEST_F(RandrTest, extendAddsAMonitorRightOfTheDesktopAndRemovesIt) {
    RandrVirtualDisplayShim shim(server->displayName());
    X11DisplaySources sources(server->displayName());
    MemoryDefaultsStore defaults;
    ManualQueue queue("main");
    VirtualDisplayManager manager(shim, defaults, VirtualDisplayIdentity::own(),
                                  [&queue] { return queue.now(); });
    // Here the server itself says whether the display is active, and the shim that made the
    // display also reads and selects its modes.
    ExtendController extend(
        manager, [&sources](uint32_t id) { return contains(sources.activeDisplays(), id); }, &shim,
        queue);
    ASSERT_TRUE(manager.isSupported());
    // Read before the Extend monitor exists, to compare with afterwards.
    const uint32_t main = sources.mainDisplay();

    const auto prepared = extend.prepare(DisplaySource::virtualDisplay(), {2732, 2048}, false);
    ASSERT_TRUE(std::holds_alternative<ExtendController::Ready>(prepared));
    const uint32_t id = std::get<ExtendController::Ready>(prepared).displayID;
    std::optional<bool> active;
    extend.waitUntilActive(id, [&](bool answer) { active = answer; });
    // The clock is not advanced: the monitor is active and in its mode at the very first check.
    queue.runReady();
    EXPECT_EQ(active, true);
    EXPECT_TRUE(extend.modeInForce());

    // Without HiDPI the 2732 x 2048 iPad gets 1366 x 1024 pixels. The widths add up to 2646, and
    // the height is the taller of 800 and 1024.
    EXPECT_EQ(desktop->screenSize(), (std::pair<int, int>{1280 + 1366, 1024}));
    EXPECT_EQ(sources.screenNames().at(id), "Stylora Display");
    EXPECT_EQ(sources.mainDisplay(), main);  // never the Extend display
    EXPECT_EQ(sources.lookup(DisplaySource::virtualDisplay(), id),
              Lookup::found({1280, 0, 1366, 1024}, {ShareTarget::Kind::display, id, "New screen"}));
    EXPECT_EQ(sources.ownVirtualDisplays(), (std::vector<uint32_t>{id}));
    const auto entries = sources.sourceEntries(false, true);
    ASSERT_EQ(entries.size(), 2u);  // the real monitor and the Extend entry
    EXPECT_EQ(entries[0].source(), DisplaySource::display(main));
    EXPECT_EQ(entries[1], DisplaySourceEntry::extend());

    // Two pixels per point: the same display, twice the pixels.
    EXPECT_EQ(manager.ensure({{1366, 1024}, true}),
              VirtualDisplayManager::EnsureResult::success(id));
    EXPECT_EQ(shim.current(id), (DisplayModeInfo{1366, 1024, 2732, 2048}));
    // The wider monitor brings the screen to 4012 x 2048, which still fits the server's limit of
    // 4096 x 2400.
    EXPECT_EQ(desktop->screenSize(), (std::pair<int, int>{1280 + 2732, 2048}));

    extend.settle(true);
    EXPECT_FALSE(contains(sources.activeDisplays(), id));
    EXPECT_TRUE(shim.ourDisplays(VirtualDisplayIdentity::own()).empty());
    EXPECT_EQ(desktop->screenSize(), desktopSize);
    EXPECT_FALSE(VirtualDisplayLedger(defaults).live());
}

// A process that dies holding its display leaves the monitor and the grown screen behind; the
// next launch finds it by the name in the ledger, removes it and shrinks the screen back.
TEST_F(RandrTest, launchCleanupRemovesTheMonitorOfAKilledProcess) {
    // The process id keeps test runs going on side by side out of each other's folder. The ledger
    // has to be a file here because it must outlive the process that wrote it.
    const auto folder =
        std::filesystem::temp_directory_path() / ("vellox-extend-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto settings = folder / "defaults.json";
    // Through this pipe the child tells when its display is made, so the parent does not kill it
    // too early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        // The child opens its own shim rather than using an object of the parent's.
        RandrVirtualDisplayShim shim(server->displayName());
        FileDefaultsStore defaults(settings);
        VirtualDisplayManager manager(shim, defaults, VirtualDisplayIdentity::own(),
                                      [] { return uint64_t{1}; });
        const char made = manager.ensure({{1112, 834}, false}).succeeded() ? 1 : 0;
        (void)!write(ready[1], &made, 1);
        // Holds the display until the kill. The child must not return from here, or it would go on
        // running the test program as a second copy; _exit also skips the exit handlers it
        // inherited.
        pause();
        _exit(0);
    }
    // With the parent's write end closed, a child that dies early makes the read return 0 instead
    // of blocking for ever.
    close(ready[1]);
    char made = 0;
    ASSERT_EQ(read(ready[0], &made, 1), 1);
    close(ready[0]);
    // SIGKILL cannot be caught, so no destructor in the child gets to remove the monitor. waitpid
    // then makes sure the process is gone before the server is looked at.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // Checked only after the kill, so a failed making does not leave the child paused.
    ASSERT_EQ(made, 1);

    RandrVirtualDisplayShim shim(server->displayName());
    ASSERT_EQ(shim.ourDisplays(VirtualDisplayIdentity::own()).size(), 1u);
    // The monitor left behind still widens the screen: 1280 + 1112 is 2392, and 834 is taller than
    // 800.
    ASSERT_EQ(desktop->screenSize(), (std::pair<int, int>{1280 + 1112, 834}));

    // Opened after the child's death, so it loads what the child saved.
    FileDefaultsStore defaults(settings);
    ASSERT_TRUE(VirtualDisplayLedger(defaults).live());
    VirtualDisplayManager manager(shim, defaults, VirtualDisplayIdentity::own(),
                                  [] { return uint64_t{1}; });
    EXPECT_EQ(manager.launchCleanup(), VirtualDisplayManager::LaunchCheck::afterUncleanExit(1, 1));
    EXPECT_TRUE(shim.ourDisplays(VirtualDisplayIdentity::own()).empty());
    EXPECT_EQ(desktop->screenSize(), desktopSize);
    EXPECT_FALSE(VirtualDisplayLedger(defaults).live());
    // The first cleanup also cleared the ledger, so a second one finds nothing to do.
    EXPECT_EQ(manager.launchCleanup(), VirtualDisplayManager::LaunchCheck::clean());
    std::filesystem::remove_all(folder);
}

// A screen that cannot grow (Xvfb's limit is the size it started with) has no Extend display.
TEST(RandrUnsupportedTest, aScreenThatCannotGrowOffersNoExtend) {
    std::string why;
    const auto server = XvfbServer::start(why, 1280, 800);
    if (!server) GTEST_SKIP() << why;
    RandrVirtualDisplayShim shim(server->displayName());
    EXPECT_FALSE(shim.isSupported());
    // make() refuses by itself and returns nothing, even for a caller that did not ask
    // isSupported() first.
    EXPECT_FALSE(shim.make({{1366, 1024}, false}, VirtualDisplayIdentity::own()));

    MemoryDefaultsStore defaults;
    ManualQueue queue("main");
    VirtualDisplayManager manager(shim, defaults, VirtualDisplayIdentity::own(),
                                  [&queue] { return queue.now(); });
    ExtendController extend(
        manager, [](uint32_t) { return false; }, &shim, queue);
    EXPECT_EQ(
        extend.prepare(DisplaySource::virtualDisplay(), {2732, 2048}, false),
        ExtendController::Preparation(ExtendController::End{DisplayStopReason::extendUnavailable}));
    X11DisplaySources sources(server->displayName());
    // The refused attempts left no monitor behind; only the server's own is active.
    EXPECT_EQ(sources.activeDisplays().size(), 1u);
}

}  // namespace

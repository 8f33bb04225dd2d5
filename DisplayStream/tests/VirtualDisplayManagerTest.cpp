/*
 * Runs the virtual display manager against an in-memory display system and settings store, with a
 * clock that moves only when a test adds to it. The manager holds one display at a time and keeps
 * it, switches it in place or replaces it, depending on the size asked for and the time since the
 * last making. It also writes a ledger into the store, which the tests read through a ledger of
 * their own. That record is what a later launch uses to clean up after a run that ended without
 * removing its display.
 */
#include <gtest/gtest.h>

#include "DisplayCore/MemoryVirtualDisplayShim.h"
#include "DisplayStream/VirtualDisplayManager.h"
#include "Platform/MemoryDefaultsStore.h"

using namespace vellox::display;
using vellox::platform::MemoryDefaultsStore;
using Failure = VirtualDisplayManager::Failure;
using EnsureResult = VirtualDisplayManager::EnsureResult;
using LaunchCheck = VirtualDisplayManager::LaunchCheck;

namespace {

// Clock values are in nanoseconds.
constexpr uint64_t second = 1'000'000'000;
const VirtualDisplaySpec ipadPro{{1366, 1024}, false};
// Differs from ipadPro only in the HiDPI flag, which is what allows a switch without a new
// display.
const VirtualDisplaySpec ipadProHiDPI{{1366, 1024}, true};
const VirtualDisplaySpec ipadAir{{1180, 820}, false};

// Order matters: the manager takes the shim, the store and the clock, so all three are declared
// before it.
struct ManagerTest : testing::Test {
    MemoryVirtualDisplayShim shim;
    MemoryDefaultsStore defaults;
    // Starts well above zero, so a test can step back from it without wrapping the unsigned value.
    uint64_t now = 100 * second;
    VirtualDisplayManager manager{shim, defaults, VirtualDisplayIdentity::own(),
                                  [this] { return now; }};
    // Works on the same store as the manager and so sees what a later launch would find.
    VirtualDisplayLedger ledger{defaults};
};

TEST_F(ManagerTest, reusesTheDisplayForTheSameSpecAndSwitchesHiDPIInPlace) {
    const EnsureResult first = manager.ensure(ipadPro);
    ASSERT_TRUE(first.succeeded());
    // An equal result and an unchanged count of makings show that the display was reused.
    EXPECT_EQ(manager.ensure(ipadPro), first);
    EXPECT_EQ(shim.makes, 1u);

    now += second / 2;  // within the 2 s between makings: switching in place is no making
    EXPECT_EQ(manager.ensure(ipadProHiDPI), first);
    EXPECT_EQ(shim.makes, 1u);
    // The id stays the same while the recorded spec follows the switch.
    EXPECT_EQ(manager.current()->spec, ipadProHiDPI);
    EXPECT_EQ(shim.current(first.displayID), MemoryVirtualDisplayShim::modeOf(ipadProHiDPI));
    EXPECT_TRUE(manager.isOwnChange(now));
}

TEST_F(ManagerTest, makesNoNewDisplayWithinTwoSecondsOfTheLast) {
    const uint32_t id = manager.ensure(ipadPro).displayID;
    // One second on, still too early for another making.
    now += second;
    // The held display (of the old size) serves until a new one may be made.
    EXPECT_EQ(manager.ensure(ipadAir), EnsureResult::success(id));
    // Success doesn't promise the size asked for: the held display still has the old spec, so a
    // caller that needs the size has to look at current().
    EXPECT_EQ(manager.current()->spec, ipadPro);

    now += second;  // exactly 2 s after the making
    const EnsureResult replaced = manager.ensure(ipadAir);
    ASSERT_TRUE(replaced.succeeded());
    EXPECT_NE(replaced.displayID, id);
    EXPECT_EQ(shim.makes, 2u);
    // The old display is gone, not kept next to its replacement.
    ASSERT_EQ(shim.displays.size(), 1u);
    EXPECT_EQ(shim.displays[0].spec, ipadAir);

    // Without a usable display held, too soon is too soon.
    now += second;
    // Taken away behind the manager's back, so ensure has to notice that the display it holds is
    // no longer online.
    shim.displays.clear();  // the user removed it
    EXPECT_EQ(manager.ensure(ipadPro), EnsureResult::failed(Failure::tooSoon));
}

TEST_F(ManagerTest, refusedAndUnsupportedLeaveNothingHeld) {
    shim.refuseMake = true;
    EXPECT_EQ(manager.ensure(ipadPro), EnsureResult::failed(Failure::refused));
    EXPECT_FALSE(manager.displayID());
    EXPECT_FALSE(ledger.live());

    // Moves past the two-second limit, so the next answer can't be tooSoon.
    now += 3 * second;
    shim.refuseMake = false;
    shim.makeWithoutID = true;
    EXPECT_EQ(manager.ensure(ipadPro), EnsureResult::failed(Failure::refused));
    // A display that comes without an id can't be used, so it counts as refused and is taken down
    // again.
    EXPECT_TRUE(shim.displays.empty());
    EXPECT_FALSE(ledger.live());

    now += 3 * second;
    shim.makeWithoutID = false;
    ASSERT_TRUE(manager.ensure(ipadPro).succeeded());
    EXPECT_TRUE(ledger.live());
    shim.supported = false;
    // The clock hasn't moved since the last making, yet the held display isn't offered as a
    // stopgap: missing support is decided first, and the display is given up.
    EXPECT_EQ(manager.ensure(ipadAir), EnsureResult::failed(Failure::unsupported));
    EXPECT_FALSE(manager.isSupported());
    EXPECT_FALSE(manager.displayID());
    EXPECT_TRUE(shim.displays.empty());
    EXPECT_FALSE(ledger.live());
}

TEST_F(ManagerTest, arrangesOnlyTheFirstDisplayEverMade) {
    shim.arrangeSucceeds = false;
    manager.ensure(ipadPro);
    // A failed arrangement isn't marked as done, so the next making tries again.
    EXPECT_FALSE(ledger.arranged());
    now += 3 * second;
    shim.arrangeSucceeds = true;
    manager.ensure(ipadAir);
    EXPECT_TRUE(ledger.arranged());
    now += 3 * second;
    manager.ensure(ipadPro);
    // Three makings but two attempts: the first failed, the second worked and the third found the
    // mark.
    EXPECT_EQ(shim.arranges, 2u);
    EXPECT_TRUE(defaults.object(VirtualDisplayLedger::arrangedKey));
}

TEST_F(ManagerTest, removeGivesTheScreenBackAndClearsTheLedger) {
    const PixelSize screen = shim.screen;
    manager.ensure(ipadProHiDPI);
    // At HiDPI the width counts double in pixels: 2 × 1366 = 2732.
    EXPECT_EQ(shim.screen.width, screen.width + 2732);
    EXPECT_EQ(ledger.name(), "Stylora Display");
    // The size from before the making, which remove needs to put the screen back.
    EXPECT_EQ(ledger.screenBefore(), screen);

    // Puts the making outside the two-second window, so the own change seen further down can only
    // be the removal.
    now += 5 * second;
    manager.remove();
    EXPECT_TRUE(shim.displays.empty());
    EXPECT_EQ(shim.screen, screen);
    EXPECT_FALSE(ledger.live());
    EXPECT_FALSE(ledger.name());
    EXPECT_FALSE(ledger.screenBefore());
    // The removal is our own change; removing nothing changes nothing.
    EXPECT_TRUE(manager.isOwnChange(now));
    manager.remove();
    // Still one: the second call found nothing to remove.
    EXPECT_EQ(shim.removals, 1u);
}

TEST_F(ManagerTest, ownChangesCountForExactlyTwoSeconds) {
    EXPECT_FALSE(manager.isOwnChange(now));
    manager.ensure(ipadPro);
    const uint64_t changed = now;
    // The last nanosecond of the window is included; the next one is not.
    EXPECT_TRUE(manager.isOwnChange(changed + VirtualDisplayManager::ownChangeWindowNanos));
    EXPECT_FALSE(manager.isOwnChange(changed + VirtualDisplayManager::ownChangeWindowNanos + 1));
    EXPECT_FALSE(manager.isOwnChange(changed - 1));  // an instant before the change
}

// A run that ended holding its display leaves the monitor online and the screen grown; the next
// launch removes it and gives the screen its size back.
TEST_F(ManagerTest, launchCleanupRemovesWhatAnUncleanExitLeft) {
    const PixelSize screen = shim.screen;
    {
        // Shares the shim and the store with the fixture's manager, as two runs on one computer
        // would.
        VirtualDisplayManager crashed(shim, defaults, VirtualDisplayIdentity::own(),
                                      [this] { return now; });
        ASSERT_TRUE(crashed.ensure(ipadPro).succeeded());
    }  // no remove: the process died
    // Destroying a manager doesn't remove its display, which is why the next launch has to.
    ASSERT_EQ(shim.displays.size(), 1u);
    EXPECT_NE(shim.screen, screen);

    // The second number is the count of displays removed.
    EXPECT_EQ(manager.launchCleanup(), LaunchCheck::afterUncleanExit(1, 1));
    EXPECT_TRUE(shim.displays.empty());
    EXPECT_EQ(shim.screen, screen);
    EXPECT_FALSE(ledger.live());
    EXPECT_FALSE(ledger.screenBefore());
    // The first cleanup also cleared the record, so a second one has nothing to report.
    EXPECT_EQ(manager.launchCleanup(), LaunchCheck::clean());
}

TEST_F(ManagerTest, launchCleanupCases) {
    struct Case {
        const char* what;
        // What the ledger says about the last run: true if it ended while holding a display.
        bool live;
        std::vector<std::string> online;  // names of virtual displays online at launch
        LaunchCheck expected;
        std::size_t leftAfter;
    };
    // Either sign is enough for an unclean exit: the live flag, or a display online under our own
    // name. A display with another name is neither counted nor removed.
    const Case cases[] = {
        {"clean", false, {}, LaunchCheck::clean(), 0},
        {"live, nothing online", true, {}, LaunchCheck::afterUncleanExit(0, 0), 0},
        {"ours online, ledger lost",
         false,
         {"Stylora Display"},
         LaunchCheck::afterUncleanExit(1, 1),
         0},
        {"someone else's display", false, {"Other Display"}, LaunchCheck::clean(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryVirtualDisplayShim fresh;
        MemoryDefaultsStore store;
        // Written through a temporary ledger before the manager exists, as if by an earlier run.
        VirtualDisplayLedger(store).setLive(c.live);
        for (const auto& name : c.online)
            fresh.displays.push_back({fresh.nextID++, name, ipadPro, {}});
        VirtualDisplayManager launched(fresh, store, VirtualDisplayIdentity::own(),
                                       [] { return 0; });
        EXPECT_EQ(launched.launchCleanup(), c.expected);
        EXPECT_EQ(fresh.displays.size(), c.leftAfter);
        // Cleared in every case, so the next launch doesn't report the same exit again.
        EXPECT_FALSE(VirtualDisplayLedger(store).live());
    }
}

TEST_F(ManagerTest, launchCleanupRemovesByTheNameTheLedgerRecorded) {
    // The size is that of the screen before the display was made.
    VirtualDisplayLedger(defaults).recordDisplay("Stylora Display (old)", {1280, 800});
    ledger.setLive(true);
    shim.displays.push_back({7, "Stylora Display (old)", ipadPro, {}});
    // The grown screen: 1280 + 1366 = 2646 wide, and as high as the taller of the two, 1024.
    shim.screen = {2646, 1024};
    // One display is removed although its name isn't the one in use now; the recorded name is
    // enough.
    EXPECT_EQ(manager.launchCleanup(), LaunchCheck::afterUncleanExit(0, 1));
    EXPECT_TRUE(shim.displays.empty());
    EXPECT_EQ(shim.screen, (PixelSize{1280, 800}));
}

TEST(VirtualDisplayLedgerTest, readsOnlyPlausibleScreenSizes) {
    MemoryDefaultsStore store;
    VirtualDisplayLedger ledger(store);
    using Array = vellox::platform::DefaultsValue::Array;
    // Only a list of two integers within range is taken. Zero, 40000, a missing height, text in
    // place of a number and plain text all give no size, so cleanup can't set the screen to
    // nonsense.
    const std::pair<vellox::platform::DefaultsValue, std::optional<PixelSize>> cases[] = {
        {Array{int64_t{1280}, int64_t{800}}, PixelSize{1280, 800}},
        {Array{int64_t{0}, int64_t{800}}, std::nullopt},
        {Array{int64_t{40000}, int64_t{800}}, std::nullopt},
        {Array{int64_t{1280}}, std::nullopt},
        {Array{"1280", int64_t{800}}, std::nullopt},
        {"1280x800", std::nullopt},
    };
    for (const auto& [stored, expected] : cases) {
        // Set directly in the store, since the ledger's own calls take a proper size.
        store.set(VirtualDisplayLedger::screenKey, stored);
        EXPECT_EQ(ledger.screenBefore(), expected);
    }
    // Pins the identity. Cleanup finds a display by this name when the ledger is lost, so after a
    // change it would no longer recognise one left by an earlier run.
    EXPECT_EQ(VirtualDisplayIdentity::own(),
              (VirtualDisplayIdentity{"Stylora Display", 0x5359, 3585, 1}));
}

}  // namespace

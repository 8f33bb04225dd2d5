/*
 * Checks how a running app becomes the reported target app, and how the in-memory adapters deliver
 * events. The first case feeds targetAppOf plain values; the second registers a handler and a
 * folder watcher, stops each, and checks that only what was raised in between arrived.
 */
#include "VelloxCompanion/MemorySystemAdapters.h"

#include <gtest/gtest.h>

namespace vellox::companion {
namespace {

TEST(TargetAppOf, NeverReportsThisProgramAndKeepsAMissingVersionMissing) {
    const std::optional<std::string> own = "vellox";
    EXPECT_EQ(targetAppOf(std::nullopt, own), std::nullopt);
    EXPECT_EQ(targetAppOf(RunningApp{.bundleID = "vellox", .name = "Stylora"}, own), std::nullopt);
    // Two absent ids are the same app.
    EXPECT_EQ(targetAppOf(RunningApp{.name = "Anon"}, std::nullopt), std::nullopt);

    auto app =
        targetAppOf(RunningApp{.bundleID = "org.inkscape.Inkscape", .name = " Inkscape "}, own);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->name, "Inkscape");
    EXPECT_EQ(app->version, std::nullopt);
    // A name of white space alone trims to nothing, and an app without a name is not reported,
    // even under a foreign id.
    EXPECT_EQ(targetAppOf(RunningApp{.bundleID = "x", .name = "  "}, own), std::nullopt);
}

TEST(MemorySystemAdapters, EventsReachOnlyARegisteredObserverAndStoppedWatchersStayQuiet) {
    MemorySystemAdapters adapters;
    std::vector<SystemEvent> events;
    // Raised before anyone observes, so it has to be lost, not queued: the list at the end holds
    // screenLocked alone.
    adapters.raise(SystemEvent::willSleep);
    adapters.observeSystemEvents({.suspension = [&](SystemEvent e) { events.push_back(e); }});
    adapters.raise(SystemEvent::screenLocked);
    adapters.bringToFront(RunningApp{.bundleID = "a"});  // no handler for it: nothing happens
    adapters.stopObservingSystemEvents();
    adapters.raise(SystemEvent::screenUnlocked);
    EXPECT_EQ(events, std::vector{SystemEvent::screenLocked});

    int changes = 0;
    auto watcher = adapters.watchFolders({"/a"}, [&] { ++changes; });
    adapters.changeFolders();
    watcher->stop();
    adapters.changeFolders();
    EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace vellox::companion

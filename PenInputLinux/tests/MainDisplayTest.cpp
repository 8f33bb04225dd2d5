/*
 * Checks how a list of monitors becomes displays, main one first and frames measured from its top
 * left corner, and where that list comes from. The first test hands fromMonitors fixed arrays and
 * needs no X server. The other two go through a Source: one names a server that does not answer,
 * so the configured layout is used, and one starts an Xvfb server, whose monitors win over that
 * layout.
 */
#include "PenInputLinux/MainDisplay.h"
#include "PenInputCore/CoreGraphicsAdapterError.h"
#include "PenInputLinux/X11Headers.h"
#include "TestSupport/XvfbServer.h"

#include <gtest/gtest.h>

using namespace vellox::probe;
using vellox::mapping::MacDisplay;
using vellox::mapping::MapRect;
using vellox::testsupport::XvfbServer;

namespace {

const std::string noServer = ":9999";

}  // namespace

TEST(MainDisplay, PrimaryMonitorComesFirstAtTheOrigin) {
    // Three monitors; the primary one is listed second and sits right of the first.
    const XMonitor monitors[] = {{0, 0, 1280, 1024, false, 11},
                                 {1280, 100, 1920, 1080, true, 12},
                                 {3200, 0, 1024, 768, false, 13}};
    auto displays = MainDisplay::fromMonitors(monitors);
    ASSERT_EQ(displays.size(), 3u);
    // The primary's corner (1280, 100) is taken from every frame: the first monitor lands at 0 -
    // 1280 = -1280, 0 - 100 = -100, the third at 3200 - 1280 = 1920. The rest keep their listed
    // order.
    EXPECT_EQ(displays[0], (MacDisplay{12, MapRect{0, 0, 1920, 1080}, true}));
    EXPECT_EQ(displays[1], (MacDisplay{11, MapRect{-1280, -100, 1280, 1024}, false}));
    EXPECT_EQ(displays[2], (MacDisplay{13, MapRect{1920, -100, 1024, 768}, false}));

    // Without a primary monitor the first one is the main display.
    const XMonitor unmarked[] = {{100, 0, 800, 600, false, 1}, {0, 0, 100, 600, false, 2}};
    auto fallback = MainDisplay::fromMonitors(unmarked);
    ASSERT_EQ(fallback.size(), 2u);
    EXPECT_TRUE(fallback[0].isMain);
    EXPECT_EQ(fallback[1].frame, (MapRect{-100, 0, 100, 600}));
    EXPECT_TRUE(MainDisplay::fromMonitors({}).empty());
}

TEST(MainDisplay, WithoutAnXServerTheConfiguredLayoutHolds) {
    MainDisplay::Source source;
    source.xDisplay = noServer;
    try {
        MainDisplay::bounds(source);
        FAIL() << "a display appeared from nowhere";
    } catch (const CoreGraphicsAdapterError& error) {
        EXPECT_EQ(error, CoreGraphicsAdapterError::displayUnavailable());
    }
    // With neither a server nor a layout, bounds throws but unionBounds returns an empty optional.
    EXPECT_EQ(MainDisplay::unionBounds(source), std::nullopt);

    source.configured = {MacDisplay{1, MapRect{-1440, 0, 1440, 900}, false},
                         MacDisplay{2, MapRect{0, 0, 0, 900}, false},  // improper: left out
                         MacDisplay{3, MapRect{0, 0, 2560, 1440}, true}};
    auto displays = MainDisplay::allDisplays(source);
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(displays[0].id, 3u);
    EXPECT_EQ(displays[1].id, 1u);
    EXPECT_EQ(MainDisplay::bounds(source), DisplayRect(0, 0, 2560, 1440));
    // From x = -1440 to 2560 is 4000 wide; the taller display gives the height.
    EXPECT_EQ(MainDisplay::unionBounds(source), (MapRect{-1440, 0, 4000, 1440}));
}

TEST(MainDisplay, ReadsTheXServersMonitors) {
    std::string why;
    auto server = XvfbServer::start(why, 1600, 900);
    if (!server) GTEST_SKIP() << why;
    MainDisplay::Source source;
    source.xDisplay = server->displayName();
    // The configured layout is only for sessions without X.
    source.configured = {MacDisplay{9, MapRect{0, 0, 800, 600}, true}};
    EXPECT_EQ(MainDisplay::bounds(source), DisplayRect(0, 0, 1600, 900));
    auto displays = MainDisplay::allDisplays(source);
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_TRUE(displays[0].isMain);
    // Id 9 exists only in the configured layout.
    EXPECT_NE(displays[0].id, 9u);
}

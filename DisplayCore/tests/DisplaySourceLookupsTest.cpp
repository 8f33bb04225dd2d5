/*
 * Checks how displays and windows are offered, looked up by source and given a pixel scale, using
 * lists held in memory and no real window server. A fixture sets up two displays side by side and
 * two windows. The tests change those lists directly and ask again, so the answers must follow
 * their present content. The last test stands apart and turns the raw properties of a window into
 * a record.
 */
#include <gtest/gtest.h>

#include "DisplayCore/MemoryDisplaySources.h"

using namespace vellox::display;
using Lookup = DisplaySources::Lookup;

namespace {

// Visible and owned by process 77, which differs from sources.pid; without either, lookup would
// not report the window as found.
WindowInfo window(uint32_t id, const char* owner, SourceFrame frame, int32_t pid = 77) {
    WindowInfo w;
    w.id = id;
    w.ownerPID = pid;
    w.ownerName = owner;
    w.title = std::string("Title ") + std::to_string(id);
    w.onScreen = true;
    w.alpha = 1;
    w.frame = frame;
    return w;
}

struct SourcesTest : testing::Test {
    MemoryDisplaySources sources;
    SourcesTest() {
        // Display 10 has 3840 pixels for 1920 points, a scale of 2; display 11 begins at its right
        // edge with a scale of 1. Each test gets a new fixture, so changes do not leak.
        sources.displays = {
            {10, {0, 0, 1920, 1080}, "Built-in", DisplayModeInfo{1920, 1080, 3840, 2160}},
            {11, {1920, 0, 1280, 1024}, std::nullopt, DisplayModeInfo{1280, 1024, 1280, 1024}},
        };
        sources.windows = {window(100, "Editor", {100, 100, 800, 600}),
                           window(101, "Terminal", {1800, 100, 400, 300})};
    }
};

TEST_F(SourcesTest, offersDisplaysMainFirstThenExtendThenWindows) {
    sources.main = 11;
    // Displays 12 and 13 must both be left out, one as our own virtual display, the other for its
    // empty frame. That leaves two displays, the Extend entry and two windows, five in all.
    sources.displays.push_back({12, {3200, 0, 1366, 1024}, "Stylora Display", std::nullopt});
    sources.displays.push_back({13, {0, 1080, 0, 0}, "Empty", std::nullopt});
    sources.ownVirtual = {12};
    const auto entries = sources.sourceEntries(true, true);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0], *DisplaySourceEntry::make(DisplaySource::display(11), "Main display",
                                                    1280, 1024, true));
    EXPECT_EQ(entries[1],
              *DisplaySourceEntry::make(DisplaySource::display(10), "Built-in", 1920, 1080, false));
    EXPECT_EQ(entries[2], DisplaySourceEntry::extend());
    EXPECT_EQ(entries[3].name(), "Editor \u2014 Title 100");
    EXPECT_EQ(entries[4].source(), DisplaySource::window(101));

    // Without titles and without Extend; our own windows are never offered.
    sources.windows[0].ownerPID = sources.pid;
    const auto plain = sources.sourceEntries(false, false);
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[2].name(), "Terminal");
}

TEST_F(SourcesTest, knowsOnlyTheFirstSixteenDisplays) {
    sources.displays.clear();
    // Ids run in list order, so 16 is the last display kept and 17 the first one cut, for lookup
    // as well.
    for (uint32_t id = 1; id <= 20; ++id)
        sources.displays.push_back({id, {0, 0, 800, 600}, std::nullopt, std::nullopt});
    EXPECT_EQ(sources.activeDisplays().size(), 16u);
    EXPECT_EQ(sources.lookup(DisplaySource::display(16), std::nullopt).kind, Lookup::Kind::found);
    EXPECT_EQ(sources.lookup(DisplaySource::display(17), std::nullopt), Lookup::gone());
}

TEST_F(SourcesTest, looksSourcesUp) {
    sources.windows.push_back(window(102, "Hidden", {0, 0, 800, 600}));
    // Off screen is reported as hidden, not gone, so it can be told from a window that no longer
    // exists.
    sources.windows.back().onScreen = false;
    sources.windows.push_back(window(103, "Mine", {0, 0, 800, 600}, sources.pid));
    struct Case {
        DisplaySource source;
        // The id of the display behind the virtual one. Without it, or when that display is not in
        // the list, the virtual source is gone.
        std::optional<uint32_t> extend;
        Lookup expected;
    };
    const Case cases[] = {
        {DisplaySource::display(11), std::nullopt,
         Lookup::found({1920, 0, 1280, 1024}, {ShareTarget::Kind::display, 11, "Display"})},
        {DisplaySource::display(99), std::nullopt, Lookup::gone()},
        {DisplaySource::window(100), std::nullopt,
         Lookup::found({100, 100, 800, 600}, {ShareTarget::Kind::window, 100, "Window"})},
        {DisplaySource::window(102), std::nullopt, Lookup::hidden()},
        {DisplaySource::window(103), std::nullopt, Lookup::gone()},
        {DisplaySource::window(104), std::nullopt, Lookup::gone()},
        {DisplaySource::virtualDisplay(), 11,
         Lookup::found({1920, 0, 1280, 1024}, {ShareTarget::Kind::display, 11, "New screen"})},
        {DisplaySource::virtualDisplay(), 99, Lookup::gone()},
        {DisplaySource::virtualDisplay(), std::nullopt, Lookup::gone()},
        {DisplaySource::mainDisplay(), std::nullopt,
         Lookup::found({0, 0, 1920, 1080}, {ShareTarget::Kind::display, 10, "Main display"})},
    };
    for (const Case& c : cases) {
        // Points to the failing row, for example 2102 for window 102; the three virtual rows all
        // give 3000.
        SCOPED_TRACE(static_cast<int>(c.source.kind()) * 1000 + c.source.id());
        EXPECT_EQ(sources.lookup(c.source, c.extend), c.expected);
    }
    // The main display is found even when nothing can be read of it.
    sources.displays.clear();
    EXPECT_EQ(sources.lookup(DisplaySource::mainDisplay(), std::nullopt).kind, Lookup::Kind::found);
}

TEST_F(SourcesTest, scaleIsThatOfTheDisplayUnderTheWindowCentre) {
    const ShareTarget window{ShareTarget::Kind::window, 100, "Window"};
    // Mostly on the second display, centre at x = 1900 + 600 = 2500.
    EXPECT_EQ(sources.backingScale(window, {1900, 0, 1200, 400}), 1.0);
    // The centre is 1000 + 600 = 1600, inside the first display, though the window reaches 280
    // points into the second.
    EXPECT_EQ(sources.backingScale(window, {1000, 0, 1200, 400}), 2.0);
    // Off every display: the main one.
    EXPECT_EQ(sources.backingScale(window, {-5000, 0, 100, 100}), 2.0);
    EXPECT_EQ(sources.backingScale({ShareTarget::Kind::display, 11, "Display"}, {}), 1.0);
    sources.displays[1].mode.reset();
    EXPECT_EQ(sources.backingScale({ShareTarget::Kind::display, 11, "Display"}, {}), 1.0);
    // A mode 0 points wide would mean dividing by zero, so the scale falls back to 1.
    sources.displays[1].mode = DisplayModeInfo{0, 0, 100, 100};
    EXPECT_EQ(sources.backingScale({ShareTarget::Kind::display, 11, "Display"}, {}), 1.0);
}

TEST(DisplaySourcesParseTest, parsesWhatTheServerGives) {
    WindowProperties bare;
    EXPECT_FALSE(DisplaySources::parseWindow(bare));
    bare.id = 5;
    // Id and frame are both required; the other properties have defaults, as the checks below
    // show.
    EXPECT_FALSE(DisplaySources::parseWindow(bare));  // no frame
    bare.frame = SourceFrame{1, 2, 3, 4};
    const auto info = DisplaySources::parseWindow(bare);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->id, 5u);
    EXPECT_EQ(info->ownerPID, 0);
    // A missing name or title stays an empty optional and does not become an empty string, so
    // callers can tell the two apart.
    EXPECT_FALSE(info->ownerName);
    EXPECT_FALSE(info->title);
    EXPECT_EQ(info->layer, 0);
    EXPECT_FALSE(info->onScreen);
    EXPECT_EQ(info->alpha, 1.0);
    EXPECT_EQ(info->frame, (SourceFrame{1, 2, 3, 4}));
}

}  // namespace

/*
 * Checks the window rules on made-up data, so no real screen is needed: which windows may be
 * offered and under what names, what a followed window's changes report, whether one window covers
 * another, and which frame matches a target best. The window helper builds an ordinary shareable
 * window, and a case then alters what it is about. In the covering checks the front window comes
 * first in the list.
 */
#include "DisplayCore/WindowList.h"

#include <gtest/gtest.h>

#include <string>

using namespace vellox::display;

namespace {

constexpr int32_t ownPID = 100;

// The defaults pass the sharing rules: layer 0, on screen, opaque, 800 by 600, and a process id
// that differs from ownPID.
WindowInfo window(uint32_t id, SourceFrame frame = {0, 0, 800, 600}, std::string owner = "Notes",
                  int32_t pid = 200) {
    return {id, pid, owner, std::nullopt, 0, true, 1.0, frame};
}

using Kind = SourceList::WindowState::Kind;
using Event = WindowWatch::Event;

}  // namespace

TEST(SourceList, WindowRules) {
    struct Case {
        std::string name;
        WindowInfo window;
        Kind state;
    };
    auto with = [](WindowInfo w, auto change) {
        change(w);
        return w;
    };
    // Size, visibility, opacity and a frame that is not finite lead to hidden; owner, layer and id
    // lead to gone. The two small windows each fail on one side: 199 by 400 is too narrow, 300 by
    // 149 too low.
    const std::vector<Case> cases = {
        {"plain", window(1), Kind::shown},
        {"199 wide", window(1, {0, 0, 199, 400}), Kind::hidden},
        {"149 high", window(1, {0, 0, 300, 149}), Kind::hidden},
        {"off screen", with(window(1), [](auto& w) { w.onScreen = false; }), Kind::hidden},
        {"transparent", with(window(1), [](auto& w) { w.alpha = 0.01; }), Kind::hidden},
        {"infinite frame", window(1, {0, 0, INFINITY, 600}), Kind::hidden},
        {"Dock", window(1, {0, 0, 800, 600}, "Dock"), Kind::gone},
        {"own window", window(1, {0, 0, 800, 600}, "Notes", ownPID), Kind::gone},
        {"blank owner", window(1, {0, 0, 800, 600}, "   "), Kind::gone},
        {"no owner", with(window(1), [](auto& w) { w.ownerName.reset(); }), Kind::gone},
        {"id 0", window(0), Kind::gone},
        {"menu layer", with(window(1), [](auto& w) { w.layer = 25; }), Kind::gone},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SourceList::windowState(c.window, ownPID).kind, c.state) << c.name;
        // Hidden and gone differ as states but not here: either way the list comes back empty.
        const WindowInfo one[] = {c.window};
        EXPECT_EQ(SourceList::shareableWindows(one, ownPID, false).size(),
                  c.state == Kind::shown ? 1u : 0u)
            << c.name;
    }
}

TEST(SourceList, NamesSizesAndLimits) {
    // Sizes round to the nearest whole number, 800.5 to 801 and 600.4 to 600. A title equal to the
    // owner's name is not repeated.
    auto same = window(1, {0, 0, 800.5, 600.4});
    same.title = "Notes";
    auto other = window(2);
    // The outer spaces go and the line break becomes a space before the title is joined to the
    // owner.
    other.title = " Shopping\nlist ";
    const WindowInfo list[] = {same, other};
    auto titled = SourceList::shareableWindows(list, ownPID, true);
    ASSERT_EQ(titled.size(), 2u);
    EXPECT_EQ(titled[0].name(), "Notes");
    EXPECT_EQ(titled[0].width(), 801);
    EXPECT_EQ(titled[0].height(), 600);
    EXPECT_EQ(titled[1].name(), "Notes \u2014 Shopping list");
    EXPECT_EQ(SourceList::shareableWindows(list, ownPID, false)[1].name(), "Notes");

    std::vector<WindowInfo> twenty;
    for (uint32_t i = 1; i <= 20; ++i)
        twenty.push_back(window(i));
    EXPECT_EQ(SourceList::shareableWindows(twenty, ownPID, false).size(), 16u);

    // Only display 5 carries the flag that puts it first; display 1 follows it.
    std::vector<DisplaySourceEntry> displays;
    for (uint32_t i = 1; i <= 10; ++i)
        displays.push_back(
            *DisplaySourceEntry::make(DisplaySource::display(i), "Display", 1920, 1080, i == 5));
    auto entries = SourceList::entries(displays, titled, true);
    // Ten displays are cut to eight, then come the extend entry and the two windows, 11 in all.
    ASSERT_EQ(entries.size(), 8u + 1 + 2);
    EXPECT_EQ(entries[0].source(), DisplaySource::display(5));
    EXPECT_EQ(entries[1].source(), DisplaySource::display(1));
    EXPECT_EQ(entries[8], DisplaySourceEntry::extend());
    EXPECT_EQ(entries[9], titled[0]);
    EXPECT_EQ(SourceList::entries(displays, {}, false).size(), 8u);
}

TEST(WindowWatch, MovesResizesAndEnds) {
    WindowWatch watch({100, 100, 800, 600});
    EXPECT_EQ(watch.observe(window(1, {100, 100, 800, 600})), std::nullopt);
    EXPECT_EQ(watch.observe(window(1, {100.3, 100, 800, 600})),
              (Event{Event::Kind::moved, {100.3, 100, 800, 600}}));
    EXPECT_EQ(watch.observe(window(1, {100.3, 100, 800.5, 600})), std::nullopt);
    EXPECT_EQ(watch.frame().width, 800);  // within tolerance: the watched size stays
    // A new size must be seen twice running before it counts. 810 is the first sighting, 820
    // differs and becomes a new first one, and 820.5 is close enough to 820 to confirm it.
    EXPECT_EQ(watch.observe(window(1, {100.3, 100, 810, 600})), std::nullopt);
    EXPECT_EQ(watch.observe(window(1, {100.3, 100, 820, 600})), std::nullopt);  // starts over
    EXPECT_EQ(watch.observe(window(1, {100.3, 100, 820.5, 600})),
              (Event{Event::Kind::resized, {}}));
    EXPECT_EQ(watch.observe(std::nullopt), std::nullopt);  // ended

    WindowWatch gone({0, 0, 800, 600});
    EXPECT_EQ(gone.observe(std::nullopt), (Event{Event::Kind::gone, {}}));
    // The first hidden, gone or resized event ends a watch, so each ending needs a watch of its
    // own.
    WindowWatch hidden({0, 0, 800, 600});
    auto offScreen = window(1);
    offScreen.onScreen = false;
    EXPECT_EQ(hidden.observe(offScreen), (Event{Event::Kind::hidden, {}}));
    EXPECT_EQ(hidden.observe(window(1)), std::nullopt);
    // A size seen once, then the old size again, is forgotten.
    WindowWatch flicker({0, 0, 800, 600});
    flicker.observe(window(1, {0, 0, 900, 600}));
    flicker.observe(window(1, {0, 0, 800, 600}));
    EXPECT_FALSE(flicker.pendingSize());
    // Had the first 900 been kept, this one would confirm it and report a resize.
    EXPECT_EQ(flicker.observe(window(1, {0, 0, 900, 600})), std::nullopt);
}

TEST(WindowStacking, Covering) {
    const SourceFrame shownFrame{100, 100, 400, 300};
    auto shown = window(7, shownFrame, "Notes", 200);
    // The shown window spans x from 100 to 500, so the overlap is a strip at its right edge: 1.5
    // starts at 498.5 and is tolerated, 2 starts at 498 and covers.
    auto edge = [](double overlap) {
        return window(8, {500 - overlap, 100, 200, 200}, "Mail", 300);
    };
    auto check = [&](WindowInfo front, bool byFrame, std::optional<ScreenPoint> point) {
        const WindowInfo list[] = {front, shown};
        return WindowStacking::isUncovered(7, point, byFrame, list, ownPID);
    };
    EXPECT_TRUE(check(edge(1.5), true, std::nullopt));
    EXPECT_FALSE(check(edge(2), true, std::nullopt));
    EXPECT_TRUE(check(window(9, shownFrame, "Notes", 200), true, std::nullopt));  // same app
    EXPECT_TRUE(check(window(9, shownFrame, "Us", ownPID), true, std::nullopt));
    auto menu = window(9, shownFrame, "Mail", 300);
    menu.layer = 3;
    EXPECT_TRUE(check(menu, true, std::nullopt));
    // A point: left and top edges inside, right and bottom outside.
    EXPECT_FALSE(check(edge(2), false, ScreenPoint{498, 150}));
    // x 300 lies left of the strip at 498, so the covered edge does not matter for this point.
    EXPECT_TRUE(check(edge(2), false, ScreenPoint{300, 150}));
    EXPECT_TRUE(check(window(9, {0, 0, 200, 200}, "Mail", 300), false, ScreenPoint{200, 150}));
    // With neither a point nor the frame test there is nothing to cover.
    EXPECT_TRUE(check(edge(2), false, std::nullopt));
    const WindowInfo alone[] = {shown};
    // Window 8 is not in the list, and a window that is not found does not count as uncovered.
    EXPECT_FALSE(WindowStacking::isUncovered(8, std::nullopt, true, alone, ownPID));
}

TEST(WindowStacking, ClosestWindowAndRaise) {
    const SourceFrame target{100, 100, 400, 300};
    const SourceFrame frames[] = {
        {90, 100, 400, 300}, {101, 100, 400, 300}, {99, 100, 400, 300}, {100, 100, 400, 301}};
    // Frames 1, 2 and 3 are each off by 1 in one value, so the lowest index wins; frame 0 is off
    // by 10.
    EXPECT_EQ(WindowStacking::closestWindow(frames, target), 1u);  // tie: the earlier
    // Being 3 away is too far, and a frame with NAN is no match.
    const SourceFrame far[] = {{103, 100, 400, 300}, {NAN, 100, 400, 300}};
    EXPECT_EQ(WindowStacking::closestWindow(far, target), std::nullopt);

    PendingRaise raise;
    EXPECT_TRUE(raise.begin(5));
    EXPECT_FALSE(raise.begin(5));
    // Finishing a session other than the pending one changes nothing, while beginning a new one
    // replaces it.
    raise.finish(4);
    EXPECT_EQ(raise.session(), 5u);
    EXPECT_TRUE(raise.begin(6));
    EXPECT_EQ(raise.session(), 6u);
}

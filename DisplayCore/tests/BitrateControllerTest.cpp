/*
 * Checks how a bitrate controller judges one window of send statistics and moves its target from
 * it. The verdict cases judge windows without updating anything, while the update cases feed
 * windows in a fixed order to one controller, whose target, clean run and pause run carry over
 * from call to call. The last case covers how settings are clamped and which ceiling, floor and
 * start each route gets.
 */
#include <gtest/gtest.h>

#include "DisplayCore/BitrateController.h"

namespace vellox::display {
namespace {

using Verdict = BitrateController::Verdict;
using Window = BitrateController::Window;
using DisplayRoutePreset::Route;

// One frame at 60 per second in nanoseconds, rounded up. Window::interval(60) rounds down, so it
// gives one less.
constexpr uint64_t frame60 = 16'666'667;

// Sets a frame count because a window with no frames sent is judged idle, not clean. The cases
// then spoil single fields of it.
Window clean() {
    Window w;
    w.framesSent = 60;
    w.frameIntervalNanos = frame60;
    return w;
}

TEST(BitrateControllerTest, VerdictTable) {
    const auto c = DisplayRoutePreset::controller(20'000'000, Route::usb);
    // Each row changes a clean window; plain function pointers keep the table simple for every
    // compiler (GCC 12 stopped with an internal error on a table of generic-lambda calls).
    struct Case {
        const char* name;
        // A lambda converts to this pointer type only if it captures nothing. The rows can still
        // use frame60 because it is a constant.
        void (*change)(Window&);
        Verdict expected;
    };
    // Skips are judged by the time they span: 3 x 16,666,667 ns is about 50 ms and passes as a
    // pause, but 10 x 16,666,667 ns is about 167 ms and counts as congestion.
    const Case cases[] = {
        {"clean", [](Window&) {}, Verdict::clean},
        {"dropped", [](Window& w) { w.framesDropped = 1; }, Verdict::congested},
        {"incomplete", [](Window& w) { w.receiverIncomplete = 1; }, Verdict::congested},
        {"discarded", [](Window& w) { w.receiverDiscarded = 1; }, Verdict::congested},
        {"queue at interval", [](Window& w) { w.sendQueueP95 = frame60; }, Verdict::clean},
        {"queue above", [](Window& w) { w.sendQueueP95 = frame60 + 1; }, Verdict::congested},
        {"no interval: preset limit",
         [](Window& w) {
             w.frameIntervalNanos.reset();
             w.sendQueueP95 = 16'666'668;
         },
         Verdict::congested},
        {"two skips tolerated", [](Window& w) { w.sendSkips = 2; }, Verdict::clean},
        {"idle", [](Window& w) { w.sendSkips = 2, w.framesSent = 0; }, Verdict::idle},
        {"three skips pause", [](Window& w) { w.sendSkips = 3; }, Verdict::pause},
        {"ten skips congested", [](Window& w) { w.sendSkips = 10; }, Verdict::congested},
        {"skips counted up to 1,000",
         [](Window& w) {
             // Without the cap this product would overflow. Capped, it is 1,000 x 150,000 ns = 150
             // ms, which still counts as a pause.
             w.sendSkips = INT64_MAX;
             w.frameIntervalNanos = 150'000;
         },
         Verdict::pause},
    };
    for (const auto& k : cases) {
        Window window = clean();
        k.change(window);
        EXPECT_EQ(c.verdict(window), k.expected) << k.name;
    }
}

TEST(BitrateControllerTest, TargetMovesDownAtOnceAndUpAfterCleanRuns) {
    auto c = DisplayRoutePreset::controller(20'000'000, Route::wifi);
    EXPECT_EQ(c.target(), 12'000'000);
    Window dropped = clean();
    dropped.framesDropped = 1;
    // Congestion multiplies the target by 0.7: 12,000,000 becomes 8,400,000.
    EXPECT_EQ(c.update(dropped), 8'400'000);
    for (int i = 0; i < 20; ++i)
        c.update(dropped);
    EXPECT_EQ(c.target(), 2'500'000);  // the floor
    // An update returns a value only when the target moves, so congestion at the floor yields
    // nothing.
    EXPECT_EQ(c.update(dropped), std::nullopt);

    EXPECT_EQ(c.update(clean()), std::nullopt);
    Window pause = clean();
    pause.sendSkips = 3;
    EXPECT_EQ(c.update(pause), std::nullopt);  // a pause keeps the clean count
    EXPECT_EQ(c.cleanRun(), 1);
    EXPECT_EQ(c.update(clean()), std::nullopt);
    // The third clean window, not counting the pause between, raises the target by 10 %: 2,500,000
    // to 2,750,000.
    EXPECT_EQ(c.update(clean()), 2'750'000);
    EXPECT_EQ(c.cleanRun(), 0);

    c.update(clean());
    c.update(clean());
    // 70 % of 2,750,000 is 1,925,000, which is lifted back to the floor.
    c.update(dropped);  // congestion resets the clean run
    EXPECT_EQ(c.cleanRun(), 0);
    EXPECT_EQ(c.target(), 2'500'000);
}

TEST(BitrateControllerTest, ThirdPauseInARowIsCongestion) {
    auto c = DisplayRoutePreset::controller(20'000'000, Route::usb);
    Window pause = clean();
    pause.sendSkips = 3;
    EXPECT_EQ(c.update(pause), std::nullopt);
    EXPECT_EQ(c.update(pause), std::nullopt);
    EXPECT_EQ(c.pauseRun(), 2);
    // The verdict takes the two recorded pauses into account but does not add to them, so the
    // update below is still the third.
    EXPECT_EQ(c.verdict(pause), Verdict::congested);
    EXPECT_EQ(c.update(pause), 14'000'000);
    EXPECT_EQ(c.pauseRun(), 0);
}

TEST(BitrateControllerTest, IncreasesMoveAtLeastOneAndStopAtTheCeiling) {
    const auto config =
        BitrateController::Configuration::make(12, 1, 0.5, 1.01, 1, frame60, 2, 150'000'000, 3);
    BitrateController c(config, 5);
    EXPECT_EQ(c.update(clean()), 6);  // 5 x 1.01 rounds to 5; moved by one
    BitrateController top(config, 99);
    // A start above the ceiling is brought down to it, which leaves the clean window nothing to
    // raise.
    EXPECT_EQ(top.target(), 12);
    EXPECT_EQ(top.update(clean()), std::nullopt);
}

TEST(BitrateControllerTest, ConfigurationAndPresets) {
    // Out-of-range values are pulled to the nearest allowed one: 0.01 to 0.1, 5 to 2.0, -3 to 0.
    // The missing floor would be an eighth of the ceiling, here 0, and becomes 1.
    const auto c = BitrateController::Configuration::make(0, std::nullopt, 0.01, 5, 0, 7, -3, 9, 0);
    EXPECT_EQ(c, (BitrateController::Configuration{1, 1, 0.1, 2.0, 1, 7, 0, 9, 1}));
    EXPECT_EQ(
        BitrateController::Configuration::make(16'000'000, std::nullopt, 0.7, 1.1, 3, 0, 2, 0, 3)
            .floor,
        2'000'000);
    EXPECT_EQ(BitrateController::Window::interval(60), 16'666'666u);
    EXPECT_EQ(BitrateController::Window::interval(0), 1'000'000'000u);
    // 500 frames per second is treated as 120, and 0 above as 1, so there is no division by zero.
    EXPECT_EQ(BitrateController::Window::interval(500), 8'333'333u);

    struct Case {
        int64_t average;
        Route route;
        int64_t ceiling, floor, start;
    };
    // Wi-Fi starts at 60 % of the ceiling, but not under the floor: 600,000 is raised to 1,000,000
    // in the fourth row. An eighth of 8,000,000 would be 1,000,000, yet that row expects a floor
    // of 1,500,000.
    const Case cases[] = {
        {20'000'000, Route::usb, 20'000'000, 2'500'000, 20'000'000},
        {20'000'000, Route::wifi, 20'000'000, 2'500'000, 12'000'000},
        {8'000'000, Route::wifi, 8'000'000, 1'500'000, 4'800'000},
        {1'000'000, Route::wifi, 1'000'000, 1'000'000, 1'000'000},
        {0, Route::usb, 1, 1, 1},
    };
    for (const auto& k : cases) {
        const auto c = DisplayRoutePreset::controller(k.average, k.route);
        EXPECT_EQ(c.configuration().ceiling, k.ceiling) << k.average;
        EXPECT_EQ(c.configuration().floor, k.floor) << k.average;
        EXPECT_EQ(c.target(), k.start) << k.average;
    }
}

}  // namespace
}  // namespace vellox::display

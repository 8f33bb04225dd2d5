/*
 * Checks the per-second delay history, from single points up to whole windows and their figures.
 * The first tests settle how a point, a route mark and a range are built, labelled and carried in
 * JSON, and the later ones lean on those rules when they compare stored points. A history is
 * filled with append, amended with mergeIntoLast and read through window and readouts. Both
 * writing calls also maintain the marks and lastRoute, so points and marks are checked side by
 * side.
 */
#include "VelloxDiagnostics/DelayHistory.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vellox::diagnostics {
namespace {

// Goes through the normalising constructor, so expected points built here are rounded and have
// their worst raised just like the stored ones.
DelayPoint point(uint32_t t, std::optional<DiagRoute> route = std::nullopt,
                 std::optional<double> delay = std::nullopt,
                 std::optional<double> worst = std::nullopt, uint32_t lost = 0) {
    return DelayPoint(t, route, delay, worst, lost);
}

TEST(DelayPointTest, BuildingNormalisesTheDelays) {
    const double nan = std::nan("");
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<double> delay, worst;
        std::optional<double> expectedDelay, expectedWorst;
    };
    // Delays round to one decimal and the worst is never below the delay: 3.04 with worst 2.0
    // gives 3.0 and 3.0. A missing worst takes the delay's value. Negative or non-finite figures
    // are dropped singly, so -1.0 vanishes while its worst of 4.0 stays, and 5,000,000 is held at
    // 1,000,000.
    const Case cases[] = {
        {3.04, 2.0, 3.0, 3.0},
        {3.05, std::nullopt, 3.1, 3.1},
        {1.0, 9.96, 1.0, 10.0},
        {-1.0, 4.0, std::nullopt, 4.0},
        {nan, infinity, std::nullopt, std::nullopt},
        {std::nullopt, -0.5, std::nullopt, std::nullopt},
        {5'000'000.0, std::nullopt, 1'000'000.0, 1'000'000.0},
    };
    for (const Case& c : cases) {
        DelayPoint built = point(7, DiagRoute::wifi, c.delay, c.worst, 3);
        EXPECT_EQ(built.delayMs, c.expectedDelay);
        EXPECT_EQ(built.worstMs, c.expectedWorst);
        EXPECT_EQ(built.t, 7u);
        EXPECT_EQ(built.lost, 3u);
    }
}

TEST(DelayPointTest, JsonLeavesMissingFieldsOutAndReadsValuesAsTheyStand) {
    nlohmann::ordered_json full = point(4, DiagRoute::usb, 1.5, 2.5, 1);
    EXPECT_EQ(full.dump(), R"({"t":4,"route":"usb","delayMs":1.5,"worstMs":2.5,"lost":1})");
    EXPECT_EQ(full.get<DelayPoint>(), point(4, DiagRoute::usb, 1.5, 2.5, 1));
    EXPECT_EQ(nlohmann::ordered_json(point(9)).dump(), R"({"t":9,"lost":0})");

    // Reading bypasses the constructor's rules: 5.55 is not rounded, and a worst of 1 stays below
    // the delay.
    DelayPoint raw =
        nlohmann::json::parse(R"({"t":1,"lost":2,"delayMs":5.55,"worstMs":1})").get<DelayPoint>();
    EXPECT_EQ(raw.delayMs, 5.55);
    EXPECT_EQ(raw.worstMs, 1.0);

    // Both t and lost are required, and t must fit 32 bits: 4294967296 is one more than the
    // largest value and must throw rather than wrap to 0.
    const char* refused[] = {R"({"lost":0})",
                             R"({"t":1})",
                             R"({"t":-1,"lost":0})",
                             R"({"t":4294967296,"lost":0})",
                             R"({"t":1,"lost":0,"route":"USB"})",
                             R"({"t":1,"lost":0,"delayMs":"1"})"};
    for (const char* text : refused) {
        EXPECT_THROW(nlohmann::json::parse(text).get<DelayPoint>(), nlohmann::json::exception)
            << text;
    }
}

TEST(RouteMarkTest, LabelsAndJson) {
    struct Case {
        std::optional<DiagRoute> from;
        DiagRoute to;
        std::string_view label;
    };
    // The cable decides first: leaving USB is "Cable out" whatever comes next, and arriving on USB
    // is "Cable in". Otherwise the label names the new route, also when there was no route before.
    const Case cases[] = {
        {DiagRoute::usb, DiagRoute::wifi, "Cable out"},
        {DiagRoute::wifi, DiagRoute::usb, "Cable in"},
        {DiagRoute::usb, DiagRoute::direct, "Cable out"},
        {DiagRoute::wifi, DiagRoute::direct, "Direct"},
        {DiagRoute::direct, DiagRoute::wifi, "Wi-Fi"},
        {std::nullopt, DiagRoute::wifi, "Wi-Fi"},
    };
    for (const Case& c : cases)
        EXPECT_EQ((RouteMark{1, c.from, c.to}.label()), c.label);

    nlohmann::ordered_json json = RouteMark{12, std::nullopt, DiagRoute::wifi};
    EXPECT_EQ(json.dump(), R"({"t":12,"to":"wifi"})");
    EXPECT_EQ(nlohmann::json::parse(R"({"t":3,"from":"usb","to":"direct"})").get<RouteMark>(),
              (RouteMark{3, DiagRoute::usb, DiagRoute::direct}));
    // A mark may lack its origin but not its destination.
    EXPECT_THROW(nlohmann::json::parse(R"({"t":3,"from":"usb"})").get<RouteMark>(),
                 nlohmann::json::exception);
}

TEST(HistoryRangeTest, RawValuesAndTitles) {
    EXPECT_EQ(historyRangeFromSeconds(60), HistoryRange::oneMinute);
    EXPECT_EQ(historyRangeFromSeconds(600), HistoryRange::tenMinutes);
    EXPECT_EQ(historyRangeFromSeconds(61), std::nullopt);
    EXPECT_EQ(title(HistoryRange::oneMinute), "1 min");
    EXPECT_EQ(title(HistoryRange::tenMinutes), "10 min");
    EXPECT_EQ(seconds(allHistoryRanges[1]), 600u);
}

TEST(DelayHistoryTest, AppendRefusesSecondsThatDoNotMoveForward) {
    DelayHistory history;
    EXPECT_TRUE(history.append(point(5)));
    // The copy shows that a refused append changes nothing, neither the points nor the route
    // state, although the refused points carry a route.
    DelayHistory before = history;
    EXPECT_FALSE(history.append(point(5, DiagRoute::usb)));
    EXPECT_FALSE(history.append(point(4, DiagRoute::usb)));
    EXPECT_EQ(history, before);
    EXPECT_EQ(history.latestSecond(), 5u);
    EXPECT_EQ(DelayHistory{}.latestSecond(), std::nullopt);
}

TEST(DelayHistoryTest, MarksJoinRoutesAcrossGapsWithoutALink) {
    DelayHistory history;
    history.append(point(1, DiagRoute::usb));
    // A second without a route makes no mark and does not clear lastRoute, so the mark at second 3
    // still starts from USB. The very first route makes no mark either.
    history.append(point(2));
    history.append(point(3, DiagRoute::wifi));
    history.append(point(4, DiagRoute::wifi));
    ASSERT_EQ(history.marks.size(), 1u);
    EXPECT_EQ(history.marks[0], (RouteMark{3, DiagRoute::usb, DiagRoute::wifi}));
    EXPECT_EQ(history.marks[0].label(), "Cable out");
    EXPECT_EQ(history.lastRoute, DiagRoute::wifi);
}

TEST(DelayHistoryTest, TheRingKeeps600PointsAndDropsMarksOlderThanThem) {
    DelayHistory history;
    // The route flips every second up to 100 (100 changes), then stays on Wi-Fi.
    for (uint32_t t = 0; t < 600; ++t) {
        // Even seconds are Wi-Fi and odd ones USB, so seconds 1 to 100 each bring a change; the
        // newest 64 of those marks are 37 to 100.
        std::optional<DiagRoute> route =
            t < 100 ? (t % 2 ? DiagRoute::usb : DiagRoute::wifi) : DiagRoute::wifi;
        EXPECT_TRUE(history.append(point(t, route)));
    }
    EXPECT_EQ(history.points.size(), 600u);
    ASSERT_EQ(history.marks.size(), 64u);  // the newest 64 of 100 changes
    EXPECT_EQ(history.marks.front().t, 37u);
    EXPECT_EQ(history.marks.back().t, 100u);

    EXPECT_TRUE(history.append(point(600, DiagRoute::wifi)));
    EXPECT_EQ(history.points.size(), 600u);
    EXPECT_EQ(history.points.front().t, 1u);
    // After second 659 the 600 points cover 60 to 659. Marks before second 60 have gone with their
    // points, which leaves 60 to 100, or 41 marks.
    for (uint32_t t = 601; t < 660; ++t)
        history.append(point(t, DiagRoute::wifi));
    EXPECT_EQ(history.points.front().t, 60u);
    EXPECT_EQ(history.marks.front().t, 60u);
    EXPECT_EQ(history.marks.size(), 41u);
}

TEST(DelayHistoryTest, FoldingIntoTheLastSecond) {
    DelayHistory history;
    history.append(point(8, DiagRoute::usb, 3.0, 4.0, 2));
    EXPECT_FALSE(history.mergeIntoLast(point(9)));
    // Folding treats the fields differently: the route is replaced even by none, a missing delay
    // keeps the old 3.0, the worst becomes the greater of 4.0 and 9.5, and the losses add up to 5.
    // lastRoute survives, which is why the next fold can still mark a change from USB to Wi-Fi.
    EXPECT_TRUE(history.mergeIntoLast(point(8, std::nullopt, std::nullopt, 9.5, 3)));
    EXPECT_EQ(history.points.back(), point(8, std::nullopt, 3.0, 9.5, 5));
    EXPECT_EQ(history.lastRoute, DiagRoute::usb);

    // A new median above the stored worst raises the worst.
    EXPECT_TRUE(history.mergeIntoLast(point(8, DiagRoute::wifi, 12.0, std::nullopt, 0)));
    EXPECT_EQ(history.points.back(), point(8, DiagRoute::wifi, 12.0, 12.0, 5));
    EXPECT_EQ(history.marks, (std::vector<RouteMark>{{8, DiagRoute::usb, DiagRoute::wifi}}));

    // The sum 4,294,968,000 exceeds 32 bits, so it stops at the maximum instead of wrapping to
    // 704.
    DelayHistory saturating;
    saturating.append(point(1, std::nullopt, std::nullopt, std::nullopt, 4'294'967'000));
    saturating.mergeIntoLast(point(1, std::nullopt, std::nullopt, std::nullopt, 1'000));
    EXPECT_EQ(saturating.points.back().lost, UINT32_MAX);
    EXPECT_FALSE(DelayHistory{}.mergeIntoLast(point(1)));
}

TEST(DelayHistoryTest, WindowsCountBackFromTheNewestPoint) {
    // With 30 as the newest second, counting back 60 would pass below zero in unsigned arithmetic;
    // the window must then hold the whole history.
    DelayHistory young;
    young.append(point(0));
    young.append(point(30));
    EXPECT_EQ(young.window(HistoryRange::oneMinute).points.size(), 2u);

    DelayHistory history;
    // These are 601 appends, so the ring has already dropped second 100 and starts at 101.
    for (uint32_t t = 100; t <= 700; ++t)
        history.append(point(t, DiagRoute::usb));
    // Written straight into the vector to put marks on both sides of the window's edge. The newest
    // second is 700, so the minute covers 641 to 700 and the mark at 640 falls out.
    history.marks.push_back({640, DiagRoute::wifi, DiagRoute::usb});
    history.marks.push_back({641, DiagRoute::usb, DiagRoute::wifi});
    DelayHistory::Window minute = history.window(HistoryRange::oneMinute);
    ASSERT_EQ(minute.points.size(), 60u);
    EXPECT_EQ(minute.points.front().t, 641u);
    EXPECT_EQ(minute.marks.size(), 1u);
    DelayHistory::Window ten = history.window(HistoryRange::tenMinutes);
    EXPECT_EQ(ten.points.front().t, 101u);
    EXPECT_EQ(ten.points.size(), 600u);

    // Without a point there is no newest second to count back from, so even an existing mark is
    // left out.
    DelayHistory marksOnly;
    marksOnly.marks.push_back({1, DiagRoute::usb, DiagRoute::wifi});
    EXPECT_EQ(marksOnly.window(HistoryRange::tenMinutes), DelayHistory::Window{});
}

TEST(DelayHistoryTest, ReadoutsOfTheWindow) {
    DelayHistory history;
    history.append(point(0, DiagRoute::usb, 50.0, 80.0, 9));  // outside the minute
    history.append(point(100, DiagRoute::usb, 1.0, 1.0, 1));
    history.append(point(101, DiagRoute::usb, 5.0, 7.5, 0));
    history.append(point(102, DiagRoute::usb, 2.0, 2.0, 2));
    history.append(point(103));
    history.append(point(104, DiagRoute::usb, 4.0, 4.0, 0));
    // The minute holds the delays 1, 5, 2 and 4, whose lower middle is 2.0; the second without a
    // delay does not count. The losses are 1 + 2 = 3. Ten minutes add the 50.0 of second 0, which
    // moves the middle to 4.0, the worst to 80.0 and the losses to 12.
    EXPECT_EQ(history.readouts(HistoryRange::oneMinute), (DelayReadouts{4.0, 2.0, 7.5, 3}));
    EXPECT_EQ(history.readouts(HistoryRange::tenMinutes), (DelayReadouts{4.0, 4.0, 80.0, 12}));

    // The current delay comes from the newest point alone, so a second without one clears it
    // instead of showing the older 4.0.
    history.append(point(105));
    EXPECT_EQ(history.readouts(HistoryRange::oneMinute).nowMs, std::nullopt);
    EXPECT_EQ(DelayHistory{}.readouts(HistoryRange::oneMinute), DelayReadouts{});
}

}  // namespace
}  // namespace vellox::diagnostics

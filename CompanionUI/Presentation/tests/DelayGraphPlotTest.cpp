/*
 * Checks how a delay history becomes a drawn line: points are grouped into buckets, each with a
 * second, a route and a delay, and the geometry then joins buckets into pieces. One builder makes
 * history points and another makes ready buckets, so grouping and drawing are tested apart. In the
 * common 83 by 70 frame a second and a millisecond each measure one point, so expected coordinates
 * can be worked out by hand.
 */
#include "CompanionUI/Presentation/DelayGraphPlot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace vellox::companion {
namespace {

using diagnostics::DelayHistory;
using diagnostics::DelayPoint;
using diagnostics::DiagRoute;
using diagnostics::HistoryRange;

// Leaving out the route means USB; passing nullopt makes a point that has no route at all.
DelayPoint point(uint32_t t, std::optional<double> ms,
                 std::optional<DiagRoute> route = DiagRoute::usb) {
    return DelayPoint(t, route, ms, std::nullopt, 0);
}

DelayHistory historyOf(std::initializer_list<DelayPoint> points) {
    DelayHistory history;
    // A point the history refuses fails the test here, so a shorter history cannot go unnoticed.
    for (const auto& p : points)
        EXPECT_TRUE(history.append(p));
    return history;
}

TEST(DelayGraphPlot, TenMinuteBucketsTakeNewestSecondNewestRouteAndLargestDelay) {
    // Seconds 30 to 32 share a bucket and 33 starts the next. The newest second, 32, has no route,
    // so the bucket takes Wi-Fi from 31, whose 9 ms is also the largest delay.
    const auto history = historyOf(
        {point(30, 4), point(31, 9, DiagRoute::wifi), point(32, 6, std::nullopt), point(33, 2)});
    const auto buckets = DelayGraphPlot::buckets(history, HistoryRange::tenMinutes);
    ASSERT_EQ(buckets.size(), 2u);
    EXPECT_EQ(buckets[0], (DelayBucket{32, DiagRoute::wifi, 9.0}));
    // The newest group is still filling; it is a bucket all the same.
    EXPECT_EQ(buckets[1], (DelayBucket{33, DiagRoute::usb, 2.0}));
}

TEST(DelayGraphPlot, TheLastGroupIsABucket) {
    for (auto range : diagnostics::allHistoryRanges) {
        const auto one = DelayGraphPlot::buckets(historyOf({point(7, 5)}), range);
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(one[0], (DelayBucket{7, DiagRoute::usb, 5.0}));
        EXPECT_TRUE(DelayGraphPlot::hasData(one));
    }
    const auto minute = DelayGraphPlot::buckets(historyOf({point(1, 1), point(2, 2), point(3, 3)}),
                                                HistoryRange::oneMinute);
    ASSERT_EQ(minute.size(), 3u);
    EXPECT_EQ(minute.back().t, 3u);
}

TEST(DelayGraphPlot, BucketsWithoutDelayAreGapsAndNoDelayMeansNoData) {
    // Grouping goes by the clock and not by the number of points: 2 stands alone, 3 and 4 fall
    // together, and 6 starts another group.
    const auto buckets =
        DelayGraphPlot::buckets(historyOf({point(2, std::nullopt), point(3, std::nullopt),
                                           point(4, 7), point(6, std::nullopt, std::nullopt)}),
                                HistoryRange::tenMinutes);
    ASSERT_EQ(buckets.size(), 3u);
    EXPECT_EQ(buckets[0], (DelayBucket{2, DiagRoute::usb, std::nullopt}));
    EXPECT_EQ(buckets[1], (DelayBucket{4, DiagRoute::usb, 7.0}));  // keeps the one delay it has
    EXPECT_EQ(buckets[2], (DelayBucket{6, std::nullopt, std::nullopt}));
    EXPECT_FALSE(DelayGraphPlot::hasData({}));
    // A route alone is not data: the first of these has one, but neither has a delay.
    EXPECT_FALSE(DelayGraphPlot::hasData({buckets[0], buckets[2]}));
}

TEST(DelayPlotGeometry, StartIsSignedWhileTheHistoryIsYoungerThanTheSpan) {
    // 24 + 59 wide, 16 + 50 + 4 high: one point a second, one point a millisecond.
    const DelayPlotGeometry young(83, 70, HistoryRange::oneMinute, 10);
    // A minute covers 60 seconds, both ends included, so the start is the newest second less 59:
    // 10 - 59 = -49.
    EXPECT_EQ(young.start(), -49);
    EXPECT_DOUBLE_EQ(young.x(10), 83);      // newest on the right edge
    EXPECT_DOUBLE_EQ(young.x(0), 24 + 49);  // the oldest part-way across, not wrapped around
    const DelayPlotGeometry empty(83, 70, HistoryRange::tenMinutes, std::nullopt);
    // No newest second counts as 0, so the ten minutes start at 0 - 599.
    EXPECT_EQ(empty.start(), -599);
    const DelayPlotGeometry old(83, 70, HistoryRange::oneMinute, 1000);
    EXPECT_EQ(old.start(), 941);
    EXPECT_DOUBLE_EQ(old.x(941), 24);
}

TEST(DelayPlotGeometry, FixedScaleClampsAtBothEnds) {
    const DelayPlotGeometry g(83, 70, HistoryRange::oneMinute, 59);
    EXPECT_DOUBLE_EQ(g.y(0), 66);
    EXPECT_DOUBLE_EQ(g.y(-3), 66);
    EXPECT_DOUBLE_EQ(g.y(10), 56);
    EXPECT_DOUBLE_EQ(g.y(50), 16);
    EXPECT_DOUBLE_EQ(g.y(80), 16);
    // A frame smaller than its margins still gets a plot of 1 by 1, not a zero or negative size.
    const DelayPlotGeometry tiny(3, 2, HistoryRange::oneMinute, 59);
    EXPECT_DOUBLE_EQ(tiny.plotWidth(), 1);
    EXPECT_DOUBLE_EQ(tiny.plotHeight(), 1);
}

DelayBucket b(uint32_t t, std::optional<double> ms,
              std::optional<DiagRoute> route = DiagRoute::usb) {
    return {t, route, ms};
}

TEST(DelayPlotGeometry, ALoneBucketBetweenGapsLeavesNoMarkAndOnlyTheLastOpenPieceIsADot) {
    const DelayPlotGeometry g(83, 70, HistoryRange::oneMinute, 59);
    // A lone second between gaps is a path of one point: nothing to draw.
    EXPECT_TRUE(g.line({b(10, std::nullopt), b(11, 5), b(12, std::nullopt)}).empty());
    // Second 11 is dropped as before, 13 and 14 make a line, and 16 has no gap after it, so it
    // survives as a single point.
    const auto pieces = g.line({b(10, std::nullopt), b(11, 5), b(12, std::nullopt), b(13, 6),
                                b(14, 7), b(15, std::nullopt), b(16, 8)});
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].points, (std::vector<PlotPoint>{{g.x(13), g.y(6)}, {g.x(14), g.y(7)}}));
    // The piece still open after the last bucket is the one dot.
    EXPECT_TRUE(pieces[1].isDot());
    EXPECT_EQ(pieces[1].points[0], (PlotPoint{g.x(16), g.y(8)}));
}

TEST(DelayPlotGeometry, RouteChangeEndsTheOldPieceAtTheChangingPoint) {
    const DelayPlotGeometry g(83, 70, HistoryRange::oneMinute, 59);
    // The point where the route changes belongs to both pieces, so the line has no break there:
    // second 3 ends the USB piece and starts the Wi-Fi one.
    const auto pieces =
        g.line({b(1, 2), b(2, 3), b(3, 4, DiagRoute::wifi), b(4, 5, DiagRoute::wifi),
                b(5, std::nullopt, DiagRoute::wifi), b(6, 1, std::nullopt),
                b(7, 1, DiagRoute::direct), b(8, 2, DiagRoute::usb)});
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[0].route, DiagRoute::usb);
    EXPECT_EQ(pieces[0].points,
              (std::vector<PlotPoint>{{g.x(1), g.y(2)}, {g.x(2), g.y(3)}, {g.x(3), g.y(4)}}));
    EXPECT_EQ(pieces[1].route, DiagRoute::wifi);
    EXPECT_EQ(pieces[1].points, (std::vector<PlotPoint>{{g.x(3), g.y(4)}, {g.x(4), g.y(5)}}));
    // A routeless bucket is a gap too; the direct piece leads into the change back to the cable,
    // whose single point is still open at the end and becomes a dot.
    EXPECT_EQ(pieces[2].route, DiagRoute::direct);
    EXPECT_EQ(pieces[2].points, (std::vector<PlotPoint>{{g.x(7), g.y(1)}, {g.x(8), g.y(2)}}));
    EXPECT_EQ(pieces[3].route, DiagRoute::usb);
    EXPECT_TRUE(pieces[3].isDot());
}

TEST(DelayPlotGeometry, ChangeJustBeforeAGapEndsTheOldPieceAndLeavesNoDot) {
    const DelayPlotGeometry g(83, 70, HistoryRange::oneMinute, 59);
    // Second 2 ends the USB piece and opens a Wi-Fi piece, which the gap closes while it has one
    // point, so only the USB piece is left.
    const auto pieces = g.line({b(1, 2), b(2, 3, DiagRoute::wifi), b(3, std::nullopt)});
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].route, DiagRoute::usb);
    EXPECT_EQ(pieces[0].points, (std::vector<PlotPoint>{{g.x(1), g.y(2)}, {g.x(2), g.y(3)}}));
}

TEST(DelayGraphPlot, RouteStylesAndAccessibility) {
    EXPECT_EQ(DelayGraphPlot::routeStyle(DiagRoute::usb).colour, MacPalette::text);
    EXPECT_TRUE(DelayGraphPlot::routeStyle(DiagRoute::wifi).dash.empty());
    EXPECT_EQ(DelayGraphPlot::routeStyle(DiagRoute::direct).dash, (std::vector<double>{4, 3}));
    EXPECT_EQ(DelayGraphPlot::accessibilityLabel(HistoryRange::tenMinutes),
              "Delay over the last 10 minutes");
    // The value tells the changes of route, not the delays: leaving USB for Wi-Fi at 2 reads as
    // cable out, the return at 3 as cable in.
    auto history = historyOf({point(1, 2), point(2, 2, DiagRoute::wifi), point(3, 2)});
    EXPECT_EQ(DelayGraphPlot::accessibilityValue(history, HistoryRange::oneMinute),
              "Cable out, Cable in");
    EXPECT_EQ(DelayGraphPlot::accessibilityValue({}, HistoryRange::oneMinute), "");
}

}  // namespace
}  // namespace vellox::companion

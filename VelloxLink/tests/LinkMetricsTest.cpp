/*
 * Covers the figures of the link display from raw numbers to finished text. Nanoseconds become
 * text in tenths of a millisecond, round trips feed a smoothed estimate, and pen delays go into a
 * fixed ring that is summarised over its last five seconds. The final tests fill a metrics record
 * and compare its complete list of rows, which pins the wording, the order and the conditions
 * under which a row appears.
 */
#include "VelloxLink/LinkMetrics.h"
#include "VelloxLink/DurationText.h"
#include "VelloxLink/PenDelayWindow.h"
#include "VelloxLink/RoundTripEstimator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace vellox::link;
using Row = LinkMetrics::Row;

namespace {

constexpr uint64_t ms = 1'000'000;
constexpr uint64_t s = 1'000 * ms;

}  // namespace

TEST(DurationText, TenthsOfAMillisecondHalvesUp) {
    // The pairs sit on both sides of the rounding edge: 49,999 ns is still 0.0 and 50,000 becomes
    // 0.1. 1,950,000 has to carry into the whole part and give 2.0. The largest 64-bit value
    // catches code that adds half a tenth before dividing, since that sum would wrap round to
    // almost nothing.
    const std::pair<uint64_t, std::string> cases[] = {
        {0, "0.0 ms"},
        {49'999, "0.0 ms"},
        {50'000, "0.1 ms"},
        {1'234'567, "1.2 ms"},
        {1'950'000, "2.0 ms"},
        {999'949'999, "999.9 ms"},
        {std::numeric_limits<uint64_t>::max(), "18446744073709.6 ms"},
    };
    for (const auto& [nanos, text] : cases)
        EXPECT_EQ(millisecondsText(nanos), text) << nanos;
}

TEST(RoundTripEstimator, FollowsTheRetransmissionTimerGains) {
    RoundTripEstimator rtt;
    EXPECT_EQ(rtt, RoundTripEstimator{});
    // The first sample has nothing to be compared with, so it becomes minimum and smoothed value
    // at once and half of it, 20 ms, becomes the variation.
    rtt.record(40 * ms);
    EXPECT_EQ(rtt, (RoundTripEstimator{1, 40 * ms, 40 * ms, 40 * ms, 20 * ms}));
    rtt.record(48 * ms);  // variation 15 + 2, smoothed 35 + 6
    EXPECT_EQ(rtt, (RoundTripEstimator{2, 48 * ms, 40 * ms, 41 * ms, 17 * ms}));
    rtt.record(30 * ms);
    EXPECT_EQ(rtt.minimum, 30 * ms);
    // The distance of 11 ms is taken from the old smoothed value, 41 − 30. Updating the smoothed
    // value first would make it 39.625 and the distance 9.625, so the variation has to be worked
    // out before it.
    EXPECT_EQ(rtt.variation, 17 * ms - 17 * ms / 4 + 11 * ms / 4);
    EXPECT_EQ(rtt.smoothed, 41 * ms - 41 * ms / 8 + 30 * ms / 8);
}

TEST(PenDelayWindow, RingOverwritesTheOldest) {
    PenDelayWindow window;
    // Filling all 2048 slots brings the write position back to 0. Delays are the first argument
    // and times the second, and with every time at 0 a summary at 0 leaves nothing out for age.
    for (uint64_t i = 0; i < PenDelayWindow::capacity; ++i)
        window.record(i, 0);
    EXPECT_EQ(window.head(), 0u);
    window.record(5'000, 0);  // the 2049th takes slot 0
    EXPECT_EQ(window.head(), 1u);
    EXPECT_EQ(window.size(), 2048u);
    EXPECT_EQ(window.summary(0)->worstNanos, 5'000u);
    // These 2047 records fill slots 1 to 2047 and stop just before slot 0, so the 5,000 written
    // there must still be the worst.
    for (uint64_t i = 2049; i < 4096; ++i)
        window.record(1, 0);
    EXPECT_EQ(window.head(), 0u);  // the 4096th took slot 2047
    EXPECT_EQ(window.summary(0)->worstNanos, 5'000u);
}

TEST(PenDelayWindow, SummaryOfTheLastFiveSeconds) {
    PenDelayWindow window;
    EXPECT_EQ(window.summary(10 * s), std::nullopt);
    const uint64_t now = 10 * s;
    // Records arrive here out of time order, so the window has to be judged by the time of each
    // one and not by its place in the ring.
    window.record(3 * ms, now - 5 * s);  // exactly 5 s old: counts
    window.record(1 * ms, now);
    window.record(4 * ms, now - 1 * s);
    window.record(2 * ms, now - 2 * s);
    window.record(90 * ms, now - 5 * s - 1);  // too old
    window.record(80 * ms, now + 1);          // after now
    // Four records count: 1, 2, 3 and 4 ms. With an even number the median is the lower of the two
    // middle values, 2 ms, not their average. The 90 and 80 ms records would show up as the worst
    // if either end of the window were off by a nanosecond.
    EXPECT_EQ(window.summary(now), (PenDelayWindow::Summary{4, 2 * ms, 4 * ms}));
    EXPECT_EQ(window.summary(now + 20 * s), std::nullopt);
}

TEST(LinkMetrics, NewRecordOnlySaysNotMeasured) {
    EXPECT_EQ(LinkMetrics{}.rows(), (std::vector<Row>{{"Round trip (ping)", "Not measured"}}));
}

TEST(LinkMetrics, ReceivedDatagramsShowEvenWhenNothingWasDropped) {
    LinkMetrics metrics;
    // One received datagram figure is enough to bring in the dropped and lost rows, with their
    // zeros written out.
    metrics.datagrams.received = 10;
    metrics.datagrams.delivered = 10;
    const std::vector<Row> expected = {
        {"Pen datagrams", "10 received \u00B7 10 used"},
        {"Dropped", "0 duplicate \u00B7 0 reordered \u00B7 0 too old \u00B7 0 late \u00B7 0 jump "
                    "\u00B7 0 malformed"},
        {"Lost", "0"},
        {"Round trip (ping)", "Not measured"},
    };
    EXPECT_EQ(metrics.rows(), expected);
}

TEST(LinkMetrics, RepeatedSamplesAloneShowNoSenderRows) {
    LinkMetrics metrics;
    metrics.sender.penRepeated = 4;
    metrics.sender.penHeld = 2;
    // The one row left is the round trip, which appears even without a measurement.
    EXPECT_EQ(metrics.rows().size(), 1u);
}

TEST(LinkMetrics, EveryRowInOrder) {
    LinkMetrics metrics;
    // Most figures differ from their neighbours, so two swapped fields would change the text. The
    // control counts are set as well but have no row.
    metrics.negotiatedDatagramPayload = 1200;
    metrics.malformedDatagrams = 6;
    metrics.datagrams = {.received = 100,
                         .delivered = 90,
                         .duplicates = 1,
                         .reordered = 2,
                         .tooOld = 3,
                         .late = 4,
                         .sequenceJumps = 5,
                         .lost = 7,
                         .reliableReceived = 8,
                         .reliableDelivered = 3,
                         .recovered = 9,
                         .recoveredLate = 1};
    metrics.sender = {.penSent = 50,
                      .penRepeated = 40,
                      .penRefused = 2,
                      .penSendErrors = 1,
                      .penSuperseded = 3,
                      .penHeld = 4,
                      .transitionsSent = 6,
                      .transitionsDropped = 1,
                      .controlSent = 9,
                      .controlSendErrors = 0};
    metrics.pathChanges = 2;
    metrics.pathProbesAnswered = 1;
    metrics.rtt.record(1'950'000);
    // This second sample is both the latest and the minimum, and its 49,999 ns read as 0.0 ms in
    // both places. The smoothed value of 1,712,499 ns reads as 1.7 ms.
    metrics.rtt.record(49'999);
    metrics.path = TransportPathSample{12'340'000, 8'000'000, 1'000'000, 5000, 120};
    const std::vector<Row> expected = {
        {"Datagram payload", "1200 bytes"},
        {"Pen datagrams", "100 received \u00B7 90 used"},
        {"Dropped", "1 duplicate \u00B7 2 reordered \u00B7 3 too old \u00B7 4 late \u00B7 5 jump "
                    "\u00B7 6 malformed"},
        {"Lost", "7"},
        {"Filled from the next datagram", "9 \u00B7 1 too late"},
        {"Lift copies", "8 received \u00B7 3 arrived first"},
        {"Pen sent", "50 \u00B7 2 refused \u00B7 1 errors"},
        {"Samples repeated", "40"},
        {"Congestion", "4 held \u00B7 3 replaced by newer"},
        {"Lift copies sent", "6 \u00B7 1 dropped"},
        {"Network changes", "2 \u00B7 1 answered"},
        // smoothed: 1,950,000 − 243,750 + 6,249
        {"Round trip (ping)", "0.0 ms latest \u00B7 1.7 ms smoothed \u00B7 0.0 ms min"},
        {"Round trip (QUIC)", "12.3 ms smoothed \u00B7 8.0 ms min"},
        {"Retransmitted", "120 of 5000 bytes"},
    };
    EXPECT_EQ(metrics.rows(), expected);
}

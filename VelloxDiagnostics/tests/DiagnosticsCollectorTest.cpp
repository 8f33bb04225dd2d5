/*
 * Drives the collector with hand-made ticks and looks at what each one leaves behind: history
 * points, events, reconnect figures and the recorded session. Ticks carry running totals, and the
 * collector turns them into differences against the tick before, so the order and spacing of the
 * ticks decide the results. The tests start with the cleaning of a tick and the time gate, then
 * cover events and their limits, rounding, and the minutes of a session.
 */
#include "VelloxDiagnostics/DiagnosticsCollector.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vellox::diagnostics {
namespace {

constexpr uint64_t s = 1'000'000'000;
// Session and history seconds count from the first tick, so a start far from zero shows that
// absolute time does not leak into them.
constexpr uint64_t start = 500 * s;
using Kind = DiagEvent::Kind;

// Both lostTotal and reconnectTotal are running totals, not amounts for this tick. Tests that need
// an error, a delay, counters or process figures set them on the returned tick.
DiagnosticsTick tick(uint64_t at, std::optional<DiagRoute> route, uint64_t lostTotal = 0,
                     int64_t reconnectTotal = 0, std::vector<uint32_t> millis = {}) {
    return DiagnosticsTick(at, route, std::nullopt, lostTotal, std::nullopt, {}, std::nullopt, {},
                           reconnectTotal, std::move(millis), std::nullopt, std::nullopt);
}

TEST(DiagnosticsCollectorTest, TickNormalisesItsInputs) {
    std::vector<uint32_t> many(300);
    for (uint32_t i = 0; i < 300; ++i)
        many[i] = i;
    // The round trip must be below 100,000 ms. Of 300 durations the newest 256 stay, so the first
    // one left is 300 - 256 = 44. All the frame figures are impossible, so the emptied reading is
    // dropped as a whole.
    DiagnosticsTick t(1, std::nullopt, std::nullopt, 0, 100'000, {}, std::nullopt, {}, -4, many,
                      std::nullopt, FrameRateReading(std::nullopt, 0, 1001, -1.0));
    EXPECT_EQ(t.roundTripMs, std::nullopt);
    EXPECT_EQ(t.reconnectTotal, 0);
    EXPECT_EQ(t.reconnectMillis.size(), 256u);
    EXPECT_EQ(t.reconnectMillis.front(), 44u);
    EXPECT_EQ(t.frameRates, std::nullopt);
    EXPECT_EQ(DiagnosticsTick(1, std::nullopt, std::nullopt, 0, 99'999, {}, std::nullopt, {}, 0, {},
                              std::nullopt, std::nullopt)
                  .roundTripMs,
              99'999);
}

TEST(DiagnosticsCollectorTest, TimeGateAndSecondIndexes) {
    DiagnosticsCollector c;
    // Before the first tick there is no origin to count from.
    EXPECT_EQ(c.secondIndex(start), std::nullopt);
    EXPECT_TRUE(c.record(tick(start, std::nullopt)));
    EXPECT_TRUE(c.events.empty());  // no disconnect without a route before
    EXPECT_EQ(c.history.points.at(0).t, 0u);
    EXPECT_TRUE(c.record(tick(start + 10'100'000'000, DiagRoute::usb, 5)));
    // Time rounds to the nearest second, so 10.45 s still belongs to second 10 and is folded into
    // its point: the differences 5 and 2 add up to 7 lost. Half a second rounds up, which puts
    // 10.5 s in second 11.
    EXPECT_TRUE(c.record(tick(start + 10'450'000'000, DiagRoute::usb, 7)));
    ASSERT_EQ(c.history.points.size(), 2u);  // 10.1 s and 10.45 s share second 10
    EXPECT_EQ(c.history.points[1].lost, 7u);
    EXPECT_EQ(c.secondIndex(start + 10'500'000'000), 11u);
    const auto before = c;
    // A tick must be later than the last accepted one; an equal or earlier time is refused and
    // leaves the collector untouched.
    EXPECT_FALSE(c.record(tick(start + 10'450'000'000, DiagRoute::usb)));
    EXPECT_FALSE(c.record(tick(start - 1, DiagRoute::usb)));
    EXPECT_EQ(c, before);
    // Five billion seconds do not fit 32 bits, so the index stays at the maximum instead of
    // wrapping.
    EXPECT_EQ(c.secondIndex(start + uint64_t(5'000'000'000) * s), UINT32_MAX);
}

TEST(DiagnosticsCollectorTest, RaisesEventsInStepOrder) {
    DiagnosticsCollector c;
    c.record(tick(start, DiagRoute::usb, 3, 3));
    EXPECT_EQ(c.reconnects, 3);  // a first tick counts what the receiver already saw
    c.record(tick(start + 1 * s, std::nullopt, 3, 3));
    // The total rises from 3 to 5, so two reconnects are new and the newest two durations, 120 and
    // 340, belong to them; the 1 is already accounted for.
    c.record(tick(start + 2 * s, DiagRoute::wifi, 4, 5, {1, 120, 340}));
    // A total that falls from 5 to 1 has started over, so its whole 1 counts as new.
    c.record(tick(start + 3 * s, DiagRoute::wifi, 4, 1, {9}));
    // The disconnect names the route that was lost. Within second 2 the reconnects come before the
    // route change, which is measured against USB, the last route before the gap.
    const std::vector<DiagEvent> expected{
        {1, Kind::disconnected, DiagRoute::usb, std::nullopt, std::nullopt},
        {2, Kind::reconnected, DiagRoute::wifi, std::nullopt, 120},
        {2, Kind::reconnected, DiagRoute::wifi, std::nullopt, 340},
        {2, Kind::routeChanged, DiagRoute::wifi, std::nullopt, std::nullopt},
        {3, Kind::reconnected, DiagRoute::wifi, std::nullopt, 9},
    };
    EXPECT_EQ(c.events, expected);
    EXPECT_EQ(c.reconnects, 3 + 2 + 1);
    EXPECT_EQ(c.reconnectMillis, (std::vector<uint32_t>{120, 340, 9}));
    EXPECT_EQ(c.history.points[2].lost, 4u);  // a new link's losses count whole
    ASSERT_EQ(c.history.marks.size(), 1u);
}

TEST(DiagnosticsCollectorTest, ErrorsRaiseOneEventPerChange) {
    DiagnosticsCollector c;
    for (int i = 0; i < 10; ++i) {
        auto t = tick(start + i * s, DiagRoute::usb);
        t.error = DiagErrorCode::postFailed;
        c.record(t);
    }
    EXPECT_EQ(c.events.size(), 1u);
    // A tick without an error clears lastError without raising an event, so the same error
    // afterwards counts as a change again.
    c.record(tick(start + 10 * s, DiagRoute::usb));
    EXPECT_EQ(c.lastError, std::nullopt);
    auto again = tick(start + 11 * s, DiagRoute::usb);
    again.error = DiagErrorCode::postFailed;
    c.record(again);
    EXPECT_EQ(c.events.size(), 2u);
}

TEST(DiagnosticsCollectorTest, KeepsTheNewestEventsAndDurations) {
    DiagnosticsCollector c;
    std::vector<uint32_t> millis(256, 7);
    // All 300 reconnects are counted from the total, although just 256 durations come with them.
    c.record(tick(start, DiagRoute::usb, 0, 300, millis));
    EXPECT_EQ(c.reconnects, 300);
    EXPECT_EQ(c.reconnectMillis.size(), 256u);
    for (int i = 1; i <= 50; ++i) {
        c.record(tick(start + i * s, i % 2 ? DiagRoute::wifi : DiagRoute::usb));
    }
    EXPECT_EQ(c.events.size(), DiagnosticsCollector::maxEvents);
    EXPECT_EQ(c.events.back().t, 50u);
    // The 50 route changes push out the oldest events, yet the front is still a reconnect from the
    // first tick.
    EXPECT_EQ(c.events.front().kind, Kind::reconnected);
}

TEST(DiagnosticsCollectorTest, HistoryPointRoundsHalfUpAndRaisesTheWorst) {
    DiagnosticsCollector c;
    auto t = tick(start, DiagRoute::usb);
    // The summary raises the worst to the median, so both figures round from 1,234,567 ns to 1.2
    // ms.
    t.delay = DelaySummary(1'234'567, 1'000'000, 3);
    c.record(t);
    EXPECT_EQ(c.history.points[0].delayMs, 1.2);
    EXPECT_EQ(c.history.points[0].worstMs, 1.2);
    // One decimal of a millisecond is 100,000 ns, so these two values lie on either side of the
    // rounding point.
    for (auto [nanos, ms] : {std::pair<uint64_t, double>{49'999, 0.0}, {50'000, 0.1}}) {
        DiagnosticsCollector d;
        auto u = tick(start, DiagRoute::usb);
        u.delay = DelaySummary(nanos, nanos, 1);
        d.record(u);
        EXPECT_EQ(d.history.points[0].delayMs, ms);
    }
}

TEST(DiagnosticsCollectorTest, SessionGetsPerSecondDifferences) {
    DiagnosticsCollector c;
    c.startSession();
    EXPECT_TRUE(c.isRecording());
    // The first tick serves as the baseline: its 2 lost and 10 posted stay out of the minute,
    // which gets 5 - 2 = 3 and 15 - 10 = 5.
    auto first = tick(start, DiagRoute::usb, 2);
    first.counters = {10, 0, 0, 7};
    first.process = ProcessSample{0, 1'048'576, ThermalLevel::fair};
    first.receiveToPost.record(1'000'000);
    c.record(first);
    auto second = tick(start + 1 * s, DiagRoute::usb, 5);
    second.counters = {15, 2, 0, 3};
    second.process = ProcessSample{250'000'000, 2 * 1'048'576, ThermalLevel::nominal};
    second.receiveToPost = first.receiveToPost;
    second.receiveToPost.record(2'000'000);
    c.record(second);
    c.stopSession();
    EXPECT_FALSE(c.isRecording());
    const auto& minutes = c.session->minutes;
    // Stopping closes the open minute, so it appears here although 60 seconds never passed.
    ASSERT_EQ(minutes.size(), 1u);
    EXPECT_EQ(minutes[0].lost, 3u);
    EXPECT_EQ(minutes[0].posted, 5u);
    EXPECT_EQ(minutes[0].malformed, 3u);  // the counter went down: all of it is new
    // 250,000,000 ns of CPU time over one second is 25 percent of a core.
    EXPECT_EQ(minutes[0].cpuMeanPercent, 25.0);
    EXPECT_EQ(minutes[0].memoryMB, 2.0);
    // The minute keeps the hottest level seen, so the cooler second tick does not replace fair.
    EXPECT_EQ(minutes[0].thermal, ThermalLevel::fair);
    ASSERT_TRUE(minutes[0].receiveToPost);
    EXPECT_EQ(minutes[0].receiveToPost->count, 1u);  // the first tick's history is no difference
    const auto stopped = c;
    c.stopSession();
    EXPECT_EQ(c, stopped);
    // Starting again replaces the finished session, so its minutes must be taken before this call.
    c.startSession();
    EXPECT_TRUE(c.session->minutes.empty());
}

TEST(DiagnosticsCollectorTest, EventJsonRoundTrip) {
    DiagEvent event{4, Kind::reconnected, DiagRoute::wifi, std::nullopt, 120};
    nlohmann::json json = event;
    // The plain json type sorts its keys, hence the alphabetical order; the missing error is left
    // out rather than written as null.
    EXPECT_EQ(json.dump(), R"({"kind":"reconnected","ms":120,"route":"wifi","t":4})");
    EXPECT_EQ(json.get<DiagEvent>(), event);
    json["kind"] = "lost";
    EXPECT_THROW(json.get<DiagEvent>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace vellox::diagnostics

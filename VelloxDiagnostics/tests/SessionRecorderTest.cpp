/*
 * Checks how SessionRecorder builds minute summaries from readings that each describe the span of
 * time before them. record credits that span, at most 5 s of it, to the minutes it covers and puts
 * the reading's other figures into the minute in which it ends. The open minute lives in current
 * under the zero-based currentIndex; a reading in a later minute, the 240-minute cap or stop moves
 * it to minutes, where numbering starts at 1. allMinutes adds a summary of the open minute without
 * closing it. The last tests cover the cleaning of readings and the JSON form.
 */
#include "VelloxDiagnostics/SessionRecorder.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vellox::diagnostics {
namespace {

constexpr uint64_t ms = 1'000'000;
constexpr uint64_t sec = 1'000'000'000;

// Makes a reading that ends at the time at and covers the given nanos before it. The other figures
// keep their defaults, so a test sets just those it looks at.
SecondRecord reading(uint64_t at, uint64_t nanos, std::optional<DiagRoute> route = DiagRoute::usb) {
    SecondRecord r;
    r.at = at;
    r.nanos = nanos;
    r.route = route;
    return r;
}

TEST(SessionRecorderTest, TheFirstReadingSetsTheOriginUpTo5sEarlier) {
    SessionRecorder recorder;
    recorder.record(reading(100 * sec, 1 * sec));
    EXPECT_EQ(recorder.origin, 99 * sec);
    // One reading leaves the minute open, so stop is needed before a summary appears in minutes.
    recorder.stop();
    ASSERT_EQ(recorder.minutes.size(), 1u);
    EXPECT_EQ(recorder.minutes[0].minute, 1);
    EXPECT_EQ(recorder.minutes[0].seconds, 1);
    EXPECT_EQ(recorder.minutes[0].routes, (RouteSeconds{1, 0, 0, 0}));

    SessionRecorder late;
    late.record(reading(100 * sec, 12 * sec));
    // The credit of 12 s is cut to 5 s, and the origin is 100 - 5 = 95 s.
    EXPECT_EQ(late.origin, 95 * sec);
    EXPECT_EQ(late.current.cover, 5 * sec);
    EXPECT_EQ(late.seconds(), 5);

    SessionRecorder early;  // a tick only 2 s after boot cannot reach back further
    early.record(reading(2 * sec, 12 * sec));
    // The origin is held at zero; a plain unsigned subtraction of 5 s from 2 s would wrap to a
    // huge time.
    EXPECT_EQ(early.origin, 0u);
}

TEST(SessionRecorderTest, ReadingsEverySecondFillWholeMinutes) {
    SessionRecorder recorder;
    uint64_t origin = 999 * sec;
    for (uint64_t s = 1; s <= 60; ++s)
        recorder.record(reading(origin + s * sec, sec));
    EXPECT_EQ(recorder.origin, origin);
    EXPECT_TRUE(recorder.minutes.empty());  // the reading at +60 s still belongs to minute 1
    // The reading at 61 s covers 60 s to 61 s, the first span of minute 2, and so closes minute 1.
    // A minute includes its end here, unlike in SendQueueRecorder.
    recorder.record(reading(origin + 61 * sec, sec));
    ASSERT_EQ(recorder.minutes.size(), 1u);
    EXPECT_EQ(recorder.minutes[0].seconds, 60);
    for (uint64_t s = 62; s <= 180; ++s)
        recorder.record(reading(origin + s * sec, sec));
    EXPECT_EQ(recorder.seconds(), 180);
    std::vector<MinuteSummary> all = recorder.allMinutes();
    ASSERT_EQ(all.size(), 3u);
    // Readings up to 120 s fill minute 2, and those from 121 s to 180 s fill the third minute,
    // which is still open.
    EXPECT_EQ(all[2].minute, 3);
    EXPECT_EQ(all[2].seconds, 60);
    EXPECT_EQ(recorder.minutes.size(), 2u);  // allMinutes leaves the recorder alone
}

TEST(SessionRecorderTest, ASpanAcrossAMinuteStartIsSplitButItsFiguresCountOnce) {
    SessionRecorder recorder;
    recorder.record(reading(400 * ms, sec));  // origin 0
    ASSERT_EQ(recorder.origin, 0u);
    // These 59 readings and the first 0.4 s add up to 59.4 s, all on USB.
    for (uint64_t s = 1; s <= 59; ++s)
        recorder.record(reading(s * sec + 400 * ms, sec));

    // The span runs from 59.4 s to 60.4 s, so 0.6 s go to minute 1 and 0.4 s to minute 2. The time
    // must be credited before minute 1 is closed, or its last part would be lost.
    SecondRecord crossing = reading(60 * sec + 400 * ms, sec, DiagRoute::wifi);
    crossing.delay = DelaySummary(2 * ms, 5 * ms, 90);
    crossing.lost = 3;
    crossing.counters = {7, 1, 0, 0};
    crossing.reconnected = 1;
    recorder.record(crossing);

    ASSERT_EQ(recorder.minutes.size(), 1u);
    const MinuteSummary& first = recorder.minutes[0];
    EXPECT_EQ(first.seconds, 60);
    EXPECT_EQ(first.routes, (RouteSeconds{59, 1, 0, 0}));  // 59.4 s on USB, 0.6 s on Wi-Fi
    // The 0.6 s in this minute count as drawing time because the reading has a delay, and they
    // round up to 1 s. The delay itself belongs to minute 2.
    EXPECT_EQ(first.drawingSeconds, 1);
    EXPECT_EQ(first.lost, 0u);
    EXPECT_EQ(first.posted, 0u);
    EXPECT_EQ(first.delayWorstMs, std::nullopt);

    EXPECT_EQ(recorder.current.cover, 400 * ms);
    MinuteSummary second = recorder.allMinutes().back();
    EXPECT_EQ(second.minute, 2);
    // 0.4 s rounds down to 0, so a minute can hold figures and still show no whole second.
    EXPECT_EQ(second.seconds, 0);
    EXPECT_EQ(second.lost, 3u);
    EXPECT_EQ(second.posted, 7u);
    EXPECT_EQ(second.reconnects, 1);
    EXPECT_EQ(second.delayTypicalMs, 2.0);
    EXPECT_EQ(second.delayWorstMs, 5.0);
}

TEST(SessionRecorderTest, APauseLeavesNoSummariesAndCreditsAtMost5s) {
    SessionRecorder recorder;
    // A reading of no length at time zero fixes the origin at 0, which makes the minute limits
    // below easy to follow.
    recorder.record(reading(0, 0));
    for (uint64_t s = 1; s <= 10; ++s)
        recorder.record(reading(s * sec, sec));
    // Back after a pause, in minute 5; the 5 s span reaches back over its start at 240 s, and
    // that part belongs to no open minute.
    recorder.record(reading(242 * sec, 232 * sec));
    ASSERT_EQ(recorder.minutes.size(), 1u);
    EXPECT_EQ(recorder.minutes[0].seconds, 10);
    EXPECT_EQ(recorder.currentIndex, 4);
    EXPECT_EQ(recorder.current.cover, 2 * sec);
    recorder.stop();
    ASSERT_EQ(recorder.minutes.size(), 2u);
    EXPECT_EQ(recorder.minutes[1].minute, 5);
    EXPECT_EQ(recorder.minutes[1].seconds, 2);
}

TEST(SessionRecorderTest, StopsItselfAfter240Minutes) {
    SessionRecorder recorder;
    recorder.record(reading(0, 0));
    recorder.record(reading(14'400 * sec, 10 * sec));  // exactly at the cap: minute 240
    // 240 minutes are 14'400 s, and as a minute includes its end, this reading still falls in the
    // last index, 239.
    EXPECT_EQ(recorder.currentIndex, 239);
    EXPECT_FALSE(recorder.stopped);

    // One nanosecond past the cap is enough to stop the recorder. The reading is thrown away
    // whole, so its 99 lost and its time do not show below.
    SecondRecord over = reading(14'400 * sec + 1, sec);
    over.lost = 99;
    recorder.record(over);
    EXPECT_TRUE(recorder.stopped);
    EXPECT_TRUE(recorder.hitCap);
    ASSERT_EQ(recorder.minutes.size(), 2u);
    // Minute 1 was credited no time, yet it gets a summary because a reading fell into it.
    EXPECT_EQ(recorder.minutes[0].minute, 1);
    EXPECT_EQ(recorder.minutes[1].minute, 240);
    EXPECT_EQ(recorder.minutes[1].seconds, 5);
    EXPECT_EQ(recorder.minutes[1].lost, 0u);
    EXPECT_EQ(recorder.latest, 14'400 * sec);

    SessionRecorder after = recorder;
    recorder.record(reading(14'500 * sec, sec));
    recorder.stop();
    EXPECT_EQ(recorder, after);  // stop keeps hitCap and changes nothing more
}

TEST(SessionRecorderTest, OutOfOrderReadingsChangeNothing) {
    SessionRecorder recorder;
    recorder.record(reading(100 * sec, sec));
    recorder.record(reading(101 * sec, sec));
    SessionRecorder before = recorder;
    // A reading must be later than the one before; an equal time would credit the same second
    // twice.
    recorder.record(reading(101 * sec, sec));  // repeated tick
    recorder.record(reading(100 * sec + 500 * ms, sec));
    recorder.record(reading(98 * sec, sec));  // before the origin
    EXPECT_EQ(recorder, before);

    recorder.stop();
    SessionRecorder stopped = recorder;
    recorder.stop();
    recorder.record(reading(200 * sec, sec));
    EXPECT_EQ(recorder, stopped);
    // The flag tells a stop at the cap from one that was asked for.
    EXPECT_FALSE(recorder.hitCap);
}

TEST(SessionRecorderTest, DelaysKeepTheFirst600MediansButSeeEveryWorst) {
    SessionRecorder recorder;
    recorder.record(reading(0, 0));
    // 700 spans of 50 ms make 35 s, so all the readings stay in one minute and the limit on kept
    // medians is reached there.
    for (uint64_t i = 1; i <= 700; ++i) {
        SecondRecord r = reading(i * 50 * ms, 50 * ms);
        // Medians rise with i; only the first 600 (0.1 ... 60.0 ms) are kept.
        r.delay = DelaySummary(i * 100'000, i == 700 ? 250 * ms : 0, 10);
        recorder.record(r);
    }
    EXPECT_EQ(recorder.current.delays.size(), 600u);
    MinuteSummary summary = recorder.allMinutes().back();
    // The 300th of the 600 kept medians is 30.0 ms; with all 700 kept it would be 35.0 ms.
    EXPECT_EQ(summary.delayTypicalMs, 30.0);
    // The worst delay comes with reading 700, after the list is full, so the maximum must be
    // tracked apart from the kept medians.
    EXPECT_EQ(summary.delayWorstMs, 250.0);
    // Drawing time also goes on after the list is full: 700 times 50 ms is 35 s.
    EXPECT_EQ(summary.drawingSeconds, 35);
}

TEST(SessionRecorderTest, MinuteFiguresAreMediansMaximaAndWeightedMeans) {
    SessionRecorder recorder;
    const uint64_t delays[] = {2, 3, 8, 1};
    const int64_t rtts[] = {40, 12, 30, 25};
    const double cpu[] = {10.0, 30.0, 30.0, 30.0};
    const uint64_t footprints[] = {100 << 20, 300 << 20, 200 << 20, 150 << 20};
    const ThermalLevel thermals[] = {ThermalLevel::fair, ThermalLevel::serious,
                                     ThermalLevel::nominal, ThermalLevel::fair};
    recorder.record(reading(10 * sec, 0));  // origin 10 s, credited 0 ns, no figures
    for (int i = 0; i < 4; ++i) {
        SecondRecord r = reading((11 + i) * sec, sec);
        r.delay = DelaySummary(delays[i] * ms, delays[i] * ms, 9);
        r.roundTripMs = rtts[i];
        r.cpuPercent = cpu[i];
        r.footprintBytes = footprints[i];
        r.thermal = thermals[i];
        r.receiveToPost.record(1'250'000);
        r.routeChanged = i == 2;
        recorder.record(r);
    }
    MinuteSummary s = recorder.allMinutes().back();
    // With an even number of values the lower middle one is taken: 1, 2, 3, 8 gives 2, not 2.5. In
    // the same way the round trips 12, 25, 30, 40 give 25.
    EXPECT_EQ(s.delayTypicalMs, 2.0);
    EXPECT_EQ(s.delayWorstMs, 8.0);
    EXPECT_EQ(s.roundTripMs, 25);
    // Each of the four readings weighs 1 s, so the mean is (10 + 30 + 30 + 30) / 4 = 25. The first
    // reading has no CPU figure and does not lower it.
    EXPECT_EQ(s.cpuMeanPercent, 25.0);
    EXPECT_EQ(s.cpuMaxPercent, 30.0);
    EXPECT_EQ(s.memoryMB, 300.0);
    EXPECT_EQ(s.thermal, ThermalLevel::serious);
    EXPECT_EQ(s.routeChanges, 1);
    // 1.25 ms is shown as 1.3. The same samples also go into the histogram of the whole session,
    // checked next.
    EXPECT_EQ(s.receiveToPost, (LatencyStats{4, 1.3, 1.3, 1.3}));
    EXPECT_EQ(recorder.receiveToPost.total, 4u);

    SessionRecorder zero;  // a reading credited nothing still weighs 1 ns
    SecondRecord first = reading(0, 0);
    first.cpuPercent = 42.0;
    zero.record(first);
    // The weight of 1 ns keeps the divisor of the mean above zero, so 42.0 comes out unchanged.
    EXPECT_EQ(zero.current.cpuNanos, 1u);
    EXPECT_EQ(zero.allMinutes().back().cpuMeanPercent, 42.0);
}

TEST(SessionRecorderTest, SecondRecordDropsImpossibleFigures) {
    // The negative reconnect count becomes 0, while the negative CPU share becomes absent, as 0
    // would look like a real measurement.
    SecondRecord r(5, 1, std::nullopt, std::nullopt, 0, -3, false, std::nullopt, {}, {}, -1.0,
                   std::nullopt, std::nullopt);
    EXPECT_EQ(r.reconnected, 0);
    EXPECT_EQ(r.cpuPercent, std::nullopt);
    // Comparisons with NaN are false, so a test for negative values alone would let it through.
    // The valid figures beside it are kept.
    SecondRecord nan(5, 1, std::nullopt, std::nullopt, 0, 2, false, 7, {}, {}, std::nan(""),
                     std::nullopt, std::nullopt);
    EXPECT_EQ(nan.cpuPercent, std::nullopt);
    EXPECT_EQ(nan.reconnected, 2);
    EXPECT_EQ(nan.roundTripMs, 7);
}

TEST(MinuteSummaryTest, JsonWritesRequiredKeysAndLeavesMissingFiguresOut) {
    SessionRecorder recorder;
    recorder.record(reading(10 * sec, sec, std::nullopt));
    recorder.stop();
    // ordered_json keeps the order in which keys are written, so the text below also pins that
    // order. The reading had no route, and its second is counted under none.
    nlohmann::ordered_json bare = recorder.minutes.at(0);
    EXPECT_EQ(bare.dump(),
              R"({"minute":1,"seconds":1,"routes":{"usb":0,"wifi":0,"direct":0,"none":1},)"
              R"("drawingSeconds":0,"lost":0,"reconnects":0,"routeChanges":0,"posted":0,)"
              R"("postFailures":0,"releaseFailures":0,"malformed":0})");
    EXPECT_EQ(bare.get<MinuteSummary>(), recorder.minutes[0]);

    MinuteSummary full;
    full.minute = 3;
    full.seconds = 58;
    full.routes = {50, 8, 0, 0};
    full.drawingSeconds = 40;
    full.delayTypicalMs = 1.5;
    full.delayWorstMs = 9.5;
    full.lost = 2;
    full.reconnects = 1;
    full.routeChanges = 1;
    full.roundTripMs = 12;
    full.posted = 900;
    full.postFailures = 1;
    full.releaseFailures = 0;
    full.malformed = 4;
    full.receiveToPost = LatencyStats{900, 0.4, 1.1, 7.5};
    full.cpuMeanPercent = 3.5;
    full.cpuMaxPercent = 12.0;
    full.memoryMB = 88.2;
    full.thermal = ThermalLevel::fair;
    nlohmann::json json = full;
    EXPECT_EQ(json["thermal"], "fair");
    EXPECT_EQ(json.get<MinuteSummary>(), full);

    // Each case below starts from a copy of the good JSON and breaks one thing, so the exception
    // can come only from that change.
    nlohmann::json missing = json;
    missing.erase("malformed");
    EXPECT_THROW(missing.get<MinuteSummary>(), nlohmann::json::exception);
    nlohmann::json wrongType = json;
    // A number written as text is refused, not converted.
    wrongType["delayTypicalMs"] = "1.5";
    EXPECT_THROW(wrongType.get<MinuteSummary>(), nlohmann::json::exception);
    nlohmann::json badRoutes = json;
    badRoutes["routes"].erase("none");
    EXPECT_THROW(badRoutes.get<MinuteSummary>(), nlohmann::json::exception);
    nlohmann::json badThermal = json;
    // An unknown thermal name must fail; taking it as absent would hide a damaged file.
    badThermal["thermal"] = "warm";
    EXPECT_THROW(badThermal.get<MinuteSummary>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace vellox::diagnostics

/*
 * Feeds send, arrival and posting times of pen samples to PenStreamStats and checks the summary of
 * each window. A window opens with its first sample and closes with a report asked for at least
 * five seconds later; an earlier request returns nothing and keeps the samples. The last sample
 * outlives a report, so spacings run on across windows until reset(), and counters are compared
 * with those of the previous report. The last test checks a report's text form.
 */
#include "VelloxLink/PenStreamStats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace vellox::link;
using Report = PenStreamStats::Report;
using Counters = DatagramFreshness::Counters;

namespace {

constexpr uint64_t ms = 1'000'000;
constexpr uint64_t s = 1'000 * ms;
// Send times start near 0 and arrivals at T0: the two clocks need no common origin, because only
// the spacing of samples is compared between them.
constexpr uint64_t T0 = 100 * s;  // the Mac's clock at the first arrival

}  // namespace

TEST(PenStreamStats, ReportsOnceTheWindowHasLastedFiveSeconds) {
    PenStreamStats stats;
    EXPECT_EQ(stats.report(T0, {}, false, 0), std::nullopt);  // no window open
    stats.record(0, 1 * ms, T0, T0);
    stats.record(8 * ms, 3 * ms, T0 + 8 * ms, T0 + 8 * ms);
    EXPECT_EQ(stats.report(T0 + 4'900 * ms, {}, false, 0), std::nullopt);
    EXPECT_EQ(stats.sampleCount(), 2u);
    auto report = stats.report(T0 + 5 * s, {}, true, 12 * ms);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->samples, 2u);
    EXPECT_EQ(report->delayMedianNanos, 1 * ms);
    EXPECT_EQ(report->delayP95Nanos, 3 * ms);
    EXPECT_EQ(report->delayWorstNanos, 3 * ms);
    EXPECT_TRUE(report->playoutOn);
    EXPECT_EQ(report->playoutTargetNanos, 12 * ms);
    EXPECT_EQ(report->path, std::nullopt);
    EXPECT_EQ(report->smoothing, PenSmoothing::automatic);
    EXPECT_EQ(stats.sampleCount(), 0u);
    // The window is closed: the next one opens with the next sample.
    EXPECT_EQ(stats.report(T0 + 20 * s, {}, false, 0), std::nullopt);
}

TEST(PenStreamStats, KeepsAtMost4096SamplesAWindow) {
    PenStreamStats stats;
    // The samples span 4.096 s, less than a window, so the 4097th is left out because of the cap
    // and not because a new window began.
    for (uint64_t i = 0; i < 4097; ++i)
        stats.record(i * ms, 0, T0 + i * ms, T0 + i * ms);
    EXPECT_EQ(stats.report(T0 + 5 * s, {}, false, 0)->samples, 4096u);
}

TEST(PenStreamStats, GapsAndJitterOfConsecutiveSamples) {
    struct Case {
        std::string name;
        uint64_t sendSpacing;
        uint64_t arrivalSpacing;
        std::size_t gaps;
        uint64_t longest;
        uint64_t jitter;
    };
    // A gap is arrival spacing less send spacing when that is above 15 ms: 26 - 10 = 16 counts, 25
    // - 10 = 15 does not. Jitter is the size of the difference either way, so 2 ms against 10 ms
    // gives 8 ms of jitter and no gap.
    const Case cases[] = {
        {"one gap of 16 ms", 10 * ms, 26 * ms, 1, 16 * ms, 16 * ms},
        {"exactly 15 ms over is no gap", 10 * ms, 25 * ms, 0, 0, 15 * ms},
        {"arriving closer than sent", 10 * ms, 2 * ms, 0, 0, 8 * ms},
        {"sent 50 ms apart is compared", 50 * ms, 70 * ms, 1, 20 * ms, 20 * ms},
    };
    for (const auto& c : cases) {
        PenStreamStats stats;
        stats.record(0, 0, T0, T0);
        // Posting at the arrival time makes the output figures equal the arrival ones, and a
        // single pair makes each percentile that one value.
        stats.record(c.sendSpacing, 0, T0 + c.arrivalSpacing, T0 + c.arrivalSpacing);
        auto report = stats.report(T0 + 5 * s, {}, false, 0);
        ASSERT_TRUE(report) << c.name;
        EXPECT_EQ(report->arrivalGaps, c.gaps) << c.name;
        EXPECT_EQ(report->outputGaps, c.gaps) << c.name;
        EXPECT_EQ(report->longestArrivalGapNanos, c.longest) << c.name;
        EXPECT_EQ(report->arrivalJitterP50Nanos, c.jitter) << c.name;
        EXPECT_EQ(report->outputJitterP95Nanos, c.jitter) << c.name;
    }
}

TEST(PenStreamStats, UnusablePairsGiveNoJitterAndNoGap) {
    PenStreamStats stats;
    stats.record(0, 0, T0, T0);
    // Sends 60 ms apart are too far apart to compare, though 50 ms is still accepted; otherwise
    // this pair would be a gap of 440 ms.
    stats.record(60 * ms, 0, T0 + 500 * ms, T0 + 500 * ms);  // sent 60 ms apart
    // Subtracting these send times unsigned would wrap, so a pair sent out of order has to be left
    // out before its spacing is used.
    stats.record(50 * ms, 0, T0 + 900 * ms, T0 + 900 * ms);  // sent before the one before
    auto report = stats.report(T0 + 5 * s, {}, false, 0);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->arrivalGaps, 0u);
    EXPECT_EQ(report->outputGaps, 0u);
    EXPECT_EQ(report->arrivalJitterP50Nanos, 0u);
    EXPECT_EQ(report->outputJitterP95Nanos, 0u);
}

TEST(PenStreamStats, TheFirstSampleIsComparedWithThePreviousReportsLast) {
    PenStreamStats stats;
    stats.record(0, 0, T0, T0);
    // Called only to close the window; the sample at T0 stays as the one to compare with, giving
    // 30 - 10 = 20 ms below.
    stats.report(T0 + 5 * s, {}, false, 0);
    stats.record(10 * ms, 0, T0 + 30 * ms, T0 + 30 * ms);
    auto report = stats.report(T0 + 10 * s, {}, false, 0);
    EXPECT_EQ(report->arrivalGaps, 1u);
    EXPECT_EQ(report->longestArrivalGapNanos, 20 * ms);

    stats.reset();  // forgets the previous sample too
    // Against the sample before reset() this would be a gap of 60 - 10 = 50 ms.
    stats.record(20 * ms, 0, T0 + 90 * ms, T0 + 90 * ms);
    EXPECT_EQ(stats.report(T0 + 20 * s, {}, false, 0)->arrivalGaps, 0u);
}

TEST(PenStreamStats, HoldsAndOutputSpacing) {
    PenStreamStats stats;
    // A hold is posting less arrival: 12 ms here, then 0 because posting before arrival counts as
    // no hold, then 24 ms.
    stats.record(0, 0, T0, T0 + 12 * ms);
    stats.record(8 * ms, 0, T0 + 8 * ms, T0 + 4 * ms);  // posted before its recorded arrival
    stats.record(16 * ms, 0, T0 + 16 * ms, T0 + 40 * ms);
    auto report = stats.report(T0 + 5 * s, {}, true, 12 * ms);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->heldWorstNanos, 24 * ms);
    EXPECT_EQ(report->heldMeanNanos, 12 * ms);  // (12 + 0 + 24) / 3
    // Posting spacings 0 (clamped from −8) and 36 against sends of 8 ms: one output gap of 28.
    EXPECT_EQ(report->outputGaps, 1u);
    EXPECT_EQ(report->longestOutputGapNanos, 28 * ms);
    EXPECT_EQ(report->arrivalGaps, 0u);
}

TEST(PenStreamStats, CountersAreTheIncreaseSinceThePreviousReport) {
    PenStreamStats stats;
    stats.record(0, 0, T0, T0);
    Counters first;
    first.lost = 3;
    first.late = 2;
    first.recoveredLate = 1;
    first.recovered = 5;
    auto report = stats.report(T0 + 5 * s, first, false, 0);
    EXPECT_EQ(report->lost, 3u);
    // Late is the sum of late and recoveredLate, 2 + 1 here; in the next window it grows from 3 to
    // 5 and is reported as 2.
    EXPECT_EQ(report->late, 3u);
    EXPECT_EQ(report->filled, 5u);

    Counters second = first;
    second.lost = 4;
    second.recoveredLate = 3;
    stats.record(1 * ms, 0, T0 + 6 * s, T0 + 6 * s);
    report = stats.report(T0 + 11 * s, second, false, 0);
    EXPECT_EQ(report->lost, 1u);
    EXPECT_EQ(report->late, 2u);
    EXPECT_EQ(report->filled, 0u);

    // Control passed straight to another iPad whose counters are lower: no change, not a wrap.
    stats.record(2 * ms, 0, T0 + 12 * s, T0 + 12 * s);
    Counters other;
    other.lost = 1;
    report = stats.report(T0 + 17 * s, other, false, 0);
    EXPECT_EQ(report->lost, 0u);
    EXPECT_EQ(report->late, 0u);
    stats.record(3 * ms, 0, T0 + 18 * s, T0 + 18 * s);
    // The lower counters became the new base even though no increase was reported for them, so the
    // result is 2 - 1 and not a comparison with 4.
    other.lost = 2;
    EXPECT_EQ(stats.report(T0 + 23 * s, other, false, 0)->lost, 1u);
}

TEST(PenStreamStats, PercentilesRoundThePositionUp) {
    PenStreamStats stats;
    for (uint64_t i = 1; i <= 20; ++i)
        stats.record(i * ms, i * ms, T0, T0);
    auto report = stats.report(T0 + 5 * s, {}, false, 0);
    EXPECT_EQ(report->delayMedianNanos, 10 * ms);  // position 10 of 20
    EXPECT_EQ(report->delayP95Nanos, 19 * ms);     // position 19
    // With one sample, position 0.95 rounds up to 1; rounding down would point before the first.
    stats.record(0, 7 * ms, T0, T0);
    EXPECT_EQ(stats.report(T0 + 5 * s, {}, false, 0)->delayP95Nanos, 7 * ms);  // one sample
}

TEST(PenStreamStats, ReportLine) {
    EXPECT_EQ(
        PenStreamStats::reportLine(Report{}),
        "wifi pen 5 s: 0 samples; delay median 0.0 ms p95 0.0 ms worst 0.0 ms; arrival gaps 0 "
        "(longest 0.0 ms) jitter p50 0.0 ms p95 0.0 ms; output gaps 0 (longest 0.0 ms) jitter "
        "p50 0.0 ms p95 0.0 ms; playout off target 0.0 ms held mean 0.0 ms worst 0.0 ms; lost "
        "0 late 0 filled 0; path unknown smoothing automatic");
    // Some values sit on the rounding edge of one decimal: 49,999 ns prints as 0.0 and 50,000 ns
    // as 0.1, while 1,950,000 ns goes up to 2.0.
    Report report{.samples = 312,
                  .delayMedianNanos = 1'234'567,
                  .delayP95Nanos = 49'999,
                  .delayWorstNanos = 50'000,
                  .arrivalGaps = 2,
                  .longestArrivalGapNanos = 1'950'000,
                  .outputGaps = 1,
                  .longestOutputGapNanos = 16 * ms,
                  .arrivalJitterP50Nanos = 100'000,
                  .arrivalJitterP95Nanos = 7 * ms,
                  .outputJitterP50Nanos = 0,
                  .outputJitterP95Nanos = 3 * ms,
                  .heldMeanNanos = 6 * ms,
                  .heldWorstNanos = 12 * ms,
                  .playoutTargetNanos = 12 * ms,
                  .playoutOn = true,
                  .lost = 4,
                  .late = 5,
                  .filled = 6,
                  .path = WifiPathChooser::Path::peerToPeer,
                  .smoothing = PenSmoothing::lowestDelay};
    EXPECT_EQ(PenStreamStats::reportLine(report),
              "wifi pen 5 s: 312 samples; delay median 1.2 ms p95 0.0 ms worst 0.1 ms; arrival "
              "gaps 2 (longest 2.0 ms) jitter p50 0.1 ms p95 7.0 ms; output gaps 1 (longest 16.0 "
              "ms) jitter p50 0.0 ms p95 3.0 ms; playout on target 12.0 ms held mean 6.0 ms worst "
              "12.0 ms; lost 4 late 5 filled 6; path direct smoothing lowest-delay");
    // The text has its own words for the paths: direct for peerToPeer, shared for infrastructure
    // and unknown when none is set.
    report.path = WifiPathChooser::Path::infrastructure;
    report.smoothing = PenSmoothing::smoothest;
    EXPECT_NE(PenStreamStats::reportLine(report).find("; path shared smoothing smoothest"),
              std::string::npos);
}

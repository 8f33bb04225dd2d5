/*
 * Checks a latency histogram with fixed buckets: how samples are sorted in, how percentiles and
 * rounded statistics are read out, and how two histograms are subtracted or merged. Samples are
 * nanoseconds, while the statistics are milliseconds with one decimal. Percentiles come from
 * bucket edges and the exact maximum, so their precision is that of the bucket. Subtracting and
 * merging depend on both sides having the same number of buckets.
 */
#include "VelloxDiagnostics/LatencyHistogram.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vellox::diagnostics {
namespace {

// Records in the given order; an empty list gives the default histogram.
LatencyHistogram histogramOf(std::initializer_list<uint64_t> samples) {
    LatencyHistogram histogram;
    for (uint64_t sample : samples)
        histogram.record(sample);
    return histogram;
}

TEST(LatencyHistogramTest, SamplesLandInTheirBuckets) {
    struct Case {
        uint64_t nanos;
        std::size_t bucket;
    };
    // Buckets 0 to 99 are 0.1 ms wide, 100 to 189 are 1 ms wide, and 190 takes everything from 100
    // ms up. A lower edge belongs to its bucket: 10,999,999 ns is in 100, and 11,000,000 ns in
    // 101.
    const Case cases[] = {{0, 0},
                          {99'999, 0},
                          {100'000, 1},
                          {9'999'999, 99},
                          {10'000'000, 100},
                          {10'999'999, 100},
                          {11'000'000, 101},
                          {99'999'999, 189},
                          {100'000'000, 190},
                          {UINT64_MAX, 190}};
    for (const Case& c : cases) {
        LatencyHistogram histogram = histogramOf({c.nanos});
        EXPECT_EQ(histogram.counts.size(), 191u);
        EXPECT_EQ(histogram.counts[c.bucket], 1u) << c.nanos;
        EXPECT_EQ(histogram.total, 1u);
        // The maximum keeps the exact sample, even where the bucket is coarse or open-ended.
        EXPECT_EQ(histogram.maxNanos, c.nanos);
    }
    // An upper edge is the first value outside the bucket, so the edge of bucket 99 is where the 1
    // ms buckets begin.
    EXPECT_EQ(LatencyHistogram::upperEdge(99), 10'000'000u);
    EXPECT_EQ(LatencyHistogram::upperEdge(100), 11'000'000u);
    EXPECT_EQ(LatencyHistogram::upperEdge(189), 100'000'000u);
}

// The first interval is 2.5 ms long and lands in bucket 25. The second ends before it starts and
// counts as 0, where unsigned subtraction would wrap to a huge value.
TEST(LatencyHistogramTest, RecordingAnIntervalNeverGoesNegative) {
    LatencyHistogram histogram;
    histogram.record(5'000'000, 7'500'000);
    histogram.record(9'000'000, 1'000'000);
    EXPECT_EQ(histogram.counts[25], 1u);
    EXPECT_EQ(histogram.counts[0], 1u);
    EXPECT_EQ(histogram.maxNanos, 2'500'000u);
}

TEST(LatencyHistogramTest, PercentilesAreBucketEdgesCappedAtTheMaximum) {
    // The sample is in bucket 1, whose edge is 200,000 ns, but the maximum caps the result at
    // 150,000. The statistics then round 0.15 ms to 0.2.
    LatencyHistogram one = histogramOf({150'000});
    EXPECT_EQ(one.percentile(0.5), 150'000u);
    EXPECT_EQ(one.stats(), (LatencyStats{1, 0.2, 0.2, 0.2}));

    // 19 samples near 1 ms and one at 40.5 ms: the median is the 1 ms bucket's edge, the 95th
    // percentile (rank 19) too, and only 1.0 picks the slow one.
    LatencyHistogram mixed;
    for (int i = 0; i < 19; ++i)
        mixed.record(1'020'000);
    mixed.record(40'500'000);
    EXPECT_EQ(mixed.percentile(0.5), 1'100'000u);
    EXPECT_EQ(mixed.percentile(0.95), 1'100'000u);
    // The rank is the fraction times the total, rounded up: 0.96 of 20 is 19.2, so rank 20, the
    // slow sample.
    EXPECT_EQ(mixed.percentile(0.96), 40'500'000u);  // edge 41 ms, capped at the maximum
    EXPECT_EQ(mixed.percentile(1.0), 40'500'000u);
    // Out-of-range fractions clamp; rank is at least 1.
    EXPECT_EQ(mixed.percentile(-3), 1'100'000u);
    // A fraction of 7 acts as 1.0 and gives rank 20, while -3 acts as 0 and is lifted to rank 1.
    EXPECT_EQ(mixed.percentile(7), 40'500'000u);
    EXPECT_EQ(mixed.stats(), (LatencyStats{20, 1.1, 1.1, 40.5}));

    // Above 10 ms the buckets are 1 ms wide, so rank 1, a sample of 30.2 ms, reads as the 31 ms
    // edge.
    LatencyHistogram coarse = histogramOf({30'200'000, 40'500'000});
    EXPECT_EQ(coarse.percentile(0.5), 31'000'000u);

    // The last bucket has no upper edge, so the maximum stands in: the median is 250 ms even
    // though the lower sample was 180 ms.
    LatencyHistogram overflow = histogramOf({250'000'000, 180'000'000});
    EXPECT_EQ(overflow.percentile(0.5), 250'000'000u);
    EXPECT_EQ(overflow.percentile(0.95), 250'000'000u);
}

TEST(LatencyHistogramTest, EmptyOrUnreadablePercentilesGiveNothing) {
    LatencyHistogram empty;
    EXPECT_EQ(empty.percentile(0.5), std::nullopt);
    EXPECT_EQ(empty.stats(), std::nullopt);
    LatencyHistogram one = histogramOf({1});
    // Finite fractions outside 0 to 1 are clamped, but NaN and infinity give no result, even with
    // a sample present.
    EXPECT_EQ(one.percentile(std::nan("")), std::nullopt);
    EXPECT_EQ(one.percentile(std::numeric_limits<double>::infinity()), std::nullopt);
}

TEST(LatencyHistogramTest, StatsRoundMillisecondsHalfUp) {
    EXPECT_EQ(histogramOf({1'249'999}).stats()->maxMs, 1.2);
    // 1.25 is exact in binary, so this tells half up from half to even, which would give 1.2.
    EXPECT_EQ(histogramOf({1'250'000}).stats()->maxMs, 1.3);
    EXPECT_EQ(histogramOf({49'999}).stats()->maxMs, 0.0);
}

TEST(LatencyHistogramTest, SinceGivesTheSamplesInBetween) {
    // These samples are in buckets 5 and 110. Both must cancel out when the earlier snapshot is
    // subtracted.
    LatencyHistogram earlier = histogramOf({500'000, 20'000'000});
    LatencyHistogram later = earlier;
    later.record(3'040'000);
    later.record(3'060'000);
    later.record(150'000'000);

    LatencyHistogram between = later.since(earlier);
    EXPECT_EQ(between.total, 3u);
    EXPECT_EQ(between.counts[30], 2u);
    EXPECT_EQ(between.counts[190], 1u);
    EXPECT_EQ(between.counts[5], 0u);
    // The overflow bucket gained a sample and has no edge, so the later snapshot's maximum is
    // used.
    EXPECT_EQ(between.maxNanos, 150'000'000u);

    // Without the overflow sample the maximum is the highest bucket's edge, capped at the later
    // snapshot's maximum.
    LatencyHistogram fine = earlier;
    fine.record(3'040'000);
    // The new sample is in bucket 30, with its edge at 3.1 ms. The later maximum of 20 ms belongs
    // to an older sample and must not be reported for this span.
    EXPECT_EQ(fine.since(earlier).maxNanos, 3'100'000u);
    LatencyHistogram capped = histogramOf({100'000});
    capped.record(3'040'000);
    // Here the later maximum, 3.04 ms, lies under the 3.1 ms edge and is the tighter bound.
    EXPECT_EQ(capped.since(histogramOf({100'000})).maxNanos, 3'040'000u);

    LatencyHistogram same = later.since(later);
    EXPECT_EQ(same, LatencyHistogram{});
}

TEST(LatencyHistogramTest, SinceAfterAResetReturnsTheLaterSnapshot) {
    LatencyHistogram earlier = histogramOf({500'000, 700'000});
    // Bucket 7 goes from one sample to none while the total rises from 2 to 3. Comparing totals
    // alone would miss the restart, and subtracting would wrap that bucket.
    LatencyHistogram reset = histogramOf({500'000, 2'000'000, 3'000'000});
    // Total grew but one bucket went down.
    EXPECT_EQ(reset.since(earlier), reset);
    EXPECT_EQ(histogramOf({1}).since(earlier), histogramOf({1}));
    LatencyHistogram otherShape;
    otherShape.counts.resize(10);
    // Bucket counts of different lengths cannot be subtracted, so the later snapshot comes back
    // whole, as after a restart.
    EXPECT_EQ(reset.since(otherShape), reset);
}

TEST(LatencyHistogramTest, MergeAddsOnlyHistogramsOfTheSameShape) {
    LatencyHistogram target = histogramOf({500'000});
    target.merge(histogramOf({20'000'000, 600'000}));
    EXPECT_EQ(target.total, 3u);
    EXPECT_EQ(target.counts[5], 1u);
    EXPECT_EQ(target.counts[6], 1u);
    EXPECT_EQ(target.counts[110], 1u);
    EXPECT_EQ(target.maxNanos, 20'000'000u);

    LatencyHistogram before = target;
    LatencyHistogram otherShape;
    otherShape.counts.assign(50, 1);
    otherShape.total = 50;
    otherShape.maxNanos = 999'999'999;
    // The mismatch leaves the target untouched as a whole: neither the total nor the much larger
    // maximum is taken over.
    target.merge(otherShape);
    EXPECT_EQ(target, before);
}

TEST(LatencyHistogramTest, StatsJsonKeepsItsKeysAndRequiresThemAll) {
    LatencyStats stats{12, 1.5, 3.2, 9.9};
    // ordered_json shows the order in which the members are written; the plain json below sorts
    // them, and reading by key still works.
    nlohmann::ordered_json ordered = stats;
    EXPECT_EQ(ordered.dump(), R"({"count":12,"p50Ms":1.5,"p95Ms":3.2,"maxMs":9.9})");
    nlohmann::json sorted = stats;
    EXPECT_EQ(sorted.get<LatencyStats>(), stats);
    EXPECT_EQ(
        nlohmann::json::parse(R"({"count":2,"p50Ms":1,"p95Ms":2,"maxMs":3})").get<LatencyStats>(),
        (LatencyStats{2, 1.0, 2.0, 3.0}));

    // Reading is strict: a missing key, a count given as text, a negative count, a null figure and
    // an array in place of an object each throw.
    const char* refused[] = {
        R"({"p50Ms":1.5,"p95Ms":3.2,"maxMs":9.9})",
        R"({"count":1,"p50Ms":1.5,"p95Ms":3.2})",
        R"({"count":"1","p50Ms":1.5,"p95Ms":3.2,"maxMs":9.9})",
        R"({"count":-1,"p50Ms":1.5,"p95Ms":3.2,"maxMs":9.9})",
        R"({"count":1,"p50Ms":null,"p95Ms":3.2,"maxMs":9.9})",
        R"([1, 2, 3, 4])",
    };
    for (const char* text : refused) {
        EXPECT_THROW(nlohmann::json::parse(text).get<LatencyStats>(), nlohmann::json::exception)
            << text;
    }
}

}  // namespace
}  // namespace vellox::diagnostics

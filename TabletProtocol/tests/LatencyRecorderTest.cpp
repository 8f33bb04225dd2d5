/*
 * Drives a fixed-capacity ring of latency samples through empty, partly filled and overfilled
 * states, and pins what its percentiles and summary report. Samples go in through record, which
 * writes at nextIndex and wraps; percentile and summary then work from the samples still held,
 * while totalRecorded counts the overwritten ones as well. The last test covers LatencySummary
 * alone, whose constructor throws a WireError when its numbers contradict each other.
 */
#include "TabletProtocol/LatencyRecorder.h"
#include "TabletProtocol/WireError.h"

#include <gtest/gtest.h>

#include <optional>

using namespace vellox::protocol;

namespace {

LatencyRecorder filled(int64_t capacity, std::initializer_list<uint64_t> samples) {
    LatencyRecorder recorder(capacity);
    for (uint64_t s : samples)
        recorder.record(s);
    return recorder;
}

// Turns the constructor's throw into a value, so refusals and acceptances can both be checked with
// EXPECT_EQ. An accepted summary gives nullopt, after its count and max have been checked against
// the arguments.
std::optional<WireError> failure(uint32_t count, uint64_t p50, uint64_t p95, uint64_t max) {
    try {
        LatencySummary summary(count, p50, p95, max);
        EXPECT_EQ(summary.count(), count);
        EXPECT_EQ(summary.max(), max);
        return std::nullopt;
    } catch (const WireError& error) {
        return error;
    }
}

}  // namespace

TEST(LatencyRecorder, CapacityIsClamped) {
    // Requests below 1 become 1, so there is a slot for record to write to.
    EXPECT_EQ(LatencyRecorder(0).capacity(), 1);
    EXPECT_EQ(LatencyRecorder(-5).capacity(), 1);
    EXPECT_EQ(LatencyRecorder(1).capacity(), 1);
    EXPECT_EQ(LatencyRecorder(65536).capacity(), 65536);
    EXPECT_EQ(LatencyRecorder(100000).capacity(), LatencyRecorder::maxCapacity);
}

TEST(LatencyRecorder, EmptyHoldsNothing) {
    LatencyRecorder recorder(8);
    EXPECT_EQ(recorder.summary(), LatencySummary::empty());
    EXPECT_EQ(recorder.summary(), LatencySummary(0, 0, 0, 0));
    // The valid range is 1 to 100, but with no samples even those percentiles give nullopt rather
    // than 0.
    for (int64_t p : {-1, 0, 1, 50, 100, 101})
        EXPECT_EQ(recorder.percentile(p), std::nullopt) << p;
}

TEST(LatencyRecorder, OneSample) {
    LatencyRecorder recorder = filled(4, {7});
    EXPECT_EQ(recorder.summary(), LatencySummary(1, 7, 7, 7));
    EXPECT_EQ(recorder.percentile(1), 7u);
    EXPECT_EQ(recorder.percentile(100), 7u);
    EXPECT_EQ(recorder.percentile(0), std::nullopt);
    EXPECT_EQ(recorder.percentile(101), std::nullopt);
}

TEST(LatencyRecorder, WrapsAroundOverwritingTheOldest) {
    LatencyRecorder recorder = filled(3, {10, 20, 30, 40});
    EXPECT_EQ(recorder.ring(), (std::vector<uint64_t>{40, 20, 30}));
    EXPECT_EQ(recorder.nextIndex(), 1);
    EXPECT_EQ(recorder.totalRecorded(), 4u);
    EXPECT_EQ(recorder.count(), 3);
    // Sorted, the ring is 20, 30, 40: p50 takes rank ceil(1.5) = 2, which is 30, and p95 takes
    // rank ceil(2.85) = 3, which is 40.
    EXPECT_EQ(recorder.summary(), LatencySummary(3, 30, 40, 40));
    // Percentiles sort a copy: the ring keeps its storage order.
    EXPECT_EQ(recorder.percentile(1), 20u);
    EXPECT_EQ(recorder.ring(), (std::vector<uint64_t>{40, 20, 30}));

    // Two more full turns: only the last three samples count, in any storage slot.
    for (uint64_t s : {5, 1, 9, 3, 8, 2})
        recorder.record(s);
    // Writing resumes at slot 1, so 5, 1, 9 fill slots 1, 2, 0 and then 3, 8, 2 replace them in
    // the same order.
    EXPECT_EQ(recorder.ring(), (std::vector<uint64_t>{2, 3, 8}));
    EXPECT_EQ(recorder.nextIndex(), 1);
    EXPECT_EQ(recorder.totalRecorded(), 10u);
    EXPECT_EQ(recorder.summary(), LatencySummary(3, 3, 8, 8));

    LatencyRecorder single = filled(1, {4, 6, 5});
    EXPECT_EQ(single.ring(), (std::vector<uint64_t>{5}));
    EXPECT_EQ(single.nextIndex(), 0);
    EXPECT_EQ(single.summary(), LatencySummary(1, 5, 5, 5));
}

TEST(LatencyRecorder, NearestRankIndices) {
    // Samples 1...n in reverse, so each rank's value is its one-based position.
    struct Case {
        int64_t n, p;
        uint64_t expected;
    };
    // The rank is n * p / 100 rounded up: for n = 3, 34 percent gives 1.02 and so rank 2, while 33
    // percent gives 0.99 and rank 1.
    const Case cases[] = {
        {1, 50, 1},   {1, 95, 1},    {2, 50, 1},    {2, 95, 2},  {20, 50, 10},
        {20, 95, 19}, {100, 50, 50}, {100, 95, 95}, {100, 1, 1}, {100, 100, 100},
        {3, 34, 2},   {3, 33, 1},    {7, 1, 1},     {7, 15, 2},  {7, 100, 7},
    };
    for (const auto& c : cases) {
        LatencyRecorder recorder(c.n);
        for (int64_t v = c.n; v >= 1; --v)
            recorder.record(static_cast<uint64_t>(v));
        EXPECT_EQ(recorder.percentile(c.p), c.expected) << "n " << c.n << " p " << c.p;
    }
    LatencyRecorder twenty(20);
    for (uint64_t v = 20; v >= 1; --v)
        twenty.record(v * 100);
    EXPECT_EQ(twenty.summary(), LatencySummary(20, 1000, 1900, 2000));
}

TEST(LatencyRecorder, EqualityComparesStorage) {
    EXPECT_EQ(filled(3, {1, 2}), filled(3, {1, 2}));
    EXPECT_NE(filled(3, {1, 2}), filled(3, {2, 1}));
    EXPECT_NE(filled(3, {1, 2}), filled(4, {1, 2}));
    // Same ring and index, but a different history.
    EXPECT_NE(filled(1, {5}), filled(1, {4, 5}));
}

TEST(LatencySummary, Validation) {
    const WireError percentiles(
        WireError::Inconsistent{"percentiles must satisfy p50 <= p95 <= max"});
    const WireError empty(WireError::Inconsistent{"an empty summary has zero percentiles"});
    EXPECT_EQ(failure(5, 10, 9, 20), percentiles);
    EXPECT_EQ(failure(5, 1, 9, 8), percentiles);
    // 0 <= 0 <= 1 satisfies the order rule, so this row reaches the rule for empty summaries.
    EXPECT_EQ(failure(0, 0, 0, 1), empty);
    EXPECT_EQ(failure(0, 2, 1, 3), percentiles);  // the order check comes first
    EXPECT_EQ(failure(0, 0, 0, 0), std::nullopt);
    EXPECT_EQ(failure(3, 5, 5, 5), std::nullopt);
    EXPECT_EQ(failure(1, 0, 0, 0), std::nullopt);
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vellox::diagnostics {

// The short summary of a histogram that reports and the export file carry: the sample count and
// the median, 95th percentile and maximum in milliseconds with one decimal.
struct LatencyStats {
    uint64_t count = 0;
    double p50Ms = 0;
    double p95Ms = 0;
    double maxMs = 0;

    bool operator==(const LatencyStats&) const = default;
};

// Keys "count", "p50Ms", "p95Ms", "maxMs" in that order; reading requires all four and throws a
// nlohmann::json exception otherwise.
void to_json(nlohmann::json& json, const LatencyStats& stats);
void to_json(nlohmann::ordered_json& json, const LatencyStats& stats);
void from_json(const nlohmann::json& json, LatencyStats& stats);
void from_json(const nlohmann::ordered_json& json, LatencyStats& stats);

// Durations counted in fixed buckets: 0.1 ms wide below 10 ms, 1 ms wide up to 100 ms, and one
// open bucket above, so that recording a sample per pen packet costs a few instructions and
// percentiles can still be read off later, also of just the samples between two snapshots.
// A plain value; the fields are open so that stored histograms can be rebuilt.
struct LatencyHistogram {
    static constexpr std::size_t fineBuckets = 100;
    static constexpr std::size_t coarseBuckets = 90;
    static constexpr std::size_t bucketCount = fineBuckets + coarseBuckets + 1;
    static constexpr std::size_t overflowBucket = bucketCount - 1;
    static constexpr uint64_t fineWidth = 100'000;
    static constexpr uint64_t coarseWidth = 1'000'000;
    static constexpr uint64_t fineEnd = 10'000'000;
    static constexpr uint64_t coarseEnd = 100'000'000;

    std::vector<uint64_t> counts = std::vector<uint64_t>(bucketCount, 0);
    uint64_t total = 0;
    uint64_t maxNanos = 0;

    static std::size_t bucketIndex(uint64_t nanos);
    // Exclusive upper bound of a bucket below the overflow bucket.
    static uint64_t upperEdge(std::size_t index);

    void record(uint64_t nanos);
    // A later time earlier than the start records 0.
    void record(uint64_t from, uint64_t to);

    // The histogram of the samples recorded between an earlier snapshot and this one; this one
    // unchanged when the two do not fit together (the histogram was reset in between).
    LatencyHistogram since(const LatencyHistogram& earlier) const;
    // Adds another histogram of the same shape; one of another shape changes nothing.
    void merge(const LatencyHistogram& other);

    // The upper edge of the bucket holding rank ceil(p * total), capped at the maximum; nothing
    // when empty or when the fraction is not finite.
    std::optional<uint64_t> percentile(double fraction) const;
    std::optional<LatencyStats> stats() const;

    bool operator==(const LatencyHistogram&) const = default;
};

}  // namespace vellox::diagnostics

/*
 * Counts durations in buckets and derives percentiles, snapshot differences and summaries from the
 * counts. record places a sample through bucketIndex, and percentile and since turn a bucket back
 * into a time through upperEdge, so those two mappings must change together. Exact durations are
 * not kept apart from the maximum, which therefore caps every edge reported.
 */
#include "VelloxDiagnostics/LatencyHistogram.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "VelloxDiagnostics/DiagJson.h"
#include "VelloxDiagnostics/Rounding.h"

namespace vellox::diagnostics {

namespace {

template <typename Json> void writeStats(Json& json, const LatencyStats& stats) {
    json = Json::object();
    json["count"] = stats.count;
    json["p50Ms"] = stats.p50Ms;
    json["p95Ms"] = stats.p95Ms;
    json["maxMs"] = stats.maxMs;
}

template <typename Json> void readStats(const Json& json, LatencyStats& stats) {
    // Parsed into a local first: a missing key or a wrong type throws and leaves the caller's
    // stats as they were.
    LatencyStats read;
    read.count = jsonio::unsignedValue(jsonio::required(json, "count"));
    read.p50Ms = jsonio::doubleValue(jsonio::required(json, "p50Ms"));
    read.p95Ms = jsonio::doubleValue(jsonio::required(json, "p95Ms"));
    read.maxMs = jsonio::doubleValue(jsonio::required(json, "maxMs"));
    stats = read;
}

}  // namespace

void to_json(nlohmann::json& json, const LatencyStats& stats) {
    writeStats(json, stats);
}
void to_json(nlohmann::ordered_json& json, const LatencyStats& stats) {
    writeStats(json, stats);
}
void from_json(const nlohmann::json& json, LatencyStats& stats) {
    readStats(json, stats);
}
void from_json(const nlohmann::ordered_json& json, LatencyStats& stats) {
    readStats(json, stats);
}

// Lower bounds are inclusive: 250,000 ns falls in bucket 2, exactly 10,000,000 ns in bucket 100,
// and 100,000,000 ns or more in the overflow bucket 190.
std::size_t LatencyHistogram::bucketIndex(uint64_t nanos) {
    if (nanos < fineEnd) return static_cast<std::size_t>(nanos / fineWidth);
    if (nanos < coarseEnd) return static_cast<std::size_t>((nanos - fineEnd) / coarseWidth) + 100;
    return overflowBucket;
}

uint64_t LatencyHistogram::upperEdge(std::size_t index) {
    if (index < fineBuckets) return (index + 1) * fineWidth;
    // The 89 makes the coarse edges continue from 10 ms: bucket 100 ends at 11 ms and bucket 189
    // at 100 ms.
    return (index - 89) * coarseWidth;
}

void LatencyHistogram::record(uint64_t nanos) {
    std::size_t index = bucketIndex(nanos);
    // A histogram rebuilt with another shape still counts the sample in its total and maximum.
    if (index < counts.size()) counts[index] += 1;
    total += 1;
    maxNanos = std::max(maxNanos, nanos);
}

void LatencyHistogram::record(uint64_t from, uint64_t to) {
    record(to >= from ? to - from : 0);
}

LatencyHistogram LatencyHistogram::since(const LatencyHistogram& earlier) const {
    if (counts.size() != earlier.counts.size() || total < earlier.total) return *this;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        // A bucket that shrank means the counts started over, so a subtraction would wrap around.
        if (counts[i] < earlier.counts[i]) return *this;
    }
    LatencyHistogram difference;
    difference.counts.assign(counts.size(), 0);
    std::optional<std::size_t> highest;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        difference.counts[i] = counts[i] - earlier.counts[i];
        if (difference.counts[i] != 0) highest = i;
    }
    difference.total = total - earlier.total;
    if (highest) {
        // The interval's true maximum is not stored, so it is estimated by the upper edge of the
        // highest bucket that gained samples. The overflow bucket has no edge, and there the
        // overall maximum stands in, even if it was recorded before the earlier snapshot.
        difference.maxNanos =
            *highest >= overflowBucket ? maxNanos : std::min(upperEdge(*highest), maxNanos);
    }
    return difference;
}

void LatencyHistogram::merge(const LatencyHistogram& other) {
    if (counts.size() != other.counts.size()) return;
    for (std::size_t i = 0; i < counts.size(); ++i)
        counts[i] += other.counts[i];
    total += other.total;
    maxNanos = std::max(maxNanos, other.maxNanos);
}

std::optional<uint64_t> LatencyHistogram::percentile(double fraction) const {
    if (total == 0 || !std::isfinite(fraction)) return std::nullopt;
    double clamped = std::clamp(fraction, 0.0, 1.0);
    double position = std::ceil(clamped * static_cast<double>(total));
    // A total near 2^64 rounds up as a double; converting that back would be undefined.
    uint64_t target =
        position >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(position);
    // A fraction of 0 gives rank 0, which the first non-empty bucket should answer, as rank 1
    // does.
    target = std::max<uint64_t>(target, 1);
    uint64_t running = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] == 0) continue;
        running += counts[i];
        if (running >= target) {
            // The cap matters for sparse data: a single 250,000 ns sample yields 250,000, not its
            // bucket's edge of 300,000.
            return i >= overflowBucket ? maxNanos : std::min(upperEdge(i), maxNanos);
        }
    }
    // Reached when the buckets add up to less than the rank, as when a rebuilt histogram has too
    // few buckets for some of the samples counted in total.
    return maxNanos;
}

std::optional<LatencyStats> LatencyHistogram::stats() const {
    if (total == 0) return std::nullopt;
    return LatencyStats{total, millisecondsOneDecimal(percentile(0.5).value_or(0)),
                        millisecondsOneDecimal(percentile(0.95).value_or(0)),
                        millisecondsOneDecimal(maxNanos)};
}

}  // namespace vellox::diagnostics

#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vellox::protocol {

// Count, median, 95th percentile and maximum of a set of delays (nanoseconds by convention).
// Only consistent summaries exist: p50 <= p95 <= max, and all three are 0 when count is 0.
class LatencySummary {
public:
    // Throws WireError inconsistent: "percentiles must satisfy p50 <= p95 <= max" first, then
    // "an empty summary has zero percentiles".
    LatencySummary(uint32_t count, uint64_t p50, uint64_t p95, uint64_t max);

    static LatencySummary empty() { return LatencySummary(); }

    uint32_t count() const { return count_; }
    uint64_t p50() const { return p50_; }
    uint64_t p95() const { return p95_; }
    uint64_t max() const { return max_; }

    bool operator==(const LatencySummary&) const = default;

private:
    LatencySummary() = default;

    uint32_t count_ = 0;
    uint64_t p50_ = 0;
    uint64_t p95_ = 0;
    uint64_t max_ = 0;
};

// The most recent delays up to a fixed capacity, with nearest-rank percentiles over what it holds.
// Recording is constant time and never reallocates once the ring is full; percentiles and
// summaries sort a copy, so call them once per report window, not per sample. A plain value: one
// owner at a time.
class LatencyRecorder {
public:
    static constexpr int64_t maxCapacity = 65536;

    // The capacity is clamped to 1...maxCapacity.
    explicit LatencyRecorder(int64_t capacity);

    void record(uint64_t sample);

    int64_t capacity() const { return capacity_; }
    // Samples held, at most capacity.
    int64_t count() const { return static_cast<int64_t>(ring_.size()); }
    // Samples ever recorded, overwritten ones included; wraps on overflow.
    uint64_t totalRecorded() const { return totalRecorded_; }
    // The held samples in storage order: once full, the slot at nextIndex is the oldest.
    const std::vector<uint64_t>& ring() const { return ring_; }
    int64_t nextIndex() const { return nextIndex_; }

    // The sample at rank ceil(p * count / 100) of the sorted held samples; nothing when empty or
    // when p is outside 1...100.
    std::optional<uint64_t> percentile(int64_t p) const;
    // The summary of the held samples (not of totalRecorded); empty when nothing is held.
    LatencySummary summary() const;

    bool operator==(const LatencyRecorder&) const = default;

private:
    int64_t capacity_;
    std::vector<uint64_t> ring_;
    int64_t nextIndex_ = 0;
    uint64_t totalRecorded_ = 0;
};

}  // namespace vellox::protocol

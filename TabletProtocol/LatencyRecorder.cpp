/*
 * Keeps samples in a vector that grows to its capacity and is then overwritten in a circle, and
 * condenses them into figures on demand. Recording touches one slot and the write index;
 * percentile and summary sort a copy, because sorting the ring itself would destroy the storage
 * order that the write index depends on. A summary is checked as it is built, so its three figures
 * cannot contradict each other.
 */
#include "TabletProtocol/LatencyRecorder.h"

#include "TabletProtocol/WireError.h"

#include <algorithm>
#include <limits>

namespace vellox::protocol {

namespace {

// Zero-based index of the nearest-rank percentile p (1...100) among n >= 1 sorted samples.
std::size_t rankIndex(int64_t p, std::size_t n) {
    // Adding 99 before the division rounds the rank up: p 95 of 10 samples gives (950 + 99) / 100
    // = 10, so index 9; p 1 gives 109 / 100 = 1, so index 0.
    return static_cast<std::size_t>((p * static_cast<int64_t>(n) + 99) / 100 - 1);
}

}  // namespace

LatencySummary::LatencySummary(uint32_t count, uint64_t p50, uint64_t p95, uint64_t max)
    : count_(count), p50_(p50), p95_(p95), max_(max) {
    if (!(p50 <= p95 && p95 <= max)) {
        throw WireError(WireError::Inconsistent{"percentiles must satisfy p50 <= p95 <= max"});
    }
    if (count == 0 && (p50 != 0 || p95 != 0 || max != 0)) {
        throw WireError(WireError::Inconsistent{"an empty summary has zero percentiles"});
    }
}

LatencyRecorder::LatencyRecorder(int64_t capacity)
    : capacity_(std::clamp<int64_t>(capacity, 1, maxCapacity)) {}

void LatencyRecorder::record(uint64_t sample) {
    totalRecorded_ += 1;
    if (static_cast<int64_t>(ring_.size()) < capacity_) {
        ring_.push_back(sample);
    } else {
        ring_[static_cast<std::size_t>(nextIndex_)] = sample;
    }
    // The index moves in step with the size while the ring fills, so it is back at 0 once the ring
    // is full and the next sample replaces the oldest.
    nextIndex_ = (nextIndex_ + 1) % capacity_;
}

std::optional<uint64_t> LatencyRecorder::percentile(int64_t p) const {
    if (ring_.empty() || p < 1 || p > 100) return std::nullopt;
    std::vector<uint64_t> sorted = ring_;
    std::sort(sorted.begin(), sorted.end());
    return sorted[rankIndex(p, sorted.size())];
}

LatencySummary LatencyRecorder::summary() const {
    if (ring_.empty()) return LatencySummary::empty();
    std::vector<uint64_t> sorted = ring_;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    const auto count =
        static_cast<uint32_t>(std::min<std::size_t>(n, std::numeric_limits<uint32_t>::max()));
    return LatencySummary(count, sorted[rankIndex(50, n)], sorted[rankIndex(95, n)], sorted[n - 1]);
}

}  // namespace vellox::protocol

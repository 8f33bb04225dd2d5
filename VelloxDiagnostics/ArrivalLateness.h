#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "VelloxDiagnostics/DelaySummary.h"

namespace vellox::diagnostics {

// How late pen samples arrive over the cable, measured against the pen's own steady rhythm:
// each interval between arrivals is compared with the mean interval, and only the part above the
// mean counts (early arrivals are on time).
namespace ArrivalLateness {

// A longer gap is a pause in drawing, not an interval of the rhythm.
inline constexpr uint64_t maxGapNanos = 50'000'000;
inline constexpr std::size_t minIntervals = 8;
inline constexpr std::size_t window = 4096;

// Arrival times are monotonic nanoseconds, oldest first; only the newest 4,096 are read. Nothing
// when fewer than 8 usable intervals remain.
std::optional<DelaySummary> compute(std::span<const uint64_t> arrivals);

}  // namespace ArrivalLateness

}  // namespace vellox::diagnostics

/*
 * Reduces a run of arrival times to a median and a worst lateness in three passes: the gaps
 * between neighbours, their mean, then how far each gap exceeds that mean.
 */
#include "VelloxDiagnostics/ArrivalLateness.h"

#include <algorithm>
#include <vector>

#include "VelloxDiagnostics/NearestRank.h"

namespace vellox::diagnostics::ArrivalLateness {

std::optional<DelaySummary> compute(std::span<const uint64_t> arrivals) {
    if (arrivals.size() > window) arrivals = arrivals.last(window);
    if (arrivals.size() < 2) return std::nullopt;

    std::vector<uint64_t> intervals;
    intervals.reserve(arrivals.size() - 1);
    uint64_t previous = arrivals.front();
    for (uint64_t next : arrivals.subspan(1)) {
        // A reordered arrival is skipped like a pause, and still becomes the new previous time.
        if (next >= previous && next - previous <= maxGapNanos) {
            intervals.push_back(next - previous);
        }
        previous = next;
    }
    // This also keeps the division below from dividing by zero.
    if (intervals.size() < minIntervals) return std::nullopt;

    uint64_t sum = 0;
    for (uint64_t interval : intervals)
        sum += interval;
    uint64_t mean = sum / intervals.size();

    std::vector<uint64_t> lateness;
    lateness.reserve(intervals.size());
    // Seven intervals of 4 ms and one of 12 ms have a mean of 5 ms, so the lateness is seven zeros
    // and one 7 ms.
    for (uint64_t interval : intervals)
        lateness.push_back(interval >= mean ? interval - mean : 0);
    // back() is the worst only once the list is sorted.
    std::sort(lateness.begin(), lateness.end());
    uint64_t median = nearestRankPercentile(lateness, 0.5).value_or(0);
    return DelaySummary(median, lateness.back(), static_cast<int64_t>(intervals.size()));
}

}  // namespace vellox::diagnostics::ArrivalLateness

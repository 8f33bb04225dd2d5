#pragma once

#include <algorithm>
#include <cstdint>

namespace vellox::diagnostics {

// The pen's extra arrival delay over one second. Built so that the worst is never below the
// median and the sample count never negative.
struct DelaySummary {
    uint64_t medianNanos = 0;
    uint64_t worstNanos = 0;
    int64_t samples = 0;

    DelaySummary() = default;
    DelaySummary(uint64_t median, uint64_t worst, int64_t sampleCount)
        : medianNanos(median), worstNanos(std::max(median, worst)),
          samples(std::max<int64_t>(sampleCount, 0)) {}

    bool operator==(const DelaySummary&) const = default;
};

}  // namespace vellox::diagnostics

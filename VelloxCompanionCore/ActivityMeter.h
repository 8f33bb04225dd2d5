#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vellox::companion {

// Turns a growing counter (pen packets received) into rates per second for the panel's activity
// line. A plain value; sampled and read on the main thread.
struct ActivityMeter {
    static constexpr std::size_t capacity = 40;
    // Samples closer together than this give no rate: the division would only amplify jitter.
    static constexpr uint64_t minimumSpanNanos = 50'000'000;

    std::vector<double> rates;          // counts per second, oldest first, at most `capacity`
    std::optional<uint64_t> lastCount;  // none before the first sample
    uint64_t lastNanos = 0;             // monotonic time of the previous sample

    // Appends a rate when the counter has not gone back and at least 50 ms have passed since the
    // previous sample; the sample always becomes the new reference, so a counter that restarts
    // (a new receiver) is measured from its new value.
    void record(uint64_t packets, uint64_t at);

    // The newest rate, or 0 when there is none.
    double current() const;
    // The largest rate held, or 0 when there is none.
    double peak() const;

    bool operator==(const ActivityMeter&) const = default;
};

}  // namespace vellox::companion

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vellox::link {

// The excess delays of the pen samples of the last five seconds, summarised as count, median and
// worst. A fixed ring of 2048 samples: recording is constant time on the pen's path, and the
// summary sorts only when a caller asks.
class PenDelayWindow {
public:
    static constexpr uint64_t windowNanos = 5'000'000'000;
    static constexpr std::size_t capacity = 2048;

    struct Summary {
        std::size_t samples = 0;
        uint64_t medianNanos = 0;  // the lower middle value for an even count
        uint64_t worstNanos = 0;
        bool operator==(const Summary&) const = default;
    };

    // excess and receive time in nanoseconds; once full, the oldest slot is overwritten.
    void record(uint64_t excess, uint64_t receivedAt);
    // The samples received at most 5 s before now (and not after it); nothing when there are none.
    std::optional<Summary> summary(uint64_t now) const;

    std::size_t size() const { return ring_.size(); }
    std::size_t head() const { return head_; }

    bool operator==(const PenDelayWindow&) const = default;

private:
    struct Sample {
        uint64_t at;
        uint64_t excess;
        bool operator==(const Sample&) const = default;
    };

    std::vector<Sample> ring_;
    std::size_t head_ = 0;  // the next slot to overwrite once full
};

}  // namespace vellox::link

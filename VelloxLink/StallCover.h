#pragma once

#include "VelloxLink/LinkQuality.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vellox::link {

// Extra automatic playout delay for an iPad whose Wi-Fi pauses at regular intervals: it learns the
// typical pause from the last seconds of pen arrivals and proposes a cover of the pause plus 4 ms
// (at most 60 ms). The cover rises at once and falls only after ten updates in a row that all ask
// for clearly less, and then only to the largest of them. Lives on the receiver queue, updated
// every 500 ms and reset when the controlling iPad changes.
struct StallCover {
    static constexpr uint64_t marginNanos = 4'000'000;
    static constexpr uint64_t minimumStallNanos = 30'000'000;
    static constexpr std::size_t lowerReadings = 10;
    static constexpr uint64_t stepNanos = 3'000'000;
    static constexpr uint64_t maxCoverNanos = 60'000'000;

    uint64_t wanted = 0;          // the cover the stall pattern calls for
    uint64_t applied = 0;         // the cover last handed to the playout buffer
    std::vector<uint64_t> lower;  // consecutive proposals clearly below wanted

    // Nothing happens without a window of at least 120 samples and 500 ms of pen activity.
    void update(const std::optional<PenWindow>& window);
    // While holding, the applied cover stays; otherwise it becomes the wanted one. Returns it.
    uint64_t apply(bool holding);
    void reset();

    bool operator==(const StallCover&) const = default;
};

}  // namespace vellox::link

#pragma once

#include <cstdint>
#include <optional>

namespace vellox::display {

// The Mac sender's timer for an owed repair key frame: once a repair has been owed for 200 ms and
// the sender is idle, one is sent. Lives on the streamer's queue; times are handed in.
struct FrameRepair {
    static constexpr uint64_t repairDelayNanos = 200'000'000;

    std::optional<uint64_t> owedSince;

    // True when a repair key frame is to be sent now. `idle`: no video queued and at most one
    // encode in flight.
    bool update(bool needed, bool idle, uint64_t now) {
        if (!needed) {
            owedSince.reset();
            return false;
        }
        if (!owedSince) {
            owedSince = now;
            return false;
        }
        if (idle && now >= *owedSince && now - *owedSince >= repairDelayNanos) {
            owedSince.reset();
            return true;
        }
        return false;
    }

    bool operator==(const FrameRepair&) const = default;
};

}  // namespace vellox::display

#pragma once

#include <cstdint>
#include <optional>

namespace vellox::link {

// Smoothed round-trip time and its variation from a link's ping round trips, with the gains of
// TCP's retransmission timer (1/8 and 1/4, RFC 6298), in whole nanoseconds.
struct RoundTripEstimator {
    uint64_t samples = 0;
    std::optional<uint64_t> latest;
    std::optional<uint64_t> minimum;
    std::optional<uint64_t> smoothed;
    std::optional<uint64_t> variation;  // smoothed mean deviation

    void record(uint64_t roundTrip);

    bool operator==(const RoundTripEstimator&) const = default;
};

}  // namespace vellox::link

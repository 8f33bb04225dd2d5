#pragma once

#include "VelloxLink/BoundedQueue.h"
#include "VelloxLink/DatagramFreshness.h"
#include "VelloxLink/LinkQuality.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace vellox::link {

// Keeps the pen arrivals of the last 5 s of the controlling Wi-Fi link and turns them, with the
// link's datagram counters, into the pen window that grading needs. Recording is a bounded append
// (once per sample); sorting and scanning happen only when a window is asked for, at most every
// 2 s. Lives on the receiver queue; reset when the controlling link changes.
class LinkQualitySampler {
public:
    static constexpr uint64_t windowNanos = 5'000'000'000;
    static constexpr std::size_t sampleCapacity = 2048;
    static constexpr std::size_t snapshotCapacity = 8;
    // A send gap up to this counts as the pen streaming.
    static constexpr uint64_t activeGapNanos = 50'000'000;
    // An arrival gap longer than its send gap by more than this is a stall.
    static constexpr uint64_t stallExcessNanos = 15'000'000;

    // One received pen sample: its send time (iPad clock), excess delay and arrival (Mac clock).
    void record(uint64_t sentAt, uint64_t excess, uint64_t receivedAt);
    // The window of the last 5 s, or nothing when no sample is that recent. Either way the
    // counters are kept as a snapshot, so the next window's losses start from here at the latest.
    std::optional<PenWindow> penWindow(uint64_t now, const DatagramFreshness::Counters& counters);
    void reset();

    std::size_t sampleCount() const { return samples_.size(); }
    std::size_t snapshotCount() const { return snapshots_.size(); }

private:
    struct Sample {
        uint64_t sentAt = 0;
        uint64_t receivedAt = 0;
        uint64_t excess = 0;
    };
    struct Snapshot {
        uint64_t at;
        DatagramFreshness::Counters counters;
    };

    BoundedQueue<Sample> samples_{sampleCapacity};  // oldest first
    std::deque<Snapshot> snapshots_;
    // The window's delays while its ranks are found; kept, so a grading allocates once.
    std::vector<uint64_t> delays_;
};

}  // namespace vellox::link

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
// (once per sample) that also weighs the sample against the one before it (streaming time, stall),
// so a window asked for only gathers those and ranks the delays. Lives on the receiver queue; reset
// when the controlling link changes.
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
        // Against the sample recorded before it: the send gap counted as streaming time, and
        // whether it came late enough to make a stall (kept in stalls_).
        uint64_t active = 0;
        bool stalled = false;
    };
    struct Snapshot {
        uint64_t at;
        DatagramFreshness::Counters counters;
    };

    // Forgets the oldest sample and what it added to the sums.
    void dropOldest();

    BoundedQueue<Sample> samples_{sampleCapacity};  // oldest first
    // Over every sample held; the oldest one's share pairs it with a sample already gone, so a
    // window leaves it out.
    uint64_t activeSum_ = 0;
    // The stall of each held sample that has one, in the samples' order, at the arrival before it.
    BoundedQueue<PenWindow::Stall> stalls_{sampleCapacity};
    std::deque<Snapshot> snapshots_;
    // The window's delays while its ranks are found; kept, so a grading allocates once.
    std::vector<uint64_t> delays_;
};

}  // namespace vellox::link

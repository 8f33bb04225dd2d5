#pragma once

#include "VelloxLink/DatagramFreshness.h"
#include "VelloxLink/PenSmoothing.h"
#include "VelloxLink/WifiPathChooser.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellox::link {

// A running picture of the Wi-Fi pen stream in five-second windows: how late samples came against
// the best case, how unevenly they arrived and were posted, how long the playout buffer held
// them, and how many were lost, late or filled in. The receiver records every posted Wi-Fi sample,
// asks for a report while a Wi-Fi iPad controls the pen, and logs its line.
class PenStreamStats {
public:
    static constexpr uint64_t windowNanos = 5'000'000'000;
    static constexpr std::size_t capacity = 4096;
    static constexpr uint64_t gapThresholdNanos = 15'000'000;
    // Samples sent further apart than this are not compared.
    static constexpr uint64_t maxSpacingNanos = 50'000'000;

    struct Report {
        std::size_t samples = 0;
        uint64_t delayMedianNanos = 0;
        uint64_t delayP95Nanos = 0;
        uint64_t delayWorstNanos = 0;
        std::size_t arrivalGaps = 0;  // arrived more than 15 ms further apart than sent
        uint64_t longestArrivalGapNanos = 0;
        std::size_t outputGaps = 0;  // the same for posting times
        uint64_t longestOutputGapNanos = 0;
        uint64_t arrivalJitterP50Nanos = 0;
        uint64_t arrivalJitterP95Nanos = 0;
        uint64_t outputJitterP50Nanos = 0;
        uint64_t outputJitterP95Nanos = 0;
        uint64_t heldMeanNanos = 0;  // posting time minus receive time
        uint64_t heldWorstNanos = 0;
        uint64_t playoutTargetNanos = 0;  // 0 when playout is off
        bool playoutOn = false;
        uint64_t lost = 0;    // since the previous report
        uint64_t late = 0;    // late and filled in late, since the previous report
        uint64_t filled = 0;  // filled in from earlier copies, since the previous report
        std::optional<WifiPathChooser::Path> path;         // filled in by the receiver
        PenSmoothing smoothing = PenSmoothing::automatic;  // filled in by the receiver

        bool operator==(const Report&) const = default;
    };

    // Opens a window at receivedAt when none is open; a window keeps at most 4096 samples.
    void record(uint64_t sentAt, uint64_t excess, uint64_t receivedAt, uint64_t postedAt);
    // The report of a window that has lasted 5 s, which closes it; nothing before that.
    std::optional<Report> report(uint64_t now, const DatagramFreshness::Counters& counters,
                                 bool playoutOn, uint64_t playoutTargetNanos);
    // Forgets everything, the counters of the previous report included.
    void reset();

    std::size_t sampleCount() const { return samples_.size(); }

    // "wifi pen 5 s: 12 samples; delay median 0.4 ms p95 ..."
    static std::string reportLine(const Report& report);

private:
    struct Sample {
        uint64_t sentAt;      // iPad clock
        uint64_t receivedAt;  // Mac clock
        uint64_t postedAt;    // Mac clock, when turned into events
        uint64_t excess;
    };

    std::vector<Sample> samples_;
    std::optional<Sample> previous_;  // the last sample of the previous report
    std::optional<uint64_t> windowStart_;
    DatagramFreshness::Counters lastCounters_;
};

}  // namespace vellox::link

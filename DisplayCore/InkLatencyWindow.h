#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vellox::display {

// One window's account of ink latency: from a pencil sample to the present of the first video
// frame that shows it.
struct InkLatencySummary {
    int64_t n = 0;
    uint64_t p50 = 0;
    uint64_t p95 = 0;
    uint64_t max = 0;
    int64_t newestN = 0;
    std::optional<uint64_t> newestP50;
    std::optional<uint64_t> newestP95;
    double withinOneRefresh = 0;  // NaN when no refresh period is known
    double withinTwoRefreshes = 0;
    std::optional<uint64_t> refreshNanos;
    std::optional<uint64_t> frameIntervalP50;
    int64_t frames = 0;
    int64_t unshownFrames = 0;
    int64_t overflow = 0;
    int64_t invalid = 0;

    // The one-line QA form: "qa: ink-latency n=... invalid=...".
    std::string line() const;
};

// Collects ink latencies per statistics window on the iPad. Stamps of frames that were never
// shown are carried to the next present, since that is when their ink first reached the glass.
class InkLatencyWindow {
public:
    static constexpr std::size_t listCapacity = 4096;
    static constexpr std::size_t carryCapacity = 512;
    static constexpr uint64_t maxFrameInterval = 50'000'000;

    bool isEmpty() const { return latencies_.empty() && unshownFrames_ == 0 && invalid_ == 0; }

    // stamps: the pencil sample instants a frame carried; presentedAt: its present, or nothing
    // (or 0) when it was not shown.
    void record(std::span<const uint64_t> stamps, std::optional<uint64_t> presentedAt);

    // Nothing when no latency was measured. Either way the window starts again; the carried
    // stamps and the last present stay.
    std::optional<InkLatencySummary> summary(std::optional<uint64_t> refreshNanos);

    const std::vector<uint64_t>& latencies() const { return latencies_; }
    const std::vector<uint64_t>& newestLatencies() const { return newestLatencies_; }
    const std::vector<uint64_t>& frameIntervals() const { return frameIntervals_; }
    const std::vector<uint64_t>& carry() const { return carry_; }
    std::optional<uint64_t> lastPresented() const { return lastPresented_; }
    int64_t frames() const { return frames_; }
    int64_t unshownFrames() const { return unshownFrames_; }
    int64_t overflow() const { return overflow_; }
    int64_t invalid() const { return invalid_; }

private:
    std::vector<uint64_t> latencies_;
    std::vector<uint64_t> newestLatencies_;
    std::vector<uint64_t> frameIntervals_;
    int64_t frames_ = 0;
    int64_t unshownFrames_ = 0;
    int64_t overflow_ = 0;
    int64_t invalid_ = 0;
    std::vector<uint64_t> carry_;
    std::optional<uint64_t> lastPresented_;
};

}  // namespace vellox::display

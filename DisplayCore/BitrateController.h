#pragma once

#include <cstdint>
#include <optional>

namespace vellox::display {

// Turns one statistics window of the video sender into a verdict and moves the encoder's target
// bitrate: down at once on congestion, up after a run of clean windows. Windows are handed in by
// the caller, in order; no clock of its own.
class BitrateController {
public:
    struct Configuration {
        int64_t ceiling = 1;  // bits per second
        int64_t floor = 1;
        double decrease = 0.7;
        double increase = 1.1;
        int64_t cleanWindowsToIncrease = 3;
        uint64_t maxSendQueueNanos = 16'666'667;
        int64_t toleratedSendSkips = 2;
        uint64_t maxPauseNanos = 150'000'000;
        int64_t pauseWindowsToCongestion = 3;

        // Clamps every field into its range. Without a floor: ceiling / 8 for ceilings of
        // 12,000,000 or more, else 1,500,000; then 1...ceiling.
        static Configuration make(int64_t ceiling, std::optional<int64_t> floor, double decrease,
                                  double increase, int64_t cleanWindowsToIncrease,
                                  uint64_t maxSendQueueNanos, int64_t toleratedSendSkips,
                                  uint64_t maxPauseNanos, int64_t pauseWindowsToCongestion);
        bool operator==(const Configuration&) const = default;
    };

    // What one statistics window showed.
    struct Window {
        int64_t framesSent = 0;
        int64_t sendSkips = 0;  // captured frames skipped because the send path was busy
        int64_t framesDropped = 0;
        std::optional<uint64_t> sendQueueP95;
        int64_t receiverIncomplete = 0;
        int64_t receiverDiscarded = 0;
        std::optional<uint64_t> frameIntervalNanos;

        // 10^9 / r nanoseconds, r clamped to 1...120.
        static uint64_t interval(int64_t framesPerSecond);
        bool operator==(const Window&) const = default;
    };

    enum class Verdict : uint8_t { congested, clean, pause, idle };

    // Starts at `start` (the ceiling when none), clamped to floor...ceiling.
    BitrateController(Configuration configuration, std::optional<int64_t> start);

    Verdict verdict(const Window& window) const;
    // The new target when it changed.
    std::optional<int64_t> update(const Window& window);

    const Configuration& configuration() const { return configuration_; }
    int64_t target() const { return target_; }
    int64_t cleanRun() const { return cleanRun_; }
    int64_t pauseRun() const { return pauseRun_; }

    bool operator==(const BitrateController&) const = default;

private:
    Configuration configuration_;
    int64_t target_;
    int64_t cleanRun_ = 0;
    int64_t pauseRun_ = 0;
};

// The controllers for Display mode's two routes.
namespace DisplayRoutePreset {
enum class Route : uint8_t { usb, wifi };

// For a resolution tier whose encoder averages `averageBitRate`: the cable starts at the ceiling,
// Wi-Fi at 60 % of it.
BitrateController controller(int64_t averageBitRate, Route route);
}  // namespace DisplayRoutePreset

}  // namespace vellox::display

/*
 * Moves an encoder's target bitrate from window to window: one congested window cuts it by a
 * factor, and a run of clean ones raises it by another. update asks verdict to judge the window
 * against the configuration and the pauses counted so far, then adjusts the target and both run
 * counters. verdict changes nothing itself, but its answer depends on earlier updates, so windows
 * must arrive in order.
 */
#include "DisplayCore/BitrateController.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vellox::display {

namespace {

// Rounds half away from zero and saturates to the 64-bit range.
int64_t roundSaturating(double value) {
    const double rounded = std::round(value);
    // Written as a negation so that NaN also lands here and becomes the maximum. The bound is
    // 2^63, the first double too large for the cast.
    if (!(rounded < 9.2233720368547758e18)) return std::numeric_limits<int64_t>::max();
    if (rounded < -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(rounded);
}

}  // namespace

BitrateController::Configuration BitrateController::Configuration::make(
    int64_t ceiling, std::optional<int64_t> floor, double decrease, double increase,
    int64_t cleanWindowsToIncrease, uint64_t maxSendQueueNanos, int64_t toleratedSendSkips,
    uint64_t maxPauseNanos, int64_t pauseWindowsToCongestion) {
    Configuration c;
    c.ceiling = std::max<int64_t>(ceiling, 1);
    // A ceiling of 20,000,000 gives a floor of 2,500,000. A ceiling of 1,000,000 asks for
    // 1,500,000, which the clamp below brings back to 1,000,000.
    const int64_t wanted = floor ? *floor : (ceiling >= 12'000'000 ? ceiling / 8 : 1'500'000);
    c.floor = std::clamp<int64_t>(wanted, 1, c.ceiling);
    c.decrease = std::clamp(decrease, 0.1, 0.95);
    c.increase = std::clamp(increase, 1.01, 2.0);
    c.cleanWindowsToIncrease = std::max<int64_t>(cleanWindowsToIncrease, 1);
    c.maxSendQueueNanos = maxSendQueueNanos;
    c.toleratedSendSkips = std::max<int64_t>(toleratedSendSkips, 0);
    c.maxPauseNanos = maxPauseNanos;
    c.pauseWindowsToCongestion = std::max<int64_t>(pauseWindowsToCongestion, 1);
    return c;
}

uint64_t BitrateController::Window::interval(int64_t framesPerSecond) {
    return 1'000'000'000ull / static_cast<uint64_t>(std::clamp<int64_t>(framesPerSecond, 1, 120));
}

BitrateController::BitrateController(Configuration configuration, std::optional<int64_t> start)
    : configuration_(configuration),
      target_(std::clamp(start.value_or(configuration.ceiling), configuration.floor,
                         configuration.ceiling)) {}

BitrateController::Verdict BitrateController::verdict(const Window& window) const {
    // Loss outranks the other signs, so even a window that sent no frames can be congested.
    if (window.framesDropped > 0 || window.receiverIncomplete > 0 || window.receiverDiscarded > 0)
        return Verdict::congested;
    const uint64_t interval = window.frameIntervalNanos
                                  ? std::max<uint64_t>(*window.frameIntervalNanos, 1)
                                  : configuration_.maxSendQueueNanos;
    if (window.sendQueueP95 && *window.sendQueueP95 > interval) return Verdict::congested;
    if (window.sendSkips <= configuration_.toleratedSendSkips)
        return window.framesSent <= 0 ? Verdict::idle : Verdict::clean;
    // The skip count is capped, so this stays far from overflow for any sane interval; a
    // pathological interval saturates.
    const auto skips = static_cast<uint64_t>(std::min<int64_t>(window.sendSkips, 1000));
    // Dividing first avoids a wrapped product. With a configuration from make the tolerated count
    // is at least 0, so skips is at least 1 here.
    const uint64_t skipped = interval > std::numeric_limits<uint64_t>::max() / skips
                                 ? std::numeric_limits<uint64_t>::max()
                                 : interval * skips;
    // At 16,666,667 ns a frame and a limit of 150,000,000 ns, 8 skips pass this test and 9
    // (150,000,003 ns) do not.
    if (skipped > configuration_.maxPauseNanos) return Verdict::congested;
    // The 1 added is the current window: with a setting of 3, two pauses are let through and the
    // third counts as congestion.
    return pauseRun_ + 1 < configuration_.pauseWindowsToCongestion ? Verdict::pause
                                                                   : Verdict::congested;
}

std::optional<int64_t> BitrateController::update(const Window& window) {
    const int64_t old = target_;
    switch (verdict(window)) {
    case Verdict::congested:
        cleanRun_ = 0;
        pauseRun_ = 0;
        target_ = std::max(roundSaturating(configuration_.decrease * static_cast<double>(target_)),
                           configuration_.floor);
        break;
    case Verdict::clean:
        pauseRun_ = 0;
        if (++cleanRun_ >= configuration_.cleanWindowsToIncrease) {
            cleanRun_ = 0;
            // Below the ceiling a raise gains at least 1, since rounding could otherwise stall it:
            // 4 times 1.1 rounds back to 4.
            const int64_t raised =
                std::max(roundSaturating(configuration_.increase * static_cast<double>(target_)),
                         target_ < configuration_.ceiling ? target_ + 1 : target_);
            target_ = std::min(configuration_.ceiling, raised);
        }
        break;
    // A pause leaves cleanRun_ alone, so clean windows on both sides of it add up. An idle window
    // keeps both runs.
    case Verdict::pause: ++pauseRun_; break;
    case Verdict::idle: break;
    }
    // Congestion at the floor still resets the runs but reports nothing.
    if (target_ == old) return std::nullopt;
    return target_;
}

namespace DisplayRoutePreset {

BitrateController controller(int64_t averageBitRate, Route route) {
    const int64_t ceiling = std::max<int64_t>(averageBitRate, 1);
    const int64_t floor =
        averageBitRate >= 12'000'000 ? ceiling / 8 : std::min<int64_t>(ceiling, 1'500'000);
    const auto configuration = BitrateController::Configuration::make(
        ceiling, floor, 0.7, 1.1, 3, 16'666'667, 2, 150'000'000, 3);
    // The constructor clamps this: an average of 2,000,000 on Wi-Fi gives 1,200,000, which is
    // lifted to the floor of 1,500,000.
    const int64_t start = route == Route::usb ? ceiling : averageBitRate * 6 / 10;
    return BitrateController(configuration, start);
}

}  // namespace DisplayRoutePreset

}  // namespace vellox::display

#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "DisplayCore/LinkHealth.h"

namespace vellox::display {

// The capture frame rate chosen from a display's refresh rate.
namespace DisplayRefreshRate {
inline constexpr int64_t minimumRate = 24;
inline constexpr int64_t maximumRate = 120;
inline constexpr int64_t defaultRate = 60;  // when nothing better is known

struct Range {
    int64_t lowerBound = 1;
    int64_t upperBound = 1;
    bool operator==(const Range&) const = default;
};

// The reported rate when it is a real one of 24 or more (rounded, at most 120), else the fallback
// when it is 24 or more (at most 120), else 60.
int64_t captureRate(std::optional<double> refresh, std::optional<int64_t> fallback);
// 1 ... the rate clamped to 1 ... 120.
Range allowedRange(int64_t rate);
}  // namespace DisplayRefreshRate

// Lowers a high-refresh capture to 60 frames per second when the bitrate budget or the Mac's heat
// calls for it, and restores the display's rate once there is headroom again. One per session,
// called once per statistics window.
class CaptureRateGovernor {
public:
    struct Inputs {
        int64_t bitrate = 0;  // the encoder's current bitrate
        int64_t ceiling = 0;  // of the current tier; 0 or less when unknown
        bool framesSent = false;
        bool heldDown = false;  // adaptive quality is holding the bitrate down
        std::optional<LinkHealth> health;
        ThermalLevel thermal = ThermalLevel::nominal;
        bool operator==(const Inputs&) const = default;
    };

    enum class Reason : uint8_t { budget, thermal, headroom };
    static std::string_view rawValue(Reason reason);
    static std::optional<Reason> reasonFromRaw(std::string_view raw);

    struct Change {
        int64_t rate = 0;
        Reason reason = Reason::budget;
        bool operator==(const Change&) const = default;
    };

    explicit CaptureRateGovernor(int64_t displayRate);

    int64_t budgetRate() const { return displayRate_ < 60 ? displayRate_ : 60; }
    // A new capture rate when this window changes it.
    std::optional<Change> decide(const Inputs& inputs);
    // Forces the rate (never above the display's); the runs restart.
    void pin(int64_t rate);

    int64_t displayRate() const { return displayRate_; }
    int64_t rate() const { return rate_; }
    int64_t lowRun() const { return lowRun_; }
    int64_t topRun() const { return topRun_; }
    int64_t windowsSinceChange() const { return windowsSinceChange_; }

    bool operator==(const CaptureRateGovernor&) const = default;

private:
    Change changeTo(int64_t rate, Reason reason);

    int64_t displayRate_;
    int64_t rate_;
    int64_t lowRun_ = 0;
    int64_t topRun_ = 0;
    int64_t windowsSinceChange_ = 0;
};

}  // namespace vellox::display

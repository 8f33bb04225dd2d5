#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "DisplayCore/BitrateController.h"
#include "DisplayCore/DisplaySource.h"
#include "DisplayCore/LinkHealth.h"
#include "DisplayCore/PixelSize.h"

namespace vellox::display {

// Decides, once per statistics window, the encoder's bitrate and which of a short list of
// resolution tiers to encode, from what the window showed, the link's health and the Mac's heat.
// One per video connection, on the streamer's queue; the caller applies each decision.
class AdaptiveQuality {
public:
    static constexpr int64_t stepDownRun = 3;  // windows
    static constexpr int64_t initialUpGap = 10;
    static constexpr int64_t probeLength = 20;
    static constexpr int64_t maxUpGap = 320;
    static constexpr double lowTargetFraction = 0.5;  // of the ceiling
    static constexpr double stepUpFraction = 0.95;

    enum class Reason : uint8_t { congestion, headroom, link, thermal };
    // "congestion", "headroom", "link", "thermal": written into the streamer's log.
    static std::string_view rawValue(Reason reason);
    static std::optional<Reason> reasonFromRaw(std::string_view raw);

    struct Inputs {
        BitrateController::Window window;
        std::optional<LinkHealth> health;
        ThermalLevel thermal = ThermalLevel::nominal;
        bool operator==(const Inputs&) const = default;
    };

    struct Decision {
        std::optional<int64_t> bitrate;  // the new encoder bitrate
        std::optional<PixelSize> size;   // only when the tier changed
        Reason reason = Reason::congestion;
        bool operator==(const Decision&) const = default;
    };

    // Tiers are the quality's table (after `first`, when given) fitted to the source and the
    // limit, repeats dropped; the first tier is priced for the route.
    AdaptiveQuality(DisplayQuality quality, DisplayRoutePreset::Route route, PixelSize source,
                    std::optional<PixelSize> limit, int64_t framesPerSecond,
                    std::optional<PixelSize> first);

    // Nothing means: keep encoding as before.
    std::optional<Decision> decide(const Inputs& inputs);
    // What the link and thermal limits allow of a controller target.
    int64_t effectiveBitrate(int64_t target) const;
    // Switches to tier `index` with a fresh controller starting at `bitrate` (or at 60 % of the
    // tier's average when `start` is set).
    Decision moveToTier(int64_t index, int64_t bitrate, bool start, Reason reason);

    const std::vector<PixelSize>& tiers() const { return tiers_; }
    DisplayRoutePreset::Route route() const { return route_; }
    int64_t framesPerSecond() const { return framesPerSecond_; }
    int64_t tier() const { return tier_; }
    const BitrateController& controller() const { return controller_; }
    int64_t bitrate() const { return bitrate_; }
    bool isHeldDown() const { return isHeldDown_; }
    int64_t lowRun() const { return lowRun_; }
    int64_t cleanRun() const { return cleanRun_; }
    int64_t windowsSinceChange() const { return windowsSinceChange_; }
    int64_t upGap() const { return upGap_; }
    int64_t probeLeft() const { return probeLeft_; }
    std::optional<LinkHealth> health() const { return health_; }
    ThermalLevel thermal() const { return thermal_; }

    bool operator==(const AdaptiveQuality&) const = default;

private:
    int64_t averageBitRate(int64_t tierIndex) const;

    std::vector<PixelSize> tiers_;
    DisplayRoutePreset::Route route_;
    int64_t framesPerSecond_;
    int64_t tier_ = 0;
    BitrateController controller_;
    int64_t bitrate_ = 0;
    bool isHeldDown_ = false;
    int64_t lowRun_ = 0;
    int64_t cleanRun_ = 0;
    int64_t windowsSinceChange_ = 0;
    int64_t upGap_ = initialUpGap;
    int64_t probeLeft_ = 0;
    std::optional<LinkHealth> health_;
    ThermalLevel thermal_ = ThermalLevel::nominal;
};

// A token bucket that spaces video writes on Wi-Fi so a large key frame does not leave in one
// burst. One per connection; ask `delay` before each write and report it with `consume`.
struct VideoPacer {
    // The iPad user's playout preference.
    enum class Smoothing : uint8_t { lowestDelay = 0, automatic = 1, smoothest = 2 };
    static std::optional<Smoothing> smoothingFromRaw(uint8_t raw);

    static constexpr int64_t minimumPacedRate = 4'000'000;  // bytes per second
    static constexpr int64_t burst = 65'664;                // bytes

    int64_t bytesPerSecond = 0;  // 0 or less: unpaced
    int64_t burstBytes = 1;
    double tokens = 1.0;  // bytes available; may go negative
    std::optional<uint64_t> refilledAt;

    static VideoPacer unpaced() { return {}; }
    // Starts full.
    static VideoPacer make(int64_t bytesPerSecond, int64_t burstBytes);
    // Paced only on Wi-Fi and not for the smoothest playout: 4 (lowest delay) or 6 times the
    // encoder's byte rate, at least 4,000,000 bytes a second.
    static VideoPacer forConnection(bool wifi, std::optional<Smoothing> smoothing, int64_t bitrate);

    bool isPaced() const { return bytesPerSecond > 0; }
    // Nanoseconds to wait before writing `bytes`; takes no tokens.
    uint64_t delay(int64_t bytes, uint64_t now);
    void consume(int64_t bytes, uint64_t now);

    bool operator==(const VideoPacer&) const = default;

private:
    void refill(uint64_t now);
};

}  // namespace vellox::display

/*
 * Picks the bitrate and picture size of a display stream from one measurement window at a time,
 * and spaces out its packets. decide() feeds each window to a bitrate controller, caps the target
 * by link health and heat, then moves to another size tier, reports a new bitrate, or returns
 * nothing. A tier move replaces the controller, so its limits belong to the current size.
 * VideoPacer is a separate token bucket: delay() tells how long to wait and consume() charges what
 * was sent.
 */
#include "DisplayCore/AdaptiveQuality.h"

#include <algorithm>
#include <cmath>

#include "DisplayCore/CaptureScale.h"
#include "DisplayCore/EncoderSettings.h"
#include "DisplayCore/SaturatingMath.h"

namespace vellox::display {

namespace {

// The average bitrate does not depend on the codec.
int64_t averageFor(PixelSize size, int64_t framesPerSecond) {
    return EncoderSettings::make(VideoCodecKind::h264, size, framesPerSecond).averageBitRate;
}

std::vector<PixelSize> buildTiers(DisplayQuality quality, PixelSize source,
                                  std::optional<PixelSize> limit, std::optional<PixelSize> first) {
    std::vector<PixelSize> candidates;
    if (first) candidates.push_back(*first);
    for (const auto& box : resolutionTiers(quality))
        candidates.push_back(box);

    std::vector<PixelSize> tiers;
    for (const auto& box : candidates) {
        // A box at least as large as the source keeps the source size (made even).
        PixelSize size = fitted(box, source);
        if (limit) size = fitted(*limit, size);
        // Only neighbours are compared: a 1280x720 source under 1920x1080 and 1280x720 boxes gives
        // one tier, so a step down always changes the size.
        if (tiers.empty() || tiers.back() != size) tiers.push_back(size);
    }
    // The list must never be empty: firstController() takes its front and moveToTier() clamps to
    // its last index.
    if (tiers.empty()) tiers.push_back(source);
    return tiers;
}

BitrateController firstController(const std::vector<PixelSize>& tiers,
                                  DisplayRoutePreset::Route route, int64_t framesPerSecond) {
    return DisplayRoutePreset::controller(averageFor(tiers.front(), framesPerSecond), route);
}

double healthFactor(std::optional<LinkHealth> health) {
    // No health reading counts as a healthy link, so nothing is capped.
    if (!health) return 1.0;
    switch (*health) {
    case LinkHealth::excellent:
    case LinkHealth::good: return 1.0;
    case LinkHealth::fair: return 0.7;
    case LinkHealth::poor: return 0.45;
    }
    return 1.0;
}

}  // namespace

std::string_view AdaptiveQuality::rawValue(Reason reason) {
    switch (reason) {
    case Reason::congestion: return "congestion";
    case Reason::headroom: return "headroom";
    case Reason::link: return "link";
    case Reason::thermal: return "thermal";
    }
    return "congestion";
}

std::optional<AdaptiveQuality::Reason> AdaptiveQuality::reasonFromRaw(std::string_view raw) {
    // Searching through rawValue() keeps both directions in agreement, but a new Reason has to be
    // added to this list too.
    for (const auto reason : {Reason::congestion, Reason::headroom, Reason::link, Reason::thermal})
        if (rawValue(reason) == raw) return reason;
    return std::nullopt;
}

// Members initialise in declaration order, so tiers_ and framesPerSecond_ must be declared before
// controller_, and controller_ before bitrate_.
AdaptiveQuality::AdaptiveQuality(DisplayQuality quality, DisplayRoutePreset::Route route,
                                 PixelSize source, std::optional<PixelSize> limit,
                                 int64_t framesPerSecond, std::optional<PixelSize> first)
    : tiers_(buildTiers(quality, source, limit, first)), route_(route),
      framesPerSecond_(std::max<int64_t>(framesPerSecond, 1)),
      controller_(firstController(tiers_, route, framesPerSecond_)),
      bitrate_(controller_.target()) {}

int64_t AdaptiveQuality::averageBitRate(int64_t tierIndex) const {
    return averageFor(tiers_[static_cast<std::size_t>(tierIndex)], framesPerSecond_);
}

// The lowest factor wins, they are not multiplied: with a 20 Mbit/s ceiling, fair health (0.7) and
// critical heat (0.5) cap a 15 Mbit/s target at 10. The floor is applied last, so it overrides the
// cap.
int64_t AdaptiveQuality::effectiveBitrate(int64_t target) const {
    double factor = healthFactor(health_);
    if (thermal_ == ThermalLevel::serious) factor = std::min(factor, 0.7);
    if (thermal_ == ThermalLevel::critical) factor = std::min(factor, 0.5);
    const auto& configuration = controller_.configuration();
    const int64_t limit = saturating::truncate(factor * static_cast<double>(configuration.ceiling));
    return std::max(configuration.floor, std::min(target, limit));
}

AdaptiveQuality::Decision AdaptiveQuality::moveToTier(int64_t index, int64_t bitrate, bool start,
                                                      Reason reason) {
    // Callers only pass valid indices; clamp so a slip cannot read outside the list.
    tier_ = std::clamp<int64_t>(index, 0, static_cast<int64_t>(tiers_.size()) - 1);
    cleanRun_ = 0;
    windowsSinceChange_ = 0;
    lowRun_ = 0;

    const int64_t average = averageBitRate(tier_);
    const int64_t ceiling = std::max<int64_t>(average, 1);
    // Both branches meet at 12 Mbit/s, where an eighth is 1.5 Mbit/s; the min keeps the floor from
    // passing a small ceiling.
    const int64_t floor =
        average >= 12'000'000 ? ceiling / 8 : std::min<int64_t>(ceiling, 1'500'000);
    // A fresh start ignores the bitrate passed in and takes 60% of the tier's average, e.g. 6 of
    // 10 Mbit/s.
    if (start) bitrate = saturating::mul(average, 6) / 10;
    controller_ = BitrateController(BitrateController::Configuration::make(
                                        ceiling, floor, 0.7, 1.1, 3, 16'666'667, 2, 150'000'000, 3),
                                    bitrate);
    bitrate_ = effectiveBitrate(controller_.target());
    return {bitrate_, tiers_[static_cast<std::size_t>(tier_)], reason};
}

std::optional<AdaptiveQuality::Decision> AdaptiveQuality::decide(const Inputs& inputs) {
    using Verdict = BitrateController::Verdict;

    ++windowsSinceChange_;
    const auto previousHealth = health_;
    const auto previousThermal = thermal_;
    health_ = inputs.health;
    thermal_ = inputs.thermal;

    // Taken before update() changes the controller, so the window is judged against the state it
    // arrived in.
    const Verdict verdict = controller_.verdict(inputs.window);
    controller_.update(inputs.window);
    const int64_t target = controller_.target();
    const int64_t ceiling = controller_.configuration().ceiling;
    const int64_t effective = effectiveBitrate(target);

    switch (verdict) {
    case Verdict::congested: isHeldDown_ = true; break;
    case Verdict::idle: isHeldDown_ = false; break;
    case Verdict::clean:
    case Verdict::pause: isHeldDown_ = effective < target; break;
    }

    // A step up that outlasts its probe resets the waiting gap. The countdown runs before the
    // step-down check, so a step down in the probe's last window no longer counts as a failure.
    if (probeLeft_ > 0 && --probeLeft_ == 0) upGap_ = initialUpGap;

    const auto lastTier = static_cast<int64_t>(tiers_.size()) - 1;
    // Serious heat only leaves the top tier, while critical heat below goes straight to the last
    // one. Both clear the probe without lengthening upGap_, as heat says nothing about the link.
    if (thermal_ == ThermalLevel::serious && tiers_.size() >= 2 && tier_ == 0) {
        probeLeft_ = 0;
        return moveToTier(1, effective, true, Reason::thermal);
    }
    if (thermal_ == ThermalLevel::critical && tier_ != lastTier) {
        probeLeft_ = 0;
        return moveToTier(lastTier, effective, true, Reason::thermal);
    }

    // Idle and pause windows leave both runs as they are, so they neither break nor extend them.
    if (verdict == Verdict::clean) {
        ++cleanRun_;
        lowRun_ = 0;
    } else if (verdict == Verdict::congested) {
        cleanRun_ = 0;
        if (static_cast<double>(target) <= lowTargetFraction * static_cast<double>(ceiling))
            ++lowRun_;
        else
            lowRun_ = 0;
    }

    if (lowRun_ >= stepDownRun && tier_ < lastTier) {
        if (probeLeft_ > 0) {
            // A step up failed within its probe: wait longer before the next one.
            upGap_ = std::min(2 * upGap_, maxUpGap);
            probeLeft_ = 0;
        }
        return moveToTier(tier_ + 1, saturating::truncate(1.2 * static_cast<double>(effective)),
                          false, Reason::congestion);
    }

    // Stepping up needs tolerable heat, a clean run, enough windows since the last tier move and a
    // target near the ceiling. It starts at the larger of the current rate and 60% of the bigger
    // tier's average: 12 Mbit/s for an average of 20 and a current 10.
    if (thermal_ <= ThermalLevel::fair && tier_ >= 1 && cleanRun_ >= 8 &&
        windowsSinceChange_ >= upGap_ &&
        static_cast<double>(target) >= stepUpFraction * static_cast<double>(ceiling)) {
        probeLeft_ = probeLength;
        const int64_t bigger = averageBitRate(tier_ - 1);
        return moveToTier(tier_ - 1, std::max(effective, saturating::mul(bigger, 6) / 10), false,
                          Reason::headroom);
    }

    if (effective == bitrate_) return std::nullopt;
    bitrate_ = effective;
    // Heat is named only in the window its level changes, and the link only if its health changed
    // while a cap holds the target down; otherwise the verdict decides.
    Reason reason;
    if (thermal_ >= ThermalLevel::serious && thermal_ != previousThermal)
        reason = Reason::thermal;
    else if (health_ != previousHealth && effective < target)
        reason = Reason::link;
    else
        reason = verdict == Verdict::congested ? Reason::congestion : Reason::headroom;
    return Decision{effective, std::nullopt, reason};
}

std::optional<VideoPacer::Smoothing> VideoPacer::smoothingFromRaw(uint8_t raw) {
    if (raw > 2) return std::nullopt;
    return static_cast<Smoothing>(raw);
}

VideoPacer VideoPacer::make(int64_t bytesPerSecond, int64_t burstBytes) {
    VideoPacer pacer;
    pacer.bytesPerSecond = std::max<int64_t>(bytesPerSecond, 0);
    pacer.burstBytes = std::max<int64_t>(burstBytes, 1);
    // The bucket starts full, so a first burst leaves without waiting.
    pacer.tokens = static_cast<double>(pacer.burstBytes);
    return pacer;
}

VideoPacer VideoPacer::forConnection(bool wifi, std::optional<Smoothing> smoothing,
                                     int64_t bitrate) {
    if (!wifi || smoothing == Smoothing::smoothest) return unpaced();
    const int64_t factor = smoothing == Smoothing::lowestDelay ? 4 : 6;
    // Bits become bytes before scaling: 8 Mbit/s is 1,000,000 bytes/s, paced at 4,000,000 for
    // lowestDelay and 6,000,000 otherwise, unless minimumPacedRate is higher.
    const int64_t rate =
        std::max(saturating::mul(factor, std::max<int64_t>(bitrate, 0) / 8), minimumPacedRate);
    return make(rate, burst);
}

void VideoPacer::refill(uint64_t now) {
    // An earlier clock value earns nothing and never moves the mark back, which would credit the
    // same time twice.
    if (refilledAt && *refilledAt < now) {
        const double earned =
            static_cast<double>(bytesPerSecond) * static_cast<double>(now - *refilledAt) / 1e9;
        tokens = std::min(tokens + earned, static_cast<double>(burstBytes));
    }
    refilledAt = refilledAt ? std::max(*refilledAt, now) : now;
}

uint64_t VideoPacer::delay(int64_t bytes, uint64_t now) {
    if (!isPaced()) return 0;
    refill(now);
    // Capped at the bucket size, since a larger packet could never gather enough tokens.
    const auto need = static_cast<double>(std::clamp<int64_t>(bytes, 1, burstBytes));
    if (tokens + 0.001 >= need) return 0;
    // Rounded up so the tokens suffice once the wait is over: 2,000 missing at 2,000,000 bytes/s
    // is 1,000,000 ns.
    const double wait = std::ceil((need - tokens) / static_cast<double>(bytesPerSecond) * 1e9);
    // The bound is 2^64; converting a double that large to uint64_t would be undefined.
    return wait >= 1.8446744073709552e19 ? UINT64_MAX : static_cast<uint64_t>(wait);
}

void VideoPacer::consume(int64_t bytes, uint64_t now) {
    if (!isPaced()) return;
    refill(now);
    // Tokens may go negative, so an oversized packet leaves a debt that lengthens the next wait.
    tokens -= static_cast<double>(std::max<int64_t>(bytes, 0));
}

}  // namespace vellox::display

/*
 * Picks a capture rate from a display's refresh rate, then switches between that rate and 60 as
 * windows come in. decide checks heat first, then counts low windows while above 60 or headroom
 * windows while at or below it. Each change goes through changeTo, which restarts the counts so
 * that the next one needs fresh evidence.
 */
#include "DisplayCore/CaptureRateGovernor.h"

#include <algorithm>
#include <cmath>

namespace vellox::display {

namespace DisplayRefreshRate {

int64_t captureRate(std::optional<double> refresh, std::optional<int64_t> fallback) {
    // Checking for a finite value keeps NaN and infinity away from the cast; they use the fallback
    // instead.
    if (refresh && std::isfinite(*refresh) && *refresh >= static_cast<double>(minimumRate)) {
        if (*refresh >= static_cast<double>(maximumRate)) return maximumRate;
        return static_cast<int64_t>(std::round(*refresh));
    }
    if (fallback && *fallback >= minimumRate) return std::min(*fallback, maximumRate);
    return defaultRate;
}

Range allowedRange(int64_t rate) {
    return {1, std::clamp<int64_t>(rate, 1, maximumRate)};
}

}  // namespace DisplayRefreshRate

namespace {

constexpr int64_t reducedRate = 60;

double ratio(int64_t bitrate, int64_t ceiling) {
    return static_cast<double>(std::max<int64_t>(bitrate, 0)) / static_cast<double>(ceiling);
}

}  // namespace

std::string_view CaptureRateGovernor::rawValue(Reason reason) {
    switch (reason) {
    case Reason::budget: return "budget";
    case Reason::thermal: return "thermal";
    case Reason::headroom: return "headroom";
    }
    return "budget";
}

std::optional<CaptureRateGovernor::Reason>
CaptureRateGovernor::reasonFromRaw(std::string_view raw) {
    for (const auto reason : {Reason::budget, Reason::thermal, Reason::headroom})
        if (rawValue(reason) == raw) return reason;
    return std::nullopt;
}

CaptureRateGovernor::CaptureRateGovernor(int64_t displayRate)
    : displayRate_(std::clamp<int64_t>(displayRate, 1, DisplayRefreshRate::maximumRate)),
      rate_(displayRate_) {}

CaptureRateGovernor::Change CaptureRateGovernor::changeTo(int64_t rate, Reason reason) {
    rate_ = rate;
    lowRun_ = 0;
    topRun_ = 0;
    windowsSinceChange_ = 0;
    return {rate, reason};
}

std::optional<CaptureRateGovernor::Change> CaptureRateGovernor::decide(const Inputs& inputs) {
    ++windowsSinceChange_;
    // At 60 or less there is no higher rate to drop from or return to.
    if (displayRate_ <= reducedRate) return std::nullopt;

    if (inputs.thermal >= ThermalLevel::serious) {
        lowRun_ = 0;
        topRun_ = 0;
        // Heat only ever lowers the rate: a rate pinned below 60 stays where it is.
        if (rate_ <= reducedRate) return std::nullopt;
        return changeTo(reducedRate, Reason::thermal);
    }
    // A window without frames says nothing about the budget, so the runs are kept.
    if (!inputs.framesSent) return std::nullopt;

    if (rate_ > reducedRate) {
        // An encoder held at 6,000,000 of 10,000,000 is at 0.6 and counts as low; the second such
        // window in a row lowers the rate.
        if (inputs.ceiling > 0 && inputs.heldDown && ratio(inputs.bitrate, inputs.ceiling) <= 0.7) {
            if (++lowRun_ >= 2) return changeTo(reducedRate, Reason::budget);
        } else {
            lowRun_ = 0;
        }
        return std::nullopt;
    }

    // An unknown ceiling counts as headroom here, yet never as a low budget above. It also keeps
    // ratio from dividing by 0.
    const bool headroom = inputs.ceiling <= 0 || ratio(inputs.bitrate, inputs.ceiling) >= 0.95;
    if (!headroom) {
        topRun_ = 0;
        return std::nullopt;
    }
    if (!inputs.health || *inputs.health <= LinkHealth::good) {
        ++topRun_;
        // Both conditions must hold: after a drop, eight good windows in a row are not enough
        // until the tenth window.
        if (topRun_ >= 8 && windowsSinceChange_ >= 10)
            return changeTo(displayRate_, Reason::headroom);
    } else {
        topRun_ = 0;
    }
    return std::nullopt;
}

void CaptureRateGovernor::pin(int64_t rate) {
    // windowsSinceChange_ is left running, so a pin does not restart the ten-window wait.
    rate_ = std::min(displayRate_, std::max<int64_t>(rate, 1));
    lowRun_ = 0;
    topRun_ = 0;
}

}  // namespace vellox::display

/*
 * Keeps the governor's wanted rate and the source's applied rate side by side. decide moves the
 * wanted one, pending offers it while the two differ, and sourceAnswered makes it the applied one
 * or counts a refusal.
 */
#include "DisplayStream/CaptureFrameRate.h"

#include <algorithm>

namespace vellox::display {

void CaptureFrameRate::begin(int64_t displayRate) {
    governor_.emplace(displayRate);
    // Starting with both rates equal leaves nothing pending.
    applied_ = governor_->rate();
    reason_.reset();
    failures_ = 0;
    fixed_ = false;
}

void CaptureFrameRate::end() {
    governor_.reset();
    applied_ = 0;
}

std::optional<int64_t> CaptureFrameRate::displayRate() const {
    if (!governor_) return std::nullopt;
    return governor_->displayRate();
}

bool CaptureFrameRate::decide(const CaptureRateGovernor::Inputs& inputs) {
    if (!isGoverned()) return false;
    if (const auto change = governor_->decide(inputs)) reason_ = change->reason;
    return governor_->rate() != applied_;
}

std::optional<int64_t> CaptureFrameRate::pending() const {
    if (!isGoverned() || applied_ < 1 || governor_->rate() == applied_) return std::nullopt;
    return governor_->rate();
}

std::vector<std::string> CaptureFrameRate::sourceAnswered(int64_t rate, bool accepted) {
    std::vector<std::string> lines;
    if (accepted) {
        applied_ = rate;
        failures_ = 0;
        const char* reason = "budget";
        if (reason_ == CaptureRateGovernor::Reason::thermal) reason = "thermal";
        if (reason_ == CaptureRateGovernor::Reason::headroom) reason = "headroom";
        lines.push_back("{\"event\":\"frame_rate\",\"fps\":" + std::to_string(rate) +
                        ",\"reason\":\"" + reason + "\"}");
        return lines;
    }
    ++failures_;
    // Pinning to the applied rate ends the wish for the refused one. The bounds keep the pin
    // between 1 and the display's rate.
    if (governor_)
        governor_->pin(std::max<int64_t>(std::min(governor_->displayRate(), applied_), 1));
    if (failures_ == 1)
        lines.push_back("{\"event\":\"frame_rate_failed\",\"fps\":" + std::to_string(rate) + "}");
    // An accepted rate resets the count, so only refusals in a row add up. Three of them log a
    // failed line, nothing, then a fixed line, and isGoverned is false from then on.
    if (failures_ >= 3 && !fixed_) {
        fixed_ = true;
        lines.push_back("{\"event\":\"frame_rate_fixed\",\"fps\":" + std::to_string(applied_) +
                        ",\"failures\":" + std::to_string(failures_) + "}");
    }
    return lines;
}

}  // namespace vellox::display

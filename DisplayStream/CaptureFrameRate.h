#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DisplayCore/CaptureRateGovernor.h"

namespace vellox::display {

// The frame rate of one capture: what the governor wants, what the source took, and when to stop
// asking a source that refused three times in a row. Lives on the streamer's queue.
class CaptureFrameRate {
public:
    // A capture starts at the display's rate, with nothing refused and nothing fixed.
    void begin(int64_t displayRate);
    // The capture stopped: no rate is applied and nothing is governed until the next one.
    void end();

    // What the source runs at; 0 without a capture.
    int64_t applied() const { return applied_; }
    // The display's rate, or nothing without a capture.
    std::optional<int64_t> displayRate() const;
    // The governor still decides: a capture runs and its source has not refused for good.
    bool isGoverned() const { return !fixed_ && governor_.has_value(); }

    // One statistics window's say; true when the wanted rate now differs from the applied one.
    // Only while governed.
    bool decide(const CaptureRateGovernor::Inputs& inputs);
    // The rate to ask the source for next, or nothing when none is wanted.
    std::optional<int64_t> pending() const;
    // The source's answer to a rate: the log lines it calls for, in order (a refusal pins the
    // governor where the source is; the third in a row fixes the rate for the capture).
    std::vector<std::string> sourceAnswered(int64_t rate, bool accepted);

private:
    std::optional<CaptureRateGovernor> governor_;
    int64_t applied_ = 0;
    std::optional<CaptureRateGovernor::Reason> reason_;
    int64_t failures_ = 0;
    bool fixed_ = false;
};

}  // namespace vellox::display

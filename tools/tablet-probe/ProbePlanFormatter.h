#pragma once

#include "PenInputCore/EncodedEvent.h"
#include "tools/tablet-probe/ProbeCommand.h"
#include "tools/tablet-probe/ProbePlan.h"

#include <optional>
#include <string>
#include <vector>

// The text of a stroke's dry run: a summary and one line per step.
namespace vellox::probe::ProbePlanFormatter {

// Five lines: output mode and proximity style, timing, display, drawing rect, and the event
// counts per action with the time of the last step.
std::vector<std::string> summary(const ProbePlan& plan, const StrokeOptions& options);

// "+0.0042s hover          (412.0, 280.5) p=0.000 tilt=(0.60, 0.00) rot=0.0  -> mouseMoved [...]"
// with the event the encoder makes for the step in the options' mode; nothing encoded means the
// mode posts nothing for this action.
std::string line(const ProbeStep& step, const std::optional<EncodedEvent>& encoded);

}  // namespace vellox::probe::ProbePlanFormatter

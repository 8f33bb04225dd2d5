#pragma once

#include "PenInputCore/DisplayRect.h"
#include "PenInputCore/TabletSpace.h"
#include "tools/tablet-probe/ProbeConfiguration.h"
#include "tools/tablet-probe/ProbePlan.h"

// Plans the probe tool's test stroke: proximity, a hover in from the top left, an S-curve across
// the drawing rect with pressure rising from a floor to 1 and back and a turning tilt, a lift, a
// hover out and the exit. A pure function of its inputs.
namespace vellox::probe::ProbePlanner {

// No event between touch-down and lift carries less pressure than this.
inline constexpr double minimumContactPressure = 0.02;

// 2H + N + 4 events for H = hover x rate and N = stroke x rate steps (N at least 1). Throws
// ProbeError::tooManyEvents over ProbeLimits::maxEvents, or protocol::ProtocolValidationError
// for a value that is not finite or a unit value outside 0...1; neither can happen for a
// configuration that passed its checks and finite rects. The countdown is not used.
ProbePlan plan(const ProbeConfiguration& configuration, TabletSpace space,
               const DisplayRect& drawingRect, const DisplayRect& display);

}  // namespace vellox::probe::ProbePlanner

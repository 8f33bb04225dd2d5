#pragma once

#include "PenInputCore/TabletEventSink.h"
#include "tools/tablet-probe/ProbeClock.h"
#include "tools/tablet-probe/ProbeOutcome.h"
#include "tools/tablet-probe/ProbePlan.h"

#include <cstdint>
#include <functional>

// Posts a planned test stroke at its times and then makes sure nothing is left pressed or in
// proximity, however the run ends. Blocks the calling thread; owns no thread or timer. The
// cancellation test is the only thing another thread (or a signal handler) touches.
namespace vellox::probe::ProbeRunner {

// Announces each remaining whole second (at most 60) and waits it as ten 100 ms slices, looking
// at the cancellation test after each. True when it ran to the end uncancelled.
bool countdown(int64_t seconds, ProbeClock& clock, const std::function<bool()>& isCancelled,
               const std::function<void(int64_t)>& announce);

// Runs at most ProbeLimits::maxEvents steps through the sink's pen post, checking the posting
// permission before every 24th step and the cancellation after every wait, then posts the
// release (an up when the button may be down, then a proximity exit when the pen may be near)
// whatever happened. Never throws for what the sink throws: a post error ends the run as
// failed, a release error is listed.
ProbeOutcome run(const ProbePlan& plan, TabletEventSink& sink, ProbeClock& clock,
                 const std::function<bool()>& isCancelled,
                 const std::function<bool()>& hasPermission);

}  // namespace vellox::probe::ProbeRunner

/*
 * Two loops carry a run: the first waits for each step's time, checks with PenStateMachine that
 * the action may follow the current phase and posts it; the second posts what releaseEvents still
 * lists. An OutputOwnership value joins them, being told before and after each post what the sink
 * may be holding. Cancellation, lost permission, a refused transition and a failed post each leave
 * the first loop by break, so the second still runs.
 */
#include "tools/tablet-probe/ProbeRunner.h"

#include "PenInputCore/OutputOwnership.h"
#include "PenInputCore/PenStateMachine.h"
#include "PenInputCore/ProbeError.h"
#include "tools/tablet-probe/ProbeConfiguration.h"

#include <algorithm>
#include <exception>
#include <limits>

namespace vellox::probe {

namespace {

constexpr uint64_t countdownSlice = 100'000'000;  // ns

// The test subtracts rather than adds, so it cannot overflow itself: with a at max - 5 and b at
// 10, 10 > 5 gives max. A wrapped sum would be a deadline long past.
uint64_t saturatingSum(uint64_t a, uint64_t b) {
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}

// The error's own text where it has one.
std::string currentErrorDescription() {
    // Rethrows the exception in flight to learn its type, so call this only inside a catch block;
    // with none in flight the bare throw ends the program.
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

bool ProbeRunner::countdown(int64_t seconds, ProbeClock& clock,
                            const std::function<bool()>& isCancelled,
                            const std::function<void(int64_t)>& announce) {
    // Zero or negative seconds announce nothing, but a stop already asked still gives false.
    if (seconds < 1) return !isCancelled();
    for (int64_t remaining = std::min<int64_t>(seconds, 60); remaining > 0; --remaining) {
        if (isCancelled()) return false;
        announce(remaining);
        for (int slice = 0; slice < 10; ++slice) {
            clock.sleep(saturatingSum(clock.now(), countdownSlice));
            if (isCancelled()) return false;
        }
    }
    return !isCancelled();
}

ProbeOutcome ProbeRunner::run(const ProbePlan& plan, TabletEventSink& sink, ProbeClock& clock,
                              const std::function<bool()>& isCancelled,
                              const std::function<bool()>& hasPermission) {
    const uint64_t start = clock.now();
    const std::size_t stepCount =
        std::min(plan.steps.size(), static_cast<std::size_t>(ProbeLimits::maxEvents));

    ProbeOutcome outcome;
    PenPhase phase = PenPhase::outOfProximity;
    OutputOwnership ownership;  // the flags, the last sample and the pointer of proximityEnter
    bool revoked = false;

    for (std::size_t k = 0; k < stepCount; ++k) {
        const ProbeStep& step = plan.steps[k];
        // Each deadline counts from start, not from the previous step, so the time posts take does
        // not add up over the stroke.
        clock.sleep(saturatingSum(start, step.offsetNanoseconds));
        if (isCancelled()) {
            outcome.ending = ProbeOutcome::Ending::cancelled();
            break;
        }
        // Step 0 passes the modulo test, so permission is checked before the first event too.
        if (k % ProbeLimits::permissionCheckInterval == 0 && !hasPermission()) {
            outcome.ending = ProbeOutcome::Ending::permissionRevoked();
            revoked = true;
            break;
        }
        const ProbeAction action = step.event.action;
        const auto next = PenStateMachine::transition(phase, action);
        if (!next) {
            outcome.ending =
                ProbeOutcome::Ending::failed(ProbeError::invalidTransition(phase, action).what());
            break;
        }
        // Raised before the post, so a post that fails half way still gets released.
        ownership.willPost(step.event);
        SinkResult result;
        try {
            result = sink.post(step.event);
        } catch (...) {
            outcome.ending = ProbeOutcome::Ending::failed(currentErrorDescription());
            break;
        }
        // A skipped event (proximity in plain-mouse mode) counts nothing but moves the pen on.
        if (result == SinkResult::posted) ++outcome.posted;
        // Skipped when the post throws, so what willPost raised stays raised for the release loop.
        ownership.didPost(action);
        phase = *next;
    }

    for (const ProbeEvent& release : ownership.releaseEvents()) {
        SinkResult result;
        try {
            result = sink.post(release);
        } catch (...) {
            outcome.releaseFailures.push_back({release.action, currentErrorDescription()});
            // A failed up must not keep the proximity exit from being tried.
            continue;
        }
        if (result == SinkResult::posted) {
            ++outcome.posted;
            outcome.released.push_back(release.action);
        }
        ownership.didPost(release.action);
    }

    // Read after the releases, so a flag still set means its release did not get through.
    outcome.buttonMayBeDown = ownership.buttonMayBeDown;
    outcome.mayBeInProximity = ownership.mayBeInProximity;
    outcome.permissionLost = !hasPermission() || revoked;
    return outcome;
}

}  // namespace vellox::probe

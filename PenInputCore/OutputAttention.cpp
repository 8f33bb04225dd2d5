/*
 * Tracks whether the output needs attention, because inputs stay held or a failure is recent, and
 * guards a suspended state with a counter. Inputs still held take priority over a recent failure.
 */
#include "PenInputCore/OutputAttention.h"

namespace vellox::probe {

void OutputAttentionTracker::markFailed(uint64_t now) {
    failedAt = now;
    if (!attention) attention = OutputAttention::outputFailed();
}

void OutputAttentionTracker::update(const HeldInput& system, const HeldInput& own, uint64_t now) {
    // The watched set can only shrink here: an input once let go, or held by our own output, is
    // not picked up again by later updates.
    const HeldInput stillHeld = watching.intersection(system).subtracting(own);
    if (!stillHeld.isEmpty()) {
        watching = stillHeld;
        attention = OutputAttention::stillHeld(stillHeld);
        return;
    }
    watching = HeldInput{};
    // Testing the order first keeps the unsigned subtraction from wrapping when now is earlier
    // than the failure; the failure is then dropped as if it had expired.
    if (failedAt && now >= *failedAt && now - *failedAt < failureWindowNanos) {
        attention = OutputAttention::outputFailed();
        return;
    }
    failedAt.reset();
    attention.reset();
}

uint64_t SuspendGate::suspend() {
    suspended = true;
    // Each suspend makes earlier numbers stale: if two calls return 5 and 6, resume(5) is refused
    // and resume(6) works once.
    return ++epoch;
}

bool SuspendGate::resume(uint64_t presented) {
    if (!suspended || presented != epoch) return false;
    suspended = false;
    return true;
}

}  // namespace vellox::probe

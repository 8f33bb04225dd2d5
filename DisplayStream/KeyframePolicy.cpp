/*
 * Weighs the debts kept here and the scheduler's ask to decide whether an encode must be a key
 * frame and whether the held frame goes out again.
 */
#include "DisplayStream/KeyframePolicy.h"

namespace vellox::display {

bool KeyframePolicy::forceFor(uint64_t at, bool isRepair, PrioritySendScheduler& scheduler) {
    bool force = false;
    if (owed_) {
        force = true;
    } else if (scheduler.needsKeyframe()) {
        // The first comparison keeps the unsigned subtraction from wrapping when at lies before
        // the last forced key frame.
        const bool spaced = at >= lastForced_ && at - lastForced_ >= spacingNanos_;
        if (isRepair || spaced) {
            scheduler.takeNeedsKeyframe();
            force = true;
        }
    }
    if (force) {
        owed_ = false;
        lastForced_ = at;
    }
    return force;
}

void KeyframePolicy::captureStopped() {
    held_.reset();
    skippedSinceEncode_ = false;
}

bool KeyframePolicy::repairDue(bool schedulerNeedsKeyframe, bool ready, uint64_t at) {
    const bool owed = owed_ || schedulerNeedsKeyframe || skippedSinceEncode_;
    return repair_.update(owed, ready, at);
}

}  // namespace vellox::display

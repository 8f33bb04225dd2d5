/*
 * Compares two sets of suspension reasons and turns a single reason into the matching Display-mode
 * stop reason; neither function keeps state, so the caller holds the earlier set.
 */
#include "VelloxReceiver/SuspensionChanges.h"

#include <array>

namespace vellox::receiver {

std::pair<std::vector<SuspensionReason>, std::vector<SuspensionReason>>
suspensionReasonChanges(const std::set<SuspensionReason>& before,
                        const std::set<SuspensionReason>& now) {
    // Fixes the order of both results; a reason missing here would go unreported.
    constexpr std::array<SuspensionReason, 3> order{SuspensionReason::asleep,
                                                    SuspensionReason::sessionInactive,
                                                    SuspensionReason::screenLocked};
    std::vector<SuspensionReason> added;
    std::vector<SuspensionReason> removed;
    for (SuspensionReason reason : order) {
        const bool was = before.contains(reason);
        const bool is = now.contains(reason);
        // With {asleep} before and {asleep, screenLocked} now, added gets screenLocked and removed
        // stays empty.
        if (is && !was) added.push_back(reason);
        if (was && !is) removed.push_back(reason);
    }
    return {added, removed};
}

display::DisplayStopReason displayStopReason(SuspensionReason reason) {
    switch (reason) {
    case SuspensionReason::asleep: return display::DisplayStopReason::asleep;
    case SuspensionReason::sessionInactive: return display::DisplayStopReason::sessionInactive;
    case SuspensionReason::screenLocked: return display::DisplayStopReason::screenLocked;
    }
    // Reached by a value outside the three.
    return display::DisplayStopReason::asleep;
}

}  // namespace vellox::receiver

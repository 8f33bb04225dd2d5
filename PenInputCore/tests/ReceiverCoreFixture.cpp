/*
 * Compares two snapshots of a core's counters and returns the names of those that differ. A test
 * takes one snapshot, drives the core, takes another and compares the returned list with the exact
 * names it expects, so a counter that moved unexpectedly fails the test as surely as one that
 * stayed put.
 */
#include "PenInputCore/tests/ReceiverCoreFixture.h"

namespace receiver_core_test {

std::vector<std::string> changedCounters(const Stats& before, const Stats& after) {
    // Row order is the order of the returned names, so expected lists must follow it:
    // `postFailures` before `textsInterrupted`, for example.
    static const std::pair<const char*, int64_t Stats::*> counters[] = {
        {"received", &Stats::received},
        {"malformed", &Stats::malformed},
        {"stale", &Stats::stale},
        {"ignoredOtherController", &Stats::ignoredOtherController},
        {"ignoredPaused", &Stats::ignoredPaused},
        {"posted", &Stats::posted},
        {"postFailures", &Stats::postFailures},
        {"sessions", &Stats::sessions},
        {"launches", &Stats::launches},
        {"launchesRefused", &Stats::launchesRefused},
        {"peerInfos", &Stats::peerInfos},
        {"catalogsSent", &Stats::catalogsSent},
        {"mappings", &Stats::mappings},
        {"mappingsRefused", &Stats::mappingsRefused},
        {"mappingReplies", &Stats::mappingReplies},
        {"keyActions", &Stats::keyActions},
        {"keyActionsRefused", &Stats::keyActionsRefused},
        {"shortcuts", &Stats::shortcuts},
        {"appKeyEdits", &Stats::appKeyEdits},
        {"appKeyEditsRefused", &Stats::appKeyEditsRefused},
        {"pickerRequests", &Stats::pickerRequests},
        {"pickerRequestsRefused", &Stats::pickerRequestsRefused},
        {"texts", &Stats::texts},
        {"textsRefused", &Stats::textsRefused},
        {"typedStrokes", &Stats::typedStrokes},
        {"textsInterrupted", &Stats::textsInterrupted},
        {"frontAppWatches", &Stats::frontAppWatches},
        {"frontAppWatchesRefused", &Stats::frontAppWatchesRefused},
        {"frontAppReports", &Stats::frontAppReports},
        {"awayWatches", &Stats::awayWatches},
        {"awayNotices", &Stats::awayNotices},
        {"scrolls", &Stats::scrolls},
        {"scrollsRefused", &Stats::scrollsRefused},
        {"scrollEvents", &Stats::scrollEvents},
    };
    // Holds while Stats is made of nothing but int64_t fields, one per row: 34 rows of 8 bytes
    // make 272. A field added without a row stops the build. Sizes are all it compares, so each
    // row must name a different field.
    static_assert(sizeof(Stats) == std::size(counters) * sizeof(int64_t), "a counter is missing");
    std::vector<std::string> changed;
    for (const auto& [name, field] : counters) {
        // A drop counts as a change just like a rise, and the size of the change is not reported.
        if (before.*field != after.*field) changed.emplace_back(name);
    }
    return changed;
}

}  // namespace receiver_core_test

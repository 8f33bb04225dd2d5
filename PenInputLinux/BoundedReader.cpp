/*
 * Claims the one read slot, which the queued job frees.
 */
#include "PenInputLinux/BoundedReader.h"

#include <utility>

namespace vellox::probe {

BoundedReader::BoundedReader(std::string threadName, std::chrono::milliseconds bound)
    : bound(bound), thread(std::move(threadName)) {}

bool BoundedReader::mayAsk() {
    if (thread.runsBelowCaller()) return false;
    bool idle = false;
    // Testing and claiming in one atomic step keeps two callers from both passing.
    return owed->compare_exchange_strong(idle, true);
}

}  // namespace vellox::probe

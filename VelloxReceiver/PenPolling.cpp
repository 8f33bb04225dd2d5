/*
 * Keeps the gaps between recent pen samples in a ring and turns them into a deadline for polling.
 */
#include "VelloxReceiver/PenPolling.h"

#include <algorithm>

namespace vellox::receiver {

uint64_t PenPolling::after(uint64_t now, bool near) {
    if (!near) {
        gaps_ = filled();
        last_ = 0;
        return 0;
    }
    gaps_[next_] = last_ != 0 && now >= last_ ? now - last_ : noGap;
    next_ = (next_ + 1) % history;
    last_ = now;
    std::size_t close = 0;
    uint64_t longest = 0;
    for (const uint64_t gap : gaps_) {
        if (gap > longestWindow) continue;
        ++close;
        longest = std::max(longest, gap);
    }
    if (close * 2 < history) return 0;
    // A longest gap of 100'000 waits 200'000; one of 5'000 is raised from 10'000 to 20'000.
    return now + std::clamp(2 * longest, shortestWindow, longestWindow);
}

}  // namespace vellox::receiver

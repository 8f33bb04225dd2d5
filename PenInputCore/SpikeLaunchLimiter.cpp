/*
 * Grants an action only when it keeps the least interval to the last grant and the window still
 * has room. Grants are appended in time order, so the back of the list is the latest.
 */
#include "PenInputCore/SpikeLaunchLimiter.h"

#include <algorithm>
#include <optional>

namespace vellox::probe {

SpikeLaunchLimiter::SpikeLaunchLimiter(uint64_t minIntervalNanos, uint64_t windowNanos,
                                       int64_t maxPerWindow)
    : minIntervalNanos_(minIntervalNanos), windowNanos_(windowNanos),
      maxPerWindow_(std::max<int64_t>(maxPerWindow, 1)) {}

bool SpikeLaunchLimiter::allow(uint64_t now) {
    std::erase_if(recent_, [&](uint64_t t) { return expired(t, now); });
    if (!recent_.empty()) {
        const uint64_t last = recent_.back();
        // The order test comes first, because the unsigned subtraction would otherwise wrap to a
        // huge interval and pass.
        if (now < last || now - last < minIntervalNanos_) return false;
    }
    if (static_cast<int64_t>(recent_.size()) >= maxPerWindow_) return false;
    recent_.push_back(now);
    return true;
}

bool SpikeLaunchLimiter::wouldAllow(uint64_t now) const {
    // The same three steps as allow, counting what pruning would keep instead of copying.
    int64_t kept = 0;
    std::optional<uint64_t> last;
    for (uint64_t t : recent_) {
        if (expired(t, now)) continue;
        ++kept;
        last = t;
    }
    if (last && (now < *last || now - *last < minIntervalNanos_)) return false;
    return kept < maxPerWindow_;
}

}  // namespace vellox::probe

/*
 * Measures how long a controller stays away: controllerLost stores the start, and recordReconnect
 * turns it into a count and a time, then clears it.
 */
#include "VelloxDiagnostics/ReceiverTiming.h"

#include <algorithm>
#include <cstddef>

namespace vellox::diagnostics {

void ReceiverTiming::recordReconnect(uint64_t now) {
    if (lostAt && now >= *lostAt) {
        reconnects += 1;
        // Capped before narrowing, since a gap beyond about 49.7 days would wrap in 32 bits.
        uint64_t millis = std::min<uint64_t>((now - *lostAt) / 1'000'000, UINT32_MAX);
        reconnectMillis.push_back(static_cast<uint32_t>(millis));
        if (reconnectMillis.size() > maxReconnectTimes) {
            // Drops the oldest times; reconnects still counts them.
            reconnectMillis.erase(reconnectMillis.begin(),
                                  reconnectMillis.end() -
                                      static_cast<std::ptrdiff_t>(maxReconnectTimes));
        }
    }
    lostAt.reset();
    hadController = true;
}

void ReceiverTiming::controllerLost(uint64_t at) {
    if (hadController && !lostAt) lostAt = at;
}

}  // namespace vellox::diagnostics

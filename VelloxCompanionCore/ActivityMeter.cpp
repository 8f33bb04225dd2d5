/*
 * Turns successive counter readings into a bounded history of rates, which current and peak then
 * read.
 */
#include "VelloxCompanionCore/ActivityMeter.h"

#include <algorithm>

namespace vellox::companion {

void ActivityMeter::record(uint64_t packets, uint64_t at) {
    // The differences below are unsigned, so a counter or clock that went back would wrap to a
    // huge value.
    if (lastCount && packets >= *lastCount && at > lastNanos) {
        const uint64_t span = at - lastNanos;
        if (span >= minimumSpanNanos) {
            const double seconds = static_cast<double>(span) / 1e9;
            // 30 packets in 125 ms give 30 / 0.125 = 240 per second.
            rates.push_back(static_cast<double>(packets - *lastCount) / seconds);
            if (rates.size() > capacity) {
                rates.erase(rates.begin(), rates.end() - static_cast<std::ptrdiff_t>(capacity));
            }
        }
    }
    lastCount = packets;
    lastNanos = at;
}

double ActivityMeter::current() const {
    return rates.empty() ? 0.0 : rates.back();
}

double ActivityMeter::peak() const {
    return rates.empty() ? 0.0 : *std::max_element(rates.begin(), rates.end());
}

}  // namespace vellox::companion

#include "VelloxLink/RoundTripEstimator.h"

namespace vellox::link {

void RoundTripEstimator::record(uint64_t r) {
    samples += 1;
    latest = r;
    if (!minimum || r < *minimum) minimum = r;
    if (!smoothed || !variation) {
        smoothed = r;
        variation = r / 2;
        return;
    }
    const uint64_t s = *smoothed;
    const uint64_t deviation = s > r ? s - r : r - s;
    // The variation moves from the old smoothed value, before that is updated.
    variation = (*variation - *variation / 4) + deviation / 4;
    smoothed = (s - s / 8) + r / 8;
}

}  // namespace vellox::link

/*
 * Keeps recent arrival times in a fixed ring that overwrites its oldest entry when full, with
 * every access under one mutex.
 */
#include "VelloxReceiver/Values/PenArrivalLog.h"

#include <algorithm>

namespace vellox::receiver {

void PenArrivalLog::record(uint64_t time) {
    std::lock_guard lock(mutex);
    // Keeps the ring sorted, so arrivals can return times oldest first without sorting.
    if (ring.last && time < *ring.last) return;
    ring.values[ring.next] = time;
    ring.next = (ring.next + 1) % capacity;
    ring.count = std::min(ring.count + 1, capacity);
    ring.last = time;
}

std::vector<uint64_t> PenArrivalLog::arrivals(uint64_t since) const {
    std::lock_guard lock(mutex);
    std::vector<uint64_t> out;
    out.reserve(ring.count);
    // Adding capacity first keeps the unsigned subtraction from wrapping: next 3 with count 5
    // gives 254.
    const std::size_t start = (ring.next + capacity - ring.count) % capacity;
    for (std::size_t i = 0; i < ring.count; ++i) {
        const uint64_t value = ring.values[(start + i) % capacity];
        if (value >= since) out.push_back(value);
    }
    return out;
}

std::optional<uint64_t> PenArrivalLog::lastArrival() const {
    std::lock_guard lock(mutex);
    return ring.last;
}

void PenArrivalLog::reset() {
    std::lock_guard lock(mutex);
    ring = Ring{};
}

}  // namespace vellox::receiver

/*
 * Collects pen delays in a vector that grows to its capacity and then serves as a ring, and
 * summarises them by receive time, whatever their slot order.
 */
#include "VelloxLink/PenDelayWindow.h"

#include <algorithm>

namespace vellox::link {

void PenDelayWindow::record(uint64_t excess, uint64_t receivedAt) {
    if (ring_.size() < capacity) {
        if (ring_.empty()) ring_.reserve(capacity);
        ring_.push_back({receivedAt, excess});
        return;
    }
    ring_[head_] = {receivedAt, excess};
    head_ = (head_ + 1) % capacity;
}

std::optional<PenDelayWindow::Summary> PenDelayWindow::summary(uint64_t now) const {
    std::vector<uint64_t> recent;
    recent.reserve(ring_.size());
    for (const Sample& sample : ring_) {
        if (sample.at <= now && now - sample.at <= windowNanos) recent.push_back(sample.excess);
    }
    if (recent.empty()) return std::nullopt;
    std::sort(recent.begin(), recent.end());
    // recent is not empty here, so size() - 1 cannot wrap; four values give index 3 / 2 = 1.
    return Summary{recent.size(), recent[(recent.size() - 1) / 2], recent.back()};
}

}  // namespace vellox::link

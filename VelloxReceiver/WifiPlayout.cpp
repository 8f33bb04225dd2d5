#include "VelloxReceiver/WifiPlayout.h"

#include <algorithm>
#include <utility>

namespace vellox::receiver {

WifiPlayout::WifiPlayout(platform::SerialQueue& queue, Deliver deliver, Guard guard)
    : queue_(queue), deliver_(std::move(deliver)), guard_(std::move(guard)) {
    // Room for what one sample can let out of the buffer (all that waits, and itself), twice, so
    // that delivering samples never grows it.
    ready_.reserve(2 * (Buffer::queueCapacity + 2));
}

void WifiPlayout::admit(const PlayoutItem& item, bool transition, uint64_t receivedAt) {
    const std::size_t first = ready_.size();
    buffer_.admit(item, item.timing, transition, queue_.now(), receivedAt, ready_);
    deliverReadyFrom(first);
    armTimer();
}

void WifiPlayout::deliverDue() {
    const std::size_t first = ready_.size();
    buffer_.drain(queue_.now(), ready_);
    deliverReadyFrom(first);
    armTimer();
}

// Delivers the ready samples from `first` on, then gives their room back. Each call works on its
// own end of the kept list, so a delivery that leads to another one leaves this one's samples
// alone.
void WifiPlayout::deliverReadyFrom(std::size_t first) {
    const std::size_t end = ready_.size();
    for (std::size_t i = first; i < end; ++i) {
        const PlayoutItem item = ready_[i];  // the list may grow under a nested delivery
        deliver_(item);
    }
    ready_.resize(first);
}

void WifiPlayout::armTimer() {
    const std::optional<uint64_t> next = buffer_.nextDue();
    if (!next) return;
    if (!timer_) timer_ = queue_.oneShot(guard_([this] { deliverDue(); }));
    timer_->arm(std::max(*next, queue_.now()));
}

}  // namespace vellox::receiver

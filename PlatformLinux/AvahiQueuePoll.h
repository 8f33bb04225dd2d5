#pragma once

#include "Platform/SerialQueue.h"

#include <avahi-common/watch.h>

#include <memory>

namespace vellox::platform {

// Avahi's event loop interface run on one of our serial queues: descriptor watches become the
// queue's read sources (writes are retried from posted tasks, as the D-Bus socket is nearly always
// writable) and timeouts become its one-shot timers. Every Avahi callback then runs on the queue,
// beside the rest of the owner's work. Lives on the queue; made and dropped there. Every Avahi
// object made with it must be freed before it.
class AvahiQueuePoll {
public:
    explicit AvahiQueuePoll(SerialQueue& queue);
    ~AvahiQueuePoll();

    AvahiQueuePoll(const AvahiQueuePoll&) = delete;
    AvahiQueuePoll& operator=(const AvahiQueuePoll&) = delete;

    const AvahiPoll* api() const { return &api_; }
    SerialQueue& queue() const { return queue_; }

private:
    SerialQueue& queue_;
    AvahiPoll api_{};
};

}  // namespace vellox::platform

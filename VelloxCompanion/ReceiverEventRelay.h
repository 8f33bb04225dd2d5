#pragma once

#include "Platform/SerialQueue.h"
#include "VelloxReceiver/Values/ReceiverEvent.h"

#include <atomic>
#include <functional>
#include <memory>

namespace vellox::companion {

// Carries the receiver's events to the main queue, in the order they were raised. A status record
// replaces the one before it, and the receiver publishes one per pen packet: a record is posted
// only when none is waiting on the main queue, and the newest of those raised meanwhile is held
// until the main queue has taken the last. A pen drawing faster than the windows redraw so keeps
// at most one record waiting instead of a backlog that grows for as long as the drawing lasts.
// Every other event is posted as it comes, and a held record goes ahead of it, so the model never
// sees a status older than an event that followed it.
//
// relay() runs on the receiver queue, the handler on the main queue; the relay's state is the
// receiver queue's but for two atomics both read: the count of records waiting on the main queue,
// which the main queue lowers as it takes one, and whether a record is held. The main queue posts
// back only when it took the last waiting record while one is held, so a receiver at rest is not
// woken once more for every record it publishes.
class ReceiverEventRelay final : public std::enable_shared_from_this<ReceiverEventRelay> {
public:
    using Handler = std::function<void(const receiver::ReceiverEvent&)>;

    static std::shared_ptr<ReceiverEventRelay> make(platform::SerialQueue& receiverQueue,
                                                    platform::SerialQueue& main, Handler handler);

    void relay(const receiver::ReceiverEvent& event);

private:
    ReceiverEventRelay(platform::SerialQueue& receiverQueue, platform::SerialQueue& main,
                       Handler handler);

    void postStatus(const receiver::ReceiverEvent& event);
    void postHeld();
    void statusTaken();

    platform::SerialQueue& receiverQueue_;
    platform::SerialQueue& main_;
    Handler handler_;
    std::atomic<int> statusesWaiting_{0};    // posted to the main queue and not yet taken
    std::atomic<bool> holdingShown_{false};  // holding_, for the main queue
    // The newest record raised while one was waiting; kept storage, so holding allocates nothing.
    receiver::ReceiverEvent held_{
        receiver::ReceiverEvent::Status{receiver::ReceiverStatus::blank()}};
    bool holding_ = false;
};

}  // namespace vellox::companion

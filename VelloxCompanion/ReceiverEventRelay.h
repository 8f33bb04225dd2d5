#pragma once

#include "Platform/SerialQueue.h"
#include "VelloxReceiver/Values/ReceiverEvent.h"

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
// receiver queue's, and the main queue tells it when a record was taken by posting back.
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
    int statusesWaiting_ = 0;  // posted to the main queue and not yet taken
    // The newest record raised while one was waiting; kept storage, so holding allocates nothing.
    receiver::ReceiverEvent held_{
        receiver::ReceiverEvent::Status{receiver::ReceiverStatus::blank()}};
    bool holding_ = false;
};

}  // namespace vellox::companion

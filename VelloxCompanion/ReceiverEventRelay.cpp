#include "VelloxCompanion/ReceiverEventRelay.h"

#include <utility>
#include <variant>

namespace vellox::companion {

using receiver::ReceiverEvent;

std::shared_ptr<ReceiverEventRelay> ReceiverEventRelay::make(platform::SerialQueue& receiverQueue,
                                                             platform::SerialQueue& main,
                                                             Handler handler) {
    return std::shared_ptr<ReceiverEventRelay>(
        new ReceiverEventRelay(receiverQueue, main, std::move(handler)));
}

ReceiverEventRelay::ReceiverEventRelay(platform::SerialQueue& receiverQueue,
                                       platform::SerialQueue& main, Handler handler)
    : receiverQueue_(receiverQueue), main_(main), handler_(std::move(handler)) {}

void ReceiverEventRelay::relay(const ReceiverEvent& event) {
    if (std::holds_alternative<ReceiverEvent::Status>(event.value)) {
        if (statusesWaiting_.load() == 0) {
            postStatus(event);
            return;
        }
        held_ = event;
        holding_ = true;
        holdingShown_.store(true);
        // Taken meanwhile, before the main queue could see the hold: nobody would post back.
        if (statusesWaiting_.load() == 0) postHeld();
        return;
    }
    postHeld();
    main_.post([self = shared_from_this(), event] { self->handler_(event); });
}

void ReceiverEventRelay::postStatus(const ReceiverEvent& event) {
    ++statusesWaiting_;
    main_.post([self = shared_from_this(), event] {
        // Told first, so the next record can be on its way while this one is handled.
        if (self->statusesWaiting_.fetch_sub(1) == 1 && self->holdingShown_.load())
            self->receiverQueue_.post([self] { self->statusTaken(); });
        self->handler_(event);
    });
}

void ReceiverEventRelay::postHeld() {
    if (!holding_) return;
    holding_ = false;
    holdingShown_.store(false);
    postStatus(held_);
}

void ReceiverEventRelay::statusTaken() {
    if (statusesWaiting_.load() == 0) postHeld();
}

}  // namespace vellox::companion

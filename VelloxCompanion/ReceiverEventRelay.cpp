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
        const auto& status = std::get<ReceiverEvent::Status>(event.value).status;
        const bool waiting = statusesWaiting_.load() != 0;
        const bool postNow = !waiting && spaced();
        // The last record posted takes this one's counts: when that makes the two equal, it is
        // the record held, and nothing is copied per pen packet.
        const bool countsOnly = !postNow && onlyCountsChanged(status);
        if (!waiting && !countsOnly) {
            // A record held for the spacing is older than this one: it is never shown after it.
            holding_ = false;
            holdingShown_.store(false);
            postStatus(event);
            return;
        }
        heldIsLastPosted_ = countsOnly;
        if (!countsOnly) held_ = event;
        holding_ = true;
        holdingShown_.store(true);
        // Taken meanwhile, before the main queue could see the hold: nobody would post back.
        sendHeldWhenDue();
        return;
    }
    postHeld();
    main_.post([self = shared_from_this(), event] { self->handler_(event); });
}

bool ReceiverEventRelay::onlyCountsChanged(const receiver::ReceiverStatus& next) {
    if (lastPostedAt_ == 0) return false;
    // The last record posted takes the new counts: the rest of it is compared as it was posted,
    // with no copy of the whole record per pen packet.
    lastPosted_.packets = next.packets;
    lastPosted_.eventsPosted = next.eventsPosted;
    lastPosted_.timing = next.timing;
    return lastPosted_ == next;
}

bool ReceiverEventRelay::spaced() const {
    const uint64_t now = receiverQueue_.now();
    return lastPostedAt_ == 0 || now < lastPostedAt_ || now - lastPostedAt_ >= statusSpacing;
}

void ReceiverEventRelay::sendHeldWhenDue() {
    if (!holding_ || statusesWaiting_.load() != 0) return;
    if (spaced() || (!heldIsLastPosted_ &&
                     !onlyCountsChanged(std::get<ReceiverEvent::Status>(held_.value).status))) {
        postHeld();
        return;
    }
    if (spacingTaskPosted_) return;
    spacingTaskPosted_ = true;
    receiverQueue_.postAfter(lastPostedAt_ + statusSpacing - receiverQueue_.now(),
                             [self = shared_from_this()] {
                                 self->spacingTaskPosted_ = false;
                                 self->sendHeldWhenDue();
                             });
}

void ReceiverEventRelay::postStatus(const ReceiverEvent& event) {
    lastPostedAt_ = receiverQueue_.now();
    lastPosted_ = std::get<ReceiverEvent::Status>(event.value).status;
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
    if (heldIsLastPosted_) std::get<ReceiverEvent::Status>(held_.value).status = lastPosted_;
    postStatus(held_);
}

void ReceiverEventRelay::statusTaken() {
    sendHeldWhenDue();
}

}  // namespace vellox::companion

#pragma once

#include "Platform/SerialQueue.h"
#include "VelloxReceiver/Values/ReceiverEvent.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace vellox::companion {

// Carries the receiver's events to the main queue, in the order they were raised. A status record
// replaces the one before it, and the receiver publishes one per pen packet: a record is posted
// only when none is waiting on the main queue, and the newest of those raised meanwhile is held
// until the main queue has taken the last; a record that changes only what every pen packet
// changes (the counts of packets and posted events, the processing delays) also waits until
// `statusSpacing` has passed since the last was posted. A pen drawing at 240 samples a second on
// the cable so wakes the main queue 4 times a second, not 240, while any other change (the pen's
// word beside the iPad, a link, an offer) goes at once: the counts change the activity line, its
// rate and the diagnostics' counters, which a person reads no faster, and each turn of the main
// queue while the pen draws costs a relayout and a repaint of the panel (a Wi-Fi pen's counts
// come with the receiver's half-second tick);
// and a pen drawing faster than the windows redraw keeps at most one record waiting instead of a
// backlog that grows for as long as the drawing lasts. Every other event is posted as it comes,
// and a held record goes ahead of it, so the model never sees a status older than an event that
// followed it.
//
// relay() runs on the receiver queue, the handler on the main queue; the relay's state is the
// receiver queue's but for two atomics both read: the count of records waiting on the main queue,
// which the main queue lowers as it takes one, and whether a record is held. The main queue posts
// back only when it took the last waiting record while one is held, so a receiver at rest is not
// woken once more for every record it publishes; a record held for the spacing alone is sent on
// by one delayed task on the receiver queue.
class ReceiverEventRelay final : public std::enable_shared_from_this<ReceiverEventRelay> {
public:
    using Handler = std::function<void(const receiver::ReceiverEvent&)>;

    static constexpr uint64_t statusSpacing = 250'000'000;

    static std::shared_ptr<ReceiverEventRelay> make(platform::SerialQueue& receiverQueue,
                                                    platform::SerialQueue& main, Handler handler);

    void relay(const receiver::ReceiverEvent& event);

private:
    ReceiverEventRelay(platform::SerialQueue& receiverQueue, platform::SerialQueue& main,
                       Handler handler);

    void postStatus(const receiver::ReceiverEvent& event);
    void postHeld();
    void statusTaken();
    // Sends the held record on now when nothing waits and the spacing has passed (or the record
    // changes more than counts), or once it has; a record still waiting sends it on when the main
    // queue takes it.
    void sendHeldWhenDue();
    bool spaced() const;
    // Whether the record differs from the last one posted only in what every pen packet changes.
    bool onlyCountsChanged(const receiver::ReceiverStatus& next);

    platform::SerialQueue& receiverQueue_;
    platform::SerialQueue& main_;
    Handler handler_;
    std::atomic<int> statusesWaiting_{0};    // posted to the main queue and not yet taken
    std::atomic<bool> holdingShown_{false};  // holding_, for the main queue
    // The newest record raised while one was waiting; kept storage, so holding allocates nothing.
    receiver::ReceiverEvent held_{
        receiver::ReceiverEvent::Status{receiver::ReceiverStatus::blank()}};
    bool holding_ = false;
    // The record held is the last one posted with the counts it was last compared with, and not
    // held_: it changed nothing else.
    bool heldIsLastPosted_ = false;
    uint64_t lastPostedAt_ = 0;  // when the last record was posted; 0 for none
    bool spacingTaskPosted_ = false;
    // The last record posted, with the counts (what every pen packet changes) of the record last
    // compared with it; kept storage.
    receiver::ReceiverStatus lastPosted_ = receiver::ReceiverStatus::blank();
};

}  // namespace vellox::companion

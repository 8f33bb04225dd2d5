#pragma once

#include "VelloxReceiver/Values/ReceiverEndpoint.h"

#include <cstdint>
#include <optional>

namespace vellox::receiver {

// What a cable link still held when the receiver stood still (stopped, or held up), read once it
// runs again. When the pen of a cable link is let go for quiet well after the let-go fell due, the
// receiver was not running to see the quiet, and what then waits in the link was sent before the
// let-go. The cable carries no send times, so that is told by the link's socket: every read from
// the let-go on is that backlog until one leaves nothing waiting behind it, and no pen sample of
// it is drawn. After it the touch that was let go does not go on (the iPad goes on sending it as
// one stroke, and more of it may come from buffers on the way): its contact samples are not drawn
// until the pen lifts, hovers or a new stroke begins, which is drawn as the next stroke. A let-go
// on time leaves nothing behind: the receiver ran and read what came. Over Wi-Fi the datagrams'
// send times keep stale samples out instead.
//
// A plain value on the receiver queue; times are monotonic nanoseconds.
class PenBacklog {
public:
    // A let-go this much later than due means the receiver was not running meanwhile: while a
    // pen is held the quiet is looked at every tenth of a second.
    static constexpr uint64_t lateNanos = 250'000'000;

    // One pen sample of a cable link as it arrives: the number of the link's read it came in,
    // whether more bytes waited in the link behind it, and what the sample is.
    struct Arrival {
        uint64_t read = 0;
        bool moreWaiting = false;
        bool contact = false;
        uint8_t stroke = 0;
    };

    // The endpoint's pen was let go for quiet at `at`, due at `due`; `touching` is the stroke
    // number of the touch it lifted (0 when the iPad gives none), nothing when it did not touch.
    void letGo(const ReceiverEndpoint& endpoint, uint64_t due, uint64_t at,
               std::optional<uint8_t> touching);
    // True when the sample is part of what the link held or of the touch let go: not to be drawn.
    bool isBacklog(const ReceiverEndpoint& endpoint, const Arrival& arrival);
    // The link is gone: nothing more of it is waited for.
    void forget(const ReceiverEndpoint& endpoint);

    // The link whose backlog is being read, if any.
    const std::optional<ReceiverEndpoint>& catchingUp() const { return endpoint_; }
    // Samples of the current or the last backlog that were not drawn.
    uint64_t dropped() const { return dropped_; }

private:
    std::optional<ReceiverEndpoint> endpoint_;
    bool rushing_ = false;              // reading what waited in the link
    std::optional<uint64_t> rushRead_;  // the read being taken
    bool rushEnds_ = false;             // nothing waited behind it
    std::optional<uint8_t> letGoStroke_;
    uint64_t dropped_ = 0;
};

}  // namespace vellox::receiver

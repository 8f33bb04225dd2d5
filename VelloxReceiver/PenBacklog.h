#pragma once

#include "VelloxReceiver/Values/ReceiverEndpoint.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace vellox::receiver {

// What a cable link still held when the receiver stood still (stopped, or held up), read once it
// runs again. When the pen of a cable link is let go for quiet well after the let-go fell due, the
// receiver was not running to see the quiet, and what then waits in the link was sent before the
// let-go: none of its pen samples is drawn. The cable carries no send times, so it is told by the
// link itself: every read from the let-go on is that backlog until one leaves nothing waiting in
// the link's socket behind it; and what the sender still held back (its socket was full) comes
// after that in a rush, faster than an iPad draws: samples closer than gapNanos to the one before,
// or more than rushSamples within rushWindowNanos. The first sample at the iPad's own pace ends
// the backlog, and the samples from there on are drawn: a touch that went on through the stall
// goes on as the next stroke, pressed where the pen is now. A let-go on time leaves nothing
// behind: the receiver ran and read what came. Over Wi-Fi the datagrams' send times keep stale
// samples out instead.
//
// A plain value on the receiver queue; times are monotonic nanoseconds.
class PenBacklog {
public:
    // A let-go this much later than due means the receiver was not running meanwhile: while a
    // pen is held the quiet is looked at every tenth of a second.
    static constexpr uint64_t lateNanos = 250'000'000;
    // An iPad draws at most 240 samples a second, handed over a few at a time on each screen
    // refresh: apart by 4 ms or more, and never more than about 8 in 25 ms.
    static constexpr uint64_t gapNanos = 2'000'000;
    static constexpr uint64_t rushWindowNanos = 25'000'000;
    static constexpr std::size_t rushSamples = 12;
    // Nothing read for this long after the let-go or the last of what waited, and no read left
    // bytes behind it: all that waited has been read, though the next touch has not come. A rush
    // pauses for far less while its sender refills the link.
    static constexpr uint64_t readNanos = 50'000'000;

    // One pen sample of a cable link as it arrives: when it was read, the number of the link's
    // read it came in, and whether more bytes waited in the link behind that read.
    struct Arrival {
        uint64_t at = 0;
        uint64_t read = 0;
        bool moreWaiting = false;
    };

    // The endpoint's pen was let go for quiet at `at`; the let-go fell due at `due`.
    void letGo(const ReceiverEndpoint& endpoint, uint64_t due, uint64_t at);
    // True when the sample was sent before the let-go: not to be drawn.
    bool isBacklog(const ReceiverEndpoint& endpoint, const Arrival& arrival);
    // The link is gone: nothing more of it is waited for.
    void forget(const ReceiverEndpoint& endpoint);
    // Ends the backlog being read when all that waited has been read by `now` (readNanos): what
    // the stall held up is known at once, when it covered the lift too, rather than only with
    // the next stroke, and that stroke's first sample is drawn. True when it ends it.
    bool settle(uint64_t now);

    // The link whose backlog is being read, if any.
    const std::optional<ReceiverEndpoint>& catchingUp() const { return endpoint_; }
    // Samples of the current or the last backlog that were not drawn.
    uint64_t dropped() const { return dropped_; }

private:
    std::optional<ReceiverEndpoint> endpoint_;
    bool draining_ = false;              // reading what waited in the link's socket
    std::optional<uint64_t> drainRead_;  // the read being taken
    bool drainEnds_ = false;             // nothing waited behind it
    uint64_t last_ = 0;                  // the let-go, then the latest sample
    std::deque<uint64_t> arrivals_;      // within rushWindowNanos of the latest
    uint64_t dropped_ = 0;
};

}  // namespace vellox::receiver

#pragma once

#include "VelloxReceiver/Values/ReceiverEndpoint.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace vellox::receiver {

// What a cable link still held when the receiver stood still (stopped, or held up), read in a
// rush once it runs again. The cable carries no send times, so it is told by its timing: when
// the pen of a cable link is let go for quiet well after the let-go fell due, the receiver was
// not running to see the quiet, and the samples that then pour in were sent before the let-go:
// they are not drawn. Samples closer than gapNanos to the one before (or to the let-go), or more
// than rushSamples within rushWindowNanos, are still the rush; the first that comes at the pace
// an iPad draws ends it, and the next contact starts the next stroke. A let-go on time, with the
// receiver running, leaves nothing behind: what was sent meanwhile has been read. (Over Wi-Fi the
// datagrams' own send times keep stale samples out.)
//
// A plain value on the receiver queue; times are monotonic nanoseconds of the arrival.
class PenBacklog {
public:
    // A let-go this much later than due means the receiver was not running meanwhile: the quiet
    // ticks every tenth of a second while a pen is held.
    static constexpr uint64_t lateNanos = 250'000'000;
    // An iPad draws at most 240 samples a second, handed over a few at a time on each screen
    // refresh: apart by 4 ms or more, and never more than about 8 in 25 ms.
    static constexpr uint64_t gapNanos = 2'000'000;
    static constexpr uint64_t rushWindowNanos = 25'000'000;
    static constexpr std::size_t rushSamples = 12;

    // The endpoint's pen was let go for quiet at `at`; the let-go fell due at `due`.
    void letGo(const ReceiverEndpoint& endpoint, uint64_t due, uint64_t at);
    // Each pen sample of a cable link, as it arrives: true when it is part of the rush and not
    // to be drawn.
    bool isBacklog(const ReceiverEndpoint& endpoint, uint64_t at);
    // The link is gone: nothing more of it is waited for.
    void forget(const ReceiverEndpoint& endpoint);

    // The link whose rush is being read, if any.
    const std::optional<ReceiverEndpoint>& catchingUp() const { return endpoint_; }
    // Samples of the current or the last rush that were not drawn.
    uint64_t dropped() const { return dropped_; }

private:
    std::optional<ReceiverEndpoint> endpoint_;
    uint64_t last_ = 0;              // the let-go, then the latest sample of the rush
    std::deque<uint64_t> arrivals_;  // within rushWindowNanos of the latest
    uint64_t dropped_ = 0;
};

}  // namespace vellox::receiver

// The Wi-Fi route's pen samples: each sample of an admitted peer is posted at once or held a
// little in the playout buffer, and a stall of this computer lets the pen go, leaves out what
// waited through it (of a link it may have outlived, everything sent before this computer ran
// again) and counts it in one line, which the link's quality leaves out as this computer's, not
// the network's.

#include "VelloxReceiver/WifiRoute.h"

#include "LinkFraming/SpikePacket.h"
#include "PenInputCore/QuicLanePolicy.h"
#include "VelloxLink/DatagramFreshness.h"
#include "VelloxLink/LinkProtocol.h"
#include "VelloxLink/PenDatagram.h"
#include "VelloxReceiver/LinkOutcomeWords.h"

#include <algorithm>
#include <string>

namespace vellox::receiver {

namespace {

// The tenth-second tick runs a second or more after the one before only when this computer stood
// still in between (stopped, or held up by a long task).
constexpr uint64_t stoodStillNanos = 1'000'000'000;
// A stall measured this long between two ticks outlasted the iPad's limit whatever the phase of
// the tick it began after: the iPad ended every link meanwhile.
constexpr uint64_t pastIPadLimitNanos = link::LinkProtocol::clientControlTimeoutNanos + 100'000'000;
// What a stall held up is read as soon as the receiver runs again: a tick this long after the
// last of it finds it all counted.
constexpr uint64_t heldUpReadNanos = 50'000'000;
// Sample numbers further apart than this across a stall are not one stroke's.
constexpr uint32_t maxSequenceGap = 1'000'000;
// A sample later than the link's fastest by more than this is not on time: the link's own limit.
constexpr uint64_t maxLatenessNanos = link::DatagramFreshness::Policy{}.maxLatenessNanos;

uint64_t rise(uint64_t from, uint64_t to) {
    return to > from ? to - from : 0;
}

// The sample's one-way offset: its receive time here less its send time on the iPad's clock,
// wrapped into 64 signed bits. The clocks' difference is in every offset of a link alike.
int64_t offsetOf(uint64_t receivedAt, const link::PenSampleTiming& timing) {
    return static_cast<int64_t>(receivedAt - timing.sentAt);
}

}  // namespace

void WifiRoute::didReceiveDatagram(std::span<const uint8_t> payload, quic::LinkPeerID peer) {
    if (!live("WifiRoute::didReceiveDatagram")) return;
    receiveDatagram(payload, peer, receiver_.queue.now(), std::nullopt);
}

void WifiRoute::didReceiveTimedDatagram(std::span<const uint8_t> payload, quic::LinkPeerID peer,
                                        uint64_t receivedAt,
                                        std::optional<link::PenSampleTiming> timing) {
    if (!live("WifiRoute::didReceiveTimedDatagram")) return;
    receiveDatagram(payload, peer, receivedAt, timing);
}

void WifiRoute::receiveDatagram(std::span<const uint8_t> payload, quic::LinkPeerID peer,
                                uint64_t receivedAt, std::optional<link::PenSampleTiming> timing) {
    // Only an admitted peer's valid pen packets go further; nothing else is even counted.
    if (!peers_.contains(peer) || !probe::QuicLanePolicy::isPenDatagram(payload)) return;
    if (payload.size() != PlayoutItem{}.bytes.size()) return;
    // The iPad may have ended this link while this computer stood still: what the stall held up
    // of it is not drawn, however fresh it looks to a link that heard nothing for so long.
    if (outlivedByStall(peer, receiver_.queue.now()) && heldUpByLongStall(peer, timing)) {
        holdUp(peer, receiver_.queue.now());
        ++stalledPen_->dropped;
        return;
    }
    if (timing && timing->excessNanos <= maxLatenessNanos)
        fastestOffset_[peer] =
            offsetOf(receivedAt, *timing) - static_cast<int64_t>(timing->excessNanos);
    receiver_.arrivals.record(receivedAt);
    PlayoutItem item;
    std::copy(payload.begin(), payload.end(), item.bytes.begin());
    item.peer = peer;
    item.receivedAt = receivedAt;
    item.timing = timing;
    if (!playoutOn()) {
        deliver(item);
        return;
    }
    playout_.admit(item, link::isTransitionPenPacket(payload), receivedAt);
}

void WifiRoute::deliver(const PlayoutItem& item) {
    // A sample whose peer went while it waited is dropped.
    if (!receiver_.running || !peers_.contains(item.peer)) return;
    // A stall of this computer may have left the pen down: let go first, then draw only what
    // did not wait through it. The let-go's housekeeping may have evicted the peer.
    receiver_.owner.letGoIfStoodStill(ReceiverEndpoint::wifi(item.peer), receiver_.queue.now());
    if (waitedThroughStall(item) || !receiver_.running || !peers_.contains(item.peer)) return;
    const uint64_t now = receiver_.queue.now();
    // The core never sees a time before the datagram arrived; the hold in the playout buffer is
    // not processing delay.
    const uint64_t posted = std::max(now, item.receivedAt);
    lastDrawn_[item.peer] = item.bytes;
    receiver_.owner.linkPayload(item.bytes, ReceiverEndpoint::wifi(item.peer), posted,
                                playoutOn() ? posted : item.receivedAt);
    if (item.timing) quality_.recordSample(*item.timing, item.receivedAt, now);
}

void WifiRoute::penLetGoAfterStall(quic::LinkPeerID peer, uint64_t due) {
    holdUp(peer, due);
}

void WifiRoute::holdUp(quic::LinkPeerID peer, uint64_t due) {
    const uint64_t now = receiver_.queue.now();
    // Another peer's stall is said first; the same peer's goes on counting.
    if (stalledPen_ && stalledPen_->peer != peer) sayHeldUp();
    if (!stalledPen_) {
        std::optional<uint32_t> lastDrawn;
        if (const auto drawn = lastDrawn_.find(peer); drawn != lastDrawn_.end()) {
            if (const auto packet = framing::SpikePacket::decodeOrNil(drawn->second))
                lastDrawn = packet->sequence;
        }
        const auto seen = seen_.find(peer);
        stalledPen_ = StalledPen{
            peer, due, now, lastDrawn, seen != seen_.end() ? seen->second : missed(peer), 0};
    }
    stalledPen_->due = std::max(stalledPen_->due, due);
    stalledPen_->readAt = now;
    // What waited in the playout buffer through the stall is not drawn.
    playout_.removeAll([&](const PlayoutItem& item) {
        const bool waited = item.peer == peer && item.receivedAt <= due;
        if (waited) ++stalledPen_->dropped;
        return waited;
    });
}

bool WifiRoute::waitedThroughStall(const PlayoutItem& item) {
    if (!stalledPen_ || stalledPen_->peer != item.peer) return false;
    // One already let out of the buffer when the pen was let go.
    if (item.receivedAt <= stalledPen_->due) {
        ++stalledPen_->dropped;
        return true;
    }
    // Samples received after the let-go fell due come in order behind the ones held up.
    sayHeldUp(item);
    return false;
}

WifiRoute::Missed WifiRoute::missed(quic::LinkPeerID peer) const {
    const auto metrics = server_ ? server_->metrics(peer) : std::nullopt;
    return metrics ? missedOf(metrics->datagrams) : Missed{};
}

WifiRoute::Missed WifiRoute::missedOf(const link::DatagramFreshness::Counters& counters) {
    return {counters.late + counters.recoveredLate, counters.lost};
}

void WifiRoute::sayHeldUp(const std::optional<PlayoutItem>& resumed,
                          const std::optional<Missed>& last) {
    const StalledPen stalled = *stalledPen_;
    stalledPen_.reset();
    const Missed missedNow = last ? *last : missed(stalled.peer);
    const uint64_t late = rise(stalled.before.late, missedNow.late);
    uint64_t count = stalled.dropped + late;
    // The numbers tell them all, those the iPad could not send while this computer took nothing
    // and those lost on the way included: the link counts those as lost, as its window of sample
    // numbers passes them.
    uint64_t lost = 0;
    const auto next = resumed ? framing::SpikePacket::decodeOrNil(resumed->bytes) : std::nullopt;
    if (next && stalled.lastDrawn) {
        const uint32_t between = next->sequence - *stalled.lastDrawn - 1;  // modulo 2^32
        if (between < maxSequenceGap) {
            count = std::max<uint64_t>(count, between);
            lost = between > stalled.dropped + late ? between - stalled.dropped - late : 0;
        }
    }
    if (peers_.contains(stalled.peer)) {
        HeldUp& held = heldUp_[stalled.peer];
        held.late += late;
        // The last stall's gap, as far as the link had counted it when this one began.
        held.lost += std::min(held.gapLost, rise(held.gapFrom, stalled.before.lost));
        held.gapFrom = stalled.before.lost;
        held.gapLost = lost;
    }
    if (count == 0) return;
    const std::string line = LinkOutcomeWords::heldUp("Wi-Fi", count);
    receiver_.owner.log(ReceiverLogLevel::info, line);
    // A program that keeps only its public lines says it too: the stroke has a gap there.
    receiver_.owner.diagnostic(ReceiverDiagnostic::penStream(line));
}

link::DatagramFreshness::Counters
WifiRoute::networkCounters(quic::LinkPeerID peer,
                           link::DatagramFreshness::Counters counters) const {
    const auto found = heldUp_.find(peer);
    if (found == heldUp_.end()) return counters;
    const HeldUp& held = found->second;
    const uint64_t fromLate = std::min(held.late, counters.late);
    counters.late -= fromLate;
    counters.recoveredLate -= std::min(held.late - fromLate, counters.recoveredLate);
    // The last gap is counted as lost only as the link's window passes it.
    const uint64_t lost = held.lost + std::min(held.gapLost, rise(held.gapFrom, counters.lost));
    counters.lost -= std::min(lost, counters.lost);
    return counters;
}

bool WifiRoute::readingStall(uint64_t now) const {
    if (stalledPen_) return true;
    return lastTickAt_ && now > *lastTickAt_ && now - *lastTickAt_ >= stoodStillNanos;
}

void WifiRoute::noticeStall(uint64_t now) {
    if (outlivedUntil_ && now > *outlivedUntil_) {
        outlived_.clear();
        outlivedUntil_.reset();
    }
    if (!lastTickAt_ || now <= *lastTickAt_ || now - *lastTickAt_ < pastIPadLimitNanos) return;
    if (outlivedFrom_ == lastTickAt_) return;
    // Every link of the stall's start: the iPad's side ended each meanwhile, and this side ends
    // it as soon as it reads the iPad's close, or at its own limit after the stall. One still
    // alive past that hands on again.
    outlivedFrom_ = lastTickAt_;
    outlivedEnded_ = now;
    outlivedUntil_ = now + link::LinkProtocol::controlTimeoutNanos;
    for (const auto& [peer, certificate] : peers_)
        outlived_.insert(peer);
}

bool WifiRoute::outlivedByStall(quic::LinkPeerID peer, uint64_t now) {
    noticeStall(now);
    return outlived_.contains(peer);
}

bool WifiRoute::heldUpByLongStall(quic::LinkPeerID peer,
                                  const std::optional<link::PenSampleTiming>& timing) {
    const auto fastest = fastestOffset_.find(peer);
    if (!timing || fastest == fastestOffset_.end()) return true;
    // When it would have come at the link's pace: sent before this computer ran again, it would
    // have come during the stall, and waited through it.
    const uint64_t due = timing->sentAt + static_cast<uint64_t>(fastest->second);
    if (static_cast<int64_t>(due - outlivedEnded_) < 0) return true;
    // Sent once this computer ran again: the iPad kept the link.
    outlived_.erase(peer);
    return false;
}

void WifiRoute::tick(uint64_t now) {
    noticeStall(now);
    if (peers_.empty()) {
        lastTickAt_.reset();
    } else {
        if (lastTickAt_ && now > *lastTickAt_ && now - *lastTickAt_ >= stoodStillNanos)
            lastStall_ = Stall{*lastTickAt_, now};
        lastTickAt_ = now;
    }
    if (stalledPen_) {
        if (now > stalledPen_->readAt && now - stalledPen_->readAt >= heldUpReadNanos) sayHeldUp();
        return;
    }
    for (const auto& [peer, certificate] : peers_)
        seen_[peer] = missed(peer);
}

std::optional<uint64_t> WifiRoute::stallBehindSilence(uint64_t now) const {
    std::optional<Stall> stall = lastStall_;
    // One that ends now: no tick has run since this computer went on.
    if (lastTickAt_ && now > *lastTickAt_ && now - *lastTickAt_ >= stoodStillNanos)
        stall = Stall{*lastTickAt_, now};
    if (!stall) return std::nullopt;
    const uint64_t length = stall->to - stall->from;
    // Shorter than the iPad's limit, the iPad waited it out: a silence after it is the iPad's.
    if (length < link::LinkProtocol::clientControlTimeoutNanos) return std::nullopt;
    // The silence began with the stall's end, or up to a ping before it.
    if (now > stall->to && now - stall->to > link::LinkProtocol::controlTimeoutNanos +
                                                 link::LinkProtocol::pingIntervalNanos)
        return std::nullopt;
    return length;
}

}  // namespace vellox::receiver

// The Wi-Fi route's pen samples: each sample of an admitted peer is posted at once or held a
// little in the playout buffer, and a stall of this computer lets the pen go, leaves out what
// waited through it and counts it in one line.

#include "VelloxReceiver/WifiRoute.h"

#include "LinkFraming/SpikePacket.h"
#include "PenInputCore/QuicLanePolicy.h"
#include "VelloxLink/LinkProtocol.h"
#include "VelloxLink/PenDatagram.h"

#include <algorithm>
#include <string>

namespace vellox::receiver {

namespace {

// The tenth-second tick runs a second or more after the one before only when this computer stood
// still in between (stopped, or held up by a long task).
constexpr uint64_t stoodStillNanos = 1'000'000'000;
// What a stall held up is read as soon as the receiver runs again: a tick this long after the
// let-go finds it all counted.
constexpr uint64_t heldUpReadNanos = 50'000'000;
// Sample numbers further apart than this across a stall are not one stroke's.
constexpr uint32_t maxSequenceGap = 1'000'000;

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
    if (stalledPen_) sayHeldUp();
    const auto seen = lateSeen_.find(peer);
    const uint64_t lateBefore = seen != lateSeen_.end() ? seen->second : lateSamples(peer);
    std::optional<uint32_t> lastDrawn;
    if (const auto drawn = lastDrawn_.find(peer); drawn != lastDrawn_.end()) {
        if (const auto packet = framing::SpikePacket::decodeOrNil(drawn->second))
            lastDrawn = packet->sequence;
    }
    stalledPen_ = StalledPen{peer, due, receiver_.queue.now(), lastDrawn, lateBefore, 0};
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

uint64_t WifiRoute::lateSamples(quic::LinkPeerID peer) const {
    const auto metrics = server_ ? server_->metrics(peer) : std::nullopt;
    return metrics ? metrics->datagrams.late + metrics->datagrams.recoveredLate : 0;
}

void WifiRoute::sayHeldUp(const std::optional<PlayoutItem>& resumed) {
    const StalledPen stalled = *stalledPen_;
    stalledPen_.reset();
    const uint64_t late = lateSamples(stalled.peer);
    uint64_t count = stalled.dropped + (late > stalled.lateBefore ? late - stalled.lateBefore : 0);
    // The numbers tell them all, those the iPad could not send while this computer took nothing
    // and those lost on the way included.
    const auto next = resumed ? framing::SpikePacket::decodeOrNil(resumed->bytes) : std::nullopt;
    if (next && stalled.lastDrawn) {
        const uint32_t between = next->sequence - *stalled.lastDrawn - 1;  // modulo 2^32
        if (between < maxSequenceGap) count = std::max<uint64_t>(count, between);
    }
    if (count == 0) return;
    const std::string line =
        count == 1 ? std::string("Wi-Fi: 1 pen sample held up while this computer stood still "
                                 "was not drawn; the pen was let go before it.")
                   : "Wi-Fi: " + std::to_string(count) +
                         " pen samples held up while this computer stood still were not drawn; "
                         "the pen was let go before them.";
    receiver_.owner.log(ReceiverLogLevel::info, line);
    // A program that keeps only its public lines says it too: the stroke has a gap there.
    receiver_.owner.diagnostic(ReceiverDiagnostic::penStream(line));
}

void WifiRoute::tick(uint64_t now) {
    if (peers_.empty()) {
        lastTickAt_.reset();
    } else {
        if (lastTickAt_ && now > *lastTickAt_ && now - *lastTickAt_ >= stoodStillNanos)
            lastStall_ = Stall{*lastTickAt_, now};
        lastTickAt_ = now;
    }
    if (stalledPen_) {
        if (now > stalledPen_->letGoAt && now - stalledPen_->letGoAt >= heldUpReadNanos)
            sayHeldUp();
        return;
    }
    for (const auto& [peer, certificate] : peers_)
        lateSeen_[peer] = lateSamples(peer);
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

// Wi-Fi pen samples: each sample of an admitted peer is logged, then posted at once or held a
// little in the playout buffer that evens out Wi-Fi delivery (WifiPlayout). Also the measures of
// every posted sample and the pen's move between two links of one iPad.

#include "VelloxReceiver/TabletReceiverLinkState.h"

#include "LinkFraming/SpikePacket.h"
#include "PenInputCore/QuicLanePolicy.h"
#include "VelloxLink/PenDatagram.h"

#include <algorithm>

namespace vellox::receiver {

void TabletReceiver::receiveWifiDatagram(std::span<const uint8_t> payload, quic::LinkPeerID peer,
                                         uint64_t receivedAt,
                                         std::optional<link::PenSampleTiming> timing) {
    // Only an admitted peer's valid pen packets go further; nothing else is even counted.
    if (!wifiPeers_.contains(peer) || !probe::QuicLanePolicy::isPenDatagram(payload)) return;
    if (payload.size() != PlayoutItem{}.bytes.size()) return;
    penArrivals_->record(receivedAt);
    PlayoutItem item;
    std::copy(payload.begin(), payload.end(), item.bytes.begin());
    item.peer = peer;
    item.receivedAt = receivedAt;
    item.timing = timing;
    if (!configuration_.wifiPlayout) {
        deliverWifiSample(item);
        return;
    }
    playout_.admit(item, link::isTransitionPenPacket(payload), receivedAt);
}

void TabletReceiver::deliverWifiSample(const PlayoutItem& item) {
    // A sample whose peer went while it waited is dropped.
    if (!running_ || !wifiPeers_.contains(item.peer)) return;
    const uint64_t now = queue_.now();
    movePenIfSamePeer(item);
    // The core never sees a time before the datagram arrived.
    const uint64_t posted = std::max(now, item.receivedAt);
    handleLinkPayload(item.bytes, ReceiverEndpoint::wifi(item.peer), posted);
    // The hold in the playout buffer is not processing delay.
    const uint64_t after = queue_.now();
    timing_.receiveToPost.record(configuration_.wifiPlayout ? posted : item.receivedAt, after);
    if (item.timing) {
        quality_.recordSample(*item.timing, item.receivedAt, now);
    }
}

void TabletReceiver::movePenIfSamePeer(const PlayoutItem& item) {
    const auto& active = core_->arbiter().active();
    if (!active) return;
    const quic::LinkPeerID* old = active->wifiPeer();
    if (!old || *old == item.peer) return;
    const auto oldPeer = wifiPeers_.find(*old);
    const auto newPeer = wifiPeers_.find(item.peer);
    if (oldPeer == wifiPeers_.end() || newPeer == wifiPeers_.end() ||
        oldPeer->second.fingerprint != newPeer->second.fingerprint) {
        return;
    }
    const auto packet = framing::SpikePacket::decodeOrNil(item.bytes);
    if (!packet) return;
    const ReceiverEndpoint from = *active;  // the move changes what active refers to
    if (core_->movePen(from, ReceiverEndpoint::wifi(item.peer), packet->sequence)) {
        quality_.penMoved();
        log(ReceiverLogLevel::info, "Pen moved to another Wi-Fi path of the same iPad.");
    }
}

}  // namespace vellox::receiver

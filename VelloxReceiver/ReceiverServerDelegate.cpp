/*
 * Passes what the link server reports on to the receiver. Every callback takes the same path: it
 * checks that the receiver still lives, then that it runs on the receiver's queue, and then hands
 * its arguments to one receiver method. The life check has to come first, because the queue check
 * already uses the receiver. A callback that comes too late is dropped without a word.
 */
#include "VelloxReceiver/ReceiverServerDelegate.h"

#include "VelloxReceiver/TabletReceiver.h"

namespace vellox::receiver {

// The token is held weakly and carries a flag. The receiver counts as gone when the token has been
// freed, and also when the flag is false while something else still holds the token.
bool ReceiverServerDelegate::alive() const {
    auto token = life.lock();
    return token && *token;
}

bool ReceiverServerDelegate::shouldAdmit(quic::LinkPeerID peer,
                                         const link::PeerFingerprint& fingerprint,
                                         const std::string& label) {
    // The server needs an answer here, so a peer that asks after the receiver is gone is refused.
    if (!alive()) return false;
    receiver.requireOnQueue("shouldAdmit");
    return receiver.admitWifiPeer(peer, fingerprint, label);
}

void ReceiverServerDelegate::didReceiveDatagram(std::span<const uint8_t> payload,
                                                quic::LinkPeerID peer) {
    if (!alive()) return;
    receiver.requireOnQueue("didReceiveDatagram");
    // No arrival time comes with this datagram, so the queue's present time stands in for it, and
    // no sample timing is passed.
    receiver.receiveWifiDatagram(payload, peer, receiver.queue_.now(), std::nullopt);
}

void ReceiverServerDelegate::didReceiveTimedDatagram(std::span<const uint8_t> payload,
                                                     quic::LinkPeerID peer, uint64_t receivedAt,
                                                     std::optional<link::PenSampleTiming> timing) {
    if (!alive()) return;
    receiver.requireOnQueue("didReceiveTimedDatagram");
    // The arrival time is passed on as given and not read again here, so that time spent between
    // arrival and this call still shows in what is measured from it.
    receiver.receiveWifiDatagram(payload, peer, receivedAt, timing);
}

void ReceiverServerDelegate::didReceiveStreamMessage(std::span<const uint8_t> payload,
                                                     quic::LinkPeerID peer, uint64_t receivedAt) {
    if (!alive()) return;
    receiver.requireOnQueue("didReceiveStreamMessage");
    receiver.receiveWifiStreamMessage(payload, peer, receivedAt);
}

void ReceiverServerDelegate::didDisconnect(quic::LinkPeerID peer,
                                           const link::LinkCloseReason& reason,
                                           const link::LinkMetrics& metrics) {
    if (!alive()) return;
    receiver.requireOnQueue("didDisconnect");
    receiver.wifiPeerDisconnected(peer, reason, metrics);
}

void ReceiverServerDelegate::didDecideTrust(const std::optional<link::TrustDecision>& decision,
                                            const std::optional<link::PeerFingerprint>& fingerprint,
                                            const std::string& label) {
    if (!alive()) return;
    receiver.requireOnQueue("didDecideTrust");
    // The decision and the fingerprint can each be empty; both go on as they came, and the
    // receiver has to handle the empty cases.
    receiver.wifiPairingRequested(decision, fingerprint, label);
}

void ReceiverServerDelegate::didRefuseHandshakes(const std::string& address, uint32_t refused) {
    if (!alive()) return;
    receiver.requireOnQueue("didRefuseHandshakes");
    receiver.wifiHandshakesRefused(address, refused);
}

void ReceiverServerDelegate::didChangeAdvertisement(platform::ServiceAdvertiser::State state,
                                                    const std::string& name,
                                                    const std::string& text) {
    if (!alive()) return;
    receiver.requireOnQueue("didChangeAdvertisement");
    receiver.wifiAdvertisementChanged(state, name, text);
}

void ReceiverServerDelegate::didReceivePairingCode(const link::PairingVerdict& verdict,
                                                   const link::PeerFingerprint& fingerprint,
                                                   const std::string& label) {
    if (!alive()) return;
    receiver.requireOnQueue("didReceivePairingCode");
    receiver.wifiPairingCode(verdict, fingerprint, label);
}

void ReceiverServerDelegate::didRequestWifiAllow(quic::LinkPeerID, const std::string& name,
                                                 const link::PeerFingerprint& fingerprint,
                                                 link::AllowCode) {
    if (!alive()) return;
    receiver.requireOnQueue("didRequestWifiAllow");
    // Only the name and the fingerprint go on. The code to show is read from the trust authority's
    // pending prompt when the status is rebuilt, in ReceiverStatusPublisher::showTrust.
    receiver.wifiAllowRequested(name, fingerprint);
}

}  // namespace vellox::receiver

/*
 * Turns each server callback into one call on the receiver, behind the same two steps: ask whether
 * the receiver still lives, then check that the call is on its queue. No lock is taken, so the
 * queue is what keeps these calls apart from the receiver's other work. Both datagram callbacks
 * meet in receiveWifiDatagram, which does the admission and packet checks itself. Only shouldAdmit
 * gives the server an answer; the others return nothing.
 */
#include "VelloxReceiver/TabletReceiverServerDelegate.h"

#include "VelloxReceiver/TabletReceiverLinkState.h"

namespace vellox::receiver {

// False in two cases: the token's last owner is gone, so lock() gives null, or the token still
// exists but has been set to false. The lock lasts only for this call and does not keep the
// receiver alive afterwards.
bool TabletReceiver::ServerDelegate::alive() const {
    auto token = life.lock();
    return token && *token;
}

bool TabletReceiver::ServerDelegate::shouldAdmit(quic::LinkPeerID peer,
                                                 const link::PeerFingerprint& fingerprint,
                                                 const std::string& label) {
    // This has to come before requireOnQueue, which is itself a call through the receiver
    // reference.
    if (!alive()) return false;
    receiver.requireOnQueue("shouldAdmit");
    return receiver.admitWifiPeer(peer, fingerprint, label);
}

void TabletReceiver::ServerDelegate::didReceiveDatagram(std::span<const uint8_t> payload,
                                                        quic::LinkPeerID peer) {
    if (!alive()) return;
    receiver.requireOnQueue("didReceiveDatagram");
    // No arrival time comes with this callback, so the queue's clock is read here, and any delay
    // before this point goes unseen. With no timing attached, deliverWifiSample records no quality
    // sample for it.
    receiver.receiveWifiDatagram(payload, peer, receiver.queue_.now(), std::nullopt);
}

void TabletReceiver::ServerDelegate::didReceiveTimedDatagram(
    std::span<const uint8_t> payload, quic::LinkPeerID peer, uint64_t receivedAt,
    std::optional<link::PenSampleTiming> timing) {
    if (!alive()) return;
    receiver.requireOnQueue("didReceiveTimedDatagram");
    // The arrival time is passed on unchanged. deliverWifiSample uses it as a floor for the
    // posting time: if the queue reads 990 and the datagram arrived at 1000, the sample is posted
    // as 1000.
    receiver.receiveWifiDatagram(payload, peer, receivedAt, timing);
}

void TabletReceiver::ServerDelegate::didReceiveStreamMessage(std::span<const uint8_t> payload,
                                                             quic::LinkPeerID peer,
                                                             uint64_t receivedAt) {
    if (!alive()) return;
    receiver.requireOnQueue("didReceiveStreamMessage");
    receiver.receiveWifiStreamMessage(payload, peer, receivedAt);
}

void TabletReceiver::ServerDelegate::didDisconnect(quic::LinkPeerID peer,
                                                   const link::LinkCloseReason& reason,
                                                   const link::LinkMetrics& metrics) {
    if (!alive()) return;
    receiver.requireOnQueue("didDisconnect");
    receiver.wifiPeerDisconnected(peer, reason, metrics);
}

// Decision and fingerprint may each be empty and are passed on as they are, so
// wifiPairingRequested must handle either one missing.
void TabletReceiver::ServerDelegate::didDecideTrust(
    const std::optional<link::TrustDecision>& decision,
    const std::optional<link::PeerFingerprint>& fingerprint, const std::string& label) {
    if (!alive()) return;
    receiver.requireOnQueue("didDecideTrust");
    receiver.wifiPairingRequested(decision, fingerprint, label);
}

void TabletReceiver::ServerDelegate::didRefuseHandshakes(const std::string& address,
                                                         uint32_t refused) {
    if (!alive()) return;
    receiver.requireOnQueue("didRefuseHandshakes");
    receiver.wifiHandshakesRefused(address, refused);
}

void TabletReceiver::ServerDelegate::didChangeAdvertisement(
    platform::ServiceAdvertiser::State state, const std::string& name, const std::string& text) {
    if (!alive()) return;
    receiver.requireOnQueue("didChangeAdvertisement");
    receiver.wifiAdvertisementChanged(state, name, text);
}

void TabletReceiver::ServerDelegate::didReceivePairingCode(const link::PairingVerdict& verdict,
                                                           const link::PeerFingerprint& fingerprint,
                                                           const std::string& label) {
    if (!alive()) return;
    receiver.requireOnQueue("didReceivePairingCode");
    receiver.wifiPairingCode(verdict, fingerprint, label);
}

// The peer and the allow code are left unnamed because wifiAllowRequested takes neither; the
// request goes on with just the name and the fingerprint.
void TabletReceiver::ServerDelegate::didRequestWifiAllow(quic::LinkPeerID, const std::string& name,
                                                         const link::PeerFingerprint& fingerprint,
                                                         link::AllowCode) {
    if (!alive()) return;
    receiver.requireOnQueue("didRequestWifiAllow");
    receiver.wifiAllowRequested(name, fingerprint);
}

}  // namespace vellox::receiver

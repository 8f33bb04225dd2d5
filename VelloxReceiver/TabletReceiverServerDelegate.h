/*
 * Declares the adapter that stands between the Wi-Fi link server and the receiver. The server sees
 * only the LinkServerDelegate interface, while nesting the class in TabletReceiver lets its
 * methods reach the receiver's non-public members. It keeps no link state of its own, just the
 * receiver and the token that tells whether the receiver may still be used.
 */
#pragma once

#include "VelloxReceiver/LinkServer.h"
#include "VelloxReceiver/TabletReceiver.h"

#include <memory>

namespace vellox::receiver {

// Forwards the Wi-Fi link server's callbacks to the receiver. Holds the receiver weakly: once it
// is gone nothing happens and admission is refused.
class TabletReceiver::ServerDelegate final : public LinkServerDelegate {
public:
    // Inside the initializer, std::move(life) moves the parameter, which hides the member of the
    // same name.
    ServerDelegate(TabletReceiver& receiver, std::weak_ptr<bool> life)
        : receiver(receiver), life(std::move(life)) {}

    bool shouldAdmit(quic::LinkPeerID peer, const link::PeerFingerprint& fingerprint,
                     const std::string& label) override;
    void didReceiveDatagram(std::span<const uint8_t> payload, quic::LinkPeerID peer) override;
    // receivedAt must be on the same clock as the receiver queue's now(), since the two are
    // compared when the sample is posted.
    void didReceiveTimedDatagram(std::span<const uint8_t> payload, quic::LinkPeerID peer,
                                 uint64_t receivedAt,
                                 std::optional<link::PenSampleTiming> timing) override;
    void didReceiveStreamMessage(std::span<const uint8_t> payload, quic::LinkPeerID peer,
                                 uint64_t receivedAt) override;
    void didDisconnect(quic::LinkPeerID peer, const link::LinkCloseReason& reason,
                       const link::LinkMetrics& metrics) override;
    void didDecideTrust(const std::optional<link::TrustDecision>& decision,
                        const std::optional<link::PeerFingerprint>& fingerprint,
                        const std::string& label) override;
    void didRefuseHandshakes(const std::string& address, uint32_t refused) override;
    void didChangeAdvertisement(platform::ServiceAdvertiser::State state, const std::string& name,
                                const std::string& text) override;
    void didReceivePairingCode(const link::PairingVerdict& verdict,
                               const link::PeerFingerprint& fingerprint,
                               const std::string& label) override;
    void didRequestWifiAllow(quic::LinkPeerID peer, const std::string& name,
                             const link::PeerFingerprint& fingerprint,
                             link::AllowCode code) override;

private:
    // Every override must ask this before it touches the receiver.
    bool alive() const;

    // A plain reference that does not extend the receiver's lifetime; it may be used only after
    // alive() has returned true.
    TabletReceiver& receiver;
    // Weak, so that a delegate outliving the receiver does not keep the token alive and mistake it
    // for a living receiver.
    std::weak_ptr<bool> life;
};

}  // namespace vellox::receiver

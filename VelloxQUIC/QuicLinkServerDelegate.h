#pragma once

#include "Platform/ServiceAdvertiser.h"
#include "VelloxLink/AllowFlow.h"
#include "VelloxLink/LinkCloseReason.h"
#include "VelloxLink/LinkMetrics.h"
#include "VelloxLink/LinkPeerID.h"
#include "VelloxLink/PairingOffer.h"
#include "VelloxLink/PenSampleTiming.h"
#include "VelloxLink/TrustGate.h"
#include "VelloxQUIC/PeerCertificate.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vellox::quic {

class QuicLinkServer;

// What the QUIC link server tells its owner, the tablet receiver. The server holds it weakly and
// calls it synchronously on the server's queue; the delegate may call the server back from inside
// any of these calls.
class QuicLinkServerDelegate {
public:
    virtual ~QuicLinkServerDelegate() = default;

    // After a good hello: may this iPad join? Only asked for a peer whose certificate passed.
    virtual bool shouldAdmit(QuicLinkServer& server, LinkPeerID peer,
                             const PeerCertificate& certificate) = 0;
    // A pen payload without timing. The server itself never calls it; it is part of the
    // interface for callers that have no timing to give.
    virtual void didReceiveDatagram(QuicLinkServer& server, std::span<const uint8_t> payload,
                                    LinkPeerID peer, uint64_t receivedAt) = 0;
    // Every pen packet of a datagram (recovered ones first) with its timing when the session
    // could give one, and every pen transition from the control stream without timing.
    virtual void didReceiveTimedDatagram(QuicLinkServer& server, std::span<const uint8_t> payload,
                                         LinkPeerID peer, uint64_t receivedAt,
                                         const std::optional<link::PenSampleTiming>& timing) = 0;
    // Every command record's payload from the control stream.
    virtual void didReceiveStreamMessage(QuicLinkServer& server, std::span<const uint8_t> payload,
                                         LinkPeerID peer, uint64_t receivedAt) = 0;
    // Once per peer, when it is closed, with the session's last figures.
    virtual void didDisconnect(QuicLinkServer& server, LinkPeerID peer,
                               const link::LinkCloseReason& reason,
                               const link::LinkMetrics& metrics) = 0;
    // Every TLS peer check, with the certificate the handshake carried (nothing without one);
    // of the refusals, only the first from an address in a minute.
    virtual void didDecideTrust(QuicLinkServer& server, const link::TrustDecision& decision,
                                const std::optional<PeerCertificate>& certificate) = 0;
    // How many more handshakes from the address (empty: from many others) were refused in the
    // minute after the one told; at most once a minute per address.
    virtual void didRefuseHandshakes(QuicLinkServer&, const std::string& /*address*/,
                                     uint32_t /*refused*/) {}
    // Where the service's announcement stands, as the advertiser tells it.
    virtual void didChangeAdvertisement(QuicLinkServer&, platform::ServiceAdvertiser::State,
                                        const std::string& /*name*/, const std::string& /*text*/) {}
    // A pairing proof has been checked (and, when accepted, the book saved).
    virtual void didReceivePairingCode(QuicLinkServer& server, const link::PairingVerdict& verdict,
                                       const PeerCertificate& certificate) = 0;
    // An allow prompt with its code is ready for the user.
    virtual void didRequestWifiAllow(QuicLinkServer& server, const std::string& name,
                                     link::AllowCode code, const PeerCertificate& certificate) = 0;
};

}  // namespace vellox::quic

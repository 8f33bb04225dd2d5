#pragma once

#include "Platform/QuicTransport.h"
#include "Platform/ServiceAdvertiser.h"
#include "VelloxQUIC/QuicLinkServer.h"
#include "VelloxReceiver/LinkServer.h"

#include <functional>
#include <memory>
#include <string>

namespace vellox::receiver {

// The QUIC link server as the receiver's Wi-Fi link server: every operation goes to the QUIC
// server, and its delegate calls come back to the receiver's delegate in the receiver's terms (a
// certificate becomes its fingerprint and label; an allow prompt names the connection that asked).
// Lives on the receiver's queue, like the server it holds.
class QuicLinkServerAdapter final : public LinkServer {
public:
    // An empty service name is not advertised.
    QuicLinkServerAdapter(const Parameters& parameters, quic::QuicLinkServer::Services services);
    ~QuicLinkServerAdapter() override;

    QuicLinkServerAdapter(const QuicLinkServerAdapter&) = delete;
    QuicLinkServerAdapter& operator=(const QuicLinkServerAdapter&) = delete;

    void setDelegate(LinkServerDelegate* delegate) override;
    void start(platform::QuicStateHandler listenerState) override;
    void stop(bool quitting) override;

    std::optional<uint16_t> port() const override;
    std::vector<quic::LinkPeerID> establishedPeers() const override;
    std::optional<link::LinkMetrics> metrics(quic::LinkPeerID peer) const override;
    std::optional<link::PenDelayWindow::Summary>
    penDelaySummary(quic::LinkPeerID peer) const override;
    std::optional<uint8_t> negotiatedVersion(quic::LinkPeerID peer) const override;
    bool hasOpenStreams(quic::LinkPeerID peer) const override;
    std::optional<link::WifiPathChooser::Path> wifiPath(quic::LinkPeerID peer) const override;

    std::shared_ptr<platform::QuicStream> openStream(quic::LinkPeerID peer) override;
    bool sendCommand(std::span<const uint8_t> payload, quic::LinkPeerID peer) override;
    bool sendBulk(const std::vector<std::vector<uint8_t>>& payloads, quic::LinkPeerID peer,
                  bool replacing) override;
    void networkPathChanged() override;
    void disconnect(quic::LinkPeerID peer, link::ControlRecord::GoodbyeReason reason) override;
    void setAllowListening(bool on) override;
    link::AllowDecision answerAllow(const link::PeerFingerprint& fingerprint, bool allow) override;
    void setPeerToPeer(bool on) override;

    // What the receiver never asks, for checks from outside: every peer the server holds,
    // established or not, and the certificate one showed.
    std::vector<quic::LinkPeerID> peerIDs() const;
    std::optional<quic::PeerCertificate> certificate(quic::LinkPeerID peer) const;

    // The QUIC server underneath, for figures the receiver does not ask for.
    const quic::QuicLinkServer& server() const { return *server_; }

private:
    class Bridge;

    std::shared_ptr<quic::QuicLinkServer> server_;
    std::shared_ptr<Bridge> bridge_;
};

// Makes QUIC link servers for the receiver on the given transport, with an advertiser made for
// the receiver's queue (none: never advertised), listening on host ("::" takes IPv4 and IPv6).
using ServiceAdvertiserMaker =
    std::function<std::shared_ptr<platform::ServiceAdvertiser>(platform::SerialQueue& queue)>;
LinkServerFactory quicLinkServerFactory(std::shared_ptr<platform::QuicTransport> transport,
                                        ServiceAdvertiserMaker advertiser, std::string host = "::");

}  // namespace vellox::receiver

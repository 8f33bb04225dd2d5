/*
 * Puts the QUIC link server behind the receiver's LinkServer interface. Calls from the receiver
 * pass straight to server_, while calls from the server arrive at a Bridge, which drops the server
 * argument, reduces certificates to fingerprint and label and hands the rest to its target. The
 * constructor joins server and bridge, so the bridge is in place before start can run; the target
 * stays null until setDelegate. quicLinkServerFactory packs the transport, advertiser maker and
 * host into a function that builds one adapter per call.
 */
#include "VelloxReceiver/QuicLinkServerAdapter.h"

#include <stdexcept>

namespace vellox::receiver {

// The QUIC server's delegate: holds the receiver's delegate weakly (the receiver clears it before
// it lets the server go) and translates each call.
class QuicLinkServerAdapter::Bridge final : public quic::QuicLinkServerDelegate {
public:
    explicit Bridge(std::shared_ptr<quic::TrustAuthority> trust) : trust(std::move(trust)) {}

    // Not owned. While it is null, admissions are refused and the other calls are dropped, so the
    // server may call the bridge before a delegate is set and after it is cleared.
    LinkServerDelegate* target = nullptr;

    bool shouldAdmit(quic::QuicLinkServer&, quic::LinkPeerID peer,
                     const quic::PeerCertificate& certificate) override {
        return target && target->shouldAdmit(peer, certificate.fingerprint, certificate.label);
    }
    void didReceiveDatagram(quic::QuicLinkServer&, std::span<const uint8_t> payload,
                            quic::LinkPeerID peer, uint64_t) override {
        if (target) target->didReceiveDatagram(payload, peer);
    }
    void didReceiveTimedDatagram(quic::QuicLinkServer&, std::span<const uint8_t> payload,
                                 quic::LinkPeerID peer, uint64_t receivedAt,
                                 const std::optional<link::PenSampleTiming>& timing) override {
        if (target) target->didReceiveTimedDatagram(payload, peer, receivedAt, timing);
    }
    void didReceiveStreamMessage(quic::QuicLinkServer&, std::span<const uint8_t> payload,
                                 quic::LinkPeerID peer, uint64_t receivedAt) override {
        if (target) target->didReceiveStreamMessage(payload, peer, receivedAt);
    }
    void didDisconnect(quic::QuicLinkServer&, quic::LinkPeerID peer,
                       const link::LinkCloseReason& reason,
                       const link::LinkMetrics& metrics) override {
        if (target) target->didDisconnect(peer, reason, metrics);
    }
    void didDecideTrust(quic::QuicLinkServer&, const link::TrustDecision& decision,
                        const std::optional<quic::PeerCertificate>& certificate) override {
        if (!target) return;
        if (certificate) {
            target->didDecideTrust(decision, certificate->fingerprint, certificate->label);
        } else {
            // A decision can come without a certificate; the receiver then gets no fingerprint and
            // an empty label.
            target->didDecideTrust(decision, std::nullopt, std::string());
        }
    }
    void didRefuseHandshakes(quic::QuicLinkServer&, const std::string& address,
                             uint32_t refused) override {
        if (target) target->didRefuseHandshakes(address, refused);
    }
    void didChangeAdvertisement(quic::QuicLinkServer&, platform::ServiceAdvertiser::State state,
                                const std::string& name, const std::string& text) override {
        if (target) target->didChangeAdvertisement(state, name, text);
    }
    void didReceivePairingCode(quic::QuicLinkServer&, const link::PairingVerdict& verdict,
                               const quic::PeerCertificate& certificate) override {
        if (target)
            target->didReceivePairingCode(verdict, certificate.fingerprint, certificate.label);
    }
    void didRequestWifiAllow(quic::QuicLinkServer& server, const std::string& name,
                             link::AllowCode code,
                             const quic::PeerCertificate& certificate) override {
        if (!target) return;
        // The server hands over a certificate but no peer, while the receiver's call needs one, so
        // the connection is looked up first. When none is found the request goes no further.
        const auto peer = askingPeer(server, certificate.fingerprint);
        if (!peer) return;
        target->didRequestWifiAllow(*peer, name, certificate.fingerprint, code);
    }

private:
    // The allow desk's prompt names the connection that asked (its token is the peer's number);
    // an older connection of the same iPad is not the one waiting for the answer.
    std::optional<quic::LinkPeerID> askingPeer(const quic::QuicLinkServer& server,
                                               const link::PeerFingerprint& fingerprint) const {
        // The pending prompt is read at the server queue's present time and counts only when its
        // fingerprint is the one asked about; a prompt for another iPad would otherwise put its
        // token on this request.
        const auto prompt = trust->pendingAllowPrompt(server.queue().now());
        if (prompt && prompt->fingerprint == fingerprint) return quic::LinkPeerID{prompt->token};
        // Without a matching prompt the peers are searched by certificate. The loop runs to its
        // end, so the last match wins: if 3, 5 and 8 are listed in that order and 3 and 8 show
        // this fingerprint, 8 is returned. A peer with no certificate to show is passed over.
        std::optional<quic::LinkPeerID> found;
        for (const quic::LinkPeerID peer : server.peerIDs()) {
            const auto shown = server.certificate(peer);
            if (shown && shown->fingerprint == fingerprint) found = peer;
        }
        return found;
    }

    // Shared ownership, so the authority stays alive for as long as the bridge may consult it.
    std::shared_ptr<quic::TrustAuthority> trust;
};

QuicLinkServerAdapter::QuicLinkServerAdapter(const Parameters& parameters,
                                             quic::QuicLinkServer::Services services) {
    // Both are needed below: the queue is dereferenced for the server, and the bridge reads the
    // trust authority's prompts. Throwing here comes before any server is made.
    if (!parameters.queue || !parameters.trust)
        throw std::invalid_argument("a link server needs its queue and trust authority");
    quic::QuicLinkServer::Limits limits;
    limits.maxPeers = parameters.limits.maxPeers;
    limits.maxStreamsPerPeer = parameters.limits.maxStreamsPerPeer;
    limits.tickNanos = parameters.limits.tickNanos;
    limits.pathReportNanos = parameters.limits.pathReportNanos;
    limits.versions =
        link::VersionRange{parameters.limits.minVersion, parameters.limits.maxVersion};
    // An empty name becomes no name at all, so the server can tell not advertising from a name.
    std::optional<std::string> serviceName;
    if (!parameters.serviceName.empty()) serviceName = parameters.serviceName;
    server_ = quic::QuicLinkServer::make(parameters.identity, parameters.trust, *parameters.queue,
                                         std::move(serviceName), parameters.port, limits,
                                         parameters.peerToPeer, std::move(services));
    bridge_ = std::make_shared<Bridge>(parameters.trust);
    server_->setDelegate(bridge_);
}

QuicLinkServerAdapter::~QuicLinkServerAdapter() {
    // Cleared before the members are released, so a call that still reaches the bridge while the
    // server winds down, or later if something else holds it, no longer touches the receiver's
    // delegate.
    bridge_->target = nullptr;
}

void QuicLinkServerAdapter::setDelegate(LinkServerDelegate* delegate) {
    // Only the target changes; the server keeps the same bridge, so this works before or after
    // start, and null detaches the receiver.
    bridge_->target = delegate;
}

void QuicLinkServerAdapter::start(platform::QuicStateHandler listenerState) {
    server_->start(std::move(listenerState));
}

void QuicLinkServerAdapter::stop(bool quitting) {
    server_->stop(quitting);
}

std::optional<uint16_t> QuicLinkServerAdapter::port() const {
    return server_->port();
}

std::vector<quic::LinkPeerID> QuicLinkServerAdapter::peerIDs() const {
    return server_->peerIDs();
}

std::vector<quic::LinkPeerID> QuicLinkServerAdapter::establishedPeers() const {
    return server_->establishedPeers();
}

std::optional<link::LinkMetrics> QuicLinkServerAdapter::metrics(quic::LinkPeerID peer) const {
    return server_->metrics(peer);
}

std::optional<link::PenDelayWindow::Summary>
QuicLinkServerAdapter::penDelaySummary(quic::LinkPeerID peer) const {
    return server_->penDelaySummary(peer);
}

std::optional<uint8_t> QuicLinkServerAdapter::negotiatedVersion(quic::LinkPeerID peer) const {
    return server_->negotiatedVersion(peer);
}

std::optional<quic::PeerCertificate>
QuicLinkServerAdapter::certificate(quic::LinkPeerID peer) const {
    return server_->certificate(peer);
}

bool QuicLinkServerAdapter::hasOpenStreams(quic::LinkPeerID peer) const {
    return server_->hasOpenStreams(peer);
}

std::optional<link::WifiPathChooser::Path>
QuicLinkServerAdapter::wifiPath(quic::LinkPeerID peer) const {
    return server_->wifiPath(peer);
}

std::shared_ptr<platform::QuicStream> QuicLinkServerAdapter::openStream(quic::LinkPeerID peer) {
    return server_->openStream(peer);
}

bool QuicLinkServerAdapter::sendCommand(std::span<const uint8_t> payload, quic::LinkPeerID peer) {
    return server_->sendCommand(payload, peer);
}

bool QuicLinkServerAdapter::sendBulk(const std::vector<std::vector<uint8_t>>& payloads,
                                     quic::LinkPeerID peer, bool replacing) {
    return server_->sendBulk(payloads, peer, replacing);
}

void QuicLinkServerAdapter::networkPathChanged() {
    server_->networkPathChanged();
}

void QuicLinkServerAdapter::disconnect(quic::LinkPeerID peer,
                                       link::ControlRecord::GoodbyeReason reason) {
    server_->disconnect(peer, reason);
}

void QuicLinkServerAdapter::setAllowListening(bool on) {
    server_->setAllowListening(on);
}

link::AllowDecision QuicLinkServerAdapter::answerAllow(const link::PeerFingerprint& fingerprint,
                                                       bool allow) {
    return server_->answerAllow(fingerprint, allow);
}

void QuicLinkServerAdapter::setPeerToPeer(bool on) {
    server_->setPeerToPeer(on);
}

LinkServerFactory quicLinkServerFactory(std::shared_ptr<platform::QuicTransport> transport,
                                        ServiceAdvertiserMaker advertiser, std::string host) {
    // The function owns its transport, advertiser maker and host, and copies them out on each call
    // rather than moving them, so it can make server after server, with the transport shared among
    // them.
    return [transport = std::move(transport), advertiser = std::move(advertiser),
            host = std::move(host)](const LinkServer::Parameters& parameters) {
        quic::QuicLinkServer::Services services;
        services.transport = transport;
        // The queue is checked before it is dereferenced, since the adapter's constructor, which
        // throws on a missing queue, runs only afterwards. With no maker the advertiser is left
        // unset.
        if (advertiser && parameters.queue) services.advertiser = advertiser(*parameters.queue);
        services.host = host;
        return std::unique_ptr<LinkServer>(
            std::make_unique<QuicLinkServerAdapter>(parameters, std::move(services)));
    };
}

}  // namespace vellox::receiver

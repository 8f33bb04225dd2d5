// What the tablet receiver asks of a running QUIC link server: each peer's state and figures,
// commands and bulk messages, Display mode's video streams, path changes, goodbyes and the allow
// desk.

#include "VelloxQUIC/QuicLinkServer.h"

#include "VelloxQUIC/NetworkPathMonitor.h"

#include <variant>

namespace vellox::quic {

namespace {

bool isEstablished(const link::LinkServerSession& session) {
    return std::holds_alternative<link::LinkServerSession::State::Established>(
        session.state().value);
}

}  // namespace

std::optional<uint16_t> QuicLinkServer::port() const {
    checkQueue();
    // A listener that reports port 0 has no usable port to tell, so the caller gets nothing rather
    // than 0.
    if (!listener_ || listener_->port() == 0) return std::nullopt;
    return listener_->port();
}

std::vector<LinkPeerID> QuicLinkServer::peerIDs() const {
    checkQueue();
    std::vector<LinkPeerID> ids;
    for (const auto& [id, peer] : peers_)
        ids.push_back(id);
    return ids;
}

std::vector<LinkPeerID> QuicLinkServer::establishedPeers() const {
    checkQueue();
    std::vector<LinkPeerID> ids;
    for (const auto& [id, peer] : peers_)
        if (peer->certificate && isEstablished(peer->session)) ids.push_back(id);
    return ids;
}

std::optional<link::LinkMetrics> QuicLinkServer::metrics(LinkPeerID id) const {
    checkQueue();
    auto peer = find(id);
    if (!peer) return std::nullopt;
    return peer->session.metrics();
}

std::optional<link::PenDelayWindow::Summary> QuicLinkServer::penDelaySummary(LinkPeerID id) const {
    checkQueue();
    auto peer = find(id);
    if (!peer) return std::nullopt;
    return peer->session.penDelaySummary(now());
}

std::optional<uint8_t> QuicLinkServer::negotiatedVersion(LinkPeerID id) const {
    checkQueue();
    auto peer = find(id);
    // The version is told only for an established session, even if one has been negotiated
    // earlier.
    if (!peer || !isEstablished(peer->session)) return std::nullopt;
    auto negotiated = peer->session.negotiated();
    if (!negotiated) return std::nullopt;
    return negotiated->version;
}

std::optional<PeerCertificate> QuicLinkServer::certificate(LinkPeerID id) const {
    checkQueue();
    auto peer = find(id);
    if (!peer) return std::nullopt;
    return peer->certificate;
}

std::optional<link::PairingChannel> QuicLinkServer::pairingChannel(LinkPeerID id) const {
    checkQueue();
    auto peer = find(id);
    if (!peer) return std::nullopt;
    return peer->session.channel();
}

std::optional<QuicLinkServer::NegotiatedTLS> QuicLinkServer::negotiatedTLS(LinkPeerID id) const {
    checkQueue();
    auto peer = find(id);
    // Before the handshake has carried its TLS facts there is nothing to tell.
    if (!peer || peer->group->tlsVersion() == 0) return std::nullopt;
    return NegotiatedTLS{peer->group->tlsVersion(), peer->group->earlyDataAccepted()};
}

bool QuicLinkServer::hasOpenStreams(LinkPeerID id) const {
    checkQueue();
    auto peer = find(id);
    // Counts streams handed out, not streams still open: 0 or 1 gives false, and 2
    // (maxVideoStreams) gives true from then on.
    return peer && peer->videoStreams > 1;
}

std::optional<link::WifiPathChooser::Path> QuicLinkServer::wifiPath(LinkPeerID id) const {
    checkQueue();
    auto peer = find(id);
    if (!peer) return std::nullopt;
    // Streams and the datagram flow share the connection's path.
    auto path = peer->group->currentPath();
    if (!path) return std::nullopt;
    std::vector<link::NetworkPath::Interface> interfaces;
    // Interfaces that convert gives no counterpart for are left out of the choice.
    for (const auto& interface : path->interfaces)
        if (auto converted = NetworkPathMonitor::convert(interface))
            interfaces.push_back(*converted);
    return link::WifiPathChooser::pathOf(interfaces);
}

std::shared_ptr<platform::QuicStream> QuicLinkServer::openStream(LinkPeerID id) {
    checkQueue();
    auto peer = findOpen(id);
    if (!peer || !peer->certificate || !isEstablished(peer->session)) return nullptr;
    // Counts 0 and 1 pass and become 1 and 2; a third call gets null.
    if (peer->videoStreams >= maxVideoStreams) return nullptr;
    // The count never goes down: after two the receiver reconnects the iPad.
    ++peer->videoStreams;
    return peer->group->openStream();
}

// Goes through perform with a single Send event, so a command is queued and pumped just like the
// session's own records, and a full lane closes the peer. The local PeerPtr keeps the peer alive
// so that closed can be read afterwards.
bool QuicLinkServer::sendCommand(std::span<const uint8_t> payload, LinkPeerID id) {
    checkQueue();
    auto peer = findOpen(id);
    if (!peer || !isEstablished(peer->session)) return false;
    auto record = peer->session.commandRecord(payload);
    if (!record) return false;
    perform({link::LinkServerSession::Event{link::LinkServerSession::Event::Send{*record}}}, peer);
    return !peer->closed;
}

bool QuicLinkServer::sendBulk(const std::vector<std::vector<uint8_t>>& payloads, LinkPeerID id,
                              bool replace) {
    checkQueue();
    auto peer = findOpen(id);
    if (!peer || !isEstablished(peer->session)) return false;
    std::vector<std::vector<uint8_t>> records;
    records.reserve(payloads.size());
    // All records are built before the lane is touched: if the second of three payloads gives no
    // record, nothing is queued, and even with replace the bulk already waiting stays.
    for (const auto& payload : payloads) {
        auto record = peer->session.commandRecord(payload);
        if (!record) return false;
        records.push_back(std::move(*record));
    }
    if (replace) peer->lanes.clearBulk();
    if (!peer->lanes.enqueueBulk(records)) return false;
    pump(peer);
    return true;
}

void QuicLinkServer::networkPathChanged() {
    checkQueue();
    uint64_t at = now();
    // Performing the events may close a peer and change peers_, so the loop runs over a copy,
    // which also keeps each peer alive. A peer closed during an earlier turn is skipped.
    std::vector<PeerPtr> snapshot;
    for (auto& [id, peer] : peers_)
        snapshot.push_back(peer);
    for (auto& peer : snapshot)
        if (!peer->closed) perform(peer->session.networkPathChanged(at), peer);
}

void QuicLinkServer::disconnect(LinkPeerID id, link::ControlRecord::GoodbyeReason reason) {
    checkQueue();
    auto peer = findOpen(id);
    // A session that has already closed is not closed again with a second reason.
    if (!peer || peer->session.isClosed()) return;
    perform(peer->session.close(reason), peer);
}

void QuicLinkServer::setAllowListening(bool listening) {
    checkQueue();
    // The trust authority changes its state first and hands back a token if a waiting iPad has to
    // be refused; no token means nobody needs telling.
    if (auto token = trust_->setAllowListening(listening))
        refuseAllow(*token, link::AllowResult::notListening());
}

// Tells the iPad behind a token that its request was refused. The token is the raw peer id given
// to claimAllow, so token 7 finds peer 7; a peer that is no longer open needs nothing.
void QuicLinkServer::refuseAllow(uint64_t token, const link::AllowResult& result) {
    auto peer = findOpen(LinkPeerID{token});
    if (!peer) return;
    if (std::holds_alternative<link::LinkServerSession::State::AwaitingAllowDecision>(
            peer->session.state().value)) {
        perform(peer->session.decideAllow(result, now()), peer);
    } else {
        // A session that is not waiting for the user's decision has no question to answer, so it
        // is closed with shutdown instead.
        perform(peer->session.close(link::ControlRecord::GoodbyeReason::shutdown), peer);
    }
}

// The trust authority settles the answer first, and the token in its decision, not the
// fingerprint, finds the peer to tell. The decision is returned even if that peer has gone
// meanwhile.
link::AllowDecision QuicLinkServer::answerAllow(const link::PeerFingerprint& fingerprint,
                                                bool allow) {
    checkQueue();
    uint64_t at = now();
    auto decision = trust_->answerAllow(fingerprint, allow, at);
    switch (decision.kind()) {
    case link::AllowDecision::Kind::allowed:
        // An empty result means allowed: the session gets nullopt here, where a refusal carries an
        // AllowResult.
        if (auto peer = findOpen(LinkPeerID{decision.token()}))
            perform(peer->session.decideAllow(std::nullopt, at), peer);
        break;
    case link::AllowDecision::Kind::refused:
        refuseAllow(decision.token(), *decision.result());
        break;
    case link::AllowDecision::Kind::noQuestion: break;
    }
    return decision;
}

}  // namespace vellox::quic

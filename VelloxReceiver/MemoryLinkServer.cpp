/*
 * Plays a link server wholly in memory, with its peers in a map by id. connect, pen, command and
 * report stand for the outside world and call the delegate or the listener handler before they
 * return, while sendCommand, sendBulk and disconnect record what the receiver asked for. Peers are
 * removed here through drop, which tells the delegate.
 */
#include "VelloxReceiver/MemoryLinkServer.h"

#include <stdexcept>

namespace vellox::receiver {

// The throw comes before anything is stored, so a failed start changes nothing. The handler is not
// called from here; that waits for report.
void MemoryLinkServer::start(platform::QuicStateHandler handler) {
    if (throwOnStart) throw std::runtime_error("no listener");
    listenerState = std::move(handler);
    started = true;
}

void MemoryLinkServer::stop(bool quitting) {
    stopped = true;
    stoppedQuitting = quitting;
    listening = false;
    // Walks a copy of the ids, since drop erases from the map and the delegate it calls may remove
    // more peers; drop passes over an id that is already gone.
    auto open = peerIDs();
    for (quic::LinkPeerID peer : open) {
        drop(peer, link::LinkCloseReason{
                       link::LinkCloseReason::Local{link::ControlRecord::GoodbyeReason::shutdown}});
    }
}

std::vector<quic::LinkPeerID> MemoryLinkServer::peerIDs() const {
    std::vector<quic::LinkPeerID> out;
    for (const auto& entry : peers)
        out.push_back(entry.first);
    return out;
}

std::vector<quic::LinkPeerID> MemoryLinkServer::establishedPeers() const {
    std::vector<quic::LinkPeerID> out;
    for (const auto& [id, peer] : peers) {
        if (peer.established) out.push_back(id);
    }
    return out;
}

std::optional<link::LinkMetrics> MemoryLinkServer::metrics(quic::LinkPeerID peer) const {
    auto it = peers.find(peer);
    return it == peers.end() ? std::nullopt : std::optional(it->second.metrics);
}

std::optional<link::PenDelayWindow::Summary>
MemoryLinkServer::penDelaySummary(quic::LinkPeerID peer) const {
    auto it = peers.find(peer);
    // Empty both for an unknown peer and for one with no summary set.
    return it == peers.end() ? std::nullopt : it->second.penDelay;
}

std::optional<uint8_t> MemoryLinkServer::negotiatedVersion(quic::LinkPeerID peer) const {
    auto it = peers.find(peer);
    // A version that is already set stays hidden until the peer is established.
    return it == peers.end() || !it->second.established ? std::nullopt : it->second.version;
}

std::optional<quic::PeerCertificate> MemoryLinkServer::certificate(quic::LinkPeerID peer) const {
    auto it = peers.find(peer);
    return it == peers.end() ? std::nullopt : std::optional(it->second.certificate);
}

bool MemoryLinkServer::hasOpenStreams(quic::LinkPeerID peer) const {
    auto it = peers.find(peer);
    return it != peers.end() && it->second.streamsOpened > 1;
}

std::optional<link::WifiPathChooser::Path> MemoryLinkServer::wifiPath(quic::LinkPeerID peer) const {
    auto it = peers.find(peer);
    return it == peers.end() ? std::nullopt : it->second.path;
}

std::shared_ptr<platform::QuicStream> MemoryLinkServer::openStream(quic::LinkPeerID peer) {
    auto it = peers.find(peer);
    // The count stops at 2, and the caller gets a null pointer either way.
    if (it != peers.end() && it->second.streamsOpened < 2) ++it->second.streamsOpened;
    return nullptr;  // no transport behind the double
}

bool MemoryLinkServer::sendCommand(std::span<const uint8_t> payload, quic::LinkPeerID peer) {
    auto it = peers.find(peer);
    if (it == peers.end() || !it->second.established) return false;
    // Takes 1 to 256 bytes; a payload of 257 is refused and not recorded.
    if (payload.empty() || payload.size() > 256) return false;
    it->second.commands.emplace_back(payload.begin(), payload.end());
    return true;
}

bool MemoryLinkServer::sendBulk(const std::vector<std::vector<uint8_t>>& payloads,
                                quic::LinkPeerID peer, bool replacing) {
    auto it = peers.find(peer);
    if (it == peers.end() || !it->second.established) return false;
    // With two payloads held, sending one leaves three, or just the new one when replacing. An
    // empty list with replacing clears them and still returns true.
    if (replacing) it->second.bulk.clear();
    for (const auto& payload : payloads)
        it->second.bulk.push_back(payload);
    return true;
}

void MemoryLinkServer::disconnect(quic::LinkPeerID peer,
                                  link::ControlRecord::GoodbyeReason reason) {
    if (!peers.contains(peer)) return;
    // Recorded before drop, so the delegate called from it already finds the entry. stop does not
    // pass through here and adds none.
    disconnected.emplace_back(peer, reason);
    drop(peer, link::LinkCloseReason{link::LinkCloseReason::Local{reason}});
}

link::AllowDecision MemoryLinkServer::answerAllow(const link::PeerFingerprint& fingerprint,
                                                  bool allow) {
    // Needs both the trust authority and the queue to be set in the parameters.
    return parameters.trust->answerAllow(fingerprint, allow, parameters.queue->now());
}

void MemoryLinkServer::setAllowListening(bool on) {
    allowListening = on;
    (void)parameters.trust->setAllowListening(on);
}

void MemoryLinkServer::setPeerToPeer(bool on) {
    if (throwOnPeerToPeer) throw std::runtime_error("no listener");
    parameters.peerToPeer = on;
}

std::optional<quic::LinkPeerID> MemoryLinkServer::connect(Peer peer) {
    // Copied before the peer is moved away, so the fingerprint and label passed by reference stay
    // valid even if the delegate drops the peer while being asked.
    const quic::PeerCertificate certificate = peer.certificate;
    const quic::LinkPeerID id = addPeer(std::move(peer));
    if (delegate && delegate->shouldAdmit(id, certificate.fingerprint, certificate.label)) {
        return id;
    }
    // The peer was already in the map, so a refusal is followed by didDisconnect.
    drop(id, link::LinkCloseReason{
                 link::LinkCloseReason::Local{link::ControlRecord::GoodbyeReason::userDisconnect}});
    return std::nullopt;
}

void MemoryLinkServer::pen(quic::LinkPeerID peer, std::span<const uint8_t> packet,
                           uint64_t receivedAt, std::optional<link::PenSampleTiming> timing) {
    if (!peers.contains(peer) || !delegate) return;
    delegate->didReceiveTimedDatagram(packet, peer, receivedAt, timing);
}

void MemoryLinkServer::command(quic::LinkPeerID peer, std::span<const uint8_t> payload,
                               uint64_t receivedAt) {
    if (!peers.contains(peer) || !delegate) return;
    delegate->didReceiveStreamMessage(payload, peer, receivedAt);
}

void MemoryLinkServer::report(platform::QuicState state, std::optional<platform::QuicError> error) {
    // Set before the handler runs, so the handler sees the new value; any state but ready clears
    // it.
    listening = state == platform::QuicState::ready;
    if (listenerState) listenerState(state, std::move(error));
}

quic::LinkPeerID MemoryLinkServer::addPeer(Peer peer) {
    quic::LinkPeerID id{nextPeer++};
    peers.emplace(id, std::move(peer));
    return id;
}

void MemoryLinkServer::drop(quic::LinkPeerID peer, link::LinkCloseReason reason) {
    auto it = peers.find(peer);
    if (it == peers.end()) return;
    // The metrics are copied because erase destroys the entry. Erasing before the callback means a
    // disconnect from inside didDisconnect finds no peer, so the close is not reported twice.
    const link::LinkMetrics metrics = it->second.metrics;
    peers.erase(it);
    if (delegate) delegate->didDisconnect(peer, reason, metrics);
}

}  // namespace vellox::receiver

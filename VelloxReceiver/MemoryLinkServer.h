#pragma once

#include "Platform/MemoryQuicStream.h"
#include "VelloxQUIC/PeerCertificate.h"
#include "VelloxReceiver/LinkServer.h"

#include <map>
#include <utility>

namespace vellox::receiver {

// A Wi-Fi link server in memory, for tests: peers are added by the test, everything sent is
// recorded, and the listener states and delegate calls happen when the test says so.
class MemoryLinkServer final : public LinkServer {
public:
    struct Peer {
        explicit Peer(quic::PeerCertificate certificate) : certificate(std::move(certificate)) {}

        quic::PeerCertificate certificate;
        bool established = true;
        link::LinkMetrics metrics;
        std::optional<link::PenDelayWindow::Summary> penDelay;
        std::optional<uint8_t> version = 7;
        std::optional<link::WifiPathChooser::Path> path;
        int streamsOpened = 0;
        // The streams handed out for Display mode, in order.
        std::vector<std::shared_ptr<platform::MemoryQuicStream>> streams;
        std::vector<std::vector<uint8_t>> commands;
        std::vector<std::vector<uint8_t>> bulk;
        std::optional<link::ControlRecord::GoodbyeReason> goodbye;
    };

    explicit MemoryLinkServer(Parameters parameters) : parameters(std::move(parameters)) {}

    void setDelegate(LinkServerDelegate* newDelegate) override { delegate = newDelegate; }
    void start(platform::QuicStateHandler listenerState) override;
    void stop(bool quitting) override;

    std::optional<uint16_t> port() const override { return listening ? boundPort : std::nullopt; }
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
    void networkPathChanged() override { ++pathChanges; }
    void disconnect(quic::LinkPeerID peer, link::ControlRecord::GoodbyeReason reason) override;
    void setAllowListening(bool on) override;
    link::AllowDecision answerAllow(const link::PeerFingerprint& fingerprint, bool allow) override;
    void setPeerToPeer(bool on) override;

    // Test controls.
    // Every peer the server holds, established or not, and the certificate one showed.
    std::vector<quic::LinkPeerID> peerIDs() const;
    std::optional<quic::PeerCertificate> certificate(quic::LinkPeerID peer) const;
    void report(platform::QuicState state, std::optional<platform::QuicError> error = {});
    quic::LinkPeerID addPeer(Peer peer);
    // The peer goes away as if its link closed, reported through the delegate.
    void drop(quic::LinkPeerID peer, link::LinkCloseReason reason);
    // A trusted peer finishes its hello: the delegate is asked to admit it; a refused one is
    // closed as the session would close it. The peer's id, or nothing when it was refused.
    std::optional<quic::LinkPeerID> connect(Peer peer);
    // What the peer's session hands up: a pen datagram, a reliable pen transition (no timing),
    // and a command record of the control stream. Ignored for a peer the server does not hold.
    void pen(quic::LinkPeerID peer, std::span<const uint8_t> packet, uint64_t receivedAt,
             std::optional<link::PenSampleTiming> timing);
    void command(quic::LinkPeerID peer, std::span<const uint8_t> payload, uint64_t receivedAt);

    Parameters parameters;
    LinkServerDelegate* delegate = nullptr;
    platform::QuicStateHandler listenerState;
    bool started = false;
    bool stopped = false;
    bool stoppedQuitting = false;
    bool listening = false;
    std::optional<uint16_t> boundPort = 50000;
    bool allowListening = false;
    int pathChanges = 0;
    bool throwOnStart = false;
    bool throwOnPeerToPeer = false;
    std::map<quic::LinkPeerID, Peer> peers;
    // Peers disconnected by the owner, with their goodbye, in order.
    std::vector<std::pair<quic::LinkPeerID, link::ControlRecord::GoodbyeReason>> disconnected;

private:
    uint64_t nextPeer = 1;
};

}  // namespace vellox::receiver

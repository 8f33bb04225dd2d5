#pragma once

#include "Platform/QuicTransport.h"
#include "Platform/SerialQueue.h"
#include "Platform/ServiceAdvertiser.h"
#include "VelloxLink/AllowFlow.h"
#include "VelloxLink/ControlRecord.h"
#include "VelloxLink/LinkCloseReason.h"
#include "VelloxLink/LinkMetrics.h"
#include "VelloxLink/LinkPeerID.h"
#include "VelloxLink/PairingOffer.h"
#include "VelloxLink/PeerFingerprint.h"
#include "VelloxLink/PenDelayWindow.h"
#include "VelloxLink/PenSampleTiming.h"
#include "VelloxLink/TrustGate.h"
#include "VelloxLink/WifiPathChooser.h"
#include "VelloxQUIC/LinkIdentity.h"
#include "VelloxQUIC/TrustAuthority.h"
#include "VelloxReceiver/LinkServerFactory.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vellox::receiver {

// What the Wi-Fi link server asks and tells its owner, on the owner's queue, synchronously from
// inside its own operations (so a handler may call back into the server).
class LinkServerDelegate {
public:
    virtual ~LinkServerDelegate() = default;

    // False makes the session answer the iPad's hello with controllerBusy and close.
    virtual bool shouldAdmit(quic::LinkPeerID peer, const link::PeerFingerprint& fingerprint,
                             const std::string& label) = 0;
    virtual void didReceiveDatagram(std::span<const uint8_t> payload, quic::LinkPeerID peer) = 0;
    // Pen datagrams with their timing, and the reliable pen transitions without one.
    virtual void didReceiveTimedDatagram(std::span<const uint8_t> payload, quic::LinkPeerID peer,
                                         uint64_t receivedAt,
                                         std::optional<link::PenSampleTiming> timing) = 0;
    // One command record of the control stream.
    virtual void didReceiveStreamMessage(std::span<const uint8_t> payload, quic::LinkPeerID peer,
                                         uint64_t receivedAt) = 0;
    virtual void didDisconnect(quic::LinkPeerID peer, const link::LinkCloseReason& reason,
                               const link::LinkMetrics& metrics) = 0;
    // Every trust check during a TLS handshake; of the refusals, the first from an address in
    // a minute.
    virtual void didDecideTrust(const std::optional<link::TrustDecision>& decision,
                                const std::optional<link::PeerFingerprint>& fingerprint,
                                const std::string& label) = 0;
    // How many more handshakes from the address (empty: from many others) were refused in the
    // minute after the one told.
    virtual void didRefuseHandshakes(const std::string& /*address*/, uint32_t /*refused*/) {}
    // Where the service's announcement on the network stands (name: the name in use; text: why
    // it failed or waits).
    virtual void didChangeAdvertisement(platform::ServiceAdvertiser::State /*state*/,
                                        const std::string& /*name*/, const std::string& /*text*/) {}
    virtual void didReceivePairingCode(const link::PairingVerdict& verdict,
                                       const link::PeerFingerprint& fingerprint,
                                       const std::string& label) = 0;
    // An allow prompt is ready to be shown.
    virtual void didRequestWifiAllow(quic::LinkPeerID peer, const std::string& name,
                                     const link::PeerFingerprint& fingerprint,
                                     link::AllowCode code) = 0;
};

// How many peers and streams a server takes, how often it ticks, and the versions it speaks.
struct LinkServerLimits {
    int maxPeers = 4;
    int maxStreamsPerPeer = 4;
    uint64_t tickNanos = 100'000'000;
    uint64_t pathReportNanos = 2'000'000'000;
    uint8_t minVersion = 1;
    uint8_t maxVersion = 7;
    bool operator==(const LinkServerLimits&) const = default;
};

// What the receiver builds a server from.
struct LinkServerParameters {
    quic::LinkIdentity identity;
    std::shared_ptr<quic::TrustAuthority> trust;
    platform::SerialQueue* queue = nullptr;
    std::string serviceName;
    uint16_t port = 0;  // 0: any
    LinkServerLimits limits;
    bool peerToPeer = true;
};

// The Wi-Fi link server as the receiver drives it: started and stopped, read for its peers'
// state and measures, and told to send, disconnect, follow path changes and answer the allow
// flow. Bound to the receiver's queue: every operation is called there, and one for an unknown
// peer answers nothing, false or empty.
class LinkServer {
public:
    using Limits = LinkServerLimits;
    using Parameters = LinkServerParameters;

    virtual ~LinkServer() = default;

    // Held weakly: the owner keeps the delegate alive while the server may call it.
    virtual void setDelegate(LinkServerDelegate* delegate) = 0;

    // Starts the listener with its advertisement and the server's tick; the handler gets each
    // listener state on the queue. Throws when the listener cannot be made.
    virtual void start(platform::QuicStateHandler listenerState) = 0;
    // Closes every open peer with a goodbye, reporting each through didDisconnect before it
    // returns, then ends the listener and the tick. quitting: each link lingers longer.
    virtual void stop(bool quitting) = 0;

    virtual std::optional<uint16_t> port() const = 0;
    virtual std::vector<quic::LinkPeerID> establishedPeers() const = 0;
    virtual std::optional<link::LinkMetrics> metrics(quic::LinkPeerID peer) const = 0;
    virtual std::optional<link::PenDelayWindow::Summary>
    penDelaySummary(quic::LinkPeerID peer) const = 0;
    virtual std::optional<uint8_t> negotiatedVersion(quic::LinkPeerID peer) const = 0;
    virtual bool hasOpenStreams(quic::LinkPeerID peer) const = 0;
    virtual std::optional<link::WifiPathChooser::Path> wifiPath(quic::LinkPeerID peer) const = 0;

    // A new outbound stream for Display mode (at most two per peer), or nothing.
    virtual std::shared_ptr<platform::QuicStream> openStream(quic::LinkPeerID peer) = 0;
    // Queued as one command record on the control lane; false when the peer is not established
    // or is gone (a full lane closes it).
    virtual bool sendCommand(std::span<const uint8_t> payload, quic::LinkPeerID peer) = 0;
    virtual bool sendBulk(const std::vector<std::vector<uint8_t>>& payloads, quic::LinkPeerID peer,
                          bool replacing) = 0;
    virtual void networkPathChanged() = 0;
    virtual void disconnect(quic::LinkPeerID peer, link::ControlRecord::GoodbyeReason reason) = 0;
    virtual void setAllowListening(bool on) = 0;
    virtual link::AllowDecision answerAllow(const link::PeerFingerprint& fingerprint,
                                            bool allow) = 0;
    // Restarts the listener (on the same port when it can); throws when it cannot.
    virtual void setPeerToPeer(bool on) = 0;
};

}  // namespace vellox::receiver

#pragma once

#include "Platform/QuicTransport.h"
#include "Platform/SerialQueue.h"
#include "Platform/ServiceAdvertiser.h"
#include "VelloxLink/ControlRecord.h"
#include "VelloxLink/LaneScheduler.h"
#include "VelloxLink/LinkPeerID.h"
#include "VelloxLink/LinkServerSession.h"
#include "VelloxLink/WifiPathChooser.h"
#include "VelloxQUIC/HandshakeRefusals.h"
#include "VelloxQUIC/LinkIdentity.h"
#include "VelloxQUIC/PeerCertificate.h"
#include "VelloxQUIC/QuicLinkServerDelegate.h"
#include "VelloxQUIC/TrustAuthority.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vellox::quic {

// The Mac's end of the Wi-Fi link. Listens for QUIC connections from iPads with the application
// protocol "vellox/1", advertises itself as "_vellox._udp", checks every iPad's TLS certificate
// against the trust book during the handshake, keeps only trusted iPads and, while pairing or an
// allow request is possible, one unknown one at a time (and one more beside an allow request that
// holds the desk, to be told it is busy); gives each a link session and send lanes,
// performs what the sessions decide, and reports to one delegate (the tablet receiver). A trusted
// iPad that finds every slot taken displaces an unknown peer that has not said hello yet, so
// strangers cannot lock the owner's iPad out.
//
// Lives on the receiver's queue: every operation is called there (checked), and every transport
// handler, the TLS check, the 100 ms timer and the linger cancels run there. Handlers hold the
// server weakly, so a dropped server stops reacting; make it with make(). No lock of its own: each
// trust step is one call of the trust authority, never held across a delegate call.
class QuicLinkServer : public std::enable_shared_from_this<QuicLinkServer> {
public:
    struct Limits {
        int maxPeers = 4;           // connections held at once; a further one is cancelled
        int maxStreamsPerPeer = 4;  // inbound streams accepted per peer
        uint64_t tickNanos = 100'000'000;
        uint64_t pathReportNanos = 2'000'000'000;  // least time between two path report rounds
        link::VersionRange versions = link::LinkProtocol::versions;

        bool operator==(const Limits&) const = default;
    };

    struct NegotiatedTLS {
        uint16_t version = 0;  // 0x0304 for TLS 1.3
        bool earlyDataAccepted = false;

        bool operator==(const NegotiatedTLS&) const = default;
    };

    // What the server stands on: the QUIC transport, the advertiser of the service (none: never
    // advertised) and the numeric address to listen on ("::" takes IPv4 and IPv6).
    struct Services {
        std::shared_ptr<platform::QuicTransport> transport;
        std::shared_ptr<platform::ServiceAdvertiser> advertiser;
        std::string host = "::";
    };

    using ListenerStateHandler =
        std::function<void(platform::QuicState state, std::optional<platform::QuicError> error)>;

    static constexpr uint64_t defaultLingerNanos = 200'000'000;
    static constexpr uint64_t quitLingerNanos = 500'000'000;
    static constexpr int maxVideoStreams = 2;

    // Stores everything and starts nothing. serviceName: the advertised instance name (none: not
    // advertised); requestedPort 0: any port.
    static std::shared_ptr<QuicLinkServer>
    make(LinkIdentity identity, std::shared_ptr<TrustAuthority> trust, platform::SerialQueue& queue,
         std::optional<std::string> serviceName, uint16_t requestedPort, Limits limits,
         bool peerToPeer, Services services);
    ~QuicLinkServer();

    QuicLinkServer(const QuicLinkServer&) = delete;
    QuicLinkServer& operator=(const QuicLinkServer&) = delete;

    // Starting and stopping.

    // Listens, advertises and arms the timer; nothing when listening already. Throws the
    // transport's QuicTransportError when no listener can be made (then no timer runs).
    void start(ListenerStateHandler onListenerState);
    // Says goodbye to every peer and closes it (the delegate hears each before this returns),
    // then stops listening, advertising and the timer. Quitting lets the goodbyes linger 500 ms
    // before the connections are cancelled, else 200 ms. The server can be started again.
    void stop(bool quitting);
    // Replaces a running listener (on the same port) with one that includes peer-to-peer Wi-Fi
    // or not. Throws the transport's error, leaving no listener.
    void setPeerToPeer(bool peerToPeer);

    // Reading; unknown peers give nothing, false or empty.

    std::optional<uint16_t> port() const;
    std::vector<LinkPeerID> peerIDs() const;
    // Peers with an accepted certificate whose session is established.
    std::vector<LinkPeerID> establishedPeers() const;
    std::optional<link::LinkMetrics> metrics(LinkPeerID peer) const;
    std::optional<link::PenDelayWindow::Summary> penDelaySummary(LinkPeerID peer) const;
    std::optional<uint8_t> negotiatedVersion(LinkPeerID peer) const;
    std::optional<PeerCertificate> certificate(LinkPeerID peer) const;
    std::optional<link::PairingChannel> pairingChannel(LinkPeerID peer) const;
    std::optional<NegotiatedTLS> negotiatedTLS(LinkPeerID peer) const;
    // True once the peer has used up its video streams.
    bool hasOpenStreams(LinkPeerID peer) const;
    std::optional<link::WifiPathChooser::Path> wifiPath(LinkPeerID peer) const;

    // Acting.

    // A new outbound stream for Display mode, unstarted; the caller starts, uses and cancels it.
    // Nothing before establishment or beyond two per peer.
    std::shared_ptr<platform::QuicStream> openStream(LinkPeerID peer);
    // Queues one command record; false when the link is not up, the payload is not 1 ... 256
    // bytes, or the control lane is full (which closes the peer).
    bool sendCommand(std::span<const uint8_t> payload, LinkPeerID peer);
    // All or nothing on the bulk lane; false (the peer stays open) when it would overflow.
    bool sendBulk(const std::vector<std::vector<uint8_t>>& payloads, LinkPeerID peer, bool replace);
    // The Mac's network path changed: every session probes its path.
    void networkPathChanged();
    // Says goodbye with the reason and closes the peer.
    void disconnect(LinkPeerID peer, link::ControlRecord::GoodbyeReason reason);
    // Opens or closes the allow desk; closing it refuses a waiting iPad with notListening.
    void setAllowListening(bool listening);
    // The user's answer to the allow prompt of the iPad with this fingerprint.
    link::AllowDecision answerAllow(const link::PeerFingerprint& fingerprint, bool allow);

    // Observation.

    platform::SerialQueue& queue() const { return queue_; }
    const Limits& limits() const { return limits_; }
    bool peerToPeer() const { return peerToPeer_; }
    int listenerRestarts() const { return listenerRestarts_; }
    platform::QuicState listenerState() const { return listenerState_; }
    int handshakesCompleted() const { return handshakesCompleted_; }
    std::weak_ptr<QuicLinkServerDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<QuicLinkServerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    // Told of each scheduled connection cancel, with the linger before it.
    void setOnLingerScheduled(std::function<void(LinkPeerID, uint64_t)> observer) {
        onLingerScheduled_ = std::move(observer);
    }

private:
    struct Key {
        explicit Key() = default;
    };

public:
    QuicLinkServer(Key, LinkIdentity identity, std::shared_ptr<TrustAuthority> trust,
                   platform::SerialQueue& queue, std::optional<std::string> serviceName,
                   uint16_t requestedPort, Limits limits, bool peerToPeer, Services services);

private:
    // One accepted connection. Owned by the server's table until closed.
    struct Peer {
        LinkPeerID id;
        std::shared_ptr<platform::QuicConnection> group;
        link::LinkServerSession session;
        link::LaneScheduler lanes;
        std::optional<PeerCertificate> certificate;  // set at ready, once the certificate passed
        std::shared_ptr<platform::QuicStream> control;
        std::vector<std::shared_ptr<platform::QuicStream>> streams;  // inbound, in arrival order
        std::shared_ptr<platform::QuicDatagramFlow> datagram;
        bool closed = false;
        int videoStreams = 0;
        // The certificate's fingerprint as the handshake left it (none: unusable).
        std::optional<link::PeerFingerprint> fingerprint;
    };
    using PeerPtr = std::shared_ptr<Peer>;

    // Listener, TLS check, admission, closing (QuicLinkServer.cpp).
    std::shared_ptr<platform::QuicListener> makeListener(uint16_t port, bool restartMark);
    void advertise();
    bool decideTrust(const std::optional<PeerCertificate>& certificate, const std::string& from);
    // An open peer whose certificate is not (or no longer) in the trust book.
    bool isUnknown(const Peer& peer) const;
    // An unknown peer is held other than the one whose allow request holds the desk.
    bool holdsUnknownPeer() const;
    // The unknown peer a trusted iPad may take the place of: one that has said nothing yet.
    PeerPtr silentUnknownPeer() const;
    void reportRefusals();
    void listenerStateChanged(const std::shared_ptr<platform::QuicListener>& listener,
                              bool restartMark, const ListenerStateHandler& onState,
                              platform::QuicState state, std::optional<platform::QuicError> error);
    void tick();
    // The tick runs while peers are linked (their sessions, path reports and allow prompts) or
    // refusals wait to be told; otherwise it sleeps, and what gives it work wakes it.
    bool tickHasWork() const;
    void wakeTick();
    void recordPathReport(LinkPeerID id);
    void acceptGroup(std::shared_ptr<platform::QuicConnection> group);
    void groupStateChanged(LinkPeerID id, platform::QuicState state,
                           std::optional<platform::QuicError> error);
    void closePeer(const PeerPtr& peer, link::LinkCloseReason reason);

    // Flows and session events (QuicLinkServerFlows.cpp).
    void openFlows(const PeerPtr& peer);
    void receiveDatagrams(LinkPeerID id);
    void datagramReceived(LinkPeerID id, std::span<const uint8_t> datagram);
    void acceptStream(LinkPeerID id, std::shared_ptr<platform::QuicStream> stream);
    void readStream(LinkPeerID id, const std::shared_ptr<platform::QuicStream>& stream);
    void receiveControlBytes(LinkPeerID id, const std::shared_ptr<platform::QuicStream>& stream,
                             std::vector<uint8_t> bytes, bool complete,
                             std::optional<platform::QuicError> error);
    void perform(const link::LinkServerSession::Events& events, const PeerPtr& peer);
    void pump(const PeerPtr& peer);
    void controlSendCompleted(LinkPeerID id);

    // Operations (QuicLinkServerOperations.cpp).
    void refuseAllow(uint64_t token, const link::AllowResult& result);

    PeerPtr find(LinkPeerID id) const;
    PeerPtr findOpen(LinkPeerID id) const;
    std::shared_ptr<QuicLinkServerDelegate> liveDelegate() const { return delegate_.lock(); }
    uint64_t now() const { return queue_.now(); }
    void checkQueue() const;

    platform::SerialQueue& queue_;
    Limits limits_;
    std::weak_ptr<QuicLinkServerDelegate> delegate_;
    LinkIdentity identity_;
    std::shared_ptr<TrustAuthority> trust_;
    std::optional<std::string> serviceName_;
    uint16_t requestedPort_;
    Services services_;
    std::shared_ptr<platform::QuicListener> listener_;
    ListenerStateHandler onListenerState_;
    bool peerToPeer_;
    int listenerRestarts_ = 0;
    std::map<LinkPeerID, PeerPtr> peers_;
    uint64_t nextPeer_ = 1;
    std::unique_ptr<platform::QueueSource> timer_;
    uint64_t lastPathReport_ = 0;
    platform::QuicState listenerState_ = platform::QuicState::setup;
    uint64_t lingerNanos_ = defaultLingerNanos;
    std::function<void(LinkPeerID, uint64_t)> onLingerScheduled_;
    int handshakesCompleted_ = 0;
    HandshakeRefusals refusals_;
};

}  // namespace vellox::quic

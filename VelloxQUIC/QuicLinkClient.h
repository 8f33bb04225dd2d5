#pragma once

#include "Platform/QuicTransport.h"
#include "Platform/SerialQueue.h"
#include "VelloxLink/AllowFlow.h"
#include "VelloxLink/ControlRecord.h"
#include "VelloxLink/LaneScheduler.h"
#include "VelloxLink/LinkClientSession.h"
#include "VelloxLink/LinkCloseReason.h"
#include "VelloxLink/WifiPathChooser.h"
#include "VelloxQUIC/LinkIdentity.h"
#include "VelloxQUIC/PeerCertificate.h"
#include "VelloxQUIC/TrustAuthority.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vellox::quic {

// The iPad's end of the Wi-Fi link: dials the Mac's QUIC link server, shows the iPad's own link
// identity, decides in the TLS handshake whether the Mac is trusted, may be paired with or asked
// to allow this iPad, opens the datagram flow and the control stream and runs one client link
// session over them. One client per connection attempt; once closed it never dials again. The Mac
// program carries it for its tools and as the peer of its own tests.
//
// Lives on one queue (the iPad app's main queue): it is used there, and every transport handler,
// the TLS check, the 100 ms timer and each completion run there, reaching the client weakly. Make
// it with make().
class QuicLinkClient : public std::enable_shared_from_this<QuicLinkClient> {
public:
    struct Phase {
        struct Established {
            link::LinkNegotiated negotiated;
            bool operator==(const Established&) const = default;
        };
        // Final: a closed client is never reopened.
        struct Closed {
            link::LinkCloseReason reason;
            bool operator==(const Closed&) const = default;
        };
        // Initial; the only phase in which connect acts.
        struct Connecting {
            bool operator==(const Connecting&) const = default;
        };
        using Value = std::variant<Established, Closed, Connecting>;
        Value value{Connecting{}};

        bool operator==(const Phase&) const = default;
    };

    // The fate of one pen datagram, for the app's send-queue figures.
    struct PenSendEvent {
        // Handed to the datagram flow at enqueuedAt, completed at `at`.
        struct Processed {
            uint64_t enqueuedAt = 0;
            uint64_t at = 0;
            bool failed = false;
            bool operator==(const Processed&) const = default;
        };
        // Replaced, unsent, by a newer sample.
        struct Superseded {
            uint64_t at = 0;
            bool operator==(const Superseded&) const = default;
        };
        // Not sent: there was no datagram flow.
        struct Dropped {
            uint64_t at = 0;
            bool operator==(const Dropped&) const = default;
        };
        using Value = std::variant<Processed, Superseded, Dropped>;
        Value value;

        bool operator==(const PenSendEvent&) const = default;
    };

    static std::shared_ptr<QuicLinkClient> make(LinkIdentity identity,
                                                std::shared_ptr<TrustAuthority> trust,
                                                platform::SerialQueue& queue,
                                                std::shared_ptr<platform::QuicTransport> transport);
    ~QuicLinkClient();

    QuicLinkClient(const QuicLinkClient&) = delete;
    QuicLinkClient& operator=(const QuicLinkClient&) = delete;

    // Dials the Mac once (host: numeric address). serviceName is the Mac's advertised name: it is
    // the label the trust check uses and is needed to ask to be allowed. A given interface is
    // required and includes peer-to-peer Wi-Fi; without one, wifiOnly requires a Wi-Fi interface.
    void connect(const std::string& host, uint16_t port, std::optional<std::string> serviceName,
                 bool peerToPeer, bool wifiOnly,
                 std::optional<platform::QuicInterface> interface = std::nullopt);
    // Says goodbye with the reason, then closes.
    void disconnect(link::ControlRecord::GoodbyeReason reason);
    // Closes once: keeps the last figures, stops the timer, drops the flows and the session and
    // cancels the connection 200 ms later.
    void finish(link::LinkCloseReason reason);

    // Traffic (QuicLinkClientTraffic.cpp).

    // One 36-byte pen packet as a datagram (and, for a lift or exit, a reliable transition).
    bool sendPen(std::span<const uint8_t> penPacket);
    // One command record on an established link; a full control lane closes the client.
    bool sendCommand(std::span<const uint8_t> payload);
    // The iPad user confirmed that both screens show the same allow code.
    void confirmAllow();
    void networkPathChanged();

    // Views.

    link::LinkMetrics metrics() const;
    bool isEstablished() const;
    std::optional<uint8_t> negotiatedVersion() const;
    std::size_t controlBacklog() const { return lanes_.controlBacklog(); }
    std::optional<link::WifiPathChooser::Path> wifiPath() const;
    const Phase& phase() const { return phase_; }
    const std::optional<link::TrustDecision>& trustDecision() const { return trustDecision_; }
    const std::optional<PeerCertificate>& peerCertificate() const { return peerCertificate_; }
    bool handshakeCompleted() const { return handshakeCompleted_; }
    bool peerToPeer() const { return peerToPeer_; }
    const std::optional<link::PairingStart>& pairingStart() const { return pairingStart_; }
    const std::optional<link::AllowStart>& allowStart() const { return allowStart_; }
    // How long this queue stood still just before the link closed, when it did: a stall the close
    // ended (no tick ran since), or one that ended at most a ping interval before it.
    std::optional<uint64_t> stoodStillBeforeClose() const { return stoodStillAtClose_; }

    // Callbacks and settings, readable and replaceable at any time.
    std::function<void(const Phase&)> onPhase;
    std::function<void(const link::TrustDecision&, const std::optional<PeerCertificate>&)> onTrust;
    std::function<void(std::span<const uint8_t>)> onCommand;
    std::function<void(const link::PairingCompletion&)> onPairing;
    std::function<void(std::shared_ptr<platform::QuicStream>)> onInboundStream;
    std::function<void(link::AllowCode)> onAllowCode;
    std::function<void(const PenSendEvent&)> onPenSend;
    std::string allowName = "iPad";
    // The connect limit before the TLS check has decided; above 5 s acts as 5 s.
    uint64_t unansweredTimeoutNanos = 5'000'000'000;

private:
    struct Key {
        explicit Key() = default;
    };

public:
    QuicLinkClient(Key, LinkIdentity identity, std::shared_ptr<TrustAuthority> trust,
                   platform::SerialQueue& queue,
                   std::shared_ptr<platform::QuicTransport> transport);

private:
    // Dialling, checks, flows, session start, timer (QuicLinkClient.cpp).
    bool decideTrust(const std::optional<PeerCertificate>& certificate,
                     const std::optional<std::string>& label);
    void groupStateChanged(platform::QuicState state, std::optional<platform::QuicError> error);
    void groupReady();
    void inboundConnection(std::shared_ptr<platform::QuicStream> stream);
    void openFlows();
    void flowStateChanged(bool isControl, platform::QuicState state,
                          std::optional<platform::QuicError> error);
    void startSession();
    void tick();
    // Tells the session (when there is one) and finishes with transport and the text.
    void closeTransport(const std::string& text);

    // Traffic (QuicLinkClientTraffic.cpp).
    void perform(const link::LinkClientSession::Events& events);
    void pump();
    void applyToSession(
        const std::function<link::LinkClientSession::Events(link::LinkClientSession&, uint64_t)>&
            step);
    void readControl();
    void receiveControl(std::vector<uint8_t> bytes, bool complete,
                        std::optional<platform::QuicError> error);
    void penSendCompleted(std::optional<platform::QuicError> error, std::optional<uint64_t> taken);
    void controlSendCompleted(std::optional<platform::QuicError> error);
    void transferReport();
    void copyLaneCounters();

    uint64_t now() const { return queue_.now(); }

    platform::SerialQueue& queue_;
    std::shared_ptr<platform::QuicTransport> transport_;
    Phase phase_;
    std::optional<link::TrustDecision> trustDecision_;
    std::optional<PeerCertificate> peerCertificate_;
    bool handshakeCompleted_ = false;
    bool peerToPeer_ = true;
    LinkIdentity identity_;
    std::shared_ptr<TrustAuthority> trust_;
    std::shared_ptr<platform::QuicConnection> group_;
    std::shared_ptr<platform::QuicStream> control_;
    std::shared_ptr<platform::QuicDatagramFlow> datagram_;
    bool controlReady_ = false;
    bool datagramReady_ = false;
    std::optional<link::LinkClientSession> session_;
    std::optional<uint64_t> pendingPenAt_;
    link::LaneScheduler lanes_{32, 4, 262'144, 64};
    std::unique_ptr<platform::QueueSource> timer_;
    uint64_t lastPathReport_ = 0;
    // When the tick last ran: a tick far later than its period finds the queue stood still.
    uint64_t lastTickAt_ = 0;
    // The last stall a tick found: when it ended and how long it lasted.
    uint64_t lastStallEnd_ = 0;
    uint64_t lastStallNanos_ = 0;
    std::optional<uint64_t> stoodStillAtClose_;
    uint64_t connectStartedAt_ = 0;
    link::LinkMetrics closedMetrics_;
    std::optional<link::PairingStart> pairingStart_;
    std::optional<link::AllowStart> allowStart_;
    std::optional<std::string> serviceName_;
};

}  // namespace vellox::quic

#pragma once

#include "VelloxLink/AllowFlow.h"
#include "VelloxLink/ControlDeframer.h"
#include "VelloxLink/ControlRecord.h"
#include "VelloxLink/DatagramFreshness.h"
#include "VelloxLink/LinkCloseReason.h"
#include "VelloxLink/LinkMetrics.h"
#include "VelloxLink/LinkProtocol.h"
#include "VelloxLink/LinkWireError.h"
#include "VelloxLink/PairingKey.h"
#include "VelloxLink/PairingMessages.h"
#include "VelloxLink/PairingOffer.h"
#include "VelloxLink/PenDatagram.h"
#include "VelloxLink/PenDelayWindow.h"
#include "VelloxLink/PenSampleTiming.h"
#include "VelloxLink/PingBook.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vellox::link {

// The Mac's half of one Wi-Fi link, from the first control byte to the close: the hello with its
// version and datagram-size negotiation, admission, pings both ways with round trips, silence
// and handshake time-outs, pairing and allow exchanges for an iPad that is not trusted yet, and
// the checks of every pen datagram and pen transition. A plain value without I/O: each step
// takes now (monotonic nanoseconds) and returns events for the QUIC link server to perform in
// order. One session serves one connection; once closed it stays closed and yields nothing more.
// Lives on the receiver queue.
class LinkServerSession {
public:
    struct State {
        // The iPad asked to pair; waiting for the trust authority's availability.
        struct PairingRequested {
            PairRequest request;
            uint8_t version = 0;
            bool operator==(const PairingRequested&) const = default;
        };
        // Pair challenge sent; waiting for the proof.
        struct AwaitingProof {
            PairRequest request;
            uint8_t version = 0;
            std::vector<uint8_t> macNonce;
            bool operator==(const AwaitingProof&) const = default;
        };
        // The iPad asked to be allowed; waiting for the trust authority.
        struct AllowRequested {
            AllowRequest request;
            uint8_t version = 0;
            bool operator==(const AllowRequested&) const = default;
        };
        // Allow challenge sent; waiting for the reveal.
        struct AwaitingReveal {
            AllowRequest request;
            uint8_t version = 0;
            std::vector<uint8_t> macNonce;
            bool operator==(const AwaitingReveal&) const = default;
        };
        // The allow prompt is up; waiting for the user.
        struct AwaitingAllowDecision {
            AllowTranscript transcript;
            bool operator==(const AwaitingAllowDecision&) const = default;
        };
        // The hello was acceptable; waiting for the receiver.
        struct AwaitingAdmission {
            LinkNegotiated negotiated;
            bool operator==(const AwaitingAdmission&) const = default;
        };
        struct Established {
            LinkNegotiated negotiated;
            bool operator==(const Established&) const = default;
        };
        struct Closed {
            LinkCloseReason reason;
            bool operator==(const Closed&) const = default;
        };
        // Initial: waiting for the hello, or for a pairing or allow request.
        struct AwaitingHello {
            bool operator==(const AwaitingHello&) const = default;
        };
        // The proof went to the trust authority; waiting for its verdict.
        struct AwaitingVerdict {
            bool operator==(const AwaitingVerdict&) const = default;
        };

        using Value = std::variant<PairingRequested, AwaitingProof, AllowRequested, AwaitingReveal,
                                   AwaitingAllowDecision, AwaitingAdmission, Established, Closed,
                                   AwaitingHello, AwaitingVerdict>;
        Value value;

        bool operator==(const State&) const = default;
    };

    struct Event {
        // Record bytes for the control stream.
        struct Send {
            std::vector<uint8_t> bytes;
            bool operator==(const Send&) const = default;
        };
        // Ask the trust authority whether pairing is open; answer with answerPairingRequest.
        struct PairingRequested {
            PairingMethod method;
            bool operator==(const PairingRequested&) const = default;
        };
        // Check the proof; answer with deliverPairingVerdict.
        struct VerifyPairing {
            PairingMethod method;
            PairingTranscript transcript;
            std::vector<uint8_t> proof;
            bool operator==(const VerifyPairing&) const = default;
        };
        // Ask the trust authority; answer with answerAllowRequest.
        struct AllowRequested {
            AllowRequest request;
            bool operator==(const AllowRequested&) const = default;
        };
        // Show the allow prompt; the user's answer comes back through decideAllow.
        struct AllowPrompt {
            std::string name;
            AllowCode code;
            bool operator==(const AllowPrompt&) const = default;
        };
        // Ask the receiver whether this iPad may join; answer with admissionVerdict.
        struct RequestAdmission {
            LinkNegotiated negotiated;
            bool operator==(const RequestAdmission&) const = default;
        };
        struct Established {
            LinkNegotiated negotiated;
            bool operator==(const Established&) const = default;
        };
        // One link message for the receiver.
        struct Command {
            std::vector<uint8_t> message;
            bool operator==(const Command&) const = default;
        };
        // One pen packet from a reliable pen transition.
        struct Pen {
            std::vector<uint8_t> packet;
            bool operator==(const Pen&) const = default;
        };
        // The link is over; the server closes its flows.
        struct Closed {
            LinkCloseReason reason;
            bool operator==(const Closed&) const = default;
        };
        // The iPad became trusted on this connection.
        struct Paired {
            bool operator==(const Paired&) const = default;
        };

        using Value =
            std::variant<Send, PairingRequested, VerifyPairing, AllowRequested, AllowPrompt,
                         RequestAdmission, Established, Command, Pen, Closed, Paired>;
        Value value;

        bool operator==(const Event&) const = default;
    };
    using Events = std::vector<Event>;

    // The result of one pen datagram.
    struct DatagramOutcome {
        struct Deliver {
            std::vector<uint8_t> packet;
            bool operator==(const Deliver&) const = default;
        };
        // Recovered earlier samples first, then the datagram's own when it was fresh.
        struct DeliverAll {
            std::vector<std::vector<uint8_t>> packets;
            bool operator==(const DeliverAll&) const = default;
        };
        struct Dropped {
            DatagramFreshness::Verdict verdict;
            bool operator==(const Dropped&) const = default;
        };
        // Unreadable, or a format this link's version does not allow.
        struct Malformed {
            LinkWireError error;
            bool operator==(const Malformed&) const = default;
        };
        struct NotEstablished {
            bool operator==(const NotEstablished&) const = default;
        };

        using Value = std::variant<Deliver, DeliverAll, Dropped, Malformed, NotEstablished>;
        Value value;

        // The pen packets to pass on, in order.
        std::vector<std::vector<uint8_t>> payloads() const;

        bool operator==(const DatagramOutcome&) const = default;
    };

    // One pen datagram read in place: what receiveDatagram decides, but the pen packets to pass
    // on stay views of the datagram's bytes (valid as long as they are) in a fixed array, so
    // reading one allocates nothing.
    struct DatagramReading {
        // The datagram's own sample and its three earlier copies at most.
        static constexpr std::size_t maxPackets = PenDatagram::earlierLimit + 1;

        // Deliver or DeliverAll with their lists left empty (the packets are below), or the
        // outcome that passes nothing on.
        DatagramOutcome::Value value;
        std::array<std::span<const uint8_t>, maxPackets> packets{};
        std::size_t packetCount = 0;

        // The pen packets to pass on, in order: recovered ones first.
        std::span<const std::span<const uint8_t>> payloads() const {
            return {packets.data(), packetCount};
        }
        // The same as an outcome with copies of its packets.
        DatagramOutcome outcome() const;
    };

    static constexpr uint64_t allowDecisionNanos = 65'000'000'000;
    static constexpr int64_t minDatagramPayload = ControlRecord::minDatagramPayload;

    // localMaxDatagramPayload is kept within 0 ... 1200. Both the handshake and the silence
    // clocks start at now.
    LinkServerSession(uint64_t now, int64_t localMaxDatagramPayload,
                      VersionRange versions = LinkProtocol::versions,
                      DatagramFreshness::Policy freshness = DatagramFreshness::Policy::standard());

    // The connection's fingerprints and channel binding, and whether the iPad's certificate is
    // trusted; given once the connection is ready, before any control byte.
    void attach(PairingChannel channel, bool peerTrusted);

    Events receiveControl(std::span<const uint8_t> bytes, uint64_t now);
    // The receiver's answer to requestAdmission.
    Events admissionVerdict(bool admitted, uint64_t now);
    // Time-outs and the Mac's pings; the server calls it every 100 ms.
    Events tick(uint64_t now);
    Events close(ControlRecord::GoodbyeReason reason);
    Events transportClosed(const std::string& text);
    // A command record for message, or nothing when the link is not up or the message is not
    // 1 ... 256 bytes.
    std::optional<std::vector<uint8_t>> commandRecord(std::span<const uint8_t> message) const;
    void notePath(const TransportPathSample& sample);

    // Pairing: the trust authority's availability and 32 fresh random bytes.
    Events answerPairingRequest(const PairingAvailability& availability,
                                std::span<const uint8_t> macNonce);
    Events deliverPairingVerdict(const PairingVerdict& verdict);
    // Allow: the trust gate's refusal or nothing, and 32 fresh random bytes.
    Events answerAllowRequest(const std::optional<AllowResult>& refusal,
                              std::span<const uint8_t> macNonce);
    // The user's answer: nothing when allowed, else the refusal to send.
    Events decideAllow(const std::optional<AllowResult>& refusal, uint64_t now);

    // One pen datagram at its arrival time. lastTimings afterwards holds the timing of each
    // packet passed on, or nothing.
    DatagramOutcome receiveDatagram(std::span<const uint8_t> bytes, uint64_t now);
    // The same without copies, for the receive path; lastTimings as above.
    DatagramReading readDatagram(std::span<const uint8_t> bytes, uint64_t now);
    // The Mac's network path changed: ping at once and expect an answer within 2 s.
    Events networkPathChanged(uint64_t now);
    // The excess delays of the pen samples delivered in the 5 s up to now.
    std::optional<PenDelayWindow::Summary> penDelaySummary(uint64_t now) const;

    bool isClosed() const { return std::holds_alternative<State::Closed>(state_.value); }
    std::optional<LinkNegotiated> negotiated() const;

    VersionRange versions() const { return versions_; }
    int64_t localMaxDatagramPayload() const { return localMaxDatagramPayload_; }
    const State& state() const { return state_; }
    const LinkMetrics& metrics() const { return metrics_; }
    const DatagramFreshness& freshness() const { return freshness_; }
    const std::vector<PenSampleTiming>& lastTimings() const { return lastTimings_; }
    const PingBook& pings() const { return pings_; }
    const PathProbe& probe() const { return probe_; }
    const std::optional<PairingChannel>& channel() const { return channel_; }
    bool peerTrusted() const { return peerTrusted_; }
    bool pairedOnce() const { return pairedOnce_; }
    uint64_t startedAt() const { return startedAt_; }
    uint64_t lastControlAt() const { return lastControlAt_; }
    uint64_t allowDeadline() const { return allowDeadline_; }
    uint64_t nextPingAt() const { return nextPingAt_; }

private:
    void handleRecord(const ControlRecord& record, uint64_t now, Events& events);
    void handleHello(const ControlRecord::Hello& hello, Events& events);
    void handlePairRequest(const PairRequest& request, Events& events);
    void handlePairProof(const ControlRecord::PairProof& proof, Events& events);
    void handleAllowRequest(const AllowRequest& request, Events& events);
    void handleAllowReveal(const ControlRecord::AllowReveal& reveal, uint64_t now, Events& events);
    void handlePenTransition(const ControlRecord::PenTransition& transition, Events& events);
    void ping(uint64_t now, Events& events);

    // The closing steps: settle the freshness books, then close with the reason after the
    // given record (if any).
    void closeWith(LinkCloseReason reason, std::optional<ControlRecord> record, Events& events);
    void protocolFailure(std::string text, Events& events);
    void timeoutClose(LinkCloseReason reason, Events& events);
    // A refused hello or admission: the hello-ack, without settling the books.
    void refuseHello(ControlRecord::HelloResult result, VersionRange range, Events& events);

    VersionRange versions_;
    int64_t localMaxDatagramPayload_;
    State state_{State::AwaitingHello{}};
    LinkMetrics metrics_;
    DatagramFreshness freshness_;
    PenDelayWindow penDelays_;
    std::vector<PenSampleTiming> lastTimings_;
    ControlDeframer deframer_;
    PingBook pings_;
    uint64_t startedAt_;
    uint64_t lastControlAt_;
    uint64_t allowDeadline_ = 0;
    uint64_t nextPingAt_ = 0;
    std::optional<PairingChannel> channel_;
    bool peerTrusted_ = false;
    bool pairedOnce_ = false;
    PathProbe probe_;
};

// The bytes of a record the session sends; empty when it cannot be encoded, which the session's
// own records never are.
std::vector<uint8_t> encodedOrEmpty(const ControlRecord& record);

// The exchange's version under the rule both pairing and allow share: the lower of the two
// highest versions, or nothing when the Mac's range tops out below least or the two ranges meet
// nowhere at or above it.
std::optional<uint8_t> exchangeVersion(VersionRange mac, VersionRange iPad, uint8_t least);

}  // namespace vellox::link

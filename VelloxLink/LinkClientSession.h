#pragma once

#include "VelloxLink/AllowFlow.h"
#include "VelloxLink/ControlDeframer.h"
#include "VelloxLink/ControlRecord.h"
#include "VelloxLink/LaneScheduler.h"
#include "VelloxLink/LinkCloseReason.h"
#include "VelloxLink/LinkMetrics.h"
#include "VelloxLink/LinkProtocol.h"
#include "VelloxLink/PairingKey.h"
#include "VelloxLink/PairingOffer.h"
#include "VelloxLink/PenDatagram.h"
#include "VelloxLink/PingBook.h"
#include "VelloxLink/TrustBook.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vellox::link {

// What the iPad keeps while it pairs: the method, its nonce and this connection's channel
// (local: the iPad's fingerprint, peer: the Mac's).
struct PairingStart {
    PairingMethod method = PairingMethod::code;
    std::vector<uint8_t> nonce;  // 32 bytes
    PairingChannel channel;

    bool operator==(const PairingStart&) const = default;
};

// One pen sample ready to leave: the datagram, and for a lift or exit from version 3 the
// pen-transition record that repeats it on the control stream.
struct PenSend {
    std::vector<uint8_t> datagram;
    std::optional<std::vector<uint8_t>> transition;

    bool operator==(const PenSend&) const = default;
};

// The iPad's half of one Wi-Fi link: the hello and its answer, the iPad's side of pairing and of
// the allow flow, pings both ways, and each pen sample as a datagram with earlier copies and, for
// the samples that release the pen, a reliable transition. A plain value without I/O; each step
// takes now (monotonic nanoseconds). The Mac program carries it for its tools and tests only.
class LinkClientSession {
public:
    struct State {
        // Waiting for the proof of the pairing.
        struct Signing {
            PairingTranscript transcript;
            bool operator==(const Signing&) const = default;
        };
        struct AwaitingPairResult {
            PairingTranscript transcript;
            bool operator==(const AwaitingPairResult&) const = default;
        };
        // The code is shown; waiting for the Mac's answer and the iPad's user.
        struct AwaitingAllowResult {
            AllowTranscript transcript;
            bool operator==(const AwaitingAllowResult&) const = default;
        };
        struct Established {
            LinkNegotiated negotiated;
            bool operator==(const Established&) const = default;
        };
        struct Closed {
            LinkCloseReason reason;
            bool operator==(const Closed&) const = default;
        };
        struct Idle {
            bool operator==(const Idle&) const = default;
        };
        // Pair request sent.
        struct AwaitingChallenge {
            bool operator==(const AwaitingChallenge&) const = default;
        };
        // The Mac accepted; the QUIC client checks its confirmation.
        struct Confirming {
            bool operator==(const Confirming&) const = default;
        };
        // Allow request sent.
        struct AwaitingAllowChallenge {
            bool operator==(const AwaitingAllowChallenge&) const = default;
        };
        // Hello sent.
        struct AwaitingAck {
            bool operator==(const AwaitingAck&) const = default;
        };

        using Value =
            std::variant<Signing, AwaitingPairResult, AwaitingAllowResult, Established, Closed,
                         Idle, AwaitingChallenge, Confirming, AwaitingAllowChallenge, AwaitingAck>;
        Value value;

        bool operator==(const State&) const = default;
    };

    struct Event {
        struct Send {
            std::vector<uint8_t> bytes;
            bool operator==(const Send&) const = default;
        };
        // Compute the proof; answer with signPairing.
        struct SignPairing {
            PairingTranscript transcript;
            bool operator==(const SignPairing&) const = default;
        };
        // Check the Mac's pairing confirmation; answer with complete.
        struct PairingConfirmed {
            PairingTranscript transcript;
            std::vector<uint8_t> confirmation;
            bool operator==(const PairingConfirmed&) const = default;
        };
        // The Mac was added to the iPad's trust book.
        struct Paired {
            TrustRecord record;
            bool operator==(const Paired&) const = default;
        };
        // Show the allow code.
        struct AllowCode {
            link::AllowCode code;
            bool operator==(const AllowCode&) const = default;
        };
        // Check the Mac's allow acceptance; answer with complete.
        struct AllowConfirmed {
            AllowTranscript transcript;
            std::vector<uint8_t> confirmation;
            bool operator==(const AllowConfirmed&) const = default;
        };
        struct Established {
            LinkNegotiated negotiated;
            bool operator==(const Established&) const = default;
        };
        struct Command {
            std::vector<uint8_t> message;
            bool operator==(const Command&) const = default;
        };
        struct Closed {
            LinkCloseReason reason;
            bool operator==(const Closed&) const = default;
        };

        using Value = std::variant<Send, SignPairing, PairingConfirmed, Paired, AllowCode,
                                   AllowConfirmed, Established, Command, Closed>;
        Value value;

        bool operator==(const Event&) const = default;
    };
    using Events = std::vector<Event>;

    static constexpr uint64_t allowDecisionNanos = 65'000'000'000;

    explicit LinkClientSession(VersionRange versions = LinkProtocol::versions,
                               int64_t localMaxDatagramPayload = LinkProtocol::maxDatagramPayload);

    // Without a start: a plain hello. With one: the pair request.
    Events startPairing(uint64_t now, const std::optional<PairingStart>& start);
    Events startAllow(uint64_t now, const AllowStart& start);
    // The 32-byte proof, or nothing when no pairing ticket fits this Mac.
    Events signPairing(const std::optional<std::vector<uint8_t>>& proof);
    // The iPad's user confirmed that both screens show the same code.
    Events confirmAllowCode(uint64_t now);
    Events complete(const PairingCompletion& completion);
    Events receiveControl(std::span<const uint8_t> bytes, uint64_t now);
    Events tick(uint64_t now);
    // This side stood still from `since` to now (its queue stalled): it sent no pings meanwhile,
    // so the Mac had nothing to answer. The silence that ends the link is measured without that
    // time; the next tick pings at once.
    void stoodStill(uint64_t since, uint64_t now);
    Events networkPathChanged(uint64_t now);
    // One 36-byte pen packet sent at now; nothing (and one more refused sample) when it cannot
    // go.
    std::optional<PenSend> sendPen(std::span<const uint8_t> penPacket, uint64_t now);
    std::optional<std::vector<uint8_t>> penDatagram(std::span<const uint8_t> penPacket,
                                                    uint64_t now);
    std::optional<std::vector<uint8_t>> commandRecord(std::span<const uint8_t> message) const;
    Events close(ControlRecord::GoodbyeReason reason);
    Events transportClosed(const std::string& text);
    void noteLanes(const LaneScheduler& lanes);
    void noteSendError(bool pen);
    void notePath(const TransportPathSample& sample);

    bool isClosed() const { return std::holds_alternative<State::Closed>(state_.value); }
    std::optional<LinkNegotiated> negotiated() const;
    const State& state() const { return state_; }
    const LinkMetrics& metrics() const { return metrics_; }
    const PingBook& pings() const { return pings_; }
    const PathProbe& probe() const { return probe_; }
    uint64_t nextPenSequence() const { return nextPenSequence_; }
    uint64_t allowDeadline() const { return allowDeadline_; }

private:
    void handleRecord(const ControlRecord& record, uint64_t now, Events& events);
    void handleHelloAck(const ControlRecord::HelloAck& ack, uint64_t now, Events& events);
    void handlePairChallenge(const ControlRecord::PairChallenge& challenge, Events& events);
    void handlePairResult(const PairResult& result, Events& events);
    void handleAllowChallenge(const ControlRecord::AllowChallenge& challenge, uint64_t now,
                              Events& events);
    void handleAllowResult(const AllowResult& result, uint64_t now, Events& events);
    void sendHello(Events& events);
    void pingStep(uint64_t now, Events& events);

    void closeWith(LinkCloseReason reason, std::optional<ControlRecord> record, Events& events);
    void protocolFailure(std::string text, Events& events);
    void pairingFailure(std::string text, Events& events);
    void timeoutClose(LinkCloseReason reason, Events& events);

    VersionRange versions_;
    int64_t localMaxDatagramPayload_;
    State state_{State::Idle{}};
    LinkMetrics metrics_;
    ControlDeframer deframer_;
    PingBook pings_;
    uint64_t startedAt_ = 0;
    uint64_t lastControlAt_ = 0;
    uint64_t nextPingAt_ = 0;
    uint64_t nextPenSequence_ = 1;
    std::vector<PenDatagram::Earlier> recentPens_;  // newest first, at most 3
    std::optional<PairingStart> pairing_;
    std::optional<AllowStart> allowing_;
    uint64_t allowDeadline_ = 0;
    std::optional<std::vector<uint8_t>> macAcceptance_;
    bool userPaired_ = false;
    PathProbe probe_;
};

}  // namespace vellox::link

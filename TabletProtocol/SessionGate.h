#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "Platform/Uuid.h"
#include "TabletProtocol/Handshake.h"
#include "TabletProtocol/WireProtocol.h"

namespace vellox::protocol {

// The gate's verdict on one received frame.
struct Admission {
    // The sequence does not move forward on its lane.
    struct Stale {
        Lane lane{};
        uint64_t lastAdmitted = 0;
        bool operator==(const Stale&) const = default;
    };
    // The sequence moves forward by more than SessionGate::maxSequenceJump.
    struct SequenceJump {
        Lane lane{};
        uint64_t lastAdmitted = 0;
        bool operator==(const SequenceJump&) const = default;
    };
    struct Accepted {
        bool operator==(const Accepted&) const = default;
    };
    // The other role may not send this message type.
    struct WrongSender {
        bool operator==(const WrongSender&) const = default;
    };
    // The gate has no session.
    struct NoSession {
        bool operator==(const NoSession&) const = default;
    };
    // The frame belongs to no session or to another one.
    struct WrongSession {
        bool operator==(const WrongSession&) const = default;
    };

    using Case = std::variant<Stale, SequenceJump, Accepted, WrongSender, NoSession, WrongSession>;
    Case value;

    template <class C>
    requires std::is_constructible_v<Case, C> Admission(C value) : value(std::move(value)) {}
    bool isAccepted() const { return std::holds_alternative<Accepted>(value); }
    bool operator==(const Admission&) const = default;
};

class Frame;

// Decides whether a received frame may be processed: its sender's role may send its type, it
// belongs to the current session, and its sequence moves forward on its lane by a bounded step.
// Lanes are tracked apart, so they may interleave; within a lane duplicates and reordering are
// refused. A plain value: its owner serialises access.
class SessionGate {
public:
    static constexpr uint64_t maxSequenceJump = 1'048'576;

    explicit SessionGate(PeerRole localRole) : localRole_(localRole) {}

    // Opens a session and forgets every lane's sequence.
    void begin(const platform::Uuid& sessionID);
    void end();

    uint64_t lastAdmitted(Lane lane) const { return lastSequence_[index(lane)]; }

    // Records the frame's sequence on its lane only when the answer is accepted after the
    // session test (the handshake is admitted without bookkeeping).
    Admission admit(const Frame& frame);
    // The same test from the parts of a frame it reads.
    Admission admit(MessageType type, Lane lane, const std::optional<platform::Uuid>& sessionID,
                    uint64_t sequence);

    PeerRole localRole() const { return localRole_; }
    const std::optional<platform::Uuid>& sessionID() const { return sessionID_; }

    bool operator==(const SessionGate&) const = default;

private:
    static std::size_t index(Lane lane) { return static_cast<std::size_t>(lane) - 1; }

    PeerRole localRole_;
    std::optional<platform::Uuid> sessionID_;
    // A lane that has admitted nothing holds 0.
    std::array<uint64_t, allLanes.size()> lastSequence_{};
};

// Hands out the sequence numbers a sender writes into its frames, per lane, from 1.
class SequenceCounter {
public:
    // The lane's next number; then advances it.
    uint64_t next(Lane lane);

    bool operator==(const SequenceCounter&) const = default;

private:
    // Holds the next number minus one, so a fresh counter starts every lane at 1.
    std::array<uint64_t, allLanes.size()> handedOut_{};
};

namespace VersionNegotiation {
// The highest version both ranges hold, or nothing when they do not meet.
std::optional<uint8_t> negotiate(WireVersionRange local, WireVersionRange remote);
}  // namespace VersionNegotiation

}  // namespace vellox::protocol

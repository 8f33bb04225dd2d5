/*
 * Guards a session against frames from the wrong role, the wrong session or out of sequence,
 * numbers outgoing frames and picks a common version. begin must run before anything but the
 * handshake can be admitted. admit tests role, then session, then sequence, and the first failure
 * is the verdict. Only a full pass moves the lane's last sequence, so a refused frame leaves the
 * gate unchanged.
 */
#include "TabletProtocol/SessionGate.h"

#include "TabletProtocol/Frame.h"

#include <algorithm>
#include <cassert>
#include <limits>

namespace vellox::protocol {

void SessionGate::begin(const platform::Uuid& sessionID) {
    sessionID_ = sessionID;
    lastSequence_.fill(0);
}

void SessionGate::end() {
    sessionID_.reset();
    lastSequence_.fill(0);
}

Admission SessionGate::admit(MessageType type, Lane lane,
                             const std::optional<platform::Uuid>& sessionID, uint64_t sequence) {
    const PeerRole sender = localRole_ == PeerRole::iPad ? PeerRole::mac : PeerRole::iPad;
    if (!allowedSenders(type).contains(sender)) return Admission::WrongSender{};

    // The handshake opens the session, so it cannot be held to one.
    if (type == MessageType::hello || type == MessageType::helloAck) return Admission::Accepted{};

    if (!sessionID_) return Admission::NoSession{};
    if (!sessionID || *sessionID != *sessionID_) return Admission::WrongSession{};

    uint64_t& last = lastSequence_[index(lane)];
    // Must come before the jump test, whose unsigned subtraction would wrap for an older sequence.
    // A lane starts at 0, so sequence 0 is stale.
    if (sequence <= last) return Admission::Stale{lane, last};
    if (sequence - last > maxSequenceJump) return Admission::SequenceJump{lane, last};
    last = sequence;
    return Admission::Accepted{};
}

Admission SessionGate::admit(const Frame& frame) {
    return admit(frame.message().type(), frame.lane(), frame.sessionID(), frame.sequence());
}

uint64_t SequenceCounter::next(Lane lane) {
    uint64_t& handedOut = handedOut_[static_cast<std::size_t>(lane) - 1];
    // Passing the largest u64 would take centuries of frames; it is a programming error.
    assert(handedOut < std::numeric_limits<uint64_t>::max());
    return ++handedOut;
}

std::optional<uint8_t> VersionNegotiation::negotiate(WireVersionRange local,
                                                     WireVersionRange remote) {
    const uint8_t lower = std::max(local.lower, remote.lower);
    const uint8_t upper = std::min(local.upper, remote.upper);
    // Ranges 1 to 3 and 2 to 5 give lower 2 and upper 3, so 3 is chosen; 1 to 2 against 3 to 4
    // gives 3 above 2 and no version.
    if (lower > upper) return std::nullopt;
    return upper;
}

}  // namespace vellox::protocol

/*
 * Turns the small pencil and express-key messages into bytes and back. Each decoder reads fields
 * in the order its encoder writes them, so the two must change together. Enumeration bytes pass
 * through the FromRaw functions, which yield nothing for a code without a case. PencilInteraction
 * and ExpressKeyEvent decoders finish in the public constructor, so a received message meets the
 * same rules as one built locally; ProximityChange has no rule across its fields and is filled in
 * directly.
 */
#include "TabletProtocol/PencilEvents.h"

#include "TabletProtocol/WireError.h"

namespace vellox::protocol {

// The range test must come before the cast, because a cast of 2 would quietly give a
// ProximityState that matches no case.
std::optional<ProximityState> proximityStateFromRaw(uint8_t raw) {
    if (raw > 1) return std::nullopt;
    return static_cast<ProximityState>(raw);
}

// Kinds start at 1, so a zero byte is refused just as 3 is.
std::optional<PencilInteractionKind> pencilInteractionKindFromRaw(uint8_t raw) {
    if (raw < 1 || raw > 2) return std::nullopt;
    return static_cast<PencilInteractionKind>(raw);
}

std::optional<PencilInteractionPhase> pencilInteractionPhaseFromRaw(uint8_t raw) {
    if (raw > 4) return std::nullopt;
    return static_cast<PencilInteractionPhase>(raw);
}

// The valid codes have a gap: 6 and 255 convert, 7 and 254 give nothing.
std::optional<PencilPreferredAction> pencilPreferredActionFromRaw(uint8_t raw) {
    if (raw <= 6 || raw == 255) return static_cast<PencilPreferredAction>(raw);
    return std::nullopt;
}

std::optional<KeyTransition> keyTransitionFromRaw(uint8_t raw) {
    if (raw > 1) return std::nullopt;
    return static_cast<KeyTransition>(raw);
}

// ProximityChange

void ProximityChange::encode(WireWriter& writer) const {
    writer.writeU8(static_cast<uint8_t>(state), "u8");
    writer.writeU64(capturedAt.nanoseconds, "u64");
}

ProximityChange ProximityChange::decode(WireReader& reader) {
    ProximityChange change;
    change.state = reader.readEnum("state", proximityStateFromRaw);
    change.capturedAt = {reader.readU64("capturedAt")};
    return change;
}

// PencilInteraction

namespace {

// Shared rule for building and decoding. A squeeze with phase discrete takes the second branch,
// finds the phase equal to discrete and throws; a double-tap with began fails the first branch.
void checkKindAndPhase(PencilInteractionKind kind, PencilInteractionPhase phase) {
    const bool valid = kind == PencilInteractionKind::doubleTap
                           ? phase == PencilInteractionPhase::discrete
                           : phase != PencilInteractionPhase::discrete;
    if (!valid) {
        throw WireError(WireError::Inconsistent{
            "double-tap is discrete; squeeze has began/changed/ended/cancelled"});
    }
}

}  // namespace

PencilInteraction::PencilInteraction(PencilInteractionKind kind, PencilInteractionPhase phase,
                                     PencilPreferredAction preferredAction,
                                     MonotonicInstant capturedAt,
                                     std::optional<HoverPose> hoverPose)
    : kind_(kind), phase_(phase), preferredAction_(preferredAction), capturedAt_(capturedAt),
      hoverPose_(hoverPose) {
    checkKindAndPhase(kind, phase);
}

void PencilInteraction::encode(WireWriter& writer) const {
    writer.writeU8(static_cast<uint8_t>(kind_), "u8");
    writer.writeU8(static_cast<uint8_t>(phase_), "u8");
    writer.writeU8(static_cast<uint8_t>(preferredAction_), "u8");
    writer.writeU64(capturedAt_.nanoseconds, "u64");
    // An absent pose is written as a default one, which keeps the message at 28 bytes. The flag
    // byte alone tells it from a real pose whose fields are zero.
    const HoverPose pose = hoverPose_.value_or(HoverPose{});
    writer.writeU8(hoverPose_ ? 1 : 0, "u8");
    writer.writeU32(pose.position.x.raw, "u32");
    writer.writeU32(pose.position.y.raw, "u32");
    writer.writeU16(pose.zOffset.raw, "u16");
    writer.writeU16(pose.altitude.raw, "u16");
    writer.writeU16(pose.azimuth.raw, "u16");
    writer.writeU16(pose.roll.raw, "u16");
}

PencilInteraction PencilInteraction::decode(WireReader& reader) {
    const auto kind = reader.readEnum("kind", pencilInteractionKindFromRaw);
    const auto phase = reader.readEnum("phase", pencilInteractionPhaseFromRaw);
    const auto action = reader.readEnum("preferredAction", pencilPreferredActionFromRaw);
    const MonotonicInstant capturedAt{reader.readU64("capturedAt")};
    const uint8_t poseFlags = reader.readU8("poseFlags");
    // The flag is a whole byte but only 0 and 1 are accepted; 2 throws before a pose field is
    // read.
    if (poseFlags > 1) throw WireError(WireError::UnknownEnumValue{"poseFlags", poseFlags});
    // The pose fields are read whatever the flag says, since they take up their bytes either way
    // and the reader must end past them.
    HoverPose pose;
    pose.position.x.raw = reader.readU32("x");
    pose.position.y.raw = reader.readU32("y");
    pose.zOffset.raw = reader.readU16("zOffset");
    pose.altitude.raw = reader.readU16("altitude");
    pose.azimuth.raw = reader.readU16("azimuth");
    pose.roll.raw = reader.readU16("roll");
    std::optional<HoverPose> hoverPose;
    // With flag 0 a nonzero pose field is refused, so an absent pose has one wire form, the one
    // encode writes.
    if (poseFlags == 1) {
        hoverPose = pose;
    } else if (!(pose == HoverPose{})) {
        throw WireError(WireError::Inconsistent{"absent hover pose is not zero"});
    }
    // The kind and phase rule runs last, so a message that also has a bad pose flag reports the
    // flag.
    return PencilInteraction(kind, phase, action, capturedAt, hoverPose);
}

// ExpressKeyEvent

ExpressKeyEvent::ExpressKeyEvent(uint32_t layoutRevision, uint8_t keyID, KeyTransition transition,
                                 MonotonicInstant capturedAt)
    : layoutRevision_(layoutRevision), keyID_(keyID), transition_(transition),
      capturedAt_(capturedAt) {
    // Revision 0 is reported ahead of a bad key. Key 15 passes and 16 throws.
    if (layoutRevision == 0) throw WireError(WireError::ValueOutOfRange{"layoutRevision"});
    if (keyID > maxKeyID) throw WireError(WireError::ValueOutOfRange{"keyID"});
}

void ExpressKeyEvent::encode(WireWriter& writer) const {
    writer.writeU32(layoutRevision_, "u32");
    writer.writeU8(keyID_, "u8");
    writer.writeU8(static_cast<uint8_t>(transition_), "u8");
    writer.writeU64(capturedAt_.nanoseconds, "u64");
}

// An unknown transition code is refused while reading, before the constructor looks at the
// revision or the key.
ExpressKeyEvent ExpressKeyEvent::decode(WireReader& reader) {
    const uint32_t revision = reader.readU32("layoutRevision");
    const uint8_t keyID = reader.readU8("keyID");
    const auto transition = reader.readEnum("transition", keyTransitionFromRaw);
    const MonotonicInstant capturedAt{reader.readU64("capturedAt")};
    return ExpressKeyEvent(revision, keyID, transition, capturedAt);
}

}  // namespace vellox::protocol

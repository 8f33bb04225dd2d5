#pragma once

#include <cstdint>
#include <optional>

#include "TabletProtocol/CoordinateSpaces.h"
#include "TabletProtocol/WireMeasures.h"
#include "TabletProtocol/WireProtocol.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireWriter.h"

// The small input messages of the reliable inputTransition lane: the pencil entering or leaving
// hover range, a double-tap or squeeze on the pencil, and an on-screen express key going down or
// up. Validating constructors and decoders throw WireError, first failing check first.
namespace vellox::protocol {

enum class ProximityState : uint8_t { exited = 0, entered = 1 };
std::optional<ProximityState> proximityStateFromRaw(uint8_t raw);

enum class PencilInteractionKind : uint8_t { doubleTap = 1, squeeze = 2 };
std::optional<PencilInteractionKind> pencilInteractionKindFromRaw(uint8_t raw);

enum class PencilInteractionPhase : uint8_t {
    discrete = 0,
    began = 1,
    changed = 2,
    ended = 3,
    cancelled = 4
};
std::optional<PencilInteractionPhase> pencilInteractionPhaseFromRaw(uint8_t raw);

// What the system would have the app do for the interaction. Codes 7...254 name no case.
enum class PencilPreferredAction : uint8_t {
    ignore = 0,
    switchEraser = 1,
    switchPrevious = 2,
    showColorPalette = 3,
    showInkAttributes = 4,
    showContextualPalette = 5,
    runSystemShortcut = 6,
    unknown = 255,
};
std::optional<PencilPreferredAction> pencilPreferredActionFromRaw(uint8_t raw);

enum class KeyTransition : uint8_t { up = 0, down = 1 };
std::optional<KeyTransition> keyTransitionFromRaw(uint8_t raw);

// The pencil entered or left hover range. 9 bytes: state, u64 capturedAt.
struct ProximityChange {
    static constexpr MessageType messageType = MessageType::proximity;

    ProximityState state = ProximityState::exited;
    MonotonicInstant capturedAt;

    void encode(WireWriter& writer) const;
    static ProximityChange decode(WireReader& reader);

    bool operator==(const ProximityChange&) const = default;
};

// Where a hovering pencil is when an interaction happens.
struct HoverPose {
    SurfacePoint position;
    UnitValue16 zOffset;  // height above the surface
    Altitude16 altitude;
    Turn16 azimuth;
    Turn16 roll;

    bool operator==(const HoverPose&) const = default;
};

// A double-tap or squeeze on the pencil, with the pose when it hovers.
//   0 kind, 1 phase, 2 preferredAction, 3 u64 capturedAt, 11 poseFlags, 12 u32 x, 16 u32 y,
//   20 u16 zOffset, 22 u16 altitude, 24 u16 azimuth, 26 u16 roll (28 bytes; pose zero if absent)
class PencilInteraction {
public:
    static constexpr MessageType messageType = MessageType::pencilInteraction;

    // A double-tap is discrete, a squeeze has a began/changed/ended/cancelled phase; anything
    // else is inconsistent.
    PencilInteraction(PencilInteractionKind kind, PencilInteractionPhase phase,
                      PencilPreferredAction preferredAction, MonotonicInstant capturedAt,
                      std::optional<HoverPose> hoverPose);

    PencilInteractionKind kind() const { return kind_; }
    PencilInteractionPhase phase() const { return phase_; }
    PencilPreferredAction preferredAction() const { return preferredAction_; }
    MonotonicInstant capturedAt() const { return capturedAt_; }
    const std::optional<HoverPose>& hoverPose() const { return hoverPose_; }

    void encode(WireWriter& writer) const;
    static PencilInteraction decode(WireReader& reader);

    bool operator==(const PencilInteraction&) const = default;

private:
    PencilInteractionKind kind_;
    PencilInteractionPhase phase_;
    PencilPreferredAction preferredAction_;
    MonotonicInstant capturedAt_;
    std::optional<HoverPose> hoverPose_;
};

// An express key of the current layout went down or up.
//   0 u32 layoutRevision, 4 keyID, 5 transition, 6 u64 capturedAt (14 bytes)
class ExpressKeyEvent {
public:
    static constexpr MessageType messageType = MessageType::expressKeyEvent;
    static constexpr uint8_t maxKeyID = 15;

    // Throws valueOutOfRange "layoutRevision" for revision 0, then "keyID" for 16 or more.
    ExpressKeyEvent(uint32_t layoutRevision, uint8_t keyID, KeyTransition transition,
                    MonotonicInstant capturedAt);

    uint32_t layoutRevision() const { return layoutRevision_; }
    uint8_t keyID() const { return keyID_; }
    KeyTransition transition() const { return transition_; }
    MonotonicInstant capturedAt() const { return capturedAt_; }

    void encode(WireWriter& writer) const;
    static ExpressKeyEvent decode(WireReader& reader);

    bool operator==(const ExpressKeyEvent&) const = default;

private:
    uint32_t layoutRevision_;
    uint8_t keyID_;
    KeyTransition transition_;
    MonotonicInstant capturedAt_;
};

}  // namespace vellox::protocol

#pragma once

#include "LinkFraming/SpikePacket.h"
#include "PenInputCore/PenPhase.h"
#include "PenInputCore/ProbeActions.h"

#include <cstdint>
#include <optional>
#include <variant>

namespace vellox::probe {

// The pen packet is a wire layout; the pen input core reads it unchanged.
using framing::SpikePacket;

// Turns the controlling iPad's stream of pen packets into pen actions that always obey the pen
// state machine, refusing packets that are stale or out of order. Its phase follows the actions
// it has handed out, not what the sink managed to post.
struct SpikeTranslator {
    using Actions = ProbeActions;  // inline: no allocation per packet
    struct Stale {
        bool operator==(const Stale&) const = default;
    };
    // The actions for a packet (possibly none), or Stale when it was overtaken.
    using Outcome = std::variant<Actions, Stale>;

    PenPhase phase = PenPhase::outOfProximity;
    std::optional<uint32_t> lastSequence;  // the last packet that was not stale
    uint8_t contactStroke = 0;             // the touch in progress; 0 when none is known
    PenPointer pointer = PenPointer::pen;  // the end the actions are posted for

    Outcome translate(const SpikePacket& packet);

    // The actions that take the pen out of proximity from where it is; the phase ends at
    // outOfProximity.
    Actions exitActions();

    // The next packet is never stale (a new controller session starts).
    void forgetSequence() { lastSequence.reset(); }

    // Sequence numbers wrap: a packet is newer when its distance from the last one, read as a
    // signed 32-bit number, is positive.
    bool isNewer(uint32_t sequence) const;

    bool operator==(const SpikeTranslator&) const = default;
};

}  // namespace vellox::probe

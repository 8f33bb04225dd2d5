#include "PenInputCore/SpikeTranslator.h"

#include "PenInputCore/PenStateMachine.h"

#include <initializer_list>

namespace vellox::probe {

namespace {

using Kind = SpikePacket::Kind;

// Walks the actions through the phase rules, keeping each valid one; the first invalid action
// ends the walk and it and the rest are dropped.
void walk(PenPhase& phase, std::initializer_list<ProbeAction> actions,
          SpikeTranslator::Actions& kept) {
    for (ProbeAction action : actions) {
        auto next = PenStateMachine::transition(phase, action);
        if (!next) return;
        phase = *next;
        kept.push_back(action);
    }
}

}  // namespace

bool SpikeTranslator::isNewer(uint32_t sequence) const {
    if (!lastSequence) return true;
    return static_cast<int32_t>(sequence - *lastSequence) > 0;
}

SpikeTranslator::Outcome SpikeTranslator::translate(const SpikePacket& packet) {
    if (!isNewer(packet.sequence)) return Stale{};
    // Recorded even when the packet yields no action.
    lastSequence = packet.sequence;

    Actions result;

    // Switching between pen and eraser needs the pen out of proximity; while touching the switch
    // waits for the lift.
    const PenPointer wanted = packet.eraser ? PenPointer::eraser : PenPointer::pen;
    if (wanted != pointer) {
        if (phase == PenPhase::outOfProximity) {
            pointer = wanted;
        } else if (phase == PenPhase::hovering &&
                   (packet.kind == Kind::hover || packet.kind == Kind::contact)) {
            walk(phase, {ProbeAction::proximityExit}, result);
            pointer = wanted;
        }
    }

    const std::size_t prefix = result.size();
    switch (packet.kind) {
    case Kind::hover:
        switch (phase) {
        case PenPhase::outOfProximity:
            walk(phase, {ProbeAction::proximityEnter, ProbeAction::hover}, result);
            break;
        case PenPhase::hovering: walk(phase, {ProbeAction::hover}, result); break;
        case PenPhase::contact: walk(phase, {ProbeAction::up, ProbeAction::hover}, result); break;
        }
        break;
    case Kind::contact:
        switch (phase) {
        case PenPhase::outOfProximity:
            walk(phase, {ProbeAction::proximityEnter, ProbeAction::down}, result);
            break;
        case PenPhase::hovering: walk(phase, {ProbeAction::down}, result); break;
        case PenPhase::contact:
            // A different non-zero stroke while touching: the old stroke ends, a new one begins.
            if (packet.stroke != 0 && contactStroke != 0 && packet.stroke != contactStroke) {
                walk(phase, {ProbeAction::up, ProbeAction::down}, result);
            } else {
                walk(phase, {ProbeAction::drag}, result);
            }
            break;
        }
        break;
    case Kind::lift:
        if (phase == PenPhase::contact) walk(phase, {ProbeAction::up}, result);
        break;
    case Kind::exitProximity:
        if (phase == PenPhase::hovering) {
            walk(phase, {ProbeAction::proximityExit}, result);
        } else if (phase == PenPhase::contact) {
            walk(phase, {ProbeAction::up, ProbeAction::proximityExit}, result);
        }
        break;
    }

    for (std::size_t i = prefix; i < result.size(); ++i) {
        if (result[i] == ProbeAction::down) {
            contactStroke = packet.stroke;
            break;
        }
    }
    if (phase != PenPhase::contact) contactStroke = 0;
    return result;
}

SpikeTranslator::Actions SpikeTranslator::exitActions() {
    Actions result;
    if (phase == PenPhase::hovering) {
        walk(phase, {ProbeAction::proximityExit}, result);
    } else if (phase == PenPhase::contact) {
        walk(phase, {ProbeAction::up, ProbeAction::proximityExit}, result);
    }
    contactStroke = 0;
    return result;
}

}  // namespace vellox::probe

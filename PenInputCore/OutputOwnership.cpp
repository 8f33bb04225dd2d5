/*
 * Remembers what posted pen output may still hold and turns that into the events that let it go.
 * willPost runs before a post and didPost only after it succeeded, so a failed post leaves its
 * flag raised for releaseEvents.
 */
#include "PenInputCore/OutputOwnership.h"

namespace vellox::probe {

void OutputOwnership::willPost(const ProbeEvent& event) {
    lastSample = event.sample;
    if (event.action == ProbeAction::proximityEnter) {
        lastPointer = event.pointer;
        mayBeInProximity = true;
    } else if (event.action == ProbeAction::down) {
        buttonMayBeDown = true;
    }
}

void OutputOwnership::didPost(ProbeAction action) {
    if (action == ProbeAction::up) {
        buttonMayBeDown = false;
    } else if (action == ProbeAction::proximityExit) {
        mayBeInProximity = false;
    }
}

std::vector<ProbeEvent> OutputOwnership::releaseEvents() const {
    std::vector<ProbeEvent> events;
    if (!lastSample) return events;
    const PenSample lifted = lastSample->withPressure(0);
    // The up goes first because the pen state machine allows no proximityExit from contact.
    if (buttonMayBeDown) events.emplace_back(ProbeAction::up, lifted, PenPointer::pen);
    if (mayBeInProximity) events.emplace_back(ProbeAction::proximityExit, lifted, lastPointer);
    return events;
}

}  // namespace vellox::probe

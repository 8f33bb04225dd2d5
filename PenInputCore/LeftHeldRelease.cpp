#include "PenInputCore/LeftHeldRelease.h"

#include "PenInputCore/OutputOwnership.h"
#include "PenInputCore/SyntheticOutput.h"

#include <exception>

namespace vellox::probe {

int releaseLeftHeld(TabletEventSink& sink, std::optional<ScreenPoint> pointer) {
    std::optional<PenSample> at;
    if (pointer) {
        try {
            at = PenSample(*pointer, TabletPoint{}, 0, {}, 0);
        } catch (const std::exception&) {
            // A pointer the sample refuses: the buttons stay as they are.
        }
    }
    int posted = 0;
    // The pen's own release, as its output would post it: up, then out of proximity.
    OutputOwnership pen;
    pen.buttonMayBeDown = true;
    pen.mayBeInProximity = true;
    pen.lastSample = at;
    for (const ProbeEvent& event : pen.releaseEvents()) {
        try {
            if (sink.post(event) == SinkResult::posted) ++posted;
        } catch (const std::exception&) {
            // Not counted; the other releases are still tried.
        }
    }
    SyntheticOutput keys;
    keys.modifiersMayBeDown = protocol::KeyModifiers::all;
    keys.secondarySample = at;
    keys.secondaryMayBeDown = at.has_value();
    posted += static_cast<int>(keys.releaseAll(sink).posted.size());
    return posted;
}

}  // namespace vellox::probe

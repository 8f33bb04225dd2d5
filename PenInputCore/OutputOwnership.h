#pragma once

#include "PenInputCore/PenSample.h"

#include <optional>
#include <vector>

namespace vellox::probe {

// What the posted pen output may still hold down, erring on the side of "maybe held": flags are
// raised before a down or proximityEnter is posted and lowered only after the matching up or
// proximityExit posted, so a failed post always leaves something for the release to lift.
struct OutputOwnership {
    bool buttonMayBeDown = false;
    bool mayBeInProximity = false;
    std::optional<PenSample> lastSample;
    PenPointer lastPointer = PenPointer::pen;

    bool mayHoldOutput() const { return buttonMayBeDown || mayBeInProximity; }

    // Before posting the event.
    void willPost(const ProbeEvent& event);
    // After the action was posted without a failure.
    void didPost(ProbeAction action);

    // What to post to leave a clean state, at the last sample with pressure 0: an up (pen) if the
    // button may be down, then a proximityExit (the last pointer) if the pen may be in proximity.
    // Nothing without a last sample.
    std::vector<ProbeEvent> releaseEvents() const;

    bool operator==(const OutputOwnership&) const = default;
};

}  // namespace vellox::probe

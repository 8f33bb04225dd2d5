/*
 * Judges a finished probe run and words it for the terminal, from the outcome's own fields alone.
 * The report runs from the ending through the releases and their failures to what may still be
 * pressed, and a lost permission adds a last warning.
 */
#include "tools/tablet-probe/ProbeOutcome.h"

namespace vellox::probe {

bool ProbeOutcome::succeeded() const {
    // A run that completed can still fail here, when a release threw or the permission went.
    return ending.kind == Ending::Kind::completed && releaseFailures.empty() && !permissionLost;
}

std::vector<std::string> ProbeOutcome::reportLines() const {
    std::vector<std::string> lines;
    const std::string count = std::to_string(posted) + " events posted";
    switch (ending.kind) {
    case Ending::Kind::completed: lines.push_back("done: " + count); break;
    case Ending::Kind::cancelled: lines.push_back("cancelled: " + count); break;
    case Ending::Kind::permissionRevoked:
        lines.push_back("error: event-posting permission was revoked mid-run; " + count);
        break;
    case Ending::Kind::failed:
        lines.push_back("error: posting failed (" + ending.text + "); " + count);
        break;
    }
    if (!released.empty()) {
        std::string line = "release posted: ";
        for (std::size_t index = 0; index < released.size(); ++index) {
            if (index > 0) line += ", ";
            line += rawValue(released[index]);
        }
        lines.push_back(std::move(line));
    }
    for (const ReleaseFailure& failure : releaseFailures) {
        lines.push_back("RELEASE FAILED: " + std::string(rawValue(failure.action)) + " (" +
                        failure.reason + ")");
    }
    // Exactly one line of this chain is printed. A button that may be down outranks proximity, so
    // with both flags set only the button is mentioned. A failed release alone, with nothing
    // posted, still rules out "nothing was posted".
    if (buttonMayBeDown) {
        lines.push_back("WARNING: the left button may still be down. Click the physical mouse or "
                        "touchpad once to clear it.");
    } else if (mayBeInProximity) {
        lines.push_back("WARNING: the pen may still be in proximity. Move the physical mouse to "
                        "reset the pointer.");
    } else if (!released.empty() || !releaseFailures.empty() || posted != 0) {
        lines.push_back("pen lifted and out of proximity");
    } else {
        lines.push_back("nothing was posted");
    }
    // Added even after "pen lifted and out of proximity", because without permission a posted
    // release may never have arrived.
    if (permissionLost) {
        lines.push_back(
            "WARNING: posting permission is missing, and the desktop drops events silently "
            "without it, so the release may not have arrived. Click the physical "
            "mouse or touchpad once.");
    }
    return lines;
}

}  // namespace vellox::probe

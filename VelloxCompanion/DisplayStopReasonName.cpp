/*
 * Turns a display stop reason into fixed text by using its numeric value as an index into a table
 * of names.
 */
#include "VelloxCompanion/DisplayStopReasonName.h"

#include <array>

namespace vellox::companion {

std::string_view stopReasonName(display::DisplayStopReason reason) {
    // Order must match the enum's values. A surplus name fails to compile, but a missing one
    // leaves an empty view at the end, not "unknown".
    static constexpr std::array<std::string_view, display::displayStopReasonCount> names = {
        "none",
        "iPadStopped",
        "disconnected",
        "asleep",
        "screenLocked",
        "sessionInactive",
        "permissionRevoked",
        "captureFailed",
        "encoderFailed",
        "videoStreamFailed",
        "displayChanged",
        "notAllowed",
        "busy",
        "permissionNotAsked",
        "permissionDenied",
        "macStopped",
        "pausedOnMac",
        "sourceGone",
        "sourceHidden",
        "inputPaused",
        "extendUnavailable",
        "windowNotFront"};
    const auto index = static_cast<std::size_t>(reason);
    return index < names.size() ? names[index] : "unknown";
}

}  // namespace vellox::companion

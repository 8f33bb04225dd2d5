#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace vellox::display {

// Why a Display-mode session was refused or ended. The wire byte is the case's value; 22 and
// above is no reason.
enum class DisplayStopReason : uint8_t {
    none = 0,
    iPadStopped = 1,
    disconnected = 2,
    asleep = 3,
    screenLocked = 4,
    sessionInactive = 5,
    permissionRevoked = 6,
    captureFailed = 7,
    encoderFailed = 8,
    videoStreamFailed = 9,
    displayChanged = 10,
    notAllowed = 11,
    busy = 12,
    permissionNotAsked = 13,
    permissionDenied = 14,
    macStopped = 15,
    pausedOnMac = 16,
    sourceGone = 17,
    sourceHidden = 18,
    inputPaused = 19,
    extendUnavailable = 20,
    windowNotFront = 21,
};

inline constexpr std::size_t displayStopReasonCount = 22;

constexpr std::optional<DisplayStopReason> displayStopReasonFromRaw(uint8_t raw) {
    if (raw >= displayStopReasonCount) return std::nullopt;
    return static_cast<DisplayStopReason>(raw);
}

// Every reason, in wire order.
constexpr std::array<DisplayStopReason, displayStopReasonCount> allDisplayStopReasons() {
    std::array<DisplayStopReason, displayStopReasonCount> all{};
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<DisplayStopReason>(i);
    return all;
}

}  // namespace vellox::display

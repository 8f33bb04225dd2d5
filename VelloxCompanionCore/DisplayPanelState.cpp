/*
 * Chooses what the Display mode panel and the screen recording row show, from a few flags and the
 * permission state. DisplayPanelState::make tests its cases in order and the first match wins;
 * ScreenRecordingRow::make then takes the resulting panel and falls back to the permission alone.
 * Both use screenRecordingOff for a denied permission, so the two places word it the same way.
 */
#include "VelloxCompanionCore/DisplayPanelState.h"

#include "VelloxCompanionCore/PermissionCopy.h"

namespace vellox::companion {

DisplayPanelState DisplayPanelState::screenRecordingOff() {
    return {true,
            std::string(PermissionCopy::screenRecordingOffTitle),
            std::string(PermissionCopy::screenRecordingOff),
            Action::openSettings,
            false,
            true};
}

DisplayPanelState DisplayPanelState::make(bool capturing, bool streaming, Permission permission,
                                          bool askedWhileOff, bool pausedByOwner, bool extending) {
    // Streaming matters only together with capturing, and extending changes only the title of this
    // state. Running capture comes before the pause and the permission, so Stop is offered
    // whatever those say.
    if (capturing && streaming) {
        return {true,
                extending ? "Extending this computer onto the iPad"
                          : "Showing this computer on the iPad",
                std::nullopt,
                Action::stop,
                true,
                false};
    }
    if (capturing)
        return {true, "Starting Display mode\u2026", std::nullopt, Action::stop, false, false};
    // A pause by the owner comes before the permission prompts: with permission denied and a
    // request pending, the panel still offers Resume.
    if (pausedByOwner) {
        return {true, "Display mode is stopped", std::nullopt, Action::resume, false, false};
    }
    // Permission is brought up only if Display mode was asked for while off. Otherwise a missing
    // permission leaves the panel hidden.
    if (askedWhileOff && permission == Permission::notAsked) {
        return {true,
                std::string(PermissionCopy::screenRecordingNeedsTitle),
                std::string(PermissionCopy::screenRecordingWhy),
                Action::requestPermission,
                false,
                true};
    }
    if (askedWhileOff && permission == Permission::denied) return screenRecordingOff();
    return hidden();
}

std::string_view DisplayPanelState::actionTitle(Action action) {
    switch (action) {
    case Action::none: return "";
    case Action::requestPermission: return PermissionCopy::screenRecordingAllow;
    case Action::openSettings: return PermissionCopy::screenRecordingOpenSettings;
    case Action::stop: return "Stop";
    case Action::resume: return "Resume";
    }
    // Reached only by a value outside the enumerators, which the switch does not catch; it gets
    // the same empty title as none.
    return "";
}

ScreenRecordingRow ScreenRecordingRow::make(const DisplayPanelState& panel,
                                            DisplayPanelState::Permission permission) {
    // The panel's own message wins over the permission, so even with granted the row repeats a
    // visible stacked panel.
    if (panel.visible && panel.stacked) return {Attention{panel}};
    switch (permission) {
    case DisplayPanelState::Permission::granted: return {Allowed{}};
    case DisplayPanelState::Permission::notAsked: return {NotAsked{}};
    case DisplayPanelState::Permission::denied:
        // Denied draws attention here even when the panel is hidden because nobody asked for
        // Display mode.
        return {Attention{DisplayPanelState::screenRecordingOff()}};
    }
    return {NotAsked{}};
}

// Only the variant's type is tested, so the contents of the Wi-Fi route play no part.
bool DisplaySourceRoute::titles(const receiver::DisplayEndpoint::Route& route) {
    return std::holds_alternative<receiver::DisplayEndpoint::WifiRoute>(route);
}

}  // namespace vellox::companion

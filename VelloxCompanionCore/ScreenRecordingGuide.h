#pragma once

#include "DisplayCore/DisplayHostCore.h"
#include "Platform/DefaultsStore.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace vellox::companion {

// Whether asking for screen capture shows the system's own prompt, opens the place where it is
// turned on, or both. Owned by the Display controller, which performs the effects and stores
// whether the prompt was ever shown.
struct ScreenRecordingGuide {
    enum class Stage : uint8_t {
        off,      // not granted and not being asked
        waiting,  // asked; waiting for the permission
        allowed,  // granted
    };
    enum class Effect : uint8_t { showSystemPrompt, openSettingsPage };

    static constexpr std::string_view promptShownKey = "display.screenRecordingRequested.v1";

    Stage stage = Stage::off;
    bool promptShown = false;

    ScreenRecordingGuide() = default;
    ScreenRecordingGuide(bool granted, bool promptShown)
        : stage(granted ? Stage::allowed : Stage::off), promptShown(promptShown) {}

    // Never fails: a missing or unreadable stored value counts as "not shown".
    static ScreenRecordingGuide load(bool granted, const platform::DefaultsStore& defaults);
    void save(platform::DefaultsStore& defaults) const;

    bool isAllowed() const { return stage == Stage::allowed; }
    // Granted when allowed; otherwise denied once the prompt was shown, else never asked.
    display::DisplayPermission permission() const;
    // A fresh permission check; true exactly when this call made the guide allowed. Losing the
    // permission sends `allowed` back to `off`; `waiting` keeps waiting.
    bool grantChanged(bool granted);
    // The user asks. Nothing while allowed; the prompt only on the first ask ever. The caller
    // performs the effects in order, then saves.
    std::vector<Effect> allow();

    bool operator==(const ScreenRecordingGuide&) const = default;
};

}  // namespace vellox::companion

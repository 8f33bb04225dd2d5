/*
 * Tracks the screen capture permission and returns the effects the caller must perform when the
 * user asks for it. Only the prompt flag is stored; the stage is rebuilt from the fresh grant at
 * load, so waiting does not survive a restart.
 */
#include "VelloxCompanionCore/ScreenRecordingGuide.h"

namespace vellox::companion {

ScreenRecordingGuide ScreenRecordingGuide::load(bool granted,
                                                const platform::DefaultsStore& defaults) {
    return ScreenRecordingGuide(granted, defaults.boolean(promptShownKey));
}

void ScreenRecordingGuide::save(platform::DefaultsStore& defaults) const {
    defaults.set(promptShownKey, promptShown);
}

display::DisplayPermission ScreenRecordingGuide::permission() const {
    if (stage == Stage::allowed) return display::DisplayPermission::granted;
    // While waiting after an ask this already reads as denied, because allow sets the flag before
    // the user has answered.
    return promptShown ? display::DisplayPermission::denied : display::DisplayPermission::notAsked;
}

bool ScreenRecordingGuide::grantChanged(bool granted) {
    if (granted) {
        const bool became = stage != Stage::allowed;
        stage = Stage::allowed;
        return became;
    }
    // Only a lost grant changes the stage; a failed check while waiting must not end the wait.
    if (stage == Stage::allowed) stage = Stage::off;
    return false;
}

std::vector<ScreenRecordingGuide::Effect> ScreenRecordingGuide::allow() {
    if (stage == Stage::allowed) return {};
    stage = Stage::waiting;
    if (promptShown) return {Effect::openSettingsPage};
    promptShown = true;
    return {Effect::showSystemPrompt, Effect::openSettingsPage};
}

}  // namespace vellox::companion

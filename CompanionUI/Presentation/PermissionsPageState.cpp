/*
 * Derives the live screen recording row from the guide's two facts and puts together the sentences
 * that name a key or a count.
 */
#include "CompanionUI/Presentation/PermissionsPageState.h"

namespace vellox::companion {

ScreenRecordingRow PermissionsPageState::liveScreenRecording(const DisplayPanelState& panel,
                                                             const ScreenRecordingGuide& guide) {
    using Permission = DisplayPanelState::Permission;
    // The order matters: an allowed right counts as granted whether or not the prompt was shown,
    // and only a right that is not allowed looks at promptShown to tell denied from never asked.
    const Permission permission = guide.isAllowed()   ? Permission::granted
                                  : guide.promptShown ? Permission::denied
                                                      : Permission::notAsked;
    return ScreenRecordingRow::make(panel, permission);
}

std::string AllowedKeysTexts::requestTitle(const std::string& label) {
    return "Allow " + label + " from the iPad?";
}

std::string AllowedKeysTexts::requestSubtitle(const std::string& label) {
    return "A Pencil gesture on your iPad asked to press " + label +
           " here. Allow it once and it works from then on.";
}

// The limit is read from AllowedKeys, so the note follows a change of maxKeys.
std::string AllowedKeysTexts::capNote(std::size_t count) {
    return std::to_string(count) + " of " + std::to_string(AllowedKeys::maxKeys);
}

std::string AllowedKeysTexts::removeLabel(const std::string& label) {
    return "Remove " + label;
}

}  // namespace vellox::companion

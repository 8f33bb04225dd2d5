#include "CompanionUI/Presentation/PermissionsPageState.h"

#include <gtest/gtest.h>

namespace vellox::companion {
namespace {

using Permission = DisplayPanelState::Permission;

TEST(PermissionsPageStateTest, LiveScreenRecordingRowFollowsTheGuideUnlessTheIPadAsked) {
    const DisplayPanelState hidden = DisplayPanelState::hidden();
    EXPECT_EQ(PermissionsPageState::liveScreenRecording(hidden, ScreenRecordingGuide(true, true)),
              ScreenRecordingRow{ScreenRecordingRow::Allowed{}});
    EXPECT_EQ(PermissionsPageState::liveScreenRecording(hidden, ScreenRecordingGuide(false, false)),
              ScreenRecordingRow{ScreenRecordingRow::NotAsked{}});
    EXPECT_EQ(
        PermissionsPageState::liveScreenRecording(hidden, ScreenRecordingGuide(false, true)),
        ScreenRecordingRow{ScreenRecordingRow::Attention{DisplayPanelState::screenRecordingOff()}});
    // A Display-mode request while never asked shows the Display panel's own prompt.
    const auto asked =
        DisplayPanelState::make(false, false, Permission::notAsked, true, false, false);
    const auto row =
        PermissionsPageState::liveScreenRecording(asked, ScreenRecordingGuide(false, false));
    ASSERT_TRUE(std::holds_alternative<ScreenRecordingRow::Attention>(row.value));
    EXPECT_EQ(std::get<ScreenRecordingRow::Attention>(row.value).state.title,
              "Display mode needs screen sharing");
    EXPECT_EQ(DisplayPanelState::actionTitle(asked.action), "Allow");
}

TEST(AllowedKeysTextsTest, CountAndChordWording) {
    EXPECT_EQ(AllowedKeysTexts::capNote(0), "0 of 32");
    EXPECT_EQ(AllowedKeysTexts::capNote(32), "32 of 32");
    const KeyChord chord{11, protocol::KeyModifiers::command};
    const std::string label = AllowedKeys::title(chord);
    EXPECT_EQ(label, "Ctrl+B");
    EXPECT_EQ(AllowedKeysTexts::requestTitle(label), "Allow Ctrl+B from the iPad?");
    EXPECT_EQ(AllowedKeysTexts::requestSubtitle(label),
              "A Pencil gesture on your iPad asked to press Ctrl+B here. Allow it once "
              "and it works from then on.");
    EXPECT_EQ(AllowedKeysTexts::removeLabel(label), "Remove Ctrl+B");
}

}  // namespace
}  // namespace vellox::companion

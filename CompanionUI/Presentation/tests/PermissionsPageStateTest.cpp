/*
 * Checks which screen recording row the permissions page shows, and the wording and refusals
 * around allowed keys. The row is worked out from two inputs, the Display panel's state and a
 * ScreenRecordingGuide, with the panel taking over once it carries a request. The key tests build
 * KeyChord values and compare them with the texts shown to the user, so the refusal rule and the
 * footnote must change together.
 */
#include "CompanionUI/Presentation/PermissionsPageState.h"

#include <gtest/gtest.h>

namespace vellox::companion {
namespace {

using Permission = DisplayPanelState::Permission;

TEST(PermissionsPageStateTest, LiveScreenRecordingRowFollowsTheGuideUnlessTheIPadAsked) {
    const DisplayPanelState hidden = DisplayPanelState::hidden();
    // The hidden panel carries no request, so the guide alone decides in these first three checks.
    EXPECT_EQ(PermissionsPageState::liveScreenRecording(hidden, ScreenRecordingGuide(true, true)),
              ScreenRecordingRow{ScreenRecordingRow::Allowed{}});
    // The guide's second flag separates the two cases that are not allowed: false, false gives
    // NotAsked, while false, true gives Attention.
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
    // This must stop the test on a mismatch, because std::get below throws when the variant holds
    // another alternative.
    ASSERT_TRUE(std::holds_alternative<ScreenRecordingRow::Attention>(row.value));
    EXPECT_EQ(std::get<ScreenRecordingRow::Attention>(row.value).state.title,
              "Display mode needs screen sharing");
    EXPECT_EQ(DisplayPanelState::actionTitle(asked.action), "Allow");
}

TEST(AllowedKeysTextsTest, CountAndChordWording) {
    EXPECT_EQ(AllowedKeysTexts::capNote(0), "0 of 32");
    EXPECT_EQ(AllowedKeysTexts::capNote(32), "32 of 32");
    // The command modifier is written as Ctrl in the title, so this chord reads Ctrl+B.
    const KeyChord chord{11, protocol::KeyModifiers::command};
    const std::string label = AllowedKeys::title(chord);
    EXPECT_EQ(label, "Ctrl+B");
    EXPECT_EQ(AllowedKeysTexts::requestTitle(label), "Allow Ctrl+B from the iPad?");
    EXPECT_EQ(AllowedKeysTexts::requestSubtitle(label),
              "A Pencil gesture on your iPad asked to press Ctrl+B here. Allow it once "
              "and it works from then on.");
    EXPECT_EQ(AllowedKeysTexts::removeLabel(label), "Remove Ctrl+B");
}

// The footnote names what is refused: each chord below is refused by the rule, and the footnote
// names it as the desktop's own help does.
TEST(AllowedKeysTextsTest, TheFootnoteNamesEveryChordThatIsNeverAllowed) {
    using protocol::KeyModifiers;
    // The local names follow the printed words, not the enumerators: control is the one shown as
    // Super, so {37, super} is named Super+L.
    const KeyModifiers ctrl = KeyModifiers::command, alt = KeyModifiers::option,
                       super = KeyModifiers::control;
    const struct {
        KeyChord chord;
        std::string_view named;
    } refused[] = {
        {{12, ctrl}, "Ctrl+Q"},
        {{48, ctrl}, "Ctrl+Tab"},
        {{48, alt}, "Alt+Tab"},
        {{49, ctrl}, "Ctrl+Space"},
        {{49, super}, "Super+Space"},
        {{37, super}, "Super+L"},
        {{53, ctrl | alt}, "Ctrl+Alt+Esc"},
        {{117, ctrl | alt}, "Ctrl+Alt+Delete"},
        {{51, ctrl | alt}, "Ctrl+Alt+Backspace"},
        {{122, ctrl | alt}, "Ctrl+Alt+F1 to F12"},
        {{111, ctrl | alt}, "Ctrl+Alt+F1 to F12"},
    };
    const std::string_view foot = AllowedKeysTexts::foot;
    for (const auto& r : refused) {
        // Both halves are needed: the rule must refuse the chord and the footnote must contain its
        // name.
        EXPECT_TRUE(r.chord.isReserved()) << r.named;
        EXPECT_NE(foot.find(r.named), std::string_view::npos) << r.named;
    }
    // These two have no chord in the table, so only their mention in the text is checked.
    for (const std::string_view held : {"Super alone", "SysRq"})
        EXPECT_NE(foot.find(held), std::string_view::npos) << held;
}

}  // namespace
}  // namespace vellox::companion

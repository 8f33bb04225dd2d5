/*
 * Builds the permissions page from hand-made states and checks what it says and what its buttons
 * do. A state goes in through the constructor or setState, the helpers read labels and buttons
 * back from the widget tree, and clicks reach the PermissionsActions callbacks, which Calls writes
 * to one log. Comparing that log whole checks the order of the actions as well as their presence.
 * The page is never shown, so the checks rest on which widgets exist, not on whether they can be
 * seen.
 */
#include "CompanionUI/PermissionsSection.h"

#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacRows.h"
#include "CompanionUI/MacText.h"
#include "CompanionUI/ShowMeHowButton.h"
#include "VelloxCompanionCore/PermissionCopy.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace vellox::companion {
namespace {

using protocol::KeyModifiers;

// Matches by dynamic_cast at any depth below root, in findChildren's order; root itself is left
// out. Hidden widgets and those still waiting for a deferred delete are found too, so a check that
// something has gone must first let the deletion run.
template <typename T> std::vector<T*> all(QWidget* root) {
    std::vector<T*> found;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (auto* t = dynamic_cast<T*>(w)) found.push_back(t);
    return found;
}

// The first match wins, so where two buttons share a title the caller narrows the root, as with
// the request row below. Null when nothing matches.
template <typename T> T* titled(QWidget* root, const QString& title) {
    for (auto* b : all<T>(root))
        if (b->text() == title) return b;
    return nullptr;
}

// Compares a label's whole text: "Input access" would not find "Input access is off". A hidden
// label counts as well.
bool shows(QWidget* root, const QString& text) {
    for (auto* label : all<QLabel>(root))
        if (label->text() == text) return true;
    return false;
}

// The callbacks capture this, so a Calls has to stay in place and outlive the page that holds
// them; each test declares it first. The key callbacks add the chord's title, as in "allow
// Ctrl+B", so the log also proves which chord was passed.
struct Calls {
    std::vector<std::string> log;
    PermissionsActions actions() {
        PermissionsActions a;
        a.requestAccessibility = [this] { log.push_back("requestAccessibility"); };
        a.requestScreenRecording = [this] { log.push_back("requestScreenRecording"); };
        a.showAccessibilityHowTo = [this] { log.push_back("accessibilityHowTo"); };
        a.showScreenRecordingHowTo = [this] { log.push_back("screenRecordingHowTo"); };
        a.openAccessibilitySettings = [this] { log.push_back("accessibilitySettings"); };
        a.keys.allowRequestedKey = [this](KeyChord c) {
            log.push_back("allow " + AllowedKeys::title(c));
        };
        a.keys.dismissKeyRequest = [this](KeyChord c) {
            log.push_back("dismiss " + AllowedKeys::title(c));
        };
        a.keys.removeAllowedKey = [this](KeyChord c) {
            log.push_back("remove " + AllowedKeys::title(c));
        };
        return a;
    }
};

TEST(PermissionsSectionTest, GrantedAndNeverAskedRows) {
    Calls calls;
    PermissionsPageState state;
    state.accessibilityGranted = true;
    PermissionsSection page(state, calls.actions());
    EXPECT_TRUE(shows(&page, QStringLiteral("Allowed")));
    EXPECT_TRUE(shows(&page, QStringLiteral("Not asked yet \u00B7 only for Display mode")));
    EXPECT_TRUE(shows(&page, QStringLiteral("0 of 32")));
    EXPECT_TRUE(all<ShowMeHowButton>(&page).empty());
    // With the right granted, "Show me how" is a dropdown button and opens the settings; the
    // separate ShowMeHowButton belongs to the row of a missing right.
    titled<MacDropdownButton>(&page, QStringLiteral("Show me how"))->click();
    EXPECT_EQ(calls.log, std::vector<std::string>{"accessibilitySettings"});
}

TEST(PermissionsSectionTest, MissingRightsAskAndLeadToTheHowTos) {
    Calls calls;
    PermissionsPageState state;
    state.screenRecording = {
        ScreenRecordingRow::Attention{DisplayPanelState::screenRecordingOff()}};
    PermissionsSection page(state, calls.actions());
    EXPECT_TRUE(shows(&page, QStringLiteral("Input access is off")));
    EXPECT_TRUE(shows(&page, QStringLiteral("Screen sharing is off")));
    // Accessibility's row comes first; the denied row's button asks whatever its title.
    auto buttons = all<MacButton>(&page);
    // An assert and not an expect: the indexes below would run past the end of a shorter list.
    ASSERT_GE(buttons.size(), 2u);
    buttons[0]->click();
    // The off row's one button leads to the how-to; no second link says the same beside it.
    EXPECT_EQ(buttons[1]->text(), QStringLiteral("Show me how"));
    buttons[1]->click();
    auto howTos = all<ShowMeHowButton>(&page);
    ASSERT_EQ(howTos.size(), 1u);
    howTos[0]->click();
    // The second entry comes from the button titled "Show me how": it calls
    // requestScreenRecording, and showScreenRecordingHowTo is not called at all. The one
    // ShowMeHowButton is Accessibility's.
    EXPECT_EQ(calls.log, (std::vector<std::string>{"requestAccessibility", "requestScreenRecording",
                                                   "accessibilityHowTo"}));
    // The allowed keys still follow, also with Accessibility off.
    EXPECT_TRUE(shows(&page, QStringLiteral("Keys the iPad may press")));
}

// With both rights asking, each of the two "Allow" says what it does.
TEST(PermissionsSectionTest, EachAllowSaysWhatItDoes) {
    PermissionsPageState state;
    state.screenRecording = ScreenRecordingRow::make(
        DisplayPanelState::make(false, false, display::DisplayPermission::notAsked, true, false,
                                false),
        display::DisplayPermission::notAsked);
    // Nothing is clicked here, so the actions can stay empty.
    PermissionsSection page(state, {});
    // Both buttons read "Allow", so only the accessible description tells them apart. It is
    // collected in tree order, which puts Accessibility's hint first.
    std::vector<std::string> said;
    for (auto* b : all<MacButton>(&page))
        if (b->text() == QStringLiteral("Allow"))
            said.push_back(b->accessibleDescription().toStdString());
    EXPECT_EQ(said,
              (std::vector<std::string>{std::string(PermissionCopy::allowHint),
                                        std::string(PermissionCopy::screenRecordingAllowHint)}));
}

// Posting through XTest draws, short of uinput: the row says what is lost in place of "Allowed"
// and offers the same Allow as a missing right.
TEST(PermissionsSectionTest, XTestPostingSaysWhatIsLostAndOffersAllow) {
    for (const auto reach :
         {probe::PostingReach::x11ProgramsOnly, probe::PostingReach::noPressure}) {
        Calls calls;
        PermissionsPageState state;
        // One pass has the right granted and the other has not, yet both expect the same kind of
        // row: a limit outranks the granted flag, which alone would give "Allowed".
        state.accessibilityGranted = reach == probe::PostingReach::noPressure;
        state.inputAccessLimit = InputAccessRow::limit(reach);
        PermissionsSection page(state, calls.actions());
        const InputAccessRow row = InputAccessRow::make(reach);
        // The text is passed with its length, so the conversion does not depend on a terminating
        // null.
        EXPECT_TRUE(shows(&page, QString::fromUtf8(row.title.data(), row.title.size())));
        EXPECT_TRUE(shows(&page, QString::fromUtf8(row.detail.data(), row.detail.size())));
        EXPECT_FALSE(shows(&page, QStringLiteral("Allowed")));
        titled<MacButton>(&page, QStringLiteral("Allow"))->click();
        EXPECT_EQ(calls.log, std::vector<std::string>{"requestAccessibility"});
    }
}

TEST(PermissionsSectionTest, KeyRequestStandsAboveAlwaysAndTilesRemoveTheirChord) {
    Calls calls;
    PermissionsPageState state;
    state.accessibilityGranted = true;
    // Command is shown as Ctrl and option as Alt. The second chord's key has no name, which leads
    // to "Alt+unknown key" further down.
    const KeyChord saveAs{0x01, {KeyModifiers::command, KeyModifiers::shift}};
    const KeyChord unnamed{0x7F, KeyModifiers::option};
    state.allowedKeys.chords = {saveAs, unnamed};
    state.keyRequests.pending = KeyChord{0x0B, KeyModifiers::command};
    PermissionsSection page(state, calls.actions());
    // The pending request does not count towards the limit: two chords are allowed and a third is
    // only asked for.
    EXPECT_TRUE(shows(&page, QStringLiteral("2 of 32")));

    auto requests = all<KeyRequestRow>(&page);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]->titleLabel()->text(), QStringLiteral("Allow Ctrl+B from the iPad?"));
    // In the block's order, the request comes before the "Always" row.
    auto tiles = all<MacTile>(&page);
    // Gives a tile's place in tree order, so a smaller iterator means an earlier tile. The request
    // row and the "Always" row are both MacTiles and can be compared in the one list.
    auto position = [&tiles](MacTile* tile) { return std::find(tiles.begin(), tiles.end(), tile); };
    MacTile* always = nullptr;
    for (auto* row : all<MacRow>(&page))
        if (shows(row, QStringLiteral("Always"))) always = row;
    ASSERT_NE(always, nullptr);
    EXPECT_LT(position(requests[0]), position(always));
    // Both buttons of the same row can be clicked in turn because the callbacks only log. The row
    // stays until a new state without the request is set.
    titled<MacButton>(requests[0], QStringLiteral("Allow"))->click();
    titled<MacButton>(requests[0], QStringLiteral("Not now"))->click();

    auto caps = all<MacKeyCap>(&page);
    ASSERT_EQ(caps.size(), 2u);
    EXPECT_EQ(caps[1]->text(), QStringLiteral("Alt+unknown key"));
    auto removes = all<MacIconButton>(&page);
    ASSERT_EQ(removes.size(), 2u);
    EXPECT_EQ(removes[1]->accessibleName(), QStringLiteral("Remove Alt+unknown key"));
    // Removing the second of two chords shows that each button carries its own chord; a button
    // bound to the first one would log another title.
    removes[1]->click();
    EXPECT_EQ(calls.log, (std::vector<std::string>{"allow Ctrl+B", "dismiss Ctrl+B",
                                                   "remove Alt+unknown key"}));

    state.keyRequests.pending.reset();
    page.setState(state);
    // No event loop runs between setState and the check, so the old row's deferred delete is
    // carried out here. Without it the row could still be found as a child.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(all<KeyRequestRow>(&page).empty());
}

}  // namespace
}  // namespace vellox::companion

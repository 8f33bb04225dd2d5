/*
 * Checks what a person sees about screen sharing and can do about it, from a few flags to finished
 * titles and actions. The panel state is derived from the capture, streaming, permission and
 * request flags, and the screen recording row combines that state with the permission to choose
 * its own form. The guide keeps the progress of the permission: asking and later checks move its
 * stage, and the fact that the prompt was shown is stored and loaded again. Window titles depend
 * on the display route.
 */
#include "VelloxCompanionCore/DisplayPanelState.h"
#include "VelloxCompanionCore/ScreenRecordingGuide.h"

#include "Platform/MemoryDefaultsStore.h"
#include "VelloxCompanionCore/PermissionCopy.h"

#include <gtest/gtest.h>

using namespace vellox::companion;
using Action = DisplayPanelState::Action;
using Permission = DisplayPanelState::Permission;
using Effect = ScreenRecordingGuide::Effect;
using Stage = ScreenRecordingGuide::Stage;

namespace {

TEST(DisplayPanelState, TheFirstRuleThatAppliesDecides) {
    struct Case {
        bool capturing, streaming;
        Permission permission;
        bool askedWhileOff, pausedByOwner, extending;
        const char* title;  // nullptr: hidden
        Action action;
        bool live, stacked;
    };
    // Several rows set flags that would also fit a later rule, which pins the order: live,
    // starting, stopped by the user, permission prompts, hidden. Live needs both capturing and
    // streaming, so the fourth row, with streaming alone, falls through to the stop. A request
    // with the permission granted, or a denied permission without a request, ends up hidden.
    const Case cases[] = {
        // Streaming wins over a stop by the user and a missing permission.
        {true, true, Permission::denied, true, true, false, "Showing this computer on the iPad",
         Action::stop, true, false},
        {true, true, Permission::granted, false, false, true,
         "Extending this computer onto the iPad", Action::stop, true, false},
        {true, false, Permission::denied, true, true, false, "Starting Display mode\u2026",
         Action::stop, false, false},
        {false, true, Permission::denied, true, true, false, "Display mode is stopped",
         Action::resume, false, false},
        {false, false, Permission::notAsked, true, false, false,
         "Display mode needs screen sharing", Action::requestPermission, false, true},
        {false, false, Permission::denied, true, false, false, "Screen sharing is off",
         Action::openSettings, false, true},
        {false, false, Permission::granted, true, false, false, nullptr, Action::none, false,
         false},
        {false, false, Permission::denied, false, false, false, nullptr, Action::none, false,
         false},
    };
    for (const auto& c : cases) {
        const auto state = DisplayPanelState::make(c.capturing, c.streaming, c.permission,
                                                   c.askedWhileOff, c.pausedByOwner, c.extending);
        // A null title marks a row that expects the hidden state, compared as a whole. Skipping
        // the rest keeps the null pointer out of the checks and messages below.
        if (!c.title) {
            EXPECT_EQ(state, DisplayPanelState::hidden());
            continue;
        }
        EXPECT_TRUE(state.visible);
        EXPECT_EQ(state.title, c.title);
        EXPECT_EQ(state.action, c.action) << c.title;
        EXPECT_EQ(state.live, c.live) << c.title;
        EXPECT_EQ(state.stacked, c.stacked) << c.title;
        // A subtitle goes with the stacked layout, which in this table belongs to the permission
        // prompts.
        EXPECT_EQ(state.subtitle.has_value(), c.stacked) << c.title;
    }
    EXPECT_EQ(
        DisplayPanelState::make(false, false, Permission::notAsked, true, false, false).subtitle,
        std::string(PermissionCopy::screenRecordingWhy));
    EXPECT_EQ(DisplayPanelState::actionTitle(Action::none), "");
    EXPECT_EQ(DisplayPanelState::actionTitle(Action::requestPermission), "Allow");
    EXPECT_EQ(DisplayPanelState::actionTitle(Action::resume), "Resume");
}

TEST(ScreenRecordingRow, RepeatsThePanelsPromptOrFollowsThePermission) {
    const auto prompt =
        DisplayPanelState::make(false, false, Permission::notAsked, true, false, false);
    // The row carries the panel's own state, so both places show the same words for the same
    // prompt.
    EXPECT_EQ(ScreenRecordingRow::make(prompt, Permission::notAsked),
              ScreenRecordingRow{ScreenRecordingRow::Attention{prompt}});

    const auto streaming =
        DisplayPanelState::make(true, true, Permission::granted, false, false, false);
    // This panel is visible as well, but it shows a stream and not a permission prompt, so the
    // permission decides.
    EXPECT_EQ(ScreenRecordingRow::make(streaming, Permission::granted),
              ScreenRecordingRow{ScreenRecordingRow::Allowed{}});
    EXPECT_EQ(ScreenRecordingRow::make(DisplayPanelState::hidden(), Permission::notAsked),
              ScreenRecordingRow{ScreenRecordingRow::NotAsked{}});

    // Not asked by the iPad, but off: the panel stays hidden while the row asks for attention.
    const auto hidden =
        DisplayPanelState::make(false, false, Permission::denied, false, false, false);
    EXPECT_EQ(hidden, DisplayPanelState::hidden());
    const auto row = ScreenRecordingRow::make(hidden, Permission::denied);
    // The pointer leads into row, which must outlive it, and it is null when row holds another
    // alternative. The assertion has to stay ahead of the field reads.
    const auto* attention = std::get_if<ScreenRecordingRow::Attention>(&row.value);
    ASSERT_TRUE(attention);
    EXPECT_EQ(attention->state.title, "Screen sharing is off");
    EXPECT_EQ(attention->state.action, Action::openSettings);
    EXPECT_TRUE(attention->state.stacked);
}

TEST(ScreenRecordingGuide, AsksWithThePromptOnlyOnce) {
    // The arguments are whether the permission is granted and whether the prompt was shown before.
    ScreenRecordingGuide guide(false, false);
    EXPECT_EQ(guide.permission(), Permission::notAsked);
    // This call also changes the guide, and the checks after it depend on that. Once the prompt
    // was shown, a missing grant counts as denied instead of not asked, and the second call leaves
    // the prompt out.
    EXPECT_EQ(guide.allow(), (std::vector{Effect::showSystemPrompt, Effect::openSettingsPage}));
    EXPECT_TRUE(guide.promptShown);
    EXPECT_EQ(guide.stage, Stage::waiting);
    EXPECT_EQ(guide.permission(), Permission::denied);
    EXPECT_EQ(guide.allow(), std::vector{Effect::openSettingsPage});

    ScreenRecordingGuide granted(true, false);
    EXPECT_TRUE(granted.allow().empty());
    EXPECT_TRUE(granted.isAllowed());
    EXPECT_EQ(granted.permission(), Permission::granted);

    // Being in the waiting stage does not count as having asked; without the prompt flag the
    // permission stays not asked.
    ScreenRecordingGuide waiting;
    waiting.stage = Stage::waiting;
    EXPECT_EQ(waiting.permission(), Permission::notAsked);

    vellox::platform::MemoryDefaultsStore defaults;
    guide.save(defaults);
    EXPECT_EQ(defaults.object("display.screenRecordingRequested.v1"),
              vellox::platform::DefaultsValue(true));
    // The prompt flag comes from the store and the grant from the caller, so a guide loaded after
    // a restart still knows that the prompt was used.
    EXPECT_EQ(ScreenRecordingGuide::load(false, defaults), ScreenRecordingGuide(false, true));
}

// The result is true for the check that brings the grant and false when the same answer repeats,
// so a caller can react once. A missing grant leaves a waiting guide as it is, but moves an
// allowed one to off.
TEST(ScreenRecordingGuide, FollowsEachPermissionCheck) {
    ScreenRecordingGuide guide;
    guide.stage = Stage::waiting;
    EXPECT_FALSE(guide.grantChanged(false));
    EXPECT_EQ(guide.stage, Stage::waiting);
    EXPECT_TRUE(guide.grantChanged(true));
    EXPECT_EQ(guide.stage, Stage::allowed);
    EXPECT_FALSE(guide.grantChanged(true));
    EXPECT_FALSE(guide.grantChanged(false));
    EXPECT_EQ(guide.stage, Stage::off);
}

TEST(DisplaySourceRoute, WindowTitlesOnlyOverWiFi) {
    using vellox::receiver::DisplayEndpoint;
    EXPECT_TRUE(DisplaySourceRoute::titles(DisplayEndpoint::WifiRoute{}));
    // The cable gives no titles whatever the device number is, zero and negative numbers included.
    for (int64_t device : {0, 3, -1}) {
        EXPECT_FALSE(DisplaySourceRoute::titles(DisplayEndpoint::UsbRoute{device}));
    }
}

}  // namespace

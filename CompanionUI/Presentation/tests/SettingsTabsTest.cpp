/*
 * Checks the settings tab table, the look of the rail's status badge, and the tracker that decides
 * when the iPad page scrolls to a pairing code or a cable offer. The tracker returns an anchor to
 * scroll to, or nullopt to stay put. It remembers the last cable offer it revealed, so the calls
 * within each tracker test build on one another and their order matters.
 */
#include "CompanionUI/Presentation/SettingsTabs.h"

#include <gtest/gtest.h>

namespace vellox::companion {
namespace {

using Anchor = PairingReveal::Anchor;

TEST(SettingsTabsTest, RailOrderRawValuesAndGroups) {
    std::vector<std::string_view> titles;
    for (const auto& entry : SettingsTabs::all()) {
        titles.push_back(entry.title);
        EXPECT_EQ(SettingsTabs::fromRaw(entry.rawValue), entry.tab);
        // Comparing addresses requires info to return the very entry held in the table, not an
        // equal copy.
        EXPECT_EQ(&SettingsTabs::info(entry.tab), &entry);
        const bool lower = entry.tab == SettingsTab::diagnostics || entry.tab == SettingsTab::about;
        EXPECT_EQ(entry.group == SettingsTabs::RailGroup::lower, lower) << entry.rawValue;
    }
    EXPECT_EQ(titles,
              (std::vector<std::string_view>{"iPad", "Permissions", "Mapping", "Pencil test",
                                             "App keys", "General", "Diagnostics", "About"}));
    EXPECT_EQ(SettingsTabs::rawValue(SettingsTab::pencilTest), "pencilTest");
    // The lookup is exact: "iPad" is a title rather than a raw value, and "ipad " fails on its
    // trailing space.
    for (std::string_view bad : {"", "iPad", "pencil test", "ipad "})
        EXPECT_FALSE(SettingsTabs::fromRaw(bad)) << bad;
}

TEST(SettingsTabsTest, BadgeColoursRingAndPulse) {
    using S = CompanionStatus::Signal;
    EXPECT_EQ(RailBadgeLook::dotColour(S::on), MacPalette::bright);
    EXPECT_EQ(RailBadgeLook::dotColour(S::waiting), MacPalette::tertiaryText);
    EXPECT_EQ(RailBadgeLook::dotColour(S::paused), MacPalette::tertiaryText);
    EXPECT_EQ(RailBadgeLook::dotColour(S::failed), MacPalette::alert);
    EXPECT_EQ(RailBadgeLook::ringColour(MenuGlass::solid), MacPalette::solidBackdrop);
    EXPECT_EQ(RailBadgeLook::ringColour(MenuGlass::liquid), MacPalette::glassTint);
    EXPECT_TRUE(RailBadgeLook::pulses(S::waiting, false));
    // The second argument stops the pulse even while waiting.
    EXPECT_FALSE(RailBadgeLook::pulses(S::waiting, true));
    // Paused shares its dot colour with waiting, so the pulse is what tells them apart.
    EXPECT_FALSE(RailBadgeLook::pulses(S::paused, false));
}

SettingsShellState with(bool code, std::optional<std::string> cable) {
    SettingsShellState state;
    state.pairingCode = code;
    state.cableOffer = std::move(cable);
    return state;
}

TEST(SettingsRevealTrackerTest, CableWinsOnShowAndOnlyOnTheIPadPage) {
    SettingsRevealTracker tracker;
    const auto both = with(true, "aa");
    EXPECT_EQ(tracker.onShow(SettingsTab::mapping, both), std::nullopt);
    EXPECT_EQ(tracker.revealedCable(), std::nullopt);  // nothing remembered off the page
    EXPECT_EQ(tracker.onShow(SettingsTab::ipad, both), Anchor::cable);
    EXPECT_EQ(tracker.revealedCable(), "aa");
    // With the offer gone, the open code is next in line.
    EXPECT_EQ(tracker.onShow(SettingsTab::ipad, with(true, std::nullopt)), Anchor::code);
    EXPECT_EQ(tracker.onShow(SettingsTab::ipad, with(false, std::nullopt)), std::nullopt);
}

TEST(SettingsRevealTrackerTest, ChangesScrollOncePerCodeAndPerOfferingIPad) {
    SettingsRevealTracker tracker;
    const auto none = with(false, std::nullopt);
    // A code appears: scroll; the countdown ticks with the code still open: no scroll.
    EXPECT_EQ(tracker.onChange(SettingsTab::ipad, none, with(true, std::nullopt)), Anchor::code);
    // Old and new state both have the code open, and only the step from closed to open scrolls.
    EXPECT_EQ(
        tracker.onChange(SettingsTab::ipad, with(true, std::nullopt), with(true, std::nullopt)),
        std::nullopt);
    // A new offer and a new code in the same change: the offer wins.
    EXPECT_EQ(tracker.onChange(SettingsTab::ipad, none, with(true, "aa")), Anchor::cable);
    // The same iPad offers again: no scroll; another iPad: scroll.
    EXPECT_EQ(tracker.onChange(SettingsTab::ipad, none, with(false, "aa")), std::nullopt);
    EXPECT_EQ(tracker.onChange(SettingsTab::ipad, none, with(false, "bb")), Anchor::cable);
    EXPECT_EQ(tracker.revealedCable(), "bb");
    // Off the iPad page nothing scrolls, and the offer is not marked as seen.
    EXPECT_EQ(tracker.onChange(SettingsTab::general, none, with(false, "cc")), std::nullopt);
    // The General call left "bb" remembered, so "cc" still counts as new when the iPad page opens.
    EXPECT_EQ(tracker.onShow(SettingsTab::ipad, with(false, "cc")), Anchor::cable);
}

}  // namespace
}  // namespace vellox::companion

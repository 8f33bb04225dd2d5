#include "CompanionUI/Presentation/AppKeysPage.h"

#include <gtest/gtest.h>

namespace vellox::companion {
namespace {

using namespace AppKeysPage;

TEST(AppKeysDrag, TargetRoundsHalvesAwayAndClamps) {
    struct Case {
        std::size_t dragging;
        double dragY;
        std::size_t count;
        std::size_t target;
    };
    const Case cases[] = {
        {0, 80, 5, 1},                     // 80 / 56 rounds to 1
        {0, 28, 5, 1},                     // exactly half a pitch already reaches the next row
        {0, 27, 5, 0},                     // just short of it stays
        {2, -28, 5, 1},                    // halves go away from zero upwards too
        {2, -27, 5, 2},   {4, 200, 5, 4},  // past the end clamps to the last row
        {0, -200, 5, 0},                   // above the top clamps to the first
        {1, 1e300, 3, 2},                  // no overflow on a wild translation
        {3, -170, 5, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dragTarget(c.dragging, c.dragY, c.count), c.target)
            << c.dragging << " by " << c.dragY;
    EXPECT_EQ(dragTarget(std::nullopt, 80, 5), std::nullopt);
    EXPECT_EQ(dragTarget(0, 80, 0), std::nullopt);
}

TEST(AppKeysDrag, RowsBetweenMakeRoomAndTheDraggedRowFollows) {
    // Row 0 dragged down to 2: rows 1 and 2 go up one pitch, row 3 stays.
    EXPECT_EQ(rowOffset(0, 0, 120, 5), 120);
    EXPECT_EQ(rowOffset(1, 0, 120, 5), -56);
    EXPECT_EQ(rowOffset(2, 0, 120, 5), -56);
    EXPECT_EQ(rowOffset(3, 0, 120, 5), 0);
    // Row 3 dragged up to 1: rows 1 and 2 go down, row 0 and 4 stay.
    EXPECT_EQ(rowOffset(0, 3, -112, 5), 0);
    EXPECT_EQ(rowOffset(1, 3, -112, 5), 56);
    EXPECT_EQ(rowOffset(2, 3, -112, 5), 56);
    EXPECT_EQ(rowOffset(3, 3, -112, 5), -112);
    EXPECT_EQ(rowOffset(4, 3, -112, 5), 0);
    // No drag: nothing moves.
    EXPECT_EQ(rowOffset(1, std::nullopt, 0, 5), 0);
}

TEST(AppKeysDrag, MoveAsksForTheDestinationBeforeRemoval) {
    EXPECT_EQ(move(0, 1, 5), (Move{{0}, 2}));
    EXPECT_EQ(move(3, 1, 5), (Move{{3}, 1}));
    EXPECT_EQ(move(0, 4, 5), (Move{{0}, 5}));
    EXPECT_EQ(move(2, 2, 5), std::nullopt);
    EXPECT_EQ(move(4, 5, 5), std::nullopt);  // "Move down" on the last row
    EXPECT_EQ(move(5, 4, 5), std::nullopt);

    // The destination puts the app where it was shown.
    AppKeyAllowlist list({{"a.b.one", "One"}, {"a.b.two", "Two"}, {"a.b.three", "Three"}});
    const Move down = *move(0, 2, 3);
    list.move(down.sources, down.destination);
    EXPECT_EQ(list.apps[2].bundleID, "a.b.one");
    const Move up = *move(2, 0, 3);
    list.move(up.sources, up.destination);
    EXPECT_EQ(list.apps[0].bundleID, "a.b.one");
}

std::vector<AppKey> apps(std::initializer_list<std::pair<const char*, const char*>> list) {
    std::vector<AppKey> result;
    for (const auto& [id, name] : list)
        result.push_back({id, name});
    return result;
}

std::vector<AppKey> numbered(std::size_t count) {
    std::vector<AppKey> result;
    for (std::size_t i = 0; i < count; ++i)
        result.push_back({"org.example.app" + std::to_string(i), "App " + std::to_string(i)});
    return result;
}

TEST(AppPickerLists, CandidatesLeaveOutListedAppsAndFollowTheQuery) {
    const auto installed = apps({{"org.kde.krita", "Krita"},
                                 {"org.gimp.GIMP", "GNU Image Manipulation Program"},
                                 {"org.kde.kdenlive", "Kdenlive"}});
    const AppKeyAllowlist list(apps({{"org.gimp.GIMP", "GIMP"}}));
    EXPECT_EQ(candidates(installed, list, "").size(), 2u);
    // Words in any order and case, one from the name and one from the id.
    const auto found = candidates(installed, list, "KDE  kri");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].bundleID, "org.kde.krita");
    EXPECT_TRUE(candidates(installed, list, "gimp").empty());  // listed already
}

TEST(AppPickerLists, SuggestionsRankedCappedAndHiddenByAQuery) {
    auto installed = apps({{"com.figma.Desktop", "Figma"},
                           {"org.kde.krita", "Krita"},
                           {"com.adobe.Photoshop.beta", "Photoshop Beta"},
                           {"org.mozilla.firefox", "Firefox"}});
    const AppKeyAllowlist none;
    const auto shown = suggestions(installed, none, "");
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].bundleID, "com.adobe.Photoshop.beta");
    EXPECT_EQ(shown[1].bundleID, "com.figma.Desktop");
    EXPECT_TRUE(suggestions(installed, none, "krita").empty());

    // More than eight suggested apps: the first eight in suggestion order.
    const char* ids[] = {"org.kde.krita",
                         "com.figma.Desktop",
                         "com.adobe.Photoshop",
                         "com.adobe.illustrator",
                         "com.adobe.InDesign",
                         "com.adobe.AfterEffects",
                         "com.adobe.PremierePro",
                         "com.adobe.lightroomCC",
                         "com.bohemiancoding.sketch3",
                         "org.blenderfoundation.blender"};
    std::vector<AppKey> many;
    for (const char* id : ids)
        many.push_back({id, id});
    const auto eight = suggestions(many, none, "");
    ASSERT_EQ(eight.size(), 8u);
    EXPECT_EQ(eight[0].bundleID, "com.adobe.Photoshop");
    EXPECT_EQ(eight[6].bundleID, "com.figma.Desktop");
    EXPECT_EQ(eight[7].bundleID, "com.bohemiancoding.sketch3");  // Blender and Krita left out
}

TEST(AppPickerLists, PagesAndTheShownPage) {
    const AppKeyAllowlist none;
    auto p = picker(numbered(25), false, none, "", 0);
    ASSERT_EQ(p.pages.size(), 2u);
    EXPECT_EQ(p.pages[1].size(), 1u);
    EXPECT_EQ(pageLabel(1, 2), "Page 2 of 2");

    EXPECT_EQ(picker(numbered(24), false, none, "", 0).pages.size(), 1u);

    // A shrinking list clamps the shown page; the asked one is the caller's to keep.
    p = picker(numbered(24), false, none, "", 3);
    EXPECT_EQ(p.shownPage, 0u);
    p = picker(numbered(60), false, none, "", 3);
    EXPECT_EQ(p.shownPage, 2u);
}

TEST(AppPickerLists, CaptionsAndEmptyTexts) {
    const AppKeyAllowlist none;
    auto p = picker({}, true, none, "", 0);
    EXPECT_TRUE(p.scanning);
    EXPECT_FALSE(picker(numbered(1), true, none, "", 0).scanning);  // found apps show at once

    p = picker({}, false, none, "", 0);
    EXPECT_EQ(p.allCaption, "All apps");
    EXPECT_EQ(p.emptyText, "Every app found is already on the list.");
    ASSERT_EQ(p.pages.size(), 1u);

    p = picker(numbered(3), false, none, "zebra", 0);
    EXPECT_EQ(p.allCaption, "Matches");
    EXPECT_EQ(p.emptyText, "No app matches \u201Czebra\u201D.");
    EXPECT_TRUE(p.suggestions.empty());

    const AppKeyAllowlist full(numbered(16));
    EXPECT_EQ(pickerNote(full), "Wheel is full");
    EXPECT_EQ(countNote(full), "16 of 16");
    EXPECT_EQ(pickerFooter(full), "Remove an app to add another. The iPad's wheel holds 16.");
    EXPECT_EQ(pickerNote(AppKeyAllowlist(numbered(3))), "3 of 16");
    EXPECT_EQ(cellAccessibleName({"a.b", "Krita"}, true), "Krita, wheel is full");
    EXPECT_EQ(cellAccessibleName({"a.b", "Krita"}, false), "Add Krita");
}

}  // namespace
}  // namespace vellox::companion

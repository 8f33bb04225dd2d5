/*
 * Checks how the companion's five settings are read from and written to the defaults store. Each
 * case fills a fresh store, loads it and compares the whole struct, so a value that leaks into
 * another setting shows up as well. An unusable value falls back to that setting's default and
 * does not fail the load.
 */
#include "VelloxCompanionCore/CompanionPreferences.h"

#include "Platform/MemoryDefaultsStore.h"

#include <gtest/gtest.h>

using namespace vellox::companion;
using vellox::platform::DefaultsValue;
using vellox::platform::MemoryDefaultsStore;

namespace {

TEST(MenuGlass, RawTextsTitlesAndOrder) {
    ASSERT_EQ(MenuGlasses::allCases.size(), 2u);
    EXPECT_EQ(MenuGlasses::allCases[0], MenuGlass::liquid);
    EXPECT_EQ(MenuGlasses::title(MenuGlass::liquid), "Liquid Glass");
    EXPECT_EQ(MenuGlasses::title(MenuGlass::solid), "Solid");
    // Raw texts match by exact case, so a capitalised or empty text gives no value.
    EXPECT_EQ(MenuGlasses::fromRawValue("solid"), MenuGlass::solid);
    EXPECT_FALSE(MenuGlasses::fromRawValue("Liquid"));
    EXPECT_FALSE(MenuGlasses::fromRawValue(""));
}

TEST(CompanionPreferences, EmptyDefaults) {
    MemoryDefaultsStore defaults;
    // The fields stand in the order USB route, Wi-Fi route, onboarding done, menu glass, glass
    // chosen. Both routes start on.
    EXPECT_EQ(CompanionPreferences::load(defaults),
              (CompanionPreferences{true, true, false, MenuGlass::solid, false}));
}

TEST(CompanionPreferences, StoredValuesOfEveryKind) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, DefaultsValue>> stored;
        CompanionPreferences expected;
    };
    // Routes accept a Boolean or the numbers 0 and 1; other kinds leave the route on. The
    // onboarding flag also takes the text YES. Liquid glass needs both its exact text and the
    // chosen flag: without the flag it reads as solid, and with a misspelt text the flag stays
    // true while the glass is solid.
    const Case cases[] = {
        {"a text is not a Boolean",
         {{"routes.usb", "no"}},
         {true, true, false, MenuGlass::solid, false}},
        {"Wi-Fi off", {{"routes.wifi", false}}, {true, false, false, MenuGlass::solid, false}},
        {"a number 0 turns a route off",
         {{"routes.usb", int64_t{0}}},
         {false, true, false, MenuGlass::solid, false}},
        {"a number 2 is no Boolean",
         {{"routes.usb", int64_t{2}}},
         {true, true, false, MenuGlass::solid, false}},
        {"bytes are no Boolean",
         {{"routes.wifi", DefaultsValue::Data{0}}},
         {true, true, false, MenuGlass::solid, false}},
        {"liquid without the chosen flag",
         {{"menu.glass", "liquid"}},
         {true, true, false, MenuGlass::solid, false}},
        {"capitalised liquid",
         {{"menu.glass", "Liquid"}, {"menu.glass.chosen", true}},
         {true, true, false, MenuGlass::solid, true}},
        {"solid chosen",
         {{"menu.glass", "solid"}, {"menu.glass.chosen", true}},
         {true, true, false, MenuGlass::solid, true}},
        {"liquid chosen",
         {{"menu.glass", "liquid"}, {"menu.glass.chosen", true}},
         {true, true, false, MenuGlass::liquid, true}},
        {"onboarding as the text YES",
         {{"onboarding.done.v1", "YES"}},
         {true, true, true, MenuGlass::solid, false}},
        {"onboarding as a number",
         {{"onboarding.done.v1", int64_t{1}}},
         {true, true, true, MenuGlass::solid, false}},
    };
    for (const auto& c : cases) {
        MemoryDefaultsStore defaults;
        for (const auto& [key, value] : c.stored)
            defaults.set(key, value);
        EXPECT_EQ(CompanionPreferences::load(defaults), c.expected) << c.what;
    }
}

TEST(CompanionPreferences, SaveWritesAllFiveKeys) {
    MemoryDefaultsStore defaults;
    CompanionPreferences::load(defaults).save(defaults);
    // The count covers the load as well, so a load that wrote to the store would push it past
    // five. Settings still at their defaults are written too.
    EXPECT_EQ(defaults.writes(), 5u);
    EXPECT_EQ(defaults.object("routes.usb"), DefaultsValue(true));
    EXPECT_EQ(defaults.object("routes.wifi"), DefaultsValue(true));
    EXPECT_EQ(defaults.object("onboarding.done.v1"), DefaultsValue(false));
    EXPECT_EQ(defaults.object("menu.glass"), DefaultsValue("solid"));
    EXPECT_EQ(defaults.object("menu.glass.chosen"), DefaultsValue(false));
}

}  // namespace

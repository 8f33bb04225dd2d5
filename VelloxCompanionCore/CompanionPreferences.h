#pragma once

#include "Platform/DefaultsStore.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vellox::companion {

// The look of the menu panel and the windows.
enum class MenuGlass : uint8_t { liquid, solid };

namespace MenuGlasses {

inline constexpr std::array<MenuGlass, 2> allCases = {MenuGlass::liquid, MenuGlass::solid};

// "liquid" or "solid": the stored form.
std::string_view rawValue(MenuGlass glass);
// "Liquid Glass" or "Solid": what the settings window offers.
std::string_view title(MenuGlass glass);
// Only the exact raw texts (case counts) make a look.
std::optional<MenuGlass> fromRawValue(std::string_view raw);
// The look to use from what is stored: liquid only when the user chose it explicitly and the
// stored text is exactly "liquid"; solid otherwise, which is also the look of a fresh install.
MenuGlass stored(const std::optional<std::string>& raw, bool chosen);

}  // namespace MenuGlasses

// The user's choices the companion keeps for the whole run: which routes the receiver may use,
// whether the welcome tour is done, and the look. Read once at start-up and written back whole
// after every change.
struct CompanionPreferences {
    bool useUSB = true;
    bool useWiFi = true;
    bool onboardingDone = false;
    MenuGlass menuGlass = MenuGlass::solid;
    bool menuGlassChosen = false;

    static constexpr std::string_view usbKey = "routes.usb";
    static constexpr std::string_view wifiKey = "routes.wifi";
    static constexpr std::string_view onboardingKey = "onboarding.done.v1";
    static constexpr std::string_view glassKey = "menu.glass";
    static constexpr std::string_view glassChosenKey = "menu.glass.chosen";

    // Never fails: every missing or unreadable value takes its default.
    static CompanionPreferences load(const platform::DefaultsStore& defaults);
    // Writes all five keys, every time; removes nothing.
    void save(platform::DefaultsStore& defaults) const;

    bool operator==(const CompanionPreferences&) const = default;
};

}  // namespace vellox::companion

template <> struct std::hash<vellox::companion::MenuGlass> {
    std::size_t operator()(vellox::companion::MenuGlass glass) const noexcept {
        return std::hash<std::string_view>{}(vellox::companion::MenuGlasses::rawValue(glass));
    }
};

/*
 * Converts the companion's settings to and from the defaults store. Loading gives each key its own
 * fallback, but the look depends on two keys together: the stored text and the flag that the user
 * chose it. A stored "liquid" without that flag loads as solid, and saving that result writes
 * "solid" over it.
 */
#include "VelloxCompanionCore/CompanionPreferences.h"

namespace vellox::companion {

using platform::DefaultsStore;

std::string_view MenuGlasses::rawValue(MenuGlass glass) {
    return glass == MenuGlass::liquid ? "liquid" : "solid";
}

std::string_view MenuGlasses::title(MenuGlass glass) {
    return glass == MenuGlass::liquid ? "Liquid Glass" : "Solid";
}

std::optional<MenuGlass> MenuGlasses::fromRawValue(std::string_view raw) {
    // Comparing with rawValue keeps reading and writing in step, with no second table of texts to
    // maintain.
    for (MenuGlass glass : allCases) {
        if (raw == rawValue(glass)) return glass;
    }
    return std::nullopt;
}

MenuGlass MenuGlasses::stored(const std::optional<std::string>& raw, bool chosen) {
    if (chosen && raw && fromRawValue(*raw) == MenuGlass::liquid) return MenuGlass::liquid;
    return MenuGlass::solid;
}

namespace {

// A route switch counts only when what is stored stands for a Boolean; a text such as "no" is
// not one, and the route stays on.
bool routeSwitch(const DefaultsStore& defaults, std::string_view key) {
    const auto stored = defaults.object(key);
    if (!stored) return true;
    return DefaultsStore::exactBoolean(*stored).value_or(true);
}

}  // namespace

CompanionPreferences CompanionPreferences::load(const DefaultsStore& defaults) {
    CompanionPreferences preferences;
    preferences.useUSB = routeSwitch(defaults, usbKey);
    preferences.useWiFi = routeSwitch(defaults, wifiKey);
    preferences.onboardingDone = defaults.boolean(onboardingKey);
    const auto glass = defaults.string(glassKey);
    preferences.menuGlassChosen = defaults.boolean(glassChosenKey);
    // The flag must be read before this call: until then it holds its default, false, which gives
    // solid whatever text is stored.
    preferences.menuGlass = MenuGlasses::stored(glass, preferences.menuGlassChosen);
    return preferences;
}

void CompanionPreferences::save(DefaultsStore& defaults) const {
    defaults.set(usbKey, useUSB);
    defaults.set(wifiKey, useWiFi);
    defaults.set(onboardingKey, onboardingDone);
    defaults.set(glassKey, std::string(MenuGlasses::rawValue(menuGlass)));
    defaults.set(glassChosenKey, menuGlassChosen);
}

}  // namespace vellox::companion

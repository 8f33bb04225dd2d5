// The settings window on each of its pages, with the rail's iPad dot in each link state.

#include "CompanionUI/SettingsView.h"
#include "tools/screenshots/Shots.h"

#include <string>

namespace vellox::screenshots {

namespace {

using namespace companion;
using Tone = CompanionStatus::Tone;

SettingsShellState shell(Tone tone, MenuGlass glass = MenuGlass::solid) {
    SettingsShellState state;
    state.tone = tone;
    state.glass = glass;
    switch (tone) {
    case Tone::live: state.headline = "Drawing"; break;
    case Tone::waiting: state.headline = "Waiting for an iPad"; break;
    case Tone::paused: state.headline = "Paused"; break;
    case Tone::attention: state.headline = "Accessibility is off"; break;
    }
    return state;
}

}  // namespace

// The pages the window hosts, as the screenshots show them; tabs left empty show the placeholder.
SettingsPages settingsShotPages();

namespace {

QWidget* window(SettingsTab tab, SettingsShellState state = shell(Tone::live)) {
    return new SettingsView(state, settingsShotPages(), tab);
}

void addSettings(ShotList& shots) {
    for (const auto& entry : SettingsTabs::all()) {
        const SettingsTab tab = entry.tab;
        shots.push_back({"settings-" + std::string(entry.rawValue), [tab] { return window(tab); }});
    }
    shots.push_back({"settings-rail-waiting",
                     [] { return window(SettingsTab::general, shell(Tone::waiting)); }});
    shots.push_back(
        {"settings-rail-paused", [] { return window(SettingsTab::general, shell(Tone::paused)); }});
    shots.push_back({"settings-rail-attention",
                     [] { return window(SettingsTab::general, shell(Tone::attention)); }});
    shots.push_back({"settings-rail-liquid", [] {
                         return window(SettingsTab::general, shell(Tone::live, MenuGlass::liquid));
                     }});
}

const ShotRegistration registration(&addSettings);

}  // namespace

SettingsPages settingsShotPages() {
    return {};
}

}  // namespace vellox::screenshots

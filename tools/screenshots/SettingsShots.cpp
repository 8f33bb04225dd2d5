// The settings window on each of its pages, with the rail's iPad dot in each link state.

#include "CompanionUI/PermissionsSection.h"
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

namespace {

KeyChord chord(uint16_t code, protocol::KeyModifiers modifiers) {
    return {code, modifiers};
}

using protocol::KeyModifiers;

PermissionsPageState permissionsGranted() {
    PermissionsPageState state;
    state.accessibilityGranted = true;
    state.screenRecording = {ScreenRecordingRow::NotAsked{}};
    state.allowedKeys.chords = {chord(0x01, {KeyModifiers::command, KeyModifiers::shift}),
                                chord(0x0B, KeyModifiers::command),
                                chord(0x7F, KeyModifiers::option)};
    return state;
}

PermissionsPageState permissionsAsking() {
    PermissionsPageState state;
    state.accessibilityGranted = false;
    state.screenRecording = {ScreenRecordingRow::Attention{DisplayPanelState::make(
        false, false, display::DisplayPermission::notAsked, true, false, false)}};
    state.keyRequests.pending = chord(0x23, {KeyModifiers::command, KeyModifiers::option});
    return state;
}

PermissionsPageState permissionsDenied() {
    PermissionsPageState state = permissionsGranted();
    state.screenRecording = {
        ScreenRecordingRow::Attention{DisplayPanelState::screenRecordingOff()}};
    return state;
}

PermissionsPageState permissionsAllowed() {
    PermissionsPageState state = permissionsGranted();
    state.screenRecording = {ScreenRecordingRow::Allowed{}};
    state.keyRequests.pending = chord(0x7F, {KeyModifiers::control});
    return state;
}

SettingsPages pagesWith(PermissionsPageState permissions) {
    SettingsPages pages = settingsShotPages();
    pages[SettingsTab::permissions] = [permissions] {
        return new PermissionsSection(permissions, {});
    };
    return pages;
}

void addPages(ShotList& shots) {
    for (auto [name, state] :
         {std::pair{"asking", permissionsAsking()}, std::pair{"denied", permissionsDenied()},
          std::pair{"allowed", permissionsAllowed()}}) {
        shots.push_back({std::string("settings-permissions-") + name, [state = state] {
                             return new SettingsView(shell(Tone::live), pagesWith(state),
                                                     SettingsTab::permissions);
                         }});
    }
}

const ShotRegistration pagesRegistration(&addPages);

}  // namespace

SettingsPages settingsShotPages() {
    SettingsPages pages;
    pages[SettingsTab::permissions] = [] {
        return new PermissionsSection(permissionsGranted(), {});
    };
    return pages;
}

}  // namespace vellox::screenshots

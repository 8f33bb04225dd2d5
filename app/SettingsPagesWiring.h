#pragma once

#include "CompanionUI/Presentation/IPadPageState.h"
#include "CompanionUI/Presentation/PermissionsPageState.h"
#include "CompanionUI/Presentation/SettingsTabs.h"
#include "CompanionUI/SettingsView.h"
#include "VelloxCompanion/CompanionModel.h"

#include <functional>

namespace vellox::app {

// What the settings pages need from outside the model: the Display controller's Screen
// Recording state and request, and the how-to windows.
struct SettingsPageLinks {
    std::function<companion::DisplayPanelState()> displayPanel;
    std::function<companion::ScreenRecordingGuide()> screenRecordingGuide;
    std::function<void()> requestScreenRecording;
    std::function<void()> showAccessibilityHowTo;
    std::function<void()> showScreenRecordingHowTo;
};

// What each view reads of the model, gathered into the values the views are built from.
companion::SettingsShellState settingsShellState(const companion::CompanionModel& model);
companion::IPadPageState ipadPageState(const companion::CompanionModel& model);
companion::PermissionsPageState permissionsPageState(const companion::CompanionModel& model,
                                                     const SettingsPageLinks& links);

// The factories of the pages built here (iPad and Permissions): each page follows the model's
// changes while it lives and calls the model for the user's actions. The other tabs stay empty
// for their own wiring.
void wireSettingsPages(companion::SettingsPages& pages, companion::CompanionModel& model,
                       SettingsPageLinks links);

// Calls `refresh` on every change of the model until `widget` goes.
void observeWhileAlive(QWidget* widget, companion::CompanionModel& model,
                       std::function<void()> refresh);

// Keeps `view`'s rail and reveal in step with the model while the view lives.
void followModel(companion::SettingsView& view, companion::CompanionModel& model);

}  // namespace vellox::app

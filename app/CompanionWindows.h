#pragma once

#include "CompanionUI/HowToPresenter.h"
#include "CompanionUI/Presentation/MenuPanelState.h"
#include "VelloxCompanion/CompanionModel.h"
#include "VelloxCompanionCore/DisplayPanelState.h"
#include "VelloxCompanionCore/ScreenRecordingGuide.h"
#include "VelloxCompanionCore/WifiAllowAnswer.h"
#include "app/SettingsWindow.h"
#include "app/WelcomeWindow.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QObject;

namespace vellox::companion {
class MenuBarItem;
struct WelcomeState;
}  // namespace vellox::companion

namespace vellox::app {

// What the menu panel's Display row reads and does. Without them the row stays hidden and its
// buttons do nothing.
struct DisplayRowHooks {
    std::function<companion::DisplayPanelState()> state;
    std::function<void()> requestScreenRecording;
    std::function<void()> stop;
    std::function<void()> resume;
    // Calls `changed` whenever `state` may have changed, until the returned stop is run.
    std::function<std::function<void()>(std::function<void()> changed)> follow;
};

// What the settings window needs beyond the model and the windows' own links.
struct SettingsHooks {
    companion::SystemAdapters* adapters = nullptr;
    std::function<std::optional<std::string>()> videoFormat;
    std::function<companion::ScreenRecordingGuide()> screenRecordingGuide;
    std::optional<companion::BuildInfo> buildInfo;
};

// The program's windows: the tray item with its menu panel and the welcome window. Both are fed
// from the model on every change it publishes, and the user's answers go back to the model, each
// only while the request it was shown for is still the pending one. Main thread only; the model
// outlives this.
class CompanionWindows {
public:
    CompanionWindows(companion::CompanionModel& model, std::function<void()> quit);
    ~CompanionWindows();
    CompanionWindows(const CompanionWindows&) = delete;
    CompanionWindows& operator=(const CompanionWindows&) = delete;

    void setDisplayRow(DisplayRowHooks hooks);
    // How the Screen Recording how-to reads and asks for its right; set before it is first shown.
    void setScreenRecordingHowTo(companion::HowToBinding binding);
    // What the settings window reads besides the model; set before it is first shown.
    void setSettings(SettingsHooks hooks) { settingsHooks_ = std::move(hooks); }
    // Whether the Accessibility how-to shows the udev rule and the commands to type (the one-click
    // install could not be asked for, was declined or did not help).
    void setAccessibilityManualSteps(std::function<bool()> shown,
                                     std::function<bool()> ruleNotApplied = {}) {
        accessibilityManualSteps_ = std::move(shown);
        accessibilityRuleNotApplied_ = std::move(ruleNotApplied);
    }

    // Shows the tray item (or, without a tray, the panel as a window) and, until the welcome was
    // finished once, the welcome window.
    void launched();

    // The menu panel, beside the tray mark or (without a tray) as a window: a second start of
    // the program and the tray menu's "Open Stylora" bring it here.
    void showPanel();
    void showWelcome();
    // The tour again from the start: onboarding counts as not done until the window closes.
    void replayWelcome();
    // The settings window, made on first use: on `tab` when one is given, else on the page it
    // shows (the iPad page when new).
    void showSettings(std::optional<companion::SettingsTab> tab = std::nullopt);
    void showDiagnostics() { showSettings(companion::SettingsTab::diagnostics); }
    // The how-to windows of the two rights.
    void showAccessibilityHowTo();
    void showScreenRecordingHowTo();

    companion::MenuBarItem* menuBarItem() const { return menuBar_.get(); }
    companion::HowToPresenter& howTo();
    WelcomeWindow& welcomeWindow() { return welcome_; }
    // Null before Settings was first asked for.
    SettingsWindow* settingsWindow() const { return settings_.get(); }

    // What the two windows show of the model now.
    companion::MenuPanelState panelState() const;
    companion::WelcomeState welcomeState() const;

    // The answers, carried out only while the request shown is still pending.
    void answerWifiAllow(const companion::WifiAllowAnswer& answer);
    void pairCableOffer(const std::string& fingerprintHex);
    void dismissCableOffer(const std::string& fingerprintHex);
    void markSurface(std::string_view surface, bool open);

private:
    companion::HowToState accessibilityHowToState() const;
    void modelChanged(companion::ModelProperty property);
    void refresh();
    void welcomeClosed();
    // Runs `step` on the main queue later, unless the windows are gone by then.
    void later(std::function<void()> step);

    companion::CompanionModel& model_;
    std::function<void()> quit_;
    DisplayRowHooks display_;
    std::function<void()> stopFollowingDisplay_;
    companion::HowToBinding screenRecordingHowTo_;
    std::unique_ptr<QObject> lifetime_;
    std::unique_ptr<companion::MenuBarItem> menuBar_;
    WelcomeWindow welcome_;
    // After the welcome window: gone first, while the model it follows is still here.
    std::unique_ptr<companion::HowToPresenter> howTo_;
    SettingsHooks settingsHooks_;
    std::function<bool()> accessibilityManualSteps_;
    std::function<bool()> accessibilityRuleNotApplied_;
    // Gone before the observation and the display hooks its pages use.
    std::unique_ptr<SettingsWindow> settings_;
    std::optional<companion::ModelObservers::Token> observation_;
    bool panelRefreshWaiting_ = false;
    bool closing_ = false;
};

}  // namespace vellox::app

#pragma once

#include "CompanionUI/Presentation/SettingsTabs.h"
#include "VelloxCompanion/CompanionModel.h"
#include "VelloxCompanionCore/BuildInfo.h"
#include "app/SettingsPagesWiring.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace vellox::companion {
struct GeneralModel;
class SettingsView;
class SystemAdapters;
struct PenTestModel;
}  // namespace vellox::companion

namespace vellox::app {

class ModelAppKeysPage;
class ModelDiagnosticsSource;
class ModelMappingPage;
class SettingsFrame;

// The Pencil test and General pages' view of the companion model.
companion::PenTestModel penTestModel(companion::CompanionModel& model);
companion::GeneralModel generalModel(companion::CompanionModel& model, bool inTray = true);

// The settings window: made once on first use and kept, titled "Stylora Settings", its content
// the settings view with every page fed from the model. Main thread only; the model and the
// adapters outlive it.
class SettingsWindow {
public:
    struct Hooks {
        SettingsPageLinks links;
        // The app icons of the App keys page; without them that page stays a placeholder.
        companion::SystemAdapters* adapters = nullptr;
        std::function<std::optional<std::string>()> videoFormat;
        std::optional<companion::BuildInfo> buildInfo;
        // The About page's welcome tour.
        std::function<void()> showWelcome;
        // Whether the program's mark sits in a system tray; none counts as yes.
        std::function<bool()> inTray;
        // The window closed by the user.
        std::function<void()> closed;
    };

    SettingsWindow(companion::CompanionModel& model, Hooks hooks);
    ~SettingsWindow();
    SettingsWindow(const SettingsWindow&) = delete;
    SettingsWindow& operator=(const SettingsWindow&) = delete;

    // Makes the window on first use (on `tab`, or the iPad page) and brings it to the front; an
    // existing window turns to `tab` when one is given and keeps its page otherwise.
    void show(std::optional<companion::SettingsTab> tab);
    void close();

    bool isOpen() const;
    // Null before the first show.
    companion::SettingsView* view() const { return view_; }
    QWidget* window() const;

private:
    companion::SettingsPages pages();

    companion::CompanionModel& model_;
    Hooks hooks_;
    // What the pages read; they go after the window that shows the pages.
    std::unique_ptr<ModelDiagnosticsSource> diagnostics_;
    std::unique_ptr<ModelMappingPage> mapping_;
    std::unique_ptr<ModelAppKeysPage> appKeys_;
    std::unique_ptr<SettingsFrame> frame_;
    companion::SettingsView* view_ = nullptr;
};

}  // namespace vellox::app

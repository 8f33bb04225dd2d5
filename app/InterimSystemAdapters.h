#pragma once

#include "Platform/SerialQueue.h"
#include "PlatformLinux/LogindEvents.h"
#include "VelloxCompanion/SystemAdapters.h"
#include "VelloxCompanion/XdgLaunchAtLogin.h"

#include <memory>

namespace vellox::app {

// The desktop adapters the program runs on until the full Linux set is in: folders through
// inotify, the login switch through XDG autostart, process figures from /proc and the thermal
// zones, sleep, lock and session switches from logind. The front app, opening apps and their
// icons, and raising a shared window are not answered yet (nothing, false or an error text).
// Lives on the main queue.
class InterimSystemAdapters final : public companion::SystemAdapters {
public:
    static constexpr const char* appID = "vellox";

    explicit InterimSystemAdapters(platform::SerialQueue& main);
    ~InterimSystemAdapters() override;

    std::unique_ptr<companion::FolderWatcher>
    watchFolders(const std::vector<std::filesystem::path>& folders,
                 std::function<void()> changed) override;
    companion::LaunchAtLogin::State launchAtLoginState() override;
    std::optional<std::string> setLaunchAtLogin(bool enabled) override;
    void performAccessibilityGuideEffects(
        const std::vector<companion::AccessibilityGuide::Effect>& effects) override;
    bool isDarkAppearance() override { return false; }
    std::optional<companion::RunningApp> frontApp() override { return std::nullopt; }
    std::optional<std::string> ownBundleID() const override { return std::string(appID); }
    std::optional<diagnostics::ProcessSample> processUsageSample() override;
    void openApp(const std::filesystem::path& desktopFile,
                 std::function<void(std::optional<std::string>)> completion) override;
    std::optional<std::vector<uint8_t>> appIconPNG(const std::string&, int) override {
        return std::nullopt;
    }
    bool raiseSharedWindow(uint32_t) override { return false; }
    void observeSystemEvents(companion::SystemEventHandlers handlers) override;
    void stopObservingSystemEvents() override;

private:
    platform::SerialQueue& main;
    companion::XdgLaunchAtLogin launch;
    std::unique_ptr<platform::LogindEvents> logind;
};

}  // namespace vellox::app

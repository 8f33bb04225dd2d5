#pragma once

#include "CompanionLinux/XdgLaunchAtLogin.h"
#include "Platform/SerialQueue.h"
#include "VelloxCompanion/DesktopAppIndex.h"
#include "VelloxCompanion/SystemAdapters.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellox::platform {
class LogindEvents;
}

namespace vellox::companion {

class X11ActiveWindow;
class LinuxAppFolderReader;

// The system adapters on a Linux desktop: inotify, an XDG autostart entry, the desktop portal's
// colour scheme, getrusage and /proc, the EWMH active window, GIO to launch apps, the icon theme,
// and logind for sleep, lock and session switches. Lives on the main queue.
//
// "Accessibility" here is the right to write /dev/uinput. No system prompt exists for it and
// nothing here raises privileges: the prompt does nothing, and the settings page is the app's
// own how-to, which the app hands in as `showPostingHowTo`.
class LinuxSystemAdapters final : public SystemAdapters {
public:
    struct Options {
        std::string appID = "vellox";  // this program's desktop file id
        std::optional<std::filesystem::path> configHome;
        std::optional<std::filesystem::path> program;  // this program's absolute path
        std::vector<std::filesystem::path> applicationFolders;
        std::string displayName;        // X display; empty for $DISPLAY
        std::string systemBusAddress;   // empty for the system bus
        std::string sessionBusAddress;  // empty for the user's bus
        std::function<void()> showPostingHowTo;
    };

    // Options filled from this process's environment (XDG folders, /proc/self/exe).
    static Options defaultOptions();

    LinuxSystemAdapters(platform::SerialQueue& mainQueue, Options options);
    ~LinuxSystemAdapters() override;

    std::unique_ptr<FolderWatcher> watchFolders(const std::vector<std::filesystem::path>& folders,
                                                std::function<void()> changed) override;
    LaunchAtLogin::State launchAtLoginState() override { return login.state(); }
    std::optional<std::string> setLaunchAtLogin(bool enabled) override {
        return login.set(enabled);
    }
    void performAccessibilityGuideEffects(
        const std::vector<AccessibilityGuide::Effect>& effects) override;
    bool isDarkAppearance() override;
    std::optional<RunningApp> frontApp() override;
    std::optional<std::string> ownBundleID() const override { return options.appID; }
    std::optional<diagnostics::ProcessSample> processUsageSample() override;
    void openApp(const std::filesystem::path& desktopFile,
                 std::function<void(std::optional<std::string>)> completion) override;
    std::optional<std::vector<uint8_t>> appIconPNG(const std::string& bundleID, int side) override;
    bool raiseSharedWindow(uint32_t windowID) override;
    void observeSystemEvents(SystemEventHandlers handlers) override;
    void stopObservingSystemEvents() override;

    // The app's screen signals come in here and go on to the observer.
    void publishScreens(const std::vector<DisplayArrangement::Display>& screens);

    // Reads the color-scheme setting of the desktop portal on a bus: true for "prefer dark".
    static bool portalPrefersDark(const std::string& sessionBusAddress);

private:
    const std::vector<DesktopApp>& apps(bool fresh);
    X11ActiveWindow* x11();

    platform::SerialQueue& queue;
    Options options;
    XdgLaunchAtLogin login;
    std::unique_ptr<LinuxAppFolderReader> reader;
    std::vector<DesktopApp> index;
    std::optional<uint64_t> indexedAt;
    std::unique_ptr<X11ActiveWindow> display;
    bool displayTried = false;
    std::unique_ptr<platform::LogindEvents> logind;
    SystemEventHandlers handlers;
    std::shared_ptr<bool> alive;
};

}  // namespace vellox::companion

#pragma once

#include "VelloxCompanion/SystemAdapters.h"

#include <map>

namespace vellox::companion {

// System adapters for tests: answers are fields the test sets, calls are recorded, and events
// are raised by the test. Nothing runs by itself: open-app completions wait in `opens` and
// folder changes happen on `changeFolders`.
class MemorySystemAdapters final : public SystemAdapters {
public:
    struct Watch {
        std::vector<std::filesystem::path> folders;
        std::function<void()> changed;
        bool stopped = false;
    };
    struct OpenRequest {
        std::filesystem::path desktopFile;
        std::function<void(std::optional<std::string>)> completion;
    };

    // Answers.
    LaunchAtLogin::State launchState = LaunchAtLogin::State::off();
    std::optional<std::string> launchSetError;  // what setLaunchAtLogin answers
    bool darkAppearance = false;
    std::optional<RunningApp> front;
    std::optional<std::string> ownID = std::string("vellox");
    std::optional<diagnostics::ProcessSample> usage;
    std::map<std::string, std::vector<uint8_t>> iconPNGs;  // by bundle id, whatever the side
    bool raiseSucceeds = true;

    // Records.
    std::vector<std::shared_ptr<Watch>> watches;
    std::vector<bool> launchSets;
    std::vector<AccessibilityGuide::Effect> effects;
    std::vector<OpenRequest> opens;
    std::vector<std::pair<std::string, int>> iconRequests;
    std::vector<uint32_t> raised;
    std::optional<SystemEventHandlers> handlers;  // present while observed

    std::unique_ptr<FolderWatcher> watchFolders(const std::vector<std::filesystem::path>& folders,
                                                std::function<void()> changed) override;
    LaunchAtLogin::State launchAtLoginState() override { return launchState; }
    std::optional<std::string> setLaunchAtLogin(bool enabled) override;
    void
    performAccessibilityGuideEffects(const std::vector<AccessibilityGuide::Effect>& list) override;
    bool isDarkAppearance() override { return darkAppearance; }
    std::optional<RunningApp> frontApp() override { return front; }
    std::optional<std::string> ownBundleID() const override { return ownID; }
    std::optional<diagnostics::ProcessSample> processUsageSample() override { return usage; }
    void openApp(const std::filesystem::path& desktopFile,
                 std::function<void(std::optional<std::string>)> completion) override;
    std::optional<std::vector<uint8_t>> appIconPNG(const std::string& bundleID, int side) override;
    bool raiseSharedWindow(uint32_t windowID) override;
    void observeSystemEvents(SystemEventHandlers newHandlers) override;
    void stopObservingSystemEvents() override { handlers.reset(); }

    // Runs the change action of every watcher still watching (no debounce).
    void changeFolders();
    // Raise an event as the system would; nothing happens while nobody observes.
    void raise(SystemEvent event);
    // Sets `front` and tells the observer.
    void bringToFront(std::optional<RunningApp> app);
    void changeScreens(const std::vector<DisplayArrangement::Display>& screens);
};

}  // namespace vellox::companion

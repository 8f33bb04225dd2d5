/*
 * Stands in for the system with plain fields. Calls from the code under test are recorded and
 * answered from what the test has set, while changeFolders, raise, bringToFront and changeScreens
 * push events the other way, through the stored callbacks. A watcher and the watches list share
 * one record, which is how stopping the watcher reaches changeFolders.
 */
#include "VelloxCompanion/MemorySystemAdapters.h"

namespace vellox::companion {

namespace {

class MemoryFolderWatcher final : public FolderWatcher {
public:
    explicit MemoryFolderWatcher(std::shared_ptr<MemorySystemAdapters::Watch> watch)
        : watch(std::move(watch)) {}
    ~MemoryFolderWatcher() override { stop(); }
    // Only marks the shared record, which stays in watches for the test to inspect; stopping
    // twice, as an explicit stop followed by destruction does, is harmless.
    void stop() override { watch->stopped = true; }

private:
    std::shared_ptr<MemorySystemAdapters::Watch> watch;
};

}  // namespace

std::unique_ptr<FolderWatcher>
MemorySystemAdapters::watchFolders(const std::vector<std::filesystem::path>& folders,
                                   std::function<void()> changed) {
    auto watch = std::make_shared<Watch>(Watch{folders, std::move(changed), false});
    watches.push_back(watch);
    return std::make_unique<MemoryFolderWatcher>(watch);
}

std::optional<std::string> MemorySystemAdapters::setLaunchAtLogin(bool enabled) {
    // Recorded before the error check, so a refused change shows in launchSets while launchState
    // keeps its old value.
    launchSets.push_back(enabled);
    if (launchSetError) return launchSetError;
    launchState = enabled ? LaunchAtLogin::State::on() : LaunchAtLogin::State::off();
    return std::nullopt;
}

void MemorySystemAdapters::performAccessibilityGuideEffects(
    const std::vector<AccessibilityGuide::Effect>& list) {
    effects.insert(effects.end(), list.begin(), list.end());
}

void MemorySystemAdapters::openApp(const std::filesystem::path& desktopFile,
                                   std::function<void(std::optional<std::string>)> completion) {
    opens.push_back({desktopFile, std::move(completion)});
}

std::optional<std::vector<uint8_t>> MemorySystemAdapters::appIconPNG(const std::string& bundleID,
                                                                     int side) {
    iconRequests.emplace_back(bundleID, side);
    // The request is already recorded here, so sides 0 and 257 appear in iconRequests yet get no
    // icon.
    if (side < 1 || side > 256) return std::nullopt;
    auto found = iconPNGs.find(bundleID);
    if (found == iconPNGs.end()) return std::nullopt;
    return found->second;
}

bool MemorySystemAdapters::raiseSharedWindow(uint32_t windowID) {
    raised.push_back(windowID);
    return raiseSucceeds;
}

void MemorySystemAdapters::observeSystemEvents(SystemEventHandlers newHandlers) {
    handlers = std::move(newHandlers);
}

void MemorySystemAdapters::changeFolders() {
    // Copied first: an action may start or stop watchers.
    auto current = watches;
    // The stopped flag is read just before each call: if the first action stops the second
    // watcher, the second is skipped. A watcher added by an action waits for the next
    // changeFolders.
    for (const auto& watch : current)
        if (!watch->stopped && watch->changed) watch->changed();
}

void MemorySystemAdapters::raise(SystemEvent event) {
    if (handlers && handlers->suspension) handlers->suspension(event);
}

void MemorySystemAdapters::bringToFront(std::optional<RunningApp> app) {
    // Set even while nobody observes, so frontApp() answers with the new app either way.
    front = std::move(app);
    if (handlers && handlers->frontAppChanged) handlers->frontAppChanged(front);
}

void MemorySystemAdapters::changeScreens(const std::vector<DisplayArrangement::Display>& screens) {
    if (handlers && handlers->screensChanged) handlers->screensChanged(screens);
}

}  // namespace vellox::companion

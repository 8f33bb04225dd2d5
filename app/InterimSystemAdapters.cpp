/*
 * Answers the companion's questions about the desktop by handing them to Linux helpers: folder
 * watching, the login switch and process figures each go to a class of their own. What must come
 * back later runs on the main queue: folder changes, sleep and session events, and the answer to
 * opening an app. Session events flow from the moment they are observed until observing stops or
 * the adapters are destroyed, as the object that delivers them is owned here.
 */
#include "app/InterimSystemAdapters.h"

#include "PlatformLinux/XdgDirectories.h"
#include "VelloxCompanion/InotifyFolderWatcher.h"
#include "VelloxCompanion/ProcessUsage.h"

#include <unistd.h>

#include <array>

namespace vellox::app {

namespace {

std::optional<std::filesystem::path> ownProgram() {
    std::array<char, 4096> buffer{};
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    // readlink writes no terminating zero, so the path is built from the length it returns. An
    // error (-1) or an empty result gives no path, and the login switch is then made without one.
    if (length <= 0) return std::nullopt;
    return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
}

}  // namespace

InterimSystemAdapters::InterimSystemAdapters(platform::SerialQueue& main)
    : main(main), launch(platform::XdgDirectories::configHome(), ownProgram(), appID) {}

InterimSystemAdapters::~InterimSystemAdapters() = default;

std::unique_ptr<companion::FolderWatcher>
InterimSystemAdapters::watchFolders(const std::vector<std::filesystem::path>& folders,
                                    std::function<void()> changed) {
    return std::make_unique<companion::InotifyFolderWatcher>(main, folders, std::move(changed));
}

companion::LaunchAtLogin::State InterimSystemAdapters::launchAtLoginState() {
    return launch.state();
}

std::optional<std::string> InterimSystemAdapters::setLaunchAtLogin(bool enabled) {
    return launch.set(enabled);
}

void InterimSystemAdapters::performAccessibilityGuideEffects(
    const std::vector<companion::AccessibilityGuide::Effect>&) {
    // The right to post input is given outside the app (the uinput device's group or a udev
    // rule); the guide's window explains it.
}

std::optional<diagnostics::ProcessSample> InterimSystemAdapters::processUsageSample() {
    return companion::ProcessUsage::sample();
}

void InterimSystemAdapters::openApp(const std::filesystem::path&,
                                    std::function<void(std::optional<std::string>)> completion) {
    // Posted rather than called, so the completion never runs inside openApp and the caller can
    // finish its own step first.
    main.post([completion = std::move(completion)] {
        completion(std::string("Opening apps is not available in this build yet."));
    });
}

void InterimSystemAdapters::observeSystemEvents(companion::SystemEventHandlers handlers) {
    using companion::SystemEvent;
    using Event = platform::LogindEvents::Event;
    // Only this handler is kept, as a copy in the callback, because `handlers` ends with this
    // call.
    auto suspension = handlers.suspension;
    // Observing again replaces the earlier events object, which is destroyed once the new one has
    // been started.
    logind = platform::LogindEvents::start(main, [suspension](Event event) {
        if (!suspension) return;
        switch (event) {
        case Event::willSleep: suspension(SystemEvent::willSleep); break;
        case Event::didWake: suspension(SystemEvent::didWake); break;
        case Event::locked: suspension(SystemEvent::screenLocked); break;
        case Event::unlocked: suspension(SystemEvent::screenUnlocked); break;
        case Event::inactive: suspension(SystemEvent::sessionResigned); break;
        case Event::active: suspension(SystemEvent::sessionActivated); break;
        }
    });
}

void InterimSystemAdapters::stopObservingSystemEvents() {
    logind.reset();
}

}  // namespace vellox::app

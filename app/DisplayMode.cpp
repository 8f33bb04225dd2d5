/*
 * Assembles screen sharing for the current desktop and connects it to the windows.
 * makeDisplayMode() picks the portal parts on Wayland or the X11 parts otherwise and gives them to
 * one controller. DisplayFollowers then spreads the controller's single observer over several
 * listeners, and the last two functions wrap controller and followers into the callbacks the menu
 * panel and the how-to window take. Those callbacks hold references, so the controller, the
 * followers and the model have to outlive them.
 */
#include "app/DisplayMode.h"

#include "CompanionLinux/PortalScreenCaptureAccess.h"
#include "CompanionLinux/X11ScreenCaptureAccess.h"
#include "DisplayCapture/DesktopSession.h"
#include "DisplayCapture/PortalDisplaySources.h"
#include "DisplayCapture/PortalScreenCapture.h"
#include "DisplayCapture/PortalVirtualDisplayShim.h"
#include "DisplayCapture/RandrVirtualDisplayShim.h"
#include "DisplayCapture/X11DisplaySources.h"
#include "PlatformLinux/XdgDirectories.h"

#include <string_view>

namespace vellox::app {

// The queues and the settings store are kept as pointers or references, so they must outlive the
// returned controller. The log is shared and may be null.
std::unique_ptr<companion::DisplayController>
makeDisplayMode(platform::SerialQueue& main, platform::SerialQueue& streamerQueue,
                platform::SerialQueue& videoStreamQueue, platform::SerialQueue& windowQueue,
                display::EncoderQueues encoderQueues, platform::DefaultsStore& defaults,
                std::shared_ptr<companion::CompanionLog> log) {
    companion::DisplayControllerServices services;
    services.main = &main;
    services.defaults = &defaults;
    std::optional<std::string> extendUnavailable;
    if (display::desktopSession() == display::DesktopSession::wayland) {
        // The desktop's screen-cast portal is the permission, the source chooser and the
        // capture; its restore tokens and what was chosen live in the settings, written on the
        // main queue.
        using display::PortalChoice;
        // Sources, shim, permission check and capture all get this same object, so a choice made
        // through one of them is known to the others.
        auto consent = std::make_shared<display::PortalConsent>(
            PortalChoice::read(defaults), [&main, &defaults](const PortalChoice& kept) {
                // The choice is captured by value, since the reference passed in need not last
                // until the main queue runs the write.
                main.post([&defaults, kept] { kept.write(defaults); });
            });
        // Extend's virtual screens, made by the shim, listed by the sources, shown by the
        // capture.
        auto screens = std::make_shared<display::PortalVirtualScreens>();
        auto shim = std::make_shared<display::PortalVirtualDisplayShim>(consent, screens);
        // Read now because the shim is moved away below, and kept until services.log exists to
        // report it.
        extendUnavailable = shim->unavailableReason();
        services.sources = std::make_shared<display::PortalDisplaySources>(consent, screens);
        services.shim = std::move(shim);
        services.access = std::make_shared<companion::PortalScreenCaptureAccess>(consent);
        // Each call makes a new capture. The shared pointers are captured by value, which keeps
        // the consent and the virtual screens alive as long as this function is.
        services.screenSource =
            [consent, screens](const display::FrameSourceKind::Screen& screen,
                               std::optional<display::PixelSize> limit, display::DisplayCrop crop,
                               display::ChromaFormat chroma, std::function<bool()> permission) {
                return std::make_unique<display::PortalScreenCapture>(
                    screen.target, screen.scale, limit, crop, chroma, std::move(permission),
                    consent, screens);
            };
    } else {
        // The X11 parts share no consent object, and screenSource keeps its default.
        services.sources = std::make_shared<display::X11DisplaySources>();
        services.shim = std::make_shared<display::RandrVirtualDisplayShim>();
        services.access = std::make_shared<companion::X11ScreenCaptureAccess>();
    }
    services.streamerQueue = &streamerQueue;
    services.videoStreamQueue = &videoStreamQueue;
    services.windowQueue = &windowQueue;
    services.encoderQueues = encoderQueues;
    services.log = [log = std::move(log)](const std::string& line) {
        // Without a log, lines are dropped here, so callers need not check.
        if (!log) return;
        // The controller's lines start with their area; the log names it already.
        constexpr std::string_view area = "display: ";
        std::string_view text = line;
        // "display: Extend is off" is written as "Extend is off" in the display area; a line
        // without the prefix goes through whole.
        if (text.starts_with(area)) text.remove_prefix(area.size());
        log->write("display", companion::CompanionLog::Level::info, text);
    };
    // The streamer's debug logs (when the "VelloxDisplayLog" setting is on) go with the user's
    // other state files.
    if (const auto state = platform::XdgDirectories::stateHome())
        services.logFolder = *state / "vellox" / "logs";
    // Has to come after services.log is set and before services is moved into the controller.
    if (extendUnavailable) services.log("display: Extend is " + *extendUnavailable);
    return std::make_unique<companion::DisplayController>(std::move(services));
}

}  // namespace vellox::app

namespace vellox::app {

// The observer holds its own share of the list, so a change reported after this object is gone
// still finds valid memory.
DisplayFollowers::DisplayFollowers(companion::DisplayController& controller) {
    controller.setObserver([list = list_] {
        // A copy: a follower may stop itself or another while it runs.
        const auto followers = list->followers;
        for (const auto& [token, changed] : followers) {
            // Both conditions are read again before each call. If follower 1 stops follower 2
            // before its turn, 2 is still in the copy but is skipped, and 3 runs. A follower added
            // during the pass is first called at the next change.
            if (!list->silent && list->followers.contains(token)) changed();
        }
    });
}

// Tokens come from a rising counter and are not reused, so running a stop function twice cannot
// remove someone else's follower.
std::function<void()> DisplayFollowers::follow(std::function<void()> changed) {
    const uint64_t token = list_->next++;
    list_->followers.emplace(token, std::move(changed));
    // The weak pointer lets a stop function outlast the list, after which it does nothing, and
    // keeps it from holding the list alive.
    return [weak = std::weak_ptr<List>(list_), token] {
        if (auto list = weak.lock()) list->followers.erase(token);
    };
}

}  // namespace vellox::app

namespace vellox::app {

// The state is asked of the controller on each call, so the row holds no copy that could go stale.
DisplayRowHooks displayRow(companion::DisplayController& controller, DisplayFollowers& followers) {
    return DisplayRowHooks{
        .state = [&controller] { return controller.panelState(); },
        .requestScreenRecording = [&controller] { controller.requestScreenRecording(); },
        .stop = [&controller] { controller.pauseByOwner(); },
        .resume = [&controller] { controller.resumeByOwner(); },
        .follow =
            [&followers](std::function<void()> changed) {
                return followers.follow(std::move(changed));
            },
    };
}

companion::HowToBinding screenRecordingHowTo(companion::DisplayController& controller,
                                             DisplayFollowers& followers,
                                             companion::CompanionModel& model) {
    return companion::HowToBinding{
        .state =
            [&controller, &model] {
                return companion::HowToState{.allowed = controller.guide().isAllowed(),
                                             .glass = model.preferences().menuGlass};
            },
        // The right follows the controller, the glass style the model's preferences.
        .follow =
            [&followers, &model](std::function<void()> changed) {
                // The callback is copied into both subscriptions, so either source can report a
                // change on its own.
                std::function<void()> stopDisplay = followers.follow(changed);
                const auto token = model.observe([changed](companion::ModelProperty property) {
                    // The menu glass preference is all this how-to reads from the model, so other
                    // properties are ignored.
                    if (property == companion::ModelProperty::preferences) changed();
                });
                // One stop function ends both subscriptions; leaving either in place would keep
                // calling into a window that no longer follows.
                return std::function<void()>([stopDisplay, &model, token] {
                    stopDisplay();
                    model.stopObserving(token);
                });
            },
        .allow = [&controller] { controller.requestScreenRecording(); },
        .refresh = [&controller] { controller.refreshPermission(); },
    };
}

}  // namespace vellox::app

#pragma once

#include "Platform/FolderWatcher.h"
#include "VelloxCompanionCore/AccessibilityGuide.h"
#include "VelloxCompanionCore/DisplayArrangement.h"
#include "VelloxCompanionCore/TargetApp.h"
#include "VelloxDiagnostics/ProcessSample.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellox::companion {

// The switch that starts the app when the user logs in.
struct LaunchAtLogin {
    struct State {
        enum class Kind : uint8_t {
            unavailable,    // the switch cannot be used; `reason` says why
            on,             // the app starts at login
            off,            // it does not
            needsApproval,  // registered, waiting for the user's approval (never on this desktop)
        };
        Kind kind = Kind::off;
        std::string reason;  // only for unavailable

        static State unavailable(std::string why) { return {Kind::unavailable, std::move(why)}; }
        static State on() { return {Kind::on, {}}; }
        static State off() { return {Kind::off, {}}; }
        static State needsApproval() { return {Kind::needsApproval, {}}; }

        bool operator==(const State&) const = default;
    };
};

// An application that is running, as the desktop describes it. The app is identified by its
// desktop file id (what the rest of the app calls the bundle id).
struct RunningApp {
    std::optional<std::string> bundleID;
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::filesystem::path> bundleURL;  // its desktop file
    std::optional<int32_t> pid;

    bool operator==(const RunningApp&) const = default;
};

// The app in front as the diagnostics show it: nothing for no app or for this program itself
// (two absent ids count as the same app).
std::optional<TargetApp> targetAppOf(const std::optional<RunningApp>& app,
                                     const std::optional<std::string>& ownBundleID);

// What the system says about the user's presence. Sleep and wake come from the power manager,
// lock and unlock from the session's screen locker, inactive and active when the user switches
// to another login session and back.
enum class SystemEvent : uint8_t {
    willSleep,
    didWake,
    screenLocked,
    screenUnlocked,
    sessionResigned,
    sessionActivated,
};

// What the model hears from the system. Every handler runs on the main queue, never from inside
// the call that registers it. A handler left empty is not called.
struct SystemEventHandlers {
    std::function<void(SystemEvent)> suspension;
    // Another app (or nothing, or this program) came to the front.
    std::function<void(const std::optional<RunningApp>&)> frontAppChanged;
    // The screens were added, removed, moved or resized: every screen, y growing upwards, the
    // primary one first and marked main.
    std::function<void(const std::vector<DisplayArrangement::Display>&)> screensChanged;
};

// Watches folders for entries added, removed or renamed; the companion's watchers run their
// change action on the main queue once the folders have been quiet for a second.
using FolderWatcher = platform::FolderWatcher;
inline constexpr uint64_t folderQuietNanos = 1'000'000'000;

// The thin layer between the companion model and the desktop. Each operation is one system call
// sequence returning plain values; what to show, send or retry is the caller's. Nothing here
// throws: failures come back as nothing, false or an error text. Lives on the main queue.
class SystemAdapters {
public:
    virtual ~SystemAdapters() = default;

    // A watcher already watching every folder that could be opened (the others are skipped
    // silently). The action runs on the main queue.
    virtual std::unique_ptr<FolderWatcher>
    watchFolders(const std::vector<std::filesystem::path>& folders,
                 std::function<void()> changed) = 0;

    virtual LaunchAtLogin::State launchAtLoginState() = 0;
    // Nothing on success, else why it failed. The caller reads the state again either way.
    virtual std::optional<std::string> setLaunchAtLogin(bool enabled) = 0;

    // Performs the guide's effects in order.
    virtual void
    performAccessibilityGuideEffects(const std::vector<AccessibilityGuide::Effect>& effects) = 0;

    // True only when the desktop asks applications for a dark look.
    virtual bool isDarkAppearance() = 0;

    // The app in front right now, or nothing when no app is.
    virtual std::optional<RunningApp> frontApp() = 0;
    // This program's own id, as a RunningApp's bundleID would carry it.
    virtual std::optional<std::string> ownBundleID() const = 0;
    // `targetAppOf` with this program's own id.
    std::optional<TargetApp> targetAppOf(const std::optional<RunningApp>& app) const {
        return companion::targetAppOf(app, ownBundleID());
    }

    // This process's CPU time, memory and heat; nothing when the system does not say.
    virtual std::optional<diagnostics::ProcessSample> processUsageSample() = 0;

    // Launches (or brings to the front) the app of a desktop file. The completion runs later on
    // the main queue, with nothing on success or the reason it failed.
    virtual void openApp(const std::filesystem::path& desktopFile,
                         std::function<void(std::optional<std::string> error)> completion) = 0;

    // The icon of an installed app as a side x side PNG with alpha; nothing for a side outside
    // 1...256, an app that is not installed or one without an icon.
    virtual std::optional<std::vector<uint8_t>> appIconPNG(const std::string& bundleID,
                                                           int side) = 0;

    // Brings another app's window to the front (the one Display mode shows). False for a window
    // of this program, one that is not shown, or one whose owner cannot be activated.
    virtual bool raiseSharedWindow(uint32_t windowID) = 0;

    // Starts delivering events to the handlers (a second call replaces them). Events stop with
    // stopObservingSystemEvents or when the adapters go.
    virtual void observeSystemEvents(SystemEventHandlers handlers) = 0;
    virtual void stopObservingSystemEvents() = 0;
};

}  // namespace vellox::companion

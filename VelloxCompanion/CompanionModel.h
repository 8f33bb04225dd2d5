#pragma once

#include "LinkFraming/AppIcon.h"
#include "Platform/DefaultsStore.h"
#include "Platform/LoginSession.h"
#include "Platform/SerialQueue.h"
#include "VelloxCompanion/AppRequest.h"
#include "VelloxCompanion/CompanionLog.h"
#include "VelloxCompanion/DisplayControl.h"
#include "VelloxCompanion/InstalledAppIndex.h"
#include "VelloxCompanion/ModelDiagnostics.h"
#include "VelloxCompanion/ModelObservers.h"
#include "VelloxCompanion/PostingPermission.h"
#include "VelloxCompanion/ReceiverSuspension.h"
#include "VelloxCompanion/SystemAdapters.h"
#include "VelloxCompanionCore/AccessibilityGuide.h"
#include "VelloxCompanionCore/ActivityMeter.h"
#include "VelloxCompanionCore/AllowedKeys.h"
#include "VelloxCompanionCore/AppFolderReader.h"
#include "VelloxCompanionCore/AppKeyAllowlist.h"
#include "VelloxCompanionCore/CompanionPreferences.h"
#include "VelloxCompanionCore/CompanionStatus.h"
#include "VelloxCompanionCore/DiagnosticsSummary.h"
#include "VelloxCompanionCore/InstalledApps.h"
#include "VelloxCompanionCore/PairingScope.h"
#include "VelloxCompanionCore/PairingSurfaces.h"
#include "VelloxCompanionCore/TargetApp.h"
#include "VelloxCompanionCore/WifiAllowAnswer.h"
#include "VelloxDiagnostics/DiagErrorCode.h"
#include "VelloxReceiver/ReceiverServices.h"
#include "VelloxReceiver/Values/ReceiverConfiguration.h"
#include "VelloxReceiver/Values/ReceiverEvent.h"
#include "VelloxReceiver/Values/ReceiverStatus.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace vellox::receiver {
class TabletReceiver;
}

namespace vellox::companion {

// The app's one model: it loads the stored settings, starts the receiver with its timers and
// observers, turns the receiver's events into state, holds the receiver while the computer
// sleeps, is locked or switched away, carries out what the user does in the windows, samples
// diagnostics once a second, and shuts everything down in order.
//
// Lives on the main queue: construction, every operation, every timer and every system event run
// there. The receiver lives on its own queue and is reached by receiver tasks (posted to its
// queue, in order, never waited for); only suspending it and the final stop wait. Its events come
// back as tasks on the main queue. Callbacks that outlive the model find it gone and do nothing.
//
// Observable properties (ModelProperty) notify their observers when a whole new value differs
// from the old one; changes in place (a diagnostics tick, an activity sample) always notify;
// writing `paused` acts on every write.
class CompanionModel {
public:
    enum class Mode : uint8_t { live, noReceiver };

    // Everything the model is built on besides its own state.
    struct Environment {
        platform::SerialQueue& main;
        // Where the receiver lives; outlives the model.
        platform::SerialQueue& receiverQueue;
        // Where the installed-app scan runs, off the main queue.
        platform::SerialQueue& scanQueue;
        platform::DefaultsStore& defaults;
        SystemAdapters& adapters;
        std::shared_ptr<const AppFolderReader> appFolders;
        // The session's lock state and presence, read on the main queue at every suspension event
        // (the 1.5 s poll among them) and on the receiver's at every typing step: one followed
        // elsewhere, which answers at once. The windows' thread never waits on the system for it.
        std::shared_ptr<platform::LoginSession> loginSession;
        std::shared_ptr<CompanionLog> log;
        // The right to post input; called on the main queue and on the receiver's.
        std::function<bool()> postingAllowed;
        // How far posted input reaches now (main queue); none: all or nothing by postingAllowed.
        std::function<probe::PostingReach()> postingReach;
        // Whether the program tells the receiver of every change of postingAllowed's answer now
        // (postingPermissionMayHaveChanged), so that the receiver need not ask on its own; asked
        // on the receiver's queue whenever it would.
        std::function<bool()> postingAllowedWatched;
        // This login session became inactive (another user's in front) or active again; on the
        // main queue, after the receiver was suspended or resumed for it. The program lets the
        // session's input devices go meanwhile.
        std::function<void(bool active)> sessionActiveChanged;
        // The receiver's services; may throw, which start reports as "Cannot start: …".
        std::function<receiver::ReceiverServices()> receiverServices;
        std::filesystem::path home;
        // This computer's name as the user knows it; empty when it has none.
        std::function<std::string()> hostName;
        // The operating system's version text for the diagnostics file ("6.1.0").
        std::string systemVersion;
        std::optional<std::string> appVersion;
        std::optional<std::string> appBuild;
        // Six random bytes for a private service name; the secure source when left empty.
        std::function<std::vector<uint8_t>()> randomBytes;
    };

    static constexpr uint64_t diagnosticsIntervalNanos = 1'000'000'000;
    static constexpr uint64_t permissionIntervalNanos = 1'500'000'000;
    // While pen packets come, a status carries their count at least every half second (the
    // relay's spacing on the cable, the receiver's tick on Wi-Fi). A diagnostics tick that finds
    // no status for longer than this samples the count as it stands, so that the rate shown falls
    // to 0 within about two seconds of the last packet on either route; a tick between two
    // statuses of a drawing pen samples nothing, as the count it holds is not yet the newest.
    static constexpr uint64_t activityQuietNanos = 750'000'000;
    static constexpr uint64_t failSafeNanos = ReceiverSuspension::failSafeNanos;
    static constexpr std::size_t maxPickerIcons = InstalledAppIndex::maxPickerIcons;
    static constexpr const char* receiverQueueLabel = "vellox.receiver";
    static constexpr const char* wifiPlayoutOffKey = "wifiPlayoutOff";
    static constexpr const char* appMissingText = "That app is no longer installed.";

    // Loads the settings; on a first run without a stored allowlist, scans the installed apps
    // here, once, and stores the suggested ones. Starts nothing.
    CompanionModel(Environment environment, std::unique_ptr<DisplayControl> display,
                   Mode mode = Mode::live);
    ~CompanionModel();

    CompanionModel(const CompanionModel&) = delete;
    CompanionModel& operator=(const CompanionModel&) = delete;

    // Timers, system events, the first scan and the folder watcher, then the receiver.
    void start();
    // Display mode, then the receiver (held pen buttons and keys released before this returns),
    // then the watcher, the timers and the system events. Only the first call acts.
    void shutdown();
    // The receiver may not go on (another one took its data folder): it stops, held pen buttons
    // and keys released before this returns, and is let go; the model goes on without one, as
    // when it could not be made, with `why` as its start failure.
    void stopReceiving(const std::string& why);

    // --- Observation
    ModelObservers::Token observe(ModelObservers::Observer observer) {
        return observers_.add(std::move(observer));
    }
    void stopObserving(ModelObservers::Token token) { observers_.remove(token); }
    // No observer hears of a change from now on: for an end of the program in which what follows
    // the model (the windows) may no longer run.
    void silenceObservers() { observers_.silence(); }

    // --- Observable state
    const receiver::ReceiverStatus& status() const { return status_; }
    const std::optional<link::LinkCoaching>& coaching() const { return coaching_; }
    const ActivityMeter& activity() const { return activity_; }
    bool accessibilityGranted() const { return permission_.granted(); }
    probe::PostingReach postingReach() const { return permission_.reach(); }
    const AccessibilityGuide& accessibilityGuide() const { return permission_.guide(); }
    const AppKeyAllowlist& allowlist() const { return allowlist_; }
    const AllowedKeys& allowedKeys() const { return allowedKeys_; }
    const KeyRequest& keyRequests() const { return keyRequests_; }
    const AppRequest& appRequest() const { return appRequest_; }
    const CompanionPreferences& preferences() const { return preferences_; }
    PairingScope pairingScope() const { return pairingScope_; }
    const std::string& privateServiceName() const { return privateServiceName_; }
    const std::vector<AppKey>& installed() const { return apps_.keys(); }
    bool isScanning() const { return apps_.isScanning(); }
    const std::optional<std::string>& lastError() const { return lastError_; }
    // Why the last settings change could not be saved (a full or read-only folder); it then lasts
    // for this run only. Read after each change, which every save announces.
    std::optional<std::string> settingsUnsaved() const { return env_.defaults.unsavedBecause(); }
    const diagnostics::DiagnosticsCollector& diagnosticsLog() const { return diagnostics_.log(); }
    const std::optional<TargetApp>& targetApp() const { return targetApp_; }
    const LaunchAtLogin::State& launchAtLogin() const { return launchAtLogin_; }
    int64_t catalogBytes() const { return catalogBytes_; }
    bool paused() const { return paused_; }

    // --- Plain state the windows and tests read
    std::optional<diagnostics::DiagErrorCode> lastErrorCode() const { return lastErrorCode_; }
    const std::shared_ptr<receiver::TabletReceiver>& receiver() const { return receiver_; }
    const probe::SystemSuspension& suspension() const { return suspension_.state(); }
    uint64_t suspendEpoch() const { return suspension_.epoch(); }
    bool scannedOnce() const { return apps_.scannedOnce(); }
    const std::optional<std::string>& pendingLaunch() const { return apps_.pendingLaunch(); }
    const std::optional<std::string>& frontBundleID() const { return frontBundleID_; }
    const PairingSurfaces& allowSurfaces() const { return allowSurfaces_; }
    PairingSurfaces& allowSurfaces() { return allowSurfaces_; }
    DisplayControl& display() { return *display_; }
    Mode mode() const { return mode_; }
    bool isStarted() const { return started_; }
    // Why the receiver could not be made, while there is none.
    std::optional<std::string> startFailure() const;
    // Whether the receiver ran and was stopped (stopReceiving), rather than never made.
    bool receiverStopped() const { return receiverStopped_; }

    void setLastError(std::string text, diagnostics::DiagErrorCode code);

    // --- The receiver's side
    receiver::ReceiverConfiguration receiverConfiguration() const;
    std::string serviceName() const;
    void handleReceiverEvent(const receiver::ReceiverEvent& event);
    void setFrontApp(const std::optional<std::string>& bundleID);
    std::optional<std::vector<uint8_t>> catalog();
    void openApp(const std::string& bundleID);
    void applyAppKeyEdit(const framing::AppKeyEdit& edit, const receiver::ReceiverPeer& from);
    void sendAppIcon(const std::string& bundleID, const receiver::ReceiverPeer& to);
    void frontAppChanged(const std::optional<RunningApp>& app);
    void screensChanged();

    // --- Sleep, lock and session switches
    void handleSuspensionEvent(probe::SystemSuspension::Event event);
    void resume(const std::string& why);
    platform::LoginSessionState currentLockState() const;
    std::string suspensionText() const;

    // --- The user's actions
    void refreshAccessibility();
    void requestAccessibility();
    void allowRequestedKey(KeyChord chord);
    void dismissKeyRequest(KeyChord chord);
    void removeAllowedKey(KeyChord chord);
    void allowRequestedApp(const std::string& bundleID);
    void dismissAppRequest(const std::string& bundleID);
    void setPaused(bool paused);
    void setPairingScope(PairingScope scope);
    void setUseUSB(bool on);
    void setUseWiFi(bool on);
    void setMenuGlass(MenuGlass glass);
    void setOnboardingDone(bool done);
    void finishOnboarding() { setOnboardingDone(true); }
    void restartOnboarding() { setOnboardingDone(false); }
    void setLaunchAtLogin(bool on);
    // The settings page reads the switch again when it is shown.
    void refreshLaunchAtLogin();
    // Answers only the question the user saw: nothing when another one is pending meanwhile.
    void answerWifiAllow(const WifiAllowAnswer& answer);
    void openPairing();
    void closePairing();
    void forgetIPad(const std::string& fingerprintHex);
    void forgetAllIPads();
    void pairCableOffer();
    void dismissCableOffer();
    void tellSurfacesOpen(bool open);
    CompanionStatus companionStatus() const;

    // --- Diagnostics
    void diagnosticsTick();
    void toggleSessionRecording();
    struct ExportFile {
        std::vector<uint8_t> bytes;
        std::string name;
    };
    // Throws diagnostics::ExportFailure when the encoder refuses the file.
    ExportFile exportDiagnostics(std::chrono::sys_seconds date) const;
    DiagnosticsSummary diagnosticsSummary() const;

    // --- Installed apps and the allowlist
    void scanApps();
    void applyScan(const std::vector<InstalledApp>& apps);
    void addAllowedApp(const AppKey& app);
    void removeAllowedApp(const std::string& bundleID);
    void moveAllowedApps(const std::set<std::size_t>& sources, std::size_t destination);

private:
    class SuspensionHost;
    using ReceiverTask = std::function<void(receiver::TabletReceiver&)>;

    // Stores a whole value; notifies only when it differs.
    template <typename T> void assign(T& field, T value, ModelProperty property) {
        if (field == value) {
            field = std::move(value);
            return;
        }
        field = std::move(value);
        observers_.notify(property);
    }
    void changed(ModelProperty property) { observers_.notify(property); }

    // Runs the steps on the receiver's queue after the tasks posted before; nothing without a
    // receiver. The first form reads the receiver now, the second was given it.
    void receiverTask(ReceiverTask task);
    void receiverTask(const std::shared_ptr<receiver::TabletReceiver>& receiver, ReceiverTask task);
    // Runs on the main queue if the model still exists then.
    std::function<void()> onMain(std::function<void()> step);
    template <typename Arg> std::function<void(Arg)> onMainEvent(std::function<void(Arg)> step) {
        std::weak_ptr<CompanionModel*> weak = self_;
        return [weak, step = std::move(step)](Arg arg) {
            const auto self = weak.lock();
            if (self && *self) step(arg);
        };
    }
    void pushConfiguration();
    void allowlistChanged();
    // Samples the pen's activity with the count of the last status when none came for
    // `activityQuietNanos`: a cable iPad at rest publishes no status.
    void sampleQuietActivity();
    std::vector<std::uint8_t> randomSix() const;
    std::unordered_set<std::string> excludedFromScan() const;
    void makeReceiver();
    void observeSystemEvents();
    probe::PostingReach readPostingReach() const;
    void logLine(std::string_view category, CompanionLog::Level level, std::string text,
                 std::string_view privateText = {});

    Environment env_;
    std::unique_ptr<DisplayControl> display_;
    Mode mode_;
    ModelObservers observers_;
    // Callbacks hold this weakly: one that finds it gone does nothing.
    std::shared_ptr<CompanionModel*> self_;

    receiver::ReceiverStatus status_ = receiver::ReceiverStatus::blank();
    std::optional<link::LinkCoaching> coaching_;
    ActivityMeter activity_;
    PostingPermission permission_;
    AppKeyAllowlist allowlist_;
    AllowedKeys allowedKeys_;
    KeyRequest keyRequests_;
    AppRequest appRequest_;
    CompanionPreferences preferences_;
    PairingScope pairingScope_ = PairingScopes::standard;
    std::string privateServiceName_;
    InstalledAppIndex apps_;
    std::optional<std::string> lastError_;
    // Why the receiver could not be made; the status block leads with it while there is none.
    std::optional<std::string> startFailure_;
    bool receiverStopped_ = false;
    std::optional<diagnostics::DiagErrorCode> lastErrorCode_;
    ModelDiagnostics diagnostics_;
    std::optional<TargetApp> targetApp_;
    std::optional<std::string> frontBundleID_;
    LaunchAtLogin::State launchAtLogin_;
    int64_t catalogBytes_ = 0;
    bool paused_ = false;
    std::shared_ptr<receiver::TabletReceiver> receiver_;
    PairingSurfaces allowSurfaces_;
    bool observing_ = false;
    std::unique_ptr<platform::QueueSource> permissionTimer_;
    std::unique_ptr<SuspensionHost> suspensionHost_;
    ReceiverSuspension suspension_;
    bool started_ = false;
    bool shutDown_ = false;
    bool sessionInactive_ = false;  // as last told through sessionActiveChanged
};

}  // namespace vellox::companion

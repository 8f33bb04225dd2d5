// The model's state, construction, start and shutdown.

#include "VelloxCompanion/CompanionModelHosts.h"

#include "Platform/Crypto.h"
#include "VelloxCompanion/ReceiverEventRelay.h"
#include "VelloxReceiver/TabletReceiver.h"

#include <exception>

namespace vellox::companion {

using receiver::TabletReceiver;

// Loads the stored state but starts no timer, folder watch or receiver; those wait for start().
// suspension_ is given a reference to the host, so the host must be made before it.
CompanionModel::CompanionModel(Environment environment, std::unique_ptr<DisplayControl> display,
                               Mode mode)
    : env_(std::move(environment)), display_(std::move(display)), mode_(mode),
      self_(std::make_shared<CompanionModel*>(this)),
      suspensionHost_(std::make_unique<SuspensionHost>(*this)),
      suspension_(*suspensionHost_, env_.main, env_.receiverQueue, env_.log) {
    (void)permission_.readReach(readPostingReach());
    privateServiceName_ = PrivateServiceName::make(randomSix());

    preferences_ = CompanionPreferences::load(env_.defaults);
    pairingScope_ = PairingScopes::load(env_.defaults);
    allowedKeys_ = AllowedKeys::load(env_.defaults);
    // Needs the reach read above.
    permission_.loadGuide(permission_.reach(), env_.defaults);

    if (auto stored = AppKeyAllowlist::load(env_.defaults)) {
        // Even an empty stored list is the user's: it is kept as it is.
        allowlist_ = std::move(*stored);
    } else {
        // A first run: the installed apps the receiver suggests, found here once.
        const std::vector<AppKey> apps =
            InstalledApps::scan(*env_.appFolders, InstalledApps::defaultFolders(env_.home),
                                InstalledApps::extraApps(), excludedFromScan());
        allowlist_ =
            AppKeyAllowlist::firstRun(apps, receiver::ReceiverConfiguration::defaultAllowedApps());
        // Saved at once, so the next launch loads this list instead of suggesting apps again.
        allowlist_.save(env_.defaults);
    }
    launchAtLogin_ = env_.adapters.launchAtLoginState();
}

// The cell behind self_ is nulled before the receiver goes, so a step or event still queued for
// the main queue finds no model and does nothing. Nulling it as well as dropping it covers a
// callback that has already locked its weak pointer.
CompanionModel::~CompanionModel() {
    if (started_) shutdown();
    *self_ = nullptr;
    self_.reset();
    if (receiver_) {
        // Destroyed where it lives, after whatever it was still given to do.
        std::shared_ptr<TabletReceiver> last = std::move(receiver_);
        env_.receiverQueue.runSync([&last] { last.reset(); });
    }
}

// The environment may supply the bytes. Fewer than six are replaced as a whole, not topped up:
// four given bytes become six new ones. More than six are passed on as they are.
std::vector<uint8_t> CompanionModel::randomSix() const {
    std::vector<uint8_t> bytes =
        env_.randomBytes ? env_.randomBytes() : platform::crypto::randomBytes(6);
    if (bytes.size() < 6) bytes = platform::crypto::randomBytes(6);
    return bytes;
}

std::unordered_set<std::string> CompanionModel::excludedFromScan() const {
    return {env_.adapters.ownBundleID().value_or(std::string())};
}

// Wraps a step so that it is dropped once the model is gone. The check does not keep the model
// alive, so the wrapped step must run on the queue where the model is destroyed.
std::function<void()> CompanionModel::onMain(std::function<void()> step) {
    std::weak_ptr<CompanionModel*> weak = self_;
    return [weak, step = std::move(step)] {
        const auto self = weak.lock();
        if (!self || !*self) return;
        step();
    };
}

void CompanionModel::receiverTask(ReceiverTask task) {
    receiverTask(receiver_, std::move(task));
}

// The posted task holds its own reference, so the receiver outlives it even when receiver_ is
// given up meanwhile. Without a receiver the task is dropped.
void CompanionModel::receiverTask(const std::shared_ptr<TabletReceiver>& receiver,
                                  ReceiverTask task) {
    if (!receiver) return;
    env_.receiverQueue.post([receiver, task = std::move(task)] { task(*receiver); });
}

// A supplied reach wins; otherwise the yes-or-no check is widened to full or none, and no check at
// all counts as none.
probe::PostingReach CompanionModel::readPostingReach() const {
    if (env_.postingReach) return env_.postingReach();
    const bool allowed = env_.postingAllowed && env_.postingAllowed();
    return allowed ? probe::PostingReach::full : probe::PostingReach::none;
}

void CompanionModel::logLine(std::string_view category, CompanionLog::Level level, std::string text,
                             std::string_view privateText) {
    if (env_.log) env_.log->write(category, level, text, privateText);
}

void CompanionModel::setLastError(std::string text, diagnostics::DiagErrorCode code) {
    lastErrorCode_ = code;
    assign(lastError_, std::optional<std::string>(std::move(text)), ModelProperty::lastError);
}

// Works once: a model that was shut down cannot be started again. Without a receiver the
// diagnostics, system events, permission timer and app scan still run.
void CompanionModel::start() {
    if (started_ || shutDown_) return;
    started_ = true;
    platform::SerialQueue& main = env_.main;

    diagnostics_.startTicking(main, diagnosticsIntervalNanos, onMain([this] {
                                  diagnosticsTick();
                                  sampleQuietActivity();
                              }));
    observeSystemEvents();
    // The first tick comes one interval from now, and each tick also polls the suspension.
    permissionTimer_ = main.repeating(
        main.now() + permissionIntervalNanos, permissionIntervalNanos, onMain([this] {
            refreshAccessibility();
            handleSuspensionEvent(probe::SystemSuspension::Event::poll);
        }));
    scanApps();
    apps_.watch(env_.adapters.watchFolders(InstalledApps::defaultFolders(env_.home),
                                           onMain([this] { scanApps(); })));

    if (mode_ == Mode::noReceiver) {
        status_.running = false;
        changed(ModelProperty::status);
        return;
    }
    makeReceiver();
}

void CompanionModel::makeReceiver() {
    receiver::ReceiverConfiguration configuration = receiverConfiguration();
    // Held weakly, so an event that arrives after the model is destroyed is dropped.
    std::weak_ptr<CompanionModel*> weak = self_;
    auto relay = ReceiverEventRelay::make(env_.receiverQueue, env_.main,
                                          [weak](const receiver::ReceiverEvent& event) {
                                              const auto self = weak.lock();
                                              if (self && *self)
                                                  (*self)->handleReceiverEvent(event);
                                          });
    auto onEvent = [relay](const receiver::ReceiverEvent& event) { relay->relay(event); };
    std::shared_ptr<platform::LoginSession> session = env_.loginSession;
    // Captures the session itself rather than the model, so the receiver can call it without
    // touching the model's members.
    auto sessionCheck = [session] {
        return session ? session->observe() : platform::LoginSessionState{};
    };
    std::shared_ptr<TabletReceiver> made;
    try {
        receiver::ReceiverServices services = env_.receiverServices();
        // Built on the queue it lives on. The captures by reference hold because runSync waits for
        // the block.
        env_.receiverQueue.runSync([&] {
            made = std::make_shared<TabletReceiver>(env_.receiverQueue, std::move(configuration),
                                                    std::move(services), env_.postingAllowed,
                                                    sessionCheck, onEvent);
        });
    } catch (const std::exception& error) {
        // receiver_ stays null here, so later receiver tasks are dropped while the rest of the
        // model goes on.
        startFailure_ = error.what();
        setLastError(std::string("Cannot start: ") + error.what(),
                     diagnostics::DiagErrorCode::receiverStartFailed);
        return;
    }
    receiver_ = made;
    if (env_.postingAllowedWatched)
        receiver_->announcePostingPermissionChanges(env_.postingAllowedWatched);
    display_->attachReceiver(receiver_);

    // Copied here, so that the task on the receiver's queue reads no member of the model.
    const bool granted = permission_.canPost();
    std::optional<std::vector<uint8_t>> appCatalog = catalog();
    const std::optional<std::string> front = frontBundleID_;

    suspension_.holdAtLaunch(*receiver_);
    const bool listening = allowSurfaces_.listening();
    // One task, with start last, so the receiver has its permission, catalog and front app before
    // it starts.
    receiverTask(receiver_, [listening, granted, appCatalog, front](TabletReceiver& r) {
        r.setAllowListening(listening);
        r.setPostingAllowed(granted);
        r.setCatalog(appCatalog);
        r.frontAppChanged(front);
        r.start();
    });
}

// Gives up the receiver for good but leaves the rest of the model running. Moving receiver_ into
// the posted block leaves it null, so a second call returns at once and later tasks are dropped.
// The block is mutable because it resets the pointer it holds.
void CompanionModel::stopReceiving(const std::string& why) {
    if (!receiver_ || shutDown_) return;
    receiver_->stopSynchronously();
    display_->attachReceiver(nullptr);
    // Destroyed where it lives, after whatever it was still given to do.
    env_.receiverQueue.post([last = std::move(receiver_)]() mutable { last.reset(); });
    startFailure_ = why;
    receiverStopped_ = true;
    status_.running = false;
    changed(ModelProperty::status);
    setLastError(why, diagnostics::DiagErrorCode::receiverStartFailed);
}

// Runs once, whether called directly or by the destructor. The receiver is only stopped here; it
// stays in receiver_ until the destructor releases it on its own queue.
void CompanionModel::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    // Display mode first: its "stopped" reply must reach the receiver's queue before the links go.
    display_->shutdown();
    if (receiver_) receiver_->stopSynchronously();
    apps_.stopWatching();
    if (permissionTimer_) permissionTimer_->cancel();
    diagnostics_.stopTicking();
    // Only undone when the observing was really set up, as a model never started has none.
    if (observing_) {
        env_.adapters.stopObservingSystemEvents();
        observing_ = false;
    }
}

}  // namespace vellox::companion

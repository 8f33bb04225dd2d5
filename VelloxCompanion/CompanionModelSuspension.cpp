// The system's events: sleep, screen lock and session switches go to the receiver's suspension,
// the app in front and the screens to the receiver.

#include "VelloxCompanion/CompanionModelHosts.h"

namespace vellox::companion {

using Event = probe::SystemSuspension::Event;

namespace {

// The switch has no default, so a SystemEvent value without a case here reaches the nullopt after
// it, and the suspension handler then ignores that event.
std::optional<Event> suspensionEventOf(SystemEvent event) {
    switch (event) {
    case SystemEvent::willSleep: return Event::willSleep;
    case SystemEvent::didWake: return Event::didWake;
    case SystemEvent::screenLocked: return Event::screenLocked;
    case SystemEvent::screenUnlocked: return Event::screenUnlocked;
    case SystemEvent::sessionResigned: return Event::sessionResigned;
    case SystemEvent::sessionActivated: return Event::sessionActivated;
    }
    return std::nullopt;
}

}  // namespace

void CompanionModel::observeSystemEvents() {
    SystemEventHandlers handlers;
    handlers.suspension = onMainEvent<SystemEvent>([this](SystemEvent event) {
        if (auto mapped = suspensionEventOf(event)) handleSuspensionEvent(*mapped);
    });
    handlers.frontAppChanged = onMainEvent<const std::optional<RunningApp>&>(
        [this](const std::optional<RunningApp>& app) { frontAppChanged(app); });
    handlers.screensChanged = onMainEvent<const std::vector<DisplayArrangement::Display>&>(
        [this](const std::vector<DisplayArrangement::Display>&) { screensChanged(); });
    env_.adapters.observeSystemEvents(std::move(handlers));
    observing_ = true;

    // The launched event goes through the same path as later system events, so sessionInactive_ is
    // brought in line with the suspension's reasons once at start.
    handleSuspensionEvent(Event::launched);
    const std::optional<RunningApp> front = env_.adapters.frontApp();
    // Without a target app for the front app, targetApp_ keeps the value it had; it is not cleared
    // here.
    if (auto target = env_.adapters.targetAppOf(front))
        assign(targetApp_, std::optional<TargetApp>(std::move(*target)), ModelProperty::targetApp);
    // The bundle ID is itself optional: an app without one and no front app at all both arrive as
    // nothing.
    setFrontApp(front ? front->bundleID : std::nullopt);
}

// With no login session source the answer is a default-constructed state, not an error.
platform::LoginSessionState CompanionModel::currentLockState() const {
    return env_.loginSession ? env_.loginSession->observe() : platform::LoginSessionState{};
}

std::string CompanionModel::suspensionText() const {
    return suspension_.reasonsText();
}

void CompanionModel::handleSuspensionEvent(Event event) {
    suspension_.handle(event);
    const bool inactive =
        suspension_.state().reasons().contains(probe::SystemSuspension::Reason::sessionInactive);
    // The callback reports changes, not events: if sessionInactive is already among the reasons
    // and a second event leaves it there, the function ends here.
    if (inactive == sessionInactive_) return;
    // Stored before the callback runs, so an event handled from inside it compares with the new
    // value.
    sessionInactive_ = inactive;
    if (env_.sessionActiveChanged) env_.sessionActiveChanged(!inactive);
}

void CompanionModel::resume(const std::string& why) {
    suspension_.resume(why);
}

// Returns the model's own pointer by reference, so a caller that keeps the reference sees a later
// change of receiver_.
const std::shared_ptr<receiver::TabletReceiver>&
CompanionModel::SuspensionHost::heldReceiver() const {
    return model_.receiver_;
}

DisplayControl& CompanionModel::SuspensionHost::displayControl() {
    return *model_.display_;
}

bool CompanionModel::SuspensionHost::receiverRunning() const {
    return model_.status_.running;
}

platform::LoginSessionState CompanionModel::SuspensionHost::lockState() const {
    return model_.currentLockState();
}

}  // namespace vellox::companion

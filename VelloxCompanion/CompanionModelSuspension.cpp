// Sleep, screen lock and session switches: the system's events become suspension events that hold
// the receiver under an epoch and tell Display mode which reasons apply.

#include "VelloxCompanion/CompanionModel.h"

#include "VelloxReceiver/SuspensionChanges.h"
#include "VelloxReceiver/TabletReceiver.h"

#include <algorithm>

namespace vellox::companion {

using Event = probe::SystemSuspension::Event;
using receiver::TabletReceiver;

namespace {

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

    handleSuspensionEvent(Event::launched);
    const std::optional<RunningApp> front = env_.adapters.frontApp();
    if (auto target = env_.adapters.targetAppOf(front))
        assign(targetApp_, std::optional<TargetApp>(std::move(*target)), ModelProperty::targetApp);
    setFrontApp(front ? front->bundleID : std::nullopt);
}

platform::LoginSessionState CompanionModel::currentLockState() const {
    return env_.loginSession ? env_.loginSession->observe() : platform::LoginSessionState{};
}

std::string CompanionModel::suspensionText() const {
    if (suspension_.reasons().empty()) return "none";
    std::vector<std::string> words;
    for (auto reason : suspension_.reasons())
        words.emplace_back(probe::SystemSuspension::rawValue(reason));
    std::sort(words.begin(), words.end());
    std::string text;
    for (const auto& word : words)
        text += (text.empty() ? "" : ", ") + word;
    return text;
}

void CompanionModel::handleSuspensionEvent(Event event) {
    const std::set<probe::SystemSuspension::Reason> before = suspension_.reasons();
    const uint64_t now = env_.main.now();
    const platform::LoginSessionState observed = currentLockState();
    const probe::SystemSuspension::Action action = suspension_.handle(event, observed, now);

    const auto [added, removed] = receiver::suspensionReasonChanges(before, suspension_.reasons());
    for (auto reason : added)
        display_->performEffects(display_->host().suspend(receiver::displayStopReason(reason)));
    for (auto reason : removed)
        (void)display_->host().resume(receiver::displayStopReason(reason));

    if (event != Event::poll || before != suspension_.reasons()) {
        logLine("power", CompanionLog::Level::info,
                std::string(probe::SystemSuspension::name(event)) + ": suspended for " +
                    suspensionText());
    }

    switch (action) {
    case probe::SystemSuspension::Action::suspend: {
        if (!receiver_) return;
        const std::optional<framing::MacAway::Reason> reason = suspension_.awayReason();
        suspendEpoch_ = receiver_->suspend(reason);
        logLine("power", CompanionLog::Level::info,
                "suspend (" + suspensionText() + "): receiver stopped, epoch " +
                    std::to_string(suspendEpoch_) + ", iPad told " +
                    std::string(reason ? framing::MacAway::reasonName(*reason) : "nothing"));
        return;
    }
    case probe::SystemSuspension::Action::resume:
        resume(std::string(probe::SystemSuspension::name(event)));
        return;
    case probe::SystemSuspension::Action::none:
        // The fail-safe: a receiver that stopped while nothing holds it starts again, from the
        // poll only and at most every five seconds.
        if (event == Event::poll && suspension_.reasons().empty() && receiver_ &&
            !status_.running && now > lastResumeAt_ && now - lastResumeAt_ >= failSafeNanos) {
            resume("fail-safe");
        }
        return;
    }
}

void CompanionModel::resume(const std::string& why) {
    if (!receiver_) return;
    const uint64_t epoch = suspendEpoch_;
    lastResumeAt_ = env_.main.now();
    std::weak_ptr<CompanionModel*> weak = self_;
    platform::SerialQueue* main = &env_.main;
    receiverTask(receiver_, [weak, main, epoch, why](TabletReceiver& r) {
        const bool running = r.resume(epoch);
        main->post([weak, epoch, why, running] {
            const auto self = weak.lock();
            if (!self || !*self) return;
            CompanionModel& model = **self;
            if (running) {
                model.logLine("power", CompanionLog::Level::info,
                              "resume (" + why + "): receiver running, epoch " +
                                  std::to_string(epoch));
                return;
            }
            model.logLine("power", CompanionLog::Level::info,
                          "resume (" + why + ") refused for epoch " + std::to_string(epoch) +
                              ": now " +
                              (model.suspension_.reasons().empty()
                                   ? std::string("not suspended")
                                   : "suspended for " + model.suspensionText()));
        });
    });
}

}  // namespace vellox::companion

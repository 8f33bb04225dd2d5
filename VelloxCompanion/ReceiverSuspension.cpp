/*
 * Turns system events into a stop or restart of the receiver, and keeps the display side informed
 * of the reasons. An event passes through suspension_ on the main queue; the change in its reason
 * set goes to the display first, then the returned action suspends the receiver or posts a resume
 * to the receiver's queue. Suspending stores an epoch in epoch_, and a resume hands a copy of it
 * back. The answer returns to the main queue and is only logged.
 */
#include "VelloxCompanion/ReceiverSuspension.h"

#include "VelloxCompanion/DisplayControl.h"
#include "VelloxReceiver/SuspensionChanges.h"
#include "VelloxReceiver/TabletReceiver.h"

#include <algorithm>
#include <set>
#include <vector>

namespace vellox::companion {

using Event = probe::SystemSuspension::Event;
using receiver::TabletReceiver;

ReceiverSuspension::ReceiverSuspension(Host& host, platform::SerialQueue& main,
                                       platform::SerialQueue& receiverQueue,
                                       std::shared_ptr<CompanionLog> log)
    : host_(host), main_(main), receiverQueue_(receiverQueue), log_(std::move(log)),
      self_(std::make_shared<ReceiverSuspension*>(this)) {}

// An answer that has just locked the slot keeps it alive past this object, so the pointer inside
// is cleared too; the answer tests both.
ReceiverSuspension::~ReceiverSuspension() {
    *self_ = nullptr;
}

void ReceiverSuspension::logLine(std::string text) {
    if (log_) log_->write("power", CompanionLog::Level::info, text, {});
}

std::string ReceiverSuspension::reasonsText() const {
    if (suspension_.reasons().empty()) return "none";
    std::vector<std::string> words;
    for (auto reason : suspension_.reasons())
        words.emplace_back(probe::SystemSuspension::rawValue(reason));
    // Sorting makes the text independent of the order in which the reasons are stored.
    std::sort(words.begin(), words.end());
    std::string text;
    for (const auto& word : words)
        text += (text.empty() ? "" : ", ") + word;
    return text;
}

void ReceiverSuspension::handle(Event event) {
    // A copy, because handle() below changes the set and the comparison needs both versions.
    const std::set<probe::SystemSuspension::Reason> before = suspension_.reasons();
    const uint64_t now = main_.now();
    const platform::LoginSessionState observed = host_.lockState();
    const probe::SystemSuspension::Action action = suspension_.handle(event, observed, now);

    DisplayControl& display = host_.displayControl();
    const auto [added, removed] = receiver::suspensionReasonChanges(before, suspension_.reasons());
    // The display hears of each added or removed reason whatever the action is, so a second reason
    // that joins an existing suspension still reaches it.
    for (auto reason : added)
        display.performEffects(display.host().suspend(receiver::displayStopReason(reason)));
    for (auto reason : removed)
        (void)display.host().resume(receiver::displayStopReason(reason));

    // Polls that change nothing stay out of the log; other events are logged even when the reasons
    // stay the same.
    if (event != Event::poll || before != suspension_.reasons()) {
        logLine(std::string(probe::SystemSuspension::name(event)) + ": suspended for " +
                reasonsText());
    }

    const std::shared_ptr<TabletReceiver>& receiver = host_.heldReceiver();
    switch (action) {
    case probe::SystemSuspension::Action::suspend: {
        // The reasons remain in suspension_, so holdAtLaunch() can apply them to a receiver made
        // later.
        if (!receiver) return;
        const std::optional<framing::MacAway::Reason> reason = suspension_.awayReason();
        // The epoch comes back from the call itself, so epoch_ is current before a later resume
        // copies it.
        epoch_ = receiver->suspend(reason);
        logLine("suspend (" + reasonsText() + "): receiver stopped, epoch " +
                std::to_string(epoch_) + ", iPad told " +
                std::string(reason ? framing::MacAway::reasonName(*reason) : "nothing"));
        return;
    }
    case probe::SystemSuspension::Action::resume:
        resume(std::string(probe::SystemSuspension::name(event)));
        return;
    // With the last attempt at 10 s, a poll at 14 s does nothing and one at 15 s resumes. Testing
    // now > lastResumeAt_ first keeps the unsigned subtraction from wrapping.
    case probe::SystemSuspension::Action::none:
        // The fail-safe: a receiver that stopped while nothing holds it starts again, from the
        // poll only and at most every five seconds.
        if (event == Event::poll && suspension_.reasons().empty() && receiver &&
            !host_.receiverRunning() && now > lastResumeAt_ &&
            now - lastResumeAt_ >= failSafeNanos) {
            resume("fail-safe");
        }
        return;
    }
}

void ReceiverSuspension::resume(const std::string& why) {
    const std::shared_ptr<TabletReceiver> receiver = host_.heldReceiver();
    if (!receiver) return;
    // Fixed here on the main queue: a suspension that arrives before the task runs must not change
    // which epoch is asked for.
    const uint64_t epoch = epoch_;
    // Stamped when asking, not when answered, so polls do not pile up requests while one is
    // waiting.
    lastResumeAt_ = main_.now();
    std::weak_ptr<ReceiverSuspension*> weak = self_;
    // The task runs on another queue, so it captures the queue's address and not this object.
    platform::SerialQueue* main = &main_;
    receiverQueue_.post([receiver, weak, main, epoch, why] {
        const bool running = receiver->resume(epoch);
        main->post([weak, epoch, why, running] {
            const auto self = weak.lock();
            if (!self || !*self) return;
            ReceiverSuspension& suspension = **self;
            if (running) {
                suspension.logLine("resume (" + why + "): receiver running, epoch " +
                                   std::to_string(epoch));
                return;
            }
            // The reasons are read when the answer arrives, so they may differ from those at the
            // time of asking.
            suspension.logLine("resume (" + why + ") refused for epoch " + std::to_string(epoch) +
                               ": now " +
                               (suspension.suspension_.reasons().empty()
                                    ? std::string("not suspended")
                                    : "suspended for " + suspension.reasonsText()));
        });
    });
}

void ReceiverSuspension::holdAtLaunch(TabletReceiver& receiver) {
    // With no reason in force the receiver is left alone and epoch_ keeps its value.
    if (suspension_.reasons().empty()) return;
    // Held before it ever starts; the iPads have nothing to be told yet.
    epoch_ = receiver.suspend(std::nullopt);
    logLine("suspend at launch: " + reasonsText() + "; receiver held (epoch " +
            std::to_string(epoch_) + ")");
}

}  // namespace vellox::companion

// The receiver's ticks and its guard against input left held on the desktop.

#include "VelloxReceiver/TabletReceiverLinkState.h"

#include <bit>

namespace vellox::receiver {

void TabletReceiver::armTimers() {
    timers_.clear();
    tenthTick_.reset();
    const uint64_t now = queue_.now();
    timers_.push_back(
        queue_.repeating(now + halfSecond, halfSecond, guarded([this] { halfSecondTick(); })));
    wakeTenthSecondTick();
}

// The tenth-second tick serves links (idle eviction, cable authentication, keeping Wi-Fi peers
// admitted) and output that may be held (quiet releases); with neither it sleeps, and a link that
// comes up wakes it.
bool TabletReceiver::tenthSecondHasWork() const {
    return cables_.count() > 0 || !wifiPeers_.empty() || !core_->arbiter().endpoints().empty() ||
           core_->outputMayBeHeld() || (server_ && !server_->establishedPeers().empty());
}

void TabletReceiver::wakeTenthSecondTick() {
    if (timers_.empty()) return;  // not running
    if (tenthTick_ && !tenthTick_->isCancelled()) return;
    tenthTick_ = queue_.repeating(queue_.now() + tenthSecond, tenthSecond,
                                  guarded([this] { tenthSecondTick(); }));
}

void TabletReceiver::tenthSecondTick() {
    const uint64_t now = queue_.now();
    if (server_) {
        for (quic::LinkPeerID peer : server_->establishedPeers()) {
            if (wifiPeers_.contains(peer)) {
                (void)core_->admit(ReceiverEndpoint::wifi(peer), now, probe::SpikeLinkRoute::wifi);
            }
        }
    }
    cableTick();
    const Core::Tick tick = core_->tick(now);
    for (const ReceiverEndpoint& evicted : tick.evicted) {
        if (evicted.isUsb()) {
            dropLink(evicted, "idle, dropped");
        } else if (server_) {
            server_->disconnect(*evicted.wifiPeer(), link::ControlRecord::GoodbyeReason::timeout);
        }
    }
    releaseHeldOutput(tick.release, std::nullopt);
    if (!tick.evicted.empty()) publishStatus();
    // Cancelled, not destroyed, inside its own handler; the next wake replaces it.
    if (tenthTick_ && !tenthSecondHasWork()) tenthTick_->cancel();
}

void TabletReceiver::halfSecondTick() {
    const bool allowed = permissionCheck_ ? permissionCheck_() : false;
    if (allowed != postingAllowed_) {
        postingAllowed_ = allowed;
        applyInputGate(ReceiverDiagnostic::InputReason::notPermitted);
    }
    applyNaturalScrolling();
    heldOutputCheck();
    penStreamReport();
    assessLinkQuality();
    updatePeerToPeer();
    publishStatus();
}

void TabletReceiver::releaseHeldOutput(const std::optional<Release>& release,
                                       std::optional<std::string_view> reason) {
    if (!release) return;
    struct Failed {
        std::string name;
        std::string reason;
    };
    std::vector<Failed> failures;
    for (const probe::ReleaseFailure& failure : release->failures) {
        failures.push_back({std::string(probe::rawValue(failure.action)), failure.reason});
    }
    for (const probe::SyntheticReleaseFailure& failure : release->keys.failures) {
        failures.push_back({std::string(failure.input.eventName()), failure.reason});
    }
    for (const Failed& failure : failures) {
        ++releaseFailures_;
        lastOutputError_ = "Release failed: " + failure.name;
        log(ReceiverLogLevel::error, "RELEASE FAILED: " + failure.name + " (" + failure.reason +
                                         "). Click the physical mouse or trackpad once.");
        diagnostic(ReceiverDiagnostic::releaseFailed(failure.name));
    }
    if (!failures.empty()) {
        attention_.failedAt = queue_.now();
        if (!attention_.attention) attention_.attention = probe::OutputAttention::outputFailed();
    }
    const probe::HeldInput lifted = release->liftedInput();
    if (!lifted.isEmpty()) {
        attention_.watch(lifted);
        scheduleHeldOutputCheck();
    }
    if (reason && release->eventCount() >= 1) {
        log(ReceiverLogLevel::info, std::string(*reason) + ": pen lifted and out of proximity.");
    }
}

void TabletReceiver::notePostFailure(std::string_view name) {
    lastOutputError_ = "Posting " + std::string(name) + " failed";
    attention_.failedAt = queue_.now();
    if (!attention_.attention) attention_.attention = probe::OutputAttention::outputFailed();
    log(ReceiverLogLevel::error, "Posting " + std::string(name) + " failed.");
    diagnostic(ReceiverDiagnostic::postFailed(name));
}

void TabletReceiver::scheduleHeldOutputCheck() {
    if (heldCheckScheduled_) return;
    heldCheckScheduled_ = true;
    (void)queue_.postAfter(heldCheckDelay, guarded([this] {
                               heldCheckScheduled_ = false;
                               heldOutputCheck();
                           }));
}

void TabletReceiver::heldOutputCheck() {
    if (attention_.watching.isEmpty() && !attention_.attention) return;
    probe::HeldInput own;
    own.primaryButton = core_->pen().ownership.buttonMayBeDown;
    own = own.union_(core_->keys().heldInput());
    const probe::HeldInput system = services_.desktop->systemHeldInput();
    const std::optional<probe::OutputAttention> old = attention_.attention;
    attention_.update(system, own, queue_.now());
    const std::optional<probe::OutputAttention>& now = attention_.attention;
    if (!now) {
        if (!old) return;
        diagnostic(ReceiverDiagnostic::nothingHeld());
        publishStatus();
        return;
    }
    if (std::holds_alternative<probe::OutputAttention::OutputFailed>(now->value)) {
        if (old && std::holds_alternative<probe::OutputAttention::OutputFailed>(old->value)) return;
        publishStatus();
        return;
    }
    if (old == now) return;
    const probe::HeldInput& held = std::get<probe::OutputAttention::StillHeld>(now->value).input;
    log(ReceiverLogLevel::error,
        "Still held after release. Click the physical mouse or trackpad once.");
    diagnostic(ReceiverDiagnostic::stillHeld(held.primaryButton || held.secondaryButton,
                                             std::popcount(held.modifiers.rawValue)));
    publishStatus();
}

}  // namespace vellox::receiver

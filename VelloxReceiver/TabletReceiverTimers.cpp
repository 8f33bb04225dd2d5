// The receiver's ticks and its guard against input left held on the desktop.

#include "VelloxReceiver/TabletReceiver.h"

#include "TabletProtocol/MacKeys.h"

#include <algorithm>
#include <bit>
#include <string>

namespace vellox::receiver {

namespace {

// What is still held after its release, and what lets each go: a click for a button, the key
// itself for a modifier.
std::string stillHeldLine(const probe::HeldInput& held) {
    std::string line = "Still held after release.";
    if (held.primaryButton || held.secondaryButton)
        line += " Click the physical mouse or touchpad once.";
    if (!held.modifiers.isEmpty()) {
        // "Super, Alt and Shift" from "Super+Alt+Shift", each word appended in turn.
        const std::string names = protocol::MacKeys::linuxModifierNames(held.modifiers);
        const std::size_t last = names.rfind('+');
        line += " Press and release ";
        for (std::size_t from = 0; from < names.size();) {
            const std::size_t end = std::min(names.find('+', from), names.size());
            if (from > 0) line += from == last + 1 ? " and " : ", ";
            line.append(names, from, end - from);
            from = end + 1;
        }
        line += std::popcount(held.modifiers.rawValue) == 1 ? " once." : ", each once.";
    }
    return line;
}

}  // namespace

void TabletReceiver::armTimers() {
    tenthTick_.reset();
    halfTick_.reset();
    ticksRunning_ = true;
    wakeHalfSecondTick();
    wakeTenthSecondTick();
}

// The tenth-second tick serves links that are still proving themselves or may be evicted (cable
// authentication, Wi-Fi peers kept admitted and evicted when idle), output that may be held
// (quiet releases) and a cable's backlog being read after a stall (its line); a proven cable link
// at rest gives it nothing to do, so it sleeps, and a payload, a link coming up or anything else
// that publishes the status wakes it.
bool TabletReceiver::tenthSecondHasWork() const {
    if (core_->outputMayBeHeld() || !wifi_.peers().empty() || cable_.proving() ||
        penBacklog_.catchingUp())
        return true;
    if (wifi_.server() && !wifi_.server()->establishedPeers().empty()) return true;
    for (const ReceiverEndpoint& endpoint : core_->arbiter().endpoints()) {
        if (!endpoint.isUsb()) return true;
    }
    return false;
}

void TabletReceiver::wakeTenthSecondTick() {
    if (!ticksRunning_) return;
    if (tenthTick_ && !tenthTick_->isCancelled()) return;
    tenthTick_ = queue_.repeating(queue_.now() + tenthSecond, tenthSecond,
                                  guarded([this] { tenthSecondTick(); }));
}

void TabletReceiver::tenthSecondTick() {
    const uint64_t now = queue_.now();
    if (wifi_.server()) {
        for (quic::LinkPeerID peer : wifi_.server()->establishedPeers()) {
            if (wifi_.admitted(peer)) {
                (void)core_->admit(ReceiverEndpoint::wifi(peer), now, probe::SpikeLinkRoute::wifi);
            }
        }
    }
    cable_.tick();
    coreHousekeeping(now);
    settleCableBacklog(now);
    wifi_.tick(now);
    // Cancelled, not destroyed, inside its own handler; the next wake replaces it.
    if (tenthTick_ && !tenthSecondHasWork()) tenthTick_->cancel();
}

uint64_t TabletReceiver::penQuietDue() const {
    return core_->pen().lastAcceptedNanos + core_->limits().quietReleaseNanos;
}

void TabletReceiver::coreHousekeeping(uint64_t now) {
    const std::optional<ReceiverEndpoint> controller = core_->arbiter().active();
    const bool penHeld = core_->pen().holdsOutput();
    const uint64_t due = penQuietDue();
    const Core::Tick tick = core_->tick(now);
    for (const ReceiverEndpoint& evicted : tick.evicted) {
        if (evicted.isUsb()) {
            dropLink(evicted, "idle, dropped");
        } else if (wifi_.server()) {
            wifi_.server()->disconnect(*evicted.wifiPeer(),
                                       link::ControlRecord::GoodbyeReason::timeout);
        }
    }
    // A pen let go for quiet long after it fell due: a cable's link holds what was sent before the
    // let-go, and the Wi-Fi playout buffer what came before it fell due.
    if (penHeld && !core_->pen().holdsOutput() && controller) {
        if (controller->isUsb()) {
            penBacklog_.letGo(*controller, due, now);
        } else if (const quic::LinkPeerID* peer = controller->wifiPeer();
                   peer && now > due && now - due > PenBacklog::lateNanos) {
            wifi_.penLetGoAfterStall(*peer, due);
        }
    }
    releaseHeldOutput(tick.release, std::nullopt);
    if (!tick.evicted.empty()) publishStatus();
}

// The half-second housekeeping has work while the posting permission must be asked for, while
// released input is watched, while Wi-Fi iPads are linked (link quality), and once after pen
// activity (its counts). The tick that finds none of these left runs once more and then sleeps;
// an offer that counts down meanwhile is followed by armCountdownWake.
bool TabletReceiver::halfSecondHasWork() {
    if (!permissionWatched() || payloadSinceHalfTick_ || core_->outputMayBeHeld()) return true;
    if (!attention_.watching.isEmpty() || attention_.attention) return true;
    return !wifi_.peers().empty() ||
           (wifi_.server() && !wifi_.server()->establishedPeers().empty());
}

// A pairing offer, an allow question or a cable offer changes what the status shows only when
// each one expires (the status carries the pairing code's expiry, and the window counts its
// seconds down itself): one wake at the next of those instants publishes it, rather than a tick
// twice a second, or a wake a second, for as long as one stays open. The wake publishes without
// waking the ticks.
void TabletReceiver::armCountdownWake() {
    const uint64_t now = queue_.now();
    std::optional<uint64_t> next;
    const auto consider = [&](uint64_t at) {
        if (at > now && (!next || at < *next)) next = at;
    };
    if (const auto& trust = credentials_.trust) {
        if (auto offer = trust->offerDisplay(now)) consider(offer->expiresAt);
        if (auto prompt = trust->pendingAllowPrompt(now)) consider(prompt->expiresAt);
    }
    if (auto offer = cable_.cables().pendingOffer(now)) consider(offer->expiresAt);
    if (!next) return;
    if (!countdownWake_) {
        countdownWake_ = queue_.oneShot(guarded([this] {
            if (!running_ || halfSecondTickArmed()) return;
            statusPublisher_.publish(queue_.now(), running_);
            armCountdownWake();
        }));
    }
    countdownWake_->arm(*next);
}

void TabletReceiver::wakeHalfSecondTick() {
    if (!ticksRunning_) return;
    if (halfTick_ && !halfTick_->isCancelled()) return;
    halfTick_ = queue_.repeating(queue_.now() + halfSecond, halfSecond,
                                 guarded([this] { halfSecondTick(); }));
}

void TabletReceiver::announcePostingPermissionChanges(std::function<bool()> whileTrue) {
    queue_.post(guarded([this, whileTrue = std::move(whileTrue)]() mutable {
        permissionAnnounced_ = true;
        announcedWhile_ = std::move(whileTrue);
    }));
}

bool TabletReceiver::permissionWatched() const {
    return permissionAnnounced_ && (!announcedWhile_ || announcedWhile_());
}

void TabletReceiver::postingPermissionMayHaveChanged() {
    queue_.post(guarded([this] {
        if (!running_) return;
        checkPostingPermission();
        publishStatus();
        // The answer may now rest on what no watch covers: ask it again on the housekeeping.
        if (!permissionWatched()) wakeHalfSecondTick();
    }));
}

void TabletReceiver::checkPostingPermission() {
    const bool allowed = permissionCheck_ ? permissionCheck_() : false;
    if (allowed != postingAllowed_) {
        postingAllowed_ = allowed;
        applyInputGate(ReceiverDiagnostic::InputReason::notPermitted);
    }
}

void TabletReceiver::halfSecondTick() {
    payloadSinceHalfTick_ = false;
    if (!permissionWatched()) checkPostingPermission();
    applyNaturalScrolling();
    heldOutputCheck();
    // The link quality of the controlling iPad, its Wi-Fi pen stream and peer-to-peer Wi-Fi.
    ReceiverLinkQuality& quality = wifi_.quality();
    const auto& active = core_->arbiter().active();
    quality.penStreamReport(active ? active->wifiPeer() : nullptr);
    quality.assess(active, core_->pen().translator.phase == probe::PenPhase::contact);
    quality.updatePeerToPeer();
    publishStatus();
    if (halfTick_ && !halfSecondHasWork()) {
        halfTick_->cancel();
        armCountdownWake();
    }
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
                                         "). Click the physical mouse or touchpad once.");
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
    // A desktop that does not answer now tells nothing: what is watched stays watched, and the
    // half-second tick asks again.
    const std::optional<probe::HeldInput> system = services_.desktop->systemHeldInput();
    if (!system) return;
    const std::optional<probe::OutputAttention> old = attention_.attention;
    attention_.update(*system, own, queue_.now());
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
    log(ReceiverLogLevel::error, stillHeldLine(held));
    diagnostic(ReceiverDiagnostic::stillHeld(held.primaryButton || held.secondaryButton,
                                             std::popcount(held.modifiers.rawValue)));
    publishStatus();
}

}  // namespace vellox::receiver

// The status record rebuilt from the receiver's live state, for its publisher
// (ReceiverStatusPublisher).

#include "VelloxReceiver/TabletReceiver.h"

#include "TabletProtocol/MacKeys.h"

#include <algorithm>

namespace vellox::receiver {

namespace {

ReceiverStatus::Pen penOf(probe::PenPhase phase) {
    switch (phase) {
    case probe::PenPhase::outOfProximity: return ReceiverStatus::Pen::away;
    case probe::PenPhase::hovering: return ReceiverStatus::Pen::hovering;
    case probe::PenPhase::contact: return ReceiverStatus::Pen::touching;
    }
    // Reached only by a value outside the listed phases. The switch has no default, so compilers
    // that check enum switches can point out a newly added phase.
    return ReceiverStatus::Pen::away;
}

// Empty while nothing needs attention. Input still held is described by one flag for either button
// and by the modifier names; any other kind of attention is shown as failed output.
std::optional<ReceiverStatus::Attention> attentionOf(const probe::OutputAttentionTracker& tracker) {
    if (!tracker.attention) return std::nullopt;
    if (const auto* held =
            std::get_if<probe::OutputAttention::StillHeld>(&tracker.attention->value)) {
        return ReceiverStatus::Attention{ReceiverStatus::Attention::StillHeld{
            held->input.primaryButton || held->input.secondaryButton,
            protocol::MacKeys::linuxModifierNames(held->input.modifiers)}};
    }
    return ReceiverStatus::Attention{ReceiverStatus::Attention::OutputFailed{}};
}

// Makes the optional hold this text, reusing the storage it holds already.
void assignText(std::optional<std::string>& slot, const std::string& text) {
    if (slot) {
        *slot = text;
    } else {
        slot.emplace(text);
    }
}

}  // namespace

// Publishes first, then decides which ticks the new state needs. halfSecondTick calls this too,
// before it considers going to sleep.
void TabletReceiver::publishStatus() {
    statusPublisher_.publish(queue_.now(), running_);
    // Whatever changed the status may have given the ticks work (a link, an offer, input to
    // watch, a trust-book change that a proven cable link must follow).
    const bool bookChanged = statusPublisher_.takeBookChanged();
    // A trust-book change wakes the tick only if there is at least one cable link to check again;
    // without cables, tenthSecondHasWork decides alone.
    if ((bookChanged && cable_.cables().count() > 0) || tenthSecondHasWork()) wakeTenthSecondTick();
    // Needs no condition: the call does nothing while that tick is armed, and the tick cancels
    // itself once it finds no work left.
    wakeHalfSecondTick();
}

// Fills a record that may still hold the values of an earlier round. Every optional field must
// therefore be set or reset on each path, or stale data would stay on show.
void TabletReceiver::rebuildStatus(ReceiverStatus& next, uint64_t now) {
    const std::optional<ReceiverEndpoint>& active = core_->arbiter().active();

    next.running = running_;
    // Cleared first, so a value shown for a Wi-Fi pen goes away when control passes to a cable or
    // to nobody.
    next.smoothing.reset();
    if (active && !active->isUsb()) {
        next.smoothing = wifi_.shownSmoothing();
    }
    next.linkQuality = active ? wifi_.quality().tracker().reading : std::nullopt;

    statusPublisher_.showWifiPen(next, wifi_.server(), active ? active->wifiPeer() : nullptr);

    next.timing = timing_;
    next.usbDevices = static_cast<int64_t>(cable_.devices());
    next.usbDevicesGivenUp = static_cast<int64_t>(cable_.devicesGivenUp());
    next.links = static_cast<int64_t>(wifi_.peers().size() + cable_.cables().count());
    // Every admitted Wi-Fi peer counts as trusted, but a cable only once established. One Wi-Fi
    // peer and two cables, one of them established, give 3 links and 2 trusted links.
    next.trustedLinks = static_cast<int64_t>(wifi_.peers().size() + cable_.cables().established());
    next.cableConnecting = static_cast<int64_t>(cable_.connecting());
    next.cableChecking = static_cast<int64_t>(cable_.checking());
    if (active) {
        // An existing controller is kept so that assignText can reuse its strings. Label and
        // preset are therefore reset below when the peer info lacks them; otherwise the previous
        // iPad's text would remain.
        if (!next.controller) next.controller = ReceiverStatus::Controller{};
        ReceiverStatus::Controller& controller = *next.controller;
        controller.route = active->route();
        const framing::PeerInfo* info = core_->findControllerPeerInfo();
        if (info && info->label) {
            assignText(controller.label, *info->label);
        } else {
            controller.label.reset();
        }
        if (info && info->preset) {
            assignText(controller.preset, *info->preset);
        } else {
            controller.preset.reset();
        }
    } else {
        next.controller.reset();
    }
    next.inputEnabled = core_->inputEnabled();
    next.pen = penOf(core_->pen().translator.phase);

    // The posted count below is held at zero or above: 40 posted with a correction of -3 shows 37,
    // while 2 with -3 shows 0.
    const auto& stats = core_->stats();
    next.packets = stats.received;
    // What a sink that answers before the desktop takes a post answered wrongly is made right.
    next.eventsPosted = std::max<int64_t>(0, stats.posted + coreSink_->postedCorrection());
    next.malformed = stats.malformed;
    next.postFailures = stats.postFailures;
    next.releaseFailures = releaseFailures_;
    next.keyActions = stats.keyActions;
    next.keyActionsRefused = stats.keyActionsRefused;
    next.attention = attentionOf(attention_);
    next.lastError = lastOutputError_;
    next.launches = stats.launches;
    next.launchesRefused = stats.launchesRefused;
    next.catalogsSent = stats.catalogsSent;

    const auto& mapper = core_->pen().mapper;
    // Settings still waiting to take effect are shown in place of those in use, and waitingForLift
    // tells the two cases apart.
    const mapping::MappingSettings& settings = mapper.pending ? *mapper.pending : mapper.settings;
    ReceiverStatus::Mapping shownMapping;
    shownMapping.mode = settings.mode;
    shownMapping.gain = settings.gain();
    // Keeping the shape needs a known surface, so the flag shows false without one even if the
    // setting is on.
    shownMapping.aspectCorrect = settings.keepsShape && settings.surface.has_value();
    shownMapping.waitingForLift = mapper.pending.has_value();
    shownMapping.area = core_->placement().area;
    shownMapping.allDisplays = core_->placement().displays == mapping::MapDisplays::all;
    next.mapping = shownMapping;

    // A null fingerprint stands for no identity loaded; likewise the trust pointer in the next
    // call may be null.
    statusPublisher_.showIdentity(
        next, credentials_.identity ? &credentials_.identity->fingerprint() : nullptr);
    statusPublisher_.showTrust(next, credentials_.trust.get(), now);
    next.trustLoaded = credentials_.identity && credentials_.trust;
    // Reset first, so an offer no longer pending at this time disappears from the status.
    next.cableOffer.reset();
    if (auto offer = cable_.cables().pendingOffer(now)) {
        const auto& announced = offer->announcement;
        next.cableOffer = TrustedDevice{announced.label, announced.fingerprint.shortText(),
                                        announced.fingerprint.hex(), true, ""};
    }
    // Reads the trusted iPads already in the record, so whatever fills that list has to run before
    // this line.
    next.dataFolderAway = folder_.awayText(!next.trustedIPads.empty());
    next.mustPairAgain = folder_.mustPairAgain();
    // Runs last because it is handed the whole record, with the link, device and trust fields
    // above already filled in. It asks about single devices through the callback.
    folder_.settle(
        next, [this](int64_t device) { return cable_.attached(device); },
        wifi_.server() != nullptr);
}

}  // namespace vellox::receiver

// Status publishing: the published record rebuilt from the receiver's live state.

#include "VelloxReceiver/TabletReceiver.h"

#include "PenInputCore/ModifierKey.h"

namespace vellox::receiver {

namespace {

ReceiverStatus::Pen penOf(probe::PenPhase phase) {
    switch (phase) {
    case probe::PenPhase::outOfProximity: return ReceiverStatus::Pen::away;
    case probe::PenPhase::hovering: return ReceiverStatus::Pen::hovering;
    case probe::PenPhase::contact: return ReceiverStatus::Pen::touching;
    }
    return ReceiverStatus::Pen::away;
}

std::optional<ReceiverStatus::Attention> attentionOf(const probe::OutputAttentionTracker& tracker) {
    if (!tracker.attention) return std::nullopt;
    if (const auto* held =
            std::get_if<probe::OutputAttention::StillHeld>(&tracker.attention->value)) {
        return ReceiverStatus::Attention{ReceiverStatus::Attention::StillHeld{
            held->input.primaryButton || held->input.secondaryButton,
            probe::ModifierKey::glyphs(held->input.modifiers)}};
    }
    return ReceiverStatus::Attention{ReceiverStatus::Attention::OutputFailed{}};
}

}  // namespace

void TabletReceiver::publishStatus() {
    const uint64_t now = queue_.now();
    ReceiverStatus next = status_;
    const std::optional<ReceiverEndpoint>& active = core_->arbiter().active();

    next.running = running_;
    next.smoothing.reset();
    if (active && !active->isUsb()) {
        next.smoothing =
            configuration_.wifiPlayout ? playout_.smoothing() : link::PenSmoothing::lowestDelay;
    }
    next.linkQuality = active ? qualityTracker_.reading : std::nullopt;

    next.wifiPen.reset();
    const quic::LinkPeerID* wifiController = active ? active->wifiPeer() : nullptr;
    std::optional<link::LinkMetrics> metrics;
    if (wifiController && server_) metrics = server_->metrics(*wifiController);
    if (metrics) {
        ReceiverStatus::WifiPen pen;
        const auto shown =
            penDelayMemory_.remember(server_->penDelaySummary(*wifiController), *wifiController);
        if (shown) {
            pen.delayMedianNanos = shown->first.medianNanos;
            pen.delayWorstNanos = shown->first.worstNanos;
            pen.delayIsEarlier = shown->second;
        }
        const auto& counters = metrics->datagrams;
        pen.lostSamples = counters.late + counters.lost + counters.recoveredLate;
        pen.filledSamples = counters.recovered;
        next.wifiPen = pen;
    } else {
        penDelayMemory_.reset();
    }

    next.timing = timing_;
    next.usbDevices = static_cast<int64_t>(usbDevices_.size());
    next.links = static_cast<int64_t>(wifiPeers_.size() + cables_.count());
    next.controller.reset();
    if (active) {
        ReceiverStatus::Controller controller;
        controller.route = active->route();
        if (auto info = core_->controllerPeerInfo()) {
            controller.label = info->label;
            controller.preset = info->preset;
        }
        next.controller = controller;
    }
    next.inputEnabled = core_->inputEnabled();
    next.pen = penOf(core_->pen().translator.phase);

    const auto& stats = core_->stats();
    next.packets = stats.received;
    next.eventsPosted = stats.posted;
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
    const mapping::MappingSettings& settings = mapper.pending ? *mapper.pending : mapper.settings;
    ReceiverStatus::Mapping shownMapping;
    shownMapping.mode = settings.mode;
    shownMapping.gain = settings.gain();
    shownMapping.aspectCorrect = settings.keepsShape && settings.surface.has_value();
    shownMapping.waitingForLift = mapper.pending.has_value();
    shownMapping.area = core_->placement().area;
    shownMapping.allDisplays = core_->placement().displays == mapping::MapDisplays::all;
    next.mapping = shownMapping;

    next.macFingerprint.reset();
    next.macFingerprintHex.reset();
    if (identity_) {
        next.macFingerprint = identity_->fingerprint().shortText();
        next.macFingerprintHex = identity_->fingerprint().hex();
    }

    next.pairingSecondsLeft.reset();
    next.pairingCode.reset();
    next.pairingQR.reset();
    next.pairingAttemptsLeft.reset();
    next.wifiAllow.reset();
    next.trustedIPads.clear();
    if (trust_) {
        if (auto offer = trust_->offerDisplay(now)) {
            const uint64_t left = offer->expiresAt - std::min(offer->expiresAt, now);
            next.pairingSecondsLeft = static_cast<int64_t>((left + 999'999'999) / 1'000'000'000);
            next.pairingCode = offer->code;
            next.pairingQR = offer->qrText;
            next.pairingAttemptsLeft = offer->attemptsLeft;
        }
        if (auto prompt = trust_->pendingAllowPrompt(now); prompt && prompt->code) {
            next.wifiAllow =
                WifiAllowQuestion{prompt->label, prompt->code->text(), prompt->fingerprint.hex()};
        }
        const link::TrustBook book = trust_->records();
        for (const link::TrustRecord& record : book.records()) {
            next.trustedIPads.push_back(TrustedDevice::of(record));
        }
    }
    next.cableOffer.reset();
    if (auto offer = cables_.pendingOffer(now)) {
        const auto& announced = offer->announcement;
        next.cableOffer = TrustedDevice{announced.label, announced.fingerprint.shortText(),
                                        announced.fingerprint.hex(), true, ""};
    }

    if (next == status_ && running_) return;
    status_ = std::move(next);
    emit(ReceiverEvent{ReceiverEvent::Status{status_}});
}

}  // namespace vellox::receiver

// Status publishing: the published record rebuilt from the receiver's live state.

#include "VelloxReceiver/TabletReceiverLinkState.h"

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

// Makes the optional hold this text, reusing the storage it holds already.
void assignText(std::optional<std::string>& slot, const std::string& text) {
    if (slot) {
        *slot = text;
    } else {
        slot.emplace(text);
    }
}

}  // namespace

void TabletReceiver::publishStatus() {
    const uint64_t now = queue_.now();
    if (publishing_) {
        // Called again from the app's handler of the status being published: the kept storage
        // is in use, so this one is built apart.
        ReceiverStatus next = status_;
        rebuildStatus(next, now);
        if (next == status_ && running_) return;
        status_ = std::move(next);
        emit(ReceiverEvent{ReceiverEvent::Status{status_}});
        return;
    }
    // Built in kept storage: copying into it and into the kept event reuses their strings and
    // lists, so a publish per pen packet allocates nothing.
    nextStatus_ = status_;
    rebuildStatus(nextStatus_, now);
    // Handlers change the live record directly (a route's state, say): what counts is whether
    // the record differs from the one last published.
    const ReceiverStatus& published = std::get<ReceiverEvent::Status>(statusEvent_.value).status;
    if (nextStatus_ == status_ && nextStatus_ == published && running_) return;
    std::swap(status_, nextStatus_);
    struct Publishing {
        bool& flag;
        explicit Publishing(bool& flag) : flag(flag) { flag = true; }
        ~Publishing() { flag = false; }
    } publishing(publishing_);
    std::get<ReceiverEvent::Status>(statusEvent_.value).status = status_;
    emit(statusEvent_);
}

void TabletReceiver::rebuildStatus(ReceiverStatus& next, uint64_t now) {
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
    if (active) {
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

    if (identity_) {
        // The texts are made once per identity.
        if (!shownIdentity_ || shownIdentity_->fingerprint != identity_->fingerprint()) {
            const link::PeerFingerprint& fingerprint = identity_->fingerprint();
            shownIdentity_ = ShownIdentity{fingerprint, fingerprint.shortText(), fingerprint.hex()};
        }
        assignText(next.macFingerprint, shownIdentity_->shortText);
        assignText(next.macFingerprintHex, shownIdentity_->hex);
    } else {
        next.macFingerprint.reset();
        next.macFingerprintHex.reset();
    }

    next.pairingSecondsLeft.reset();
    next.pairingCode.reset();
    next.pairingQR.reset();
    next.pairingAttemptsLeft.reset();
    next.wifiAllow.reset();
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
        // The list is rebuilt only when the book changed since it was last shown.
        if (!shownBook_ || !trust_->recordsEqual(*shownBook_)) {
            shownBook_ = trust_->records();
            shownIPads_.clear();
            for (const link::TrustRecord& record : shownBook_->records()) {
                shownIPads_.push_back(TrustedDevice::of(record));
            }
        }
        if (next.trustedIPads != shownIPads_) next.trustedIPads = shownIPads_;
    } else {
        shownBook_.reset();
        shownIPads_.clear();
        next.trustedIPads.clear();
    }
    next.cableOffer.reset();
    if (auto offer = cables_.pendingOffer(now)) {
        const auto& announced = offer->announcement;
        next.cableOffer = TrustedDevice{announced.label, announced.fingerprint.shortText(),
                                        announced.fingerprint.hex(), true, ""};
    }
}

}  // namespace vellox::receiver

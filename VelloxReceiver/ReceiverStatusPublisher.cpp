/*
 * Turns the live status into the record the app sees. A publish copies the live record, lets the
 * rebuild callback recompute its fields, compares the result and then makes it the live record
 * before emitting it. The show methods fill in parts of the record during such a rebuild and keep
 * what they last showed, so unchanged texts and lists are not made again.
 */
#include "VelloxReceiver/ReceiverStatusPublisher.h"

#include "VelloxQUIC/TrustAuthority.h"
#include "VelloxReceiver/LinkServer.h"

#include <algorithm>
#include <utility>

namespace vellox::receiver {

namespace {

// Makes the optional hold this text, reusing the storage it holds already.
void assignText(std::optional<std::string>& slot, const std::string& text) {
    if (slot) {
        *slot = text;
    } else {
        slot.emplace(text);
    }
}

}  // namespace

ReceiverStatusPublisher::ReceiverStatusPublisher(ReceiverStatus& live, Rebuild rebuild, Emit emit)
    : live_(live), rebuild_(std::move(rebuild)), emit_(std::move(emit)) {}

void ReceiverStatusPublisher::publish(uint64_t now, bool running) {
    if (publishing_) {
        // Called again from the app's handler of the status being published: the kept storage
        // is in use, so this one is built apart.
        ReceiverStatus next = live_;
        rebuild_(next, now);
        // The outer publish made its record live before emitting, so the live record is what this
        // one is compared with; the kept event is left alone while the handler may be reading it.
        if (next == live_ && running) return;
        live_ = std::move(next);
        emit_(ReceiverEvent{ReceiverEvent::Status{live_}});
        return;
    }
    // Built in kept storage: copying into it and into the kept event reuses their strings and
    // lists, so a publish per pen packet allocates nothing.
    next_ = live_;
    rebuild_(next_, now);
    const ReceiverStatus& published = std::get<ReceiverEvent::Status>(event_.value).status;
    // Both comparisons are needed. When a handler has already changed a route's state in the live
    // record, the rebuilt record equals the live one but still differs from the last event, and it
    // must be emitted.
    if (next_ == live_ && next_ == published && running) return;
    std::swap(live_, next_);
    // The destructor clears the flag, so a handler that throws does not leave later publishes on
    // the nested path.
    struct Publishing {
        bool& flag;
        explicit Publishing(bool& flag) : flag(flag) { flag = true; }
        ~Publishing() { flag = false; }
    } publishing(publishing_);
    std::get<ReceiverEvent::Status>(event_.value).status = live_;
    emit_(event_);
}

void ReceiverStatusPublisher::showWifiPen(ReceiverStatus& next, const LinkServer* server,
                                          const quic::LinkPeerID* controller) {
    next.wifiPen.reset();
    std::optional<link::LinkMetrics> metrics;
    if (controller && server) metrics = server->metrics(*controller);
    if (!metrics) {
        // Forgetting the figures here keeps old delays from coming back as earlier ones once a pen
        // is measured again.
        penDelayMemory_.reset();
        return;
    }
    ReceiverStatus::WifiPen pen;
    // Metrics exist only if both the server and the controller were given, so both pointers can be
    // used from here on.
    const auto shown = penDelayMemory_.remember(server->penDelaySummary(*controller), *controller);
    if (shown) {
        pen.delayMedianNanos = shown->first.medianNanos;
        pen.delayWorstNanos = shown->first.worstNanos;
        pen.delayIsEarlier = shown->second;
    }
    const auto& counters = metrics->datagrams;
    // Samples recovered too late count as lost: 2 late, 3 lost and 1 recovered late show as 6.
    // Those recovered in time are counted apart, as filled.
    pen.lostSamples = counters.late + counters.lost + counters.recoveredLate;
    pen.filledSamples = counters.recovered;
    next.wifiPen = pen;
}

void ReceiverStatusPublisher::showIdentity(ReceiverStatus& next,
                                           const link::PeerFingerprint* fingerprint) {
    if (!fingerprint) {
        next.macFingerprint.reset();
        next.macFingerprintHex.reset();
        return;
    }
    // The texts are made once per identity.
    if (!shownIdentity_ || shownIdentity_->fingerprint != *fingerprint) {
        shownIdentity_ = ShownIdentity{*fingerprint, fingerprint->shortText(), fingerprint->hex()};
    }
    assignText(next.macFingerprint, shownIdentity_->shortText);
    assignText(next.macFingerprintHex, shownIdentity_->hex);
}

void ReceiverStatusPublisher::showTrust(ReceiverStatus& next, quic::TrustAuthority* trust,
                                        uint64_t now) {
    // The record starts as a copy of the live one, so an offer or question that has ended would
    // stay shown if these were not cleared first.
    next.pairingSecondsLeft.reset();
    next.pairingExpiresAt.reset();
    next.pairingCode.reset();
    next.pairingQR.reset();
    next.pairingAttemptsLeft.reset();
    next.wifiAllow.reset();
    if (!trust) {
        shownBook_.reset();
        shownIPads_.clear();
        next.trustedIPads.clear();
        return;
    }
    if (auto offer = trust->offerDisplay(now)) {
        // Taking the smaller value keeps the unsigned subtraction from wrapping: an offer already
        // past its end has 0 left.
        const uint64_t left = offer->expiresAt - std::min(offer->expiresAt, now);
        // Rounds up to whole seconds: 1,500,000,000 ns shows as 2 and a single nanosecond as 1, so
        // 0 appears only once no time is left.
        next.pairingSecondsLeft = static_cast<int64_t>((left + 999'999'999) / 1'000'000'000);
        next.pairingExpiresAt = offer->expiresAt;
        next.pairingCode = offer->code;
        next.pairingQR = offer->qrText;
        next.pairingAttemptsLeft = offer->attemptsLeft;
    }
    if (auto prompt = trust->pendingAllowPrompt(now); prompt && prompt->code) {
        next.wifiAllow =
            WifiAllowQuestion{prompt->label, prompt->code->text(), prompt->fingerprint.hex()};
    }
    // The list is rebuilt only when the book changed since it was last shown.
    if (!shownBook_ || !trust->recordsEqual(*shownBook_)) {
        shownBook_ = trust->records();
        // Stays set until takeBookChanged is called, however many rebuilds come between; the first
        // book shown counts as a change too.
        bookChanged_ = true;
        shownIPads_.clear();
        for (const link::TrustRecord& record : shownBook_->records()) {
            shownIPads_.push_back(TrustedDevice::of(record));
        }
    }
    if (next.trustedIPads != shownIPads_) next.trustedIPads = shownIPads_;
}

}  // namespace vellox::receiver

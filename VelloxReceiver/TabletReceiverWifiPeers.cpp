// The receiver's side of the Wi-Fi link server: admission of a trusted iPad against the controller
// ownership and the core's connection limit, the log lines of trust, pairing and allow requests,
// the routing of control-stream messages, the iPads' link preferences, the clean-up when a peer
// goes, and the latency activity held while Wi-Fi iPads are connected.

#include "VelloxReceiver/TabletReceiverLinkState.h"

#include "DisplayCore/DisplayRequest.h"
#include "DisplayCore/DisplaySourcesPage.h"
#include "PenInputCore/QuicLanePolicy.h"
#include "VelloxLink/LinkText.h"
#include "VelloxReceiver/LinkOutcomeNames.h"

namespace vellox::receiver {

namespace {

// Turns the link server's reports about iPads into receiver state, log lines and published status.
// admitWifiPeer enters a peer in wifiPeers_ once trust, ownership and the core all agree; only
// then does receiveWifiStreamMessage pass its messages on, and wifiPeerDisconnected takes it out
// again. The latency activity follows that map, so updateLatencyActivity has to run after each
// change to it. Smoothing wishes arrive with the link preferences and reach the playout through
// applySmoothing, which also runs when a leaving peer changes the choice.
constexpr const char* latencyReason = "Wi-Fi pen input from an iPad";

std::string_view smoothingWord(link::PenSmoothing smoothing) {
    switch (smoothing) {
    case link::PenSmoothing::lowestDelay: return "lowest-delay";
    case link::PenSmoothing::automatic: return "automatic";
    case link::PenSmoothing::smoothest: return "smoothest";
    }
    // Reached only by a value outside the three named ones, which is then logged as automatic.
    return "automatic";
}

}  // namespace

// Asks three gates in turn: the trust book, the controller ownership, then the core's arbiter. A
// refusal leaves no claim behind and no entry in wifiPeers_; true is returned only once the peer
// is entered.
bool TabletReceiver::admitWifiPeer(quic::LinkPeerID peer, const link::PeerFingerprint& fingerprint,
                                   const std::string& label) {
    const ReceiverEndpoint endpoint = ReceiverEndpoint::wifi(peer);
    // The server asks only for peers whose certificate it verified against the trust book; the
    // book is asked again here so that nothing untrusted ever becomes a peer of the core.
    if (!trust_ || !trust_->isTrusted(fingerprint)) {
        log(ReceiverLogLevel::warning,
            "Refused " + LinkOutcomeNames::peer(label, fingerprint) + ": not paired.");
        return false;
    }
    // Claimed before the core is asked, so an iPad that finds another one in control never takes a
    // connection slot or evicts anyone.
    if (ownership_.claimWifi(endpoint, fingerprint) == Ownership::Claim::busy) {
        log(ReceiverLogLevel::warning, "Refused " + LinkOutcomeNames::peer(label, fingerprint) +
                                           ": another iPad is using this computer.");
        return false;
    }
    const auto admission = core_->admit(endpoint, queue_.now(), probe::SpikeLinkRoute::wifi);
    const auto* admitted = std::get_if<Core::Arbiter::Admitted>(&admission);
    if (!admitted) {
        // The claim was taken just above; left in place, it would let a refused iPad keep others
        // out.
        ownership_.release(endpoint);
        log(ReceiverLogLevel::warning,
            "Refused " + LinkOutcomeNames::quoted(label) + ": connection limit reached.");
        return false;
    }
    // The core may make room by giving up another endpoint. Its link is dropped here, before the
    // new peer is entered.
    if (admitted->evicting) dropLink(*admitted->evicting, "evicted for a new connection");
    wifiPeers_.insert_or_assign(peer, quic::PeerCertificate{fingerprint, label});
    wakeTenthSecondTick();
    updateLatencyActivity();
    log(ReceiverLogLevel::info,
        "iPad connected over Wi-Fi: " + LinkOutcomeNames::peer(label, fingerprint));
    publishStatus();
    return true;
}

// Holds one activity for all Wi-Fi peers together, and may be called at any time. With two iPads
// connected, the second begins nothing new and the first to leave ends nothing; the activity is
// released when the last one goes or the receiver is no longer running.
void TabletReceiver::updateLatencyActivity() {
    const bool wanted = running_ && !wifiPeers_.empty();
    if (wanted && !latencyActivity_) {
        // A refused activity is asked for again at the next change of the peers.
        if (services_.latencyActivity)
            latencyActivity_ = services_.latencyActivity->begin(latencyReason);
    } else if (!wanted && latencyActivity_) {
        latencyActivity_.reset();
    }
}

// A missing decision is treated like a rejection. Decisions that are neither rejected nor pairing
// add no log line, but the status is published in every case.
void TabletReceiver::wifiPairingRequested(const std::optional<link::TrustDecision>& decision,
                                          const std::optional<link::PeerFingerprint>& fingerprint,
                                          const std::string& label) {
    const std::string asker = fingerprint ? LinkOutcomeNames::peer(label, *fingerprint)
                                          : "an iPad without a usable certificate";
    using K = link::TrustDecision::Kind;
    if (!decision || decision->kind() == K::rejected) {
        // The conditional makes a temporary optional, which this reference keeps alive to the end
        // of the block.
        const auto& rejection = decision ? decision->rejection() : std::nullopt;
        // With no reason given, or an unknown peer, pairing is the remedy and the line says how.
        // Other rejections are named by their own reason.
        if (!rejection || rejection->kind() == link::TrustRejection::Kind::unknownPeer) {
            log(ReceiverLogLevel::warning,
                "Refused " + asker +
                    ": not paired. Choose Pair an iPad on this computer, then pair with its code.");
        } else {
            log(ReceiverLogLevel::warning,
                "Refused " + asker + ": " + LinkOutcomeNames::rejection(*rejection));
        }
    } else if (decision->kind() == K::pairing) {
        log(ReceiverLogLevel::info, asker + " is connecting to pair.");
    }
    publishStatus();
}

// With 1 refused the line reads "1 more connection", with 5 "5 more connections". An empty address
// stands for several senders and is written as "other addresses".
void TabletReceiver::wifiHandshakesRefused(const std::string& address, uint32_t refused) {
    // Counted, not told one by one: no status is published for them.
    log(ReceiverLogLevel::warning,
        "Wi-Fi: refused " + std::to_string(refused) + " more " +
            (refused == 1 ? "connection" : "connections") + " from " +
            (address.empty() ? std::string("other addresses") : address) +
            " in the minute after the last line.");
}

void TabletReceiver::wifiPairingCode(const link::PairingVerdict& verdict,
                                     const link::PeerFingerprint& fingerprint,
                                     const std::string& label) {
    const std::string asker = LinkOutcomeNames::peer(label, fingerprint);
    if (verdict.isAccepted()) {
        // The record is read only in this accepted branch; its origin tells a scanned QR code from
        // a typed code.
        const bool qr = verdict.record()->origin == link::TrustOrigin::qr;
        log(ReceiverLogLevel::info,
            "Paired with " + asker + " using the " + (qr ? "QR code" : "code") + ".");
    } else if (verdict.result().code() == link::PairResult::Code::wrongCode) {
        // One attempt left reads "1 try left"; 0 and 2 read "0 tries left" and "2 tries left".
        const int left = verdict.result().attemptsLeft();
        log(ReceiverLogLevel::warning, "Wrong pairing code from " + asker + " (" +
                                           std::to_string(left) + (left == 1 ? " try" : " tries") +
                                           " left).");
    } else {
        log(ReceiverLogLevel::warning, "Pairing refused for " + asker + ": " +
                                           LinkOutcomeNames::pairResult(verdict.result()) + ".");
    }
    publishStatus();
}

void TabletReceiver::wifiAllowRequested(const std::string& name,
                                        const link::PeerFingerprint& fingerprint) {
    // The name is sanitized with the labelBytes limit before it is quoted in the log; the short
    // fingerprint beside it tells apart iPads of the same name.
    log(ReceiverLogLevel::info,
        LinkOutcomeNames::quoted(link::LinkText::sanitize(name, labelBytes)) + " " +
            fingerprint.shortText() + " asks to be allowed on Wi-Fi.");
    publishStatus();
}

void TabletReceiver::receiveWifiStreamMessage(std::span<const uint8_t> payload,
                                              quic::LinkPeerID peer, uint64_t receivedAt) {
    // Messages from a peer not yet admitted, or already taken out, are dropped here, so the
    // handlers below see only admitted iPads.
    if (!wifiPeers_.contains(peer)) return;
    const ReceiverEndpoint endpoint = ReceiverEndpoint::wifi(peer);
    // The first test that matches takes the message, so each payload reaches at most one handler.
    if (link::PeerLinkPreferencesBase::isMessage(payload)) {
        linkPreferencesReceived(payload, peer, receivedAt);
    } else if (display::DisplayRequest::matches(payload) ||
               display::DisplaySourcesRequest::matches(payload)) {
        handleDisplayRequest(payload, endpoint, receivedAt);
    } else if (probe::QuicLanePolicy::isControlMessage(payload)) {
        handleLinkPayload(payload, endpoint, receivedAt);
    }
    // Anything else, pen packets included, has no business on the control stream.
}

void TabletReceiver::linkPreferencesReceived(std::span<const uint8_t> payload,
                                             quic::LinkPeerID peer, uint64_t receivedAt) {
    const ReceiverEndpoint endpoint = ReceiverEndpoint::wifi(peer);
    // Empty when no server is held; the preferences are still handed on, without a version.
    const std::optional<uint8_t> version =
        server_ ? server_->negotiatedVersion(peer) : std::nullopt;
    const auto& active = core_->arbiter().active();
    // True only when this very peer is the core's active endpoint; another connected iPad's
    // preferences are handed on as those of one not in control.
    const bool controls = active && *active == endpoint;
    const auto outcome = peerPreferences_.receive(payload, peer, version, controls, receivedAt);
    if (!outcome) {
        log(ReceiverLogLevel::warning,
            "Ignored malformed link preferences from " + peerLabel(endpoint) + ".");
        return;
    }
    if (outcome->smoothing) applySmoothing(*outcome->smoothing);
    if (outcome->wishChanged) {
        log(ReceiverLogLevel::info, peerPreferences_.wantsPeerToPeer(peer)
                                        ? "The iPad asks for Direct (peer-to-peer Wi-Fi)."
                                        : "The iPad no longer asks for Direct.");
        updatePeerToPeer();
    }
    // A reply needs a reading to report. Before the first one exists, nothing is sent from here.
    if (outcome->reply && quality_.tracker().reading) {
        sendQualityReport(*quality_.tracker().reading, peer, queue_.now());
    }
}

// Does nothing when the choice is unchanged, so a repeated wish causes no log line and no early
// delivery.
void TabletReceiver::applySmoothing(link::PenSmoothing smoothing) {
    if (smoothing == playout_.smoothing()) return;
    playout_.setSmoothing(smoothing);
    // The quality side is told what is in effect, not what was chosen. With wifiPlayout off and
    // smoothest chosen, playout_ stores smoothest while quality_ gets lowest delay.
    quality_.smoothingChanged(configuration_.wifiPlayout ? smoothing
                                                         : link::PenSmoothing::lowestDelay);
    log(ReceiverLogLevel::info, "Wi-Fi smoothing: " + std::string(smoothingWord(smoothing)) + ".");
    // Runs after the new setting is in place, so items it makes due go out now.
    playout_.deliverDue();
}

// Shared by wifiPeerDisconnected and closeWifiServer; each of them erases the wifiPeers_ entry
// itself. The peer's queued items must go first, because applySmoothing ends by delivering what is
// due and could otherwise play out input from an iPad that has left.
void TabletReceiver::forgetWifiPeerState(quic::LinkPeerID peer) {
    playout_.removeAll([peer](const PlayoutItem& item) { return item.peer == peer; });
    ownership_.release(ReceiverEndpoint::wifi(peer));
    // Forgetting a peer may hand back a smoothing to use from now on; when it hands back none, the
    // current one stays.
    if (auto smoothing = peerPreferences_.forget(peer)) applySmoothing(*smoothing);
}

void TabletReceiver::wifiPeerDisconnected(quic::LinkPeerID peer,
                                          const link::LinkCloseReason& reason,
                                          const link::LinkMetrics& metrics) {
    const ReceiverEndpoint endpoint = ReceiverEndpoint::wifi(peer);
    // Sent before the map is looked at, so the display side hears of the close even for a peer
    // that was never admitted.
    emit(ReceiverEvent{ReceiverEvent::Display{
        DisplayLinkEvent{DisplayLinkEvent::Closed{DisplayEndpoint{endpoint}}}}});
    forgetWifiPeerState(peer);
    // Nothing erased means the peer was never admitted or is already gone. No disconnect is logged
    // for it and no held output is released; the status is published only while it carries an
    // allow request.
    if (wifiPeers_.erase(peer) == 0) {
        if (status_.wifiAllow) publishStatus();
        return;
    }
    // Placed after the erasure, so the last iPad to leave finds the map empty and the activity
    // ends.
    updateLatencyActivity();
    log(ReceiverLogLevel::info,
        "iPad disconnected from Wi-Fi (" + LinkOutcomeNames::closeReason(reason) + ").");
    // Whatever endpointClosed hands back for this iPad is released at once, so nothing it held
    // stays held after it has gone.
    releaseHeldOutput(endpointClosed(endpoint), "iPad disconnected");
    std::string rows;
    for (const link::LinkMetrics::Row& row : metrics.rows()) {
        // The separator goes before every row but the first: two rows give "a: 1; b: 2".
        if (!rows.empty()) rows += "; ";
        rows += row.label + ": " + row.value;
    }
    log(ReceiverLogLevel::info, "Wi-Fi link: " + rows);
    publishStatus();
}

}  // namespace vellox::receiver

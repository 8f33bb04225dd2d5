/*
 * Runs the Wi-Fi side of the receiver on the receiver's queue: it keeps a listener up, restarts it
 * after failures, and turns what the link server reports into status, log lines and diagnostics.
 * An iPad enters peers_ in shouldAdmit, and until then its stream messages are ignored;
 * didDisconnect and closeServer take it out again, both clearing the rest through forgetPeerState.
 * Log lines may name an iPad, so they use LinkOutcomeNames, while the public diagnostics use fixed
 * words or LinkOutcomeWords. Server and path callbacks can outlive the receiver, so they look at
 * its life flag before they touch anything.
 */
#include "VelloxReceiver/WifiRoute.h"

#include "DisplayCore/DisplayRequest.h"
#include "DisplayCore/DisplaySourcesPage.h"
#include "PenInputCore/QuicLanePolicy.h"
#include "VelloxLink/LinkProtocol.h"
#include "VelloxLink/LinkText.h"
#include "VelloxQUIC/HandshakeRefusals.h"
#include "VelloxQUIC/NetworkPathMonitor.h"
#include "VelloxQUIC/TrustAuthority.h"
#include "VelloxReceiver/LinkOutcomeNames.h"
#include "VelloxReceiver/LinkOutcomeWords.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace vellox::receiver {

namespace {

// The wait before each restart, indexed by attempts_. All eight in a row wait 120 seconds in
// total; listenerFailed compares attempts_ with the last index, 7, so the two must change
// together.
constexpr std::array<uint64_t, 8> restartSeconds{1, 2, 4, 8, 15, 30, 30, 30};
constexpr const char* latencyReason = "Wi-Fi pen input from an iPad";
constexpr std::string_view refusedNotPaired = "refused an iPad: not paired";
// Newcomers told that another request is waiting are said once in this long, as refused
// handshakes are.
constexpr uint64_t busyIntervalNanos = quic::HandshakeRefusals::intervalNanos;

std::string_view smoothingWord(link::PenSmoothing smoothing) {
    switch (smoothing) {
    case link::PenSmoothing::lowestDelay: return "lowest-delay";
    case link::PenSmoothing::automatic: return "automatic";
    case link::PenSmoothing::smoothest: return "smoothest";
    }
    return "automatic";
}

}  // namespace

WifiRoute::WifiRoute(const RouteContext& receiver)
    : receiver_(receiver),
      playout_(
          receiver.queue, [this](const PlayoutItem& item) { deliver(item); },
          [this](std::function<void()> step) { return receiver_.guarded(std::move(step)); }),
      quality_(receiver, *this, playout_) {}

// The timer and the path monitor end first, so neither calls into a route that is being destroyed.
// The server loses its delegate for the same reason, which also means that no peer's disconnect is
// handled from here, unlike in closeServer.
WifiRoute::~WifiRoute() {
    playout_.stopTimer();
    if (pathMonitor_) pathMonitor_->stop();
    if (server_) server_->setDelegate(nullptr);
}

// Whether the receiver still lives, checked to be on its queue: the server's calls end here once
// it is gone.
bool WifiRoute::live(const char* operation) const {
    // Both ways of ending count: the shared flag no longer exists, or it still exists and reads
    // false. The queue is checked only for a living receiver.
    auto alive = receiver_.life.lock();
    if (!alive || !*alive) return false;
    receiver_.requireOnQueue(operation);
    return true;
}

// --- The listener

void WifiRoute::start() {
    // A pending retry blocks this as much as a running server does, so there is one listener or
    // one scheduled attempt at a time. Whoever wants to start during a wait must clear retry_
    // first, as retryFired and pathChanged do.
    if (server_ || retry_) return;
    RouteOwner& owner = receiver_.owner;
    ReceiverStatus& status = receiver_.status;
    // Loading comes before the credentials are read, since it is what may fill them in. If either
    // is still absent, the trust problem becomes the route's failure text, and this return
    // schedules no retry.
    owner.loadIdentityAndTrust();
    const LinkCredentials& credentials = receiver_.credentials;
    if (!credentials.identity || !credentials.trust) {
        status.wifi =
            ReceiverStatus::Transport::failed(status.trustProblem.value_or("no link identity"));
        return;
    }
    if (!receiver_.services.linkServer) {
        status.wifi = ReceiverStatus::Transport::failed("no Wi-Fi link server in this build");
        return;
    }
    status.wifi = ReceiverStatus::Transport::starting();
    quality_.resetPeerToPeer();
    LinkServer::Parameters parameters{*credentials.identity,
                                      credentials.trust,
                                      &receiver_.queue,
                                      receiver_.configuration.serviceName,
                                      0,
                                      LinkServer::Limits{},
                                      true};
    std::unique_ptr<LinkServer> server = receiver_.services.linkServer(parameters);
    server->setDelegate(this);
    // Kept only to be compared with server_ in listenerStateChanged. Moving the unique_ptr into
    // server_ below leaves the address the same, so the comparison holds for the server that was
    // kept.
    const LinkServer* raw = server.get();
    try {
        // The life flag is captured beside this because it has to be asked first: once the
        // receiver has ended, this may point to a route that is gone.
        server->start([this, life = receiver_.life, raw](platform::QuicState state,
                                                         std::optional<platform::QuicError> error) {
            auto alive = life.lock();
            if (!alive || !*alive) return;
            receiver_.requireOnQueue("WifiRoute::listenerStateCallback");
            listenerStateChanged(state, std::move(error), raw);
        });
    } catch (const std::exception& error) {
        // This server has not become server_ yet, so the closeServer call inside listenerFailed
        // does not reach it. It is cut off here and destroyed on return.
        server->setDelegate(nullptr);
        listenerFailed("cannot listen: " + std::string(error.what()));
        return;
    }
    server_ = std::move(server);
}

void WifiRoute::listenerStateChanged(platform::QuicState state,
                                     std::optional<platform::QuicError> error,
                                     const LinkServer* server) {
    // A state from a server that has since been closed or replaced is dropped; otherwise a late
    // failure of the old listener would close the new one.
    if (!server_ || server_.get() != server) return;
    const std::string text = error ? error->text : std::string("unknown error");
    switch (state) {
    case platform::QuicState::waiting:
        // Waiting is not a failure: the server is kept, the shown state stays as it was, and no
        // restart is scheduled.
        receiver_.owner.log(ReceiverLogLevel::warning, "Wi-Fi: waiting (" + text + ").");
        return;
    case platform::QuicState::failed: listenerFailed("listener failed: " + text); return;
    case platform::QuicState::ready:
        // Being ready ends the run of failures, so a later failure starts again with the
        // one-second wait.
        attempts_ = 0;
        receiver_.status.wifi = ReceiverStatus::Transport::ready();
        // Advertised is said only once the responder confirms it (didChangeAdvertisement).
        receiver_.owner.log(ReceiverLogLevel::info,
                            "Wi-Fi: listening on port " +
                                std::to_string(server_->port().value_or(0)) + " (QUIC " +
                                std::string(link::LinkProtocol::alpn) + ").");
        receiver_.owner.publishStatus();
        return;
    default: return;
    }
}

void WifiRoute::didChangeAdvertisement(platform::ServiceAdvertiser::State state,
                                       const std::string& name, const std::string& text) {
    using State = platform::ServiceAdvertiser::State;
    std::optional<std::string> shown;
    switch (state) {
    case State::registering: return;  // the last word stands until the responder decides
    case State::registered: shown = "advertised"; break;
    case State::waiting:
    case State::failed:
        shown = "not advertised (" + (text.empty() ? std::string("unknown error") : text) + ")";
        break;
    }
    ReceiverStatus& status = receiver_.status;
    // The shown text is compared, not the state, so going from waiting to failed with the same
    // text says nothing. closeServer clears the text, so a new listener's "advertised" is said
    // again.
    if (shown == status.wifiAdvertisement) return;  // said once per change
    status.wifiAdvertisement = shown;
    const std::string port = std::to_string(server_ ? server_->port().value_or(0) : 0);
    if (state == State::registered) {
        receiver_.owner.log(ReceiverLogLevel::info,
                            "Wi-Fi: advertising " + LinkOutcomeNames::quoted(name) + " (" +
                                std::string(link::LinkProtocol::serviceType) + ", QUIC " +
                                std::string(link::LinkProtocol::alpn) + ") on port " + port + ".");
        receiver_.owner.diagnostic(ReceiverDiagnostic::wifi(
            "advertising " + std::string(link::LinkProtocol::serviceType) + " on port " + port));
    } else {
        // Said once per change, and so once while avahi-daemon is not running.
        receiver_.owner.log(ReceiverLogLevel::warning, "Wi-Fi: " + *shown + ".");
        receiver_.owner.diagnostic(ReceiverDiagnostic::wifi(*shown, ReceiverLogLevel::warning));
    }
    receiver_.owner.publishStatus();
}

void WifiRoute::listenerFailed(const std::string& text) {
    // The server and its peers go first. A retry needs server_ empty, because start() returns at
    // once while it is set.
    closeServer();
    receiver_.owner.log(ReceiverLogLevel::error, "Wi-Fi: " + text);
    ReceiverStatus& status = receiver_.status;
    // With attempts_ at 0 the wait is 1 second, with 7 it is 30 seconds and attempts_ becomes 8.
    // The next failure then finds no wait left and stays failed until attempts_ is set back to 0,
    // which stop() and a restored network path do.
    if (receiver_.running && receiver_.configuration.wifi && attempts_ <= 7) {
        const uint64_t delay =
            restartSeconds[static_cast<std::size_t>(attempts_)] * 1'000'000'000ull;
        ++attempts_;
        status.wifi = ReceiverStatus::Transport::failed(text + "; retrying");
        retry_ = receiver_.queue.postAfter(delay, receiver_.guarded([this] { retryFired(); }));
    } else {
        status.wifi = ReceiverStatus::Transport::failed(text);
    }
    receiver_.owner.publishStatus();
}

void WifiRoute::retryFired() {
    // Cleared before start(), which does nothing while a retry is held. Running and the Wi-Fi
    // setting are asked again because either may have changed during the wait.
    retry_.reset();
    if (receiver_.running && receiver_.configuration.wifi) start();
}

void WifiRoute::stop() {
    // A pending restart is cancelled so that it cannot bring the listener back after the stop.
    // With attempts_ at 0, the next start has the whole schedule of restarts before it.
    if (retry_) retry_->cancel();
    retry_.reset();
    attempts_ = 0;
    closeServer();
    receiver_.status.wifi = ReceiverStatus::Transport::off();
}

void WifiRoute::closeServer() {
    receiver_.status.wifiAdvertisement.reset();
    // Emptied before the server stops: each disconnect it reports may change the smoothing, and
    // applySmoothing then delivers what is due, which could let out samples of peers still to be
    // closed.
    playout_.removeAll([](const PlayoutItem&) { return true; });
    if (server_) {
        // Stopping reports every peer's disconnect before it returns, re-entering didDisconnect
        // for each.
        server_->stop(awayNoticeQueued_);
        // The delegate stays until stop() has returned, or the disconnects reported by it would be
        // lost and the peers would only get the shorter ending below.
        server_->setDelegate(nullptr);
        server_.reset();
    }
    awayNoticeQueued_ = false;
    answeredAllow_.clear();
    // Whatever the server did not report is forgotten here, from a snapshot of the peers.
    std::vector<quic::LinkPeerID> peers;
    // The ids are copied because the next loop erases from peers_, which would invalidate an
    // iterator walking it.
    for (const auto& entry : peers_)
        peers.push_back(entry.first);
    for (quic::LinkPeerID peer : peers) {
        peers_.erase(peer);
        forgetPeerState(peer);
        receiver_.owner.linkClosed(ReceiverEndpoint::wifi(peer), "Wi-Fi stopped");
    }
    // peers_ is empty by now, so a latency activity still held is let go.
    updateLatencyActivity();
}

// --- This computer's network path

void WifiRoute::startPathMonitor() {
    // A second call keeps the monitor that runs. Without a path service there is no monitor, and
    // the listener then relies on its own restarts.
    if (pathMonitor_ || !receiver_.services.pathMonitor) return;
    pathMonitor_ = std::make_unique<quic::NetworkPathMonitor>(
        receiver_.queue, receiver_.services.pathMonitor(receiver_.queue));
    pathMonitor_->start([this, life = receiver_.life](link::NetworkPath path) {
        auto alive = life.lock();
        if (!alive || !*alive) return;
        receiver_.requireOnQueue("WifiRoute::pathUpdateCallback");
        pathChanged(path);
    });
}

void WifiRoute::stopPathMonitor() {
    if (pathMonitor_) pathMonitor_->stop();
    pathMonitor_.reset();
    // The tracker starts over, so the first path a later monitor reports is not judged against one
    // from before the stop.
    pathTracker_ = {};
}

void WifiRoute::pathChanged(const link::NetworkPath& path) {
    if (!receiver_.running) return;
    RouteOwner& owner = receiver_.owner;
    switch (pathTracker_.update(path)) {
    case link::NetworkPathTracker::Change::none: return;
    case link::NetworkPathTracker::Change::lost:
        owner.log(ReceiverLogLevel::warning,
                  "Wi-Fi: this computer left the local network; checking the connected iPad.");
        if (server_) server_->networkPathChanged();
        break;
    case link::NetworkPathTracker::Change::interfacesChanged:
        owner.log(ReceiverLogLevel::info,
                  "Wi-Fi: this computer's network changed; checking the connected iPad.");
        if (server_) server_->networkPathChanged();
        break;
    case link::NetworkPathTracker::Change::restored:
        owner.log(ReceiverLogLevel::info, "Wi-Fi: this computer is on a local network again.");
        if (server_) server_->networkPathChanged();
        // There is no server if a retry is still waiting or the restarts are spent. The waiting
        // retry is cancelled because start() would return at once beside it. For example, with
        // attempts_ at 8 after a long absence, the listener is tried now, and a failure waits 1
        // second again.
        if (receiver_.configuration.wifi && !server_) {
            // A fresh schedule of restarts for the returned network.
            if (retry_) retry_->cancel();
            retry_.reset();
            attempts_ = 0;
            start();
        }
        break;
    }
    owner.publishStatus();
}

// --- Peers: admission, trust and pairing lines, the control stream, preferences, disconnects

bool WifiRoute::shouldAdmit(quic::LinkPeerID peer, const link::PeerFingerprint& fingerprint,
                            const std::string& label) {
    if (!live("WifiRoute::shouldAdmit")) return false;
    RouteOwner& owner = receiver_.owner;
    const ReceiverEndpoint endpoint = ReceiverEndpoint::wifi(peer);
    // The server asks only for peers whose certificate it verified against the trust book; the
    // book is asked again here so that nothing untrusted ever becomes a peer of the core.
    const auto& trust = receiver_.credentials.trust;
    if (!trust || !trust->isTrusted(fingerprint)) {
        owner.log(ReceiverLogLevel::warning,
                  "Refused " + LinkOutcomeNames::peer(label, fingerprint) + ": not paired.");
        owner.diagnostic(ReceiverDiagnostic::wifi(refusedNotPaired, ReceiverLogLevel::warning));
        return false;
    }
    using Claim = link::ControllerOwnershipBase::Claim;
    // The claim is made before the connection limit is asked, so every refusal after this point
    // has to give it back. A busy answer leaves this iPad without a claim, and that return has
    // nothing to undo.
    if (receiver_.ownership.claimWifi(endpoint, fingerprint) == Claim::busy) {
        owner.log(ReceiverLogLevel::warning, "Refused " +
                                                 LinkOutcomeNames::peer(label, fingerprint) +
                                                 ": another iPad is using this computer.");
        owner.diagnostic(ReceiverDiagnostic::wifi(
            "refused an iPad: another iPad is using this computer", ReceiverLogLevel::warning));
        return false;
    }
    if (!owner.admit(endpoint)) {
        // Without this release the refused iPad would keep its claim, and no disconnect of an
        // admitted peer would follow to clear it.
        receiver_.ownership.release(endpoint);
        owner.log(ReceiverLogLevel::warning,
                  "Refused " + LinkOutcomeNames::quoted(label) + ": connection limit reached.");
        owner.diagnostic(ReceiverDiagnostic::wifi("refused an iPad: connection limit reached",
                                                  ReceiverLogLevel::warning));
        return false;
    }
    // From here on the peer counts as admitted: its stream messages are read, and its end is told
    // as a disconnect. It must be entered before updateLatencyActivity, which looks at whether
    // peers_ is empty.
    peers_.insert_or_assign(peer, quic::PeerCertificate{fingerprint, label});
    updateLatencyActivity();
    owner.log(ReceiverLogLevel::info,
              "iPad connected over Wi-Fi: " + LinkOutcomeNames::peer(label, fingerprint));
    owner.diagnostic(ReceiverDiagnostic::wifi("iPad connected over Wi-Fi"));
    owner.publishStatus();
    return true;
}

// Compares what is wanted with what is held, so it can be called after any change of peers_ or of
// running: the first peer begins the activity, a second changes nothing, and the last one to leave
// ends it.
void WifiRoute::updateLatencyActivity() {
    const bool wanted = receiver_.running && !peers_.empty();
    if (wanted && !latencyActivity_) {
        // A refused activity is asked for again at the next change of the peers.
        if (receiver_.services.latencyActivity)
            latencyActivity_ = receiver_.services.latencyActivity->begin(latencyReason);
    } else if (!wanted && latencyActivity_) {
        latencyActivity_.reset();
    }
}

void WifiRoute::didDecideTrust(const std::optional<link::TrustDecision>& decision,
                               const std::optional<link::PeerFingerprint>& fingerprint,
                               const std::string& label) {
    if (!live("WifiRoute::didDecideTrust")) return;
    RouteOwner& owner = receiver_.owner;
    const std::string asker = fingerprint ? LinkOutcomeNames::peer(label, *fingerprint)
                                          : "an iPad without a usable certificate";
    using K = link::TrustDecision::Kind;
    // No decision at all, and a rejection that gives no reason, both read as not paired, which
    // tells the owner how to pair. An accepted iPad gets no line here, since shouldAdmit says that
    // it connected.
    if (!decision || decision->kind() == K::rejected) {
        const auto& rejection = decision ? decision->rejection() : std::nullopt;
        if (!rejection || rejection->kind() == link::TrustRejection::Kind::unknownPeer) {
            owner.log(ReceiverLogLevel::warning, "Refused " + asker +
                                                     ": not paired. Choose Pair an iPad on this "
                                                     "computer, then pair with its code.");
            owner.diagnostic(ReceiverDiagnostic::wifi(refusedNotPaired, ReceiverLogLevel::warning));
        } else {
            owner.log(ReceiverLogLevel::warning,
                      "Refused " + asker + ": " + LinkOutcomeNames::rejection(*rejection));
            owner.diagnostic(ReceiverDiagnostic::wifi("refused an iPad: " +
                                                          LinkOutcomeWords::rejection(*rejection),
                                                      ReceiverLogLevel::warning));
        }
    } else if (decision->kind() == K::pairing && !onlyToldBusy()) {
        // A newcomer that can only be told another request is waiting is said by that end.
        owner.log(ReceiverLogLevel::info, asker + " is connecting to pair.");
        owner.diagnostic(ReceiverDiagnostic::wifi("an iPad is connecting to pair"));
    }
    owner.publishStatus();
}

// With refused 1 and an empty address the line reads "refused 1 more connection from other
// addresses". The address goes into the log alone; no diagnostic is written, because diagnostics
// are public text.
void WifiRoute::didRefuseHandshakes(const std::string& address, uint32_t refused) {
    if (!live("WifiRoute::didRefuseHandshakes")) return;
    // Counted, not told one by one: no status is published for them.
    receiver_.owner.log(ReceiverLogLevel::warning,
                        "Wi-Fi: refused " + std::to_string(refused) + " more " +
                            (refused == 1 ? "connection" : "connections") + " from " +
                            (address.empty() ? std::string("other addresses") : address) +
                            " in the minute after the last line.");
}

void WifiRoute::didReceivePairingCode(const link::PairingVerdict& verdict,
                                      const link::PeerFingerprint& fingerprint,
                                      const std::string& label) {
    if (!live("WifiRoute::didReceivePairingCode")) return;
    RouteOwner& owner = receiver_.owner;
    const std::string asker = LinkOutcomeNames::peer(label, fingerprint);
    // An accepted verdict carries the new trust record, whose origin tells a scanned QR code from
    // a typed code. The record is read in this branch alone, as a refused verdict need not have
    // one.
    if (verdict.isAccepted()) {
        const bool qr = verdict.record()->origin == link::TrustOrigin::qr;
        const std::string how = std::string(" using the ") + (qr ? "QR code" : "code");
        owner.log(ReceiverLogLevel::info, "Paired with " + asker + how + ".");
        owner.diagnostic(ReceiverDiagnostic::wifi("paired with an iPad" + how));
    } else if (verdict.result().code() == link::PairResult::Code::wrongCode) {
        const int left = verdict.result().attemptsLeft();
        // Reads " (1 try left)" for 1 and " (3 tries left)" for 3; the same ending serves the
        // private line and the public one.
        const std::string tries =
            " (" + std::to_string(left) + (left == 1 ? " try" : " tries") + " left)";
        owner.log(ReceiverLogLevel::warning, "Wrong pairing code from " + asker + tries + ".");
        owner.diagnostic(ReceiverDiagnostic::wifi("wrong pairing code from an iPad" + tries,
                                                  ReceiverLogLevel::warning));
    } else if (!toldByClose(verdict.result())) {
        owner.log(ReceiverLogLevel::warning, "Pairing refused for " + asker + ": " +
                                                 LinkOutcomeNames::pairResult(verdict.result()) +
                                                 ".");
        std::string why = LinkOutcomeWords::pairResult(verdict.result());
        const auto& trust = receiver_.credentials.trust;
        const auto failure = trust ? trust->lastStorageFailure() : std::nullopt;
        // The code says that this pairing failed on storage, the failure says why, and both are
        // needed. If the failure is absent, the general words from pairResult stay. The owner's
        // text names the iPad and the data folder, while the diagnostic gets the form without
        // either.
        if (verdict.result().code() == link::PairResult::Code::storageFailed && failure) {
            // The code was right and the owner is waiting for the iPad to be paired: the window
            // that showed the code says why it is not, where, and what mends it, as for Allow.
            why = LinkOutcomeWords::notStored(*failure);
            owner.wifiPairingFailed("Could not pair " + LinkOutcomeNames::quoted(label) + ": " +
                                    LinkOutcomeWords::notStored(*failure, receiver_.dataFolder(),
                                                                "choose Pair an iPad and type the "
                                                                "new code on the iPad") +
                                    ".");
        }
        owner.diagnostic(ReceiverDiagnostic::wifi("pairing refused for an iPad: " + why,
                                                  ReceiverLogLevel::warning));
    }
    owner.publishStatus();
}

void WifiRoute::didRequestWifiAllow(quic::LinkPeerID, const std::string& name,
                                    const link::PeerFingerprint& fingerprint, link::AllowCode) {
    if (!live("WifiRoute::didRequestWifiAllow")) return;
    // The name is the iPad's own choice, so it is sanitized to at most labelBytes before it is
    // quoted in the log; the diagnostic leaves it out. The peer id and the code are not used for
    // these lines.
    receiver_.owner.log(ReceiverLogLevel::info,
                        LinkOutcomeNames::quoted(link::LinkText::sanitize(name, labelBytes)) + " " +
                            fingerprint.shortText() + " asks to be allowed on Wi-Fi.");
    receiver_.owner.diagnostic(ReceiverDiagnostic::wifi("an iPad asks to be allowed on Wi-Fi"));
    receiver_.owner.publishStatus();
}

void WifiRoute::didReceiveStreamMessage(std::span<const uint8_t> payload, quic::LinkPeerID peer,
                                        uint64_t receivedAt) {
    if (!live("WifiRoute::didReceiveStreamMessage")) return;
    // An iPad that is still pairing or asking to be allowed is not in peers_, so whatever it sends
    // here is ignored.
    if (!peers_.contains(peer)) return;
    // Link preferences concern this route alone and are handled here. Display requests and the pen
    // core's control messages go on to the owner, with the endpoint saying who sent them.
    if (link::PeerLinkPreferencesBase::isMessage(payload)) {
        preferencesReceived(payload, peer, receivedAt);
    } else if (display::DisplayRequest::matches(payload) ||
               display::DisplaySourcesRequest::matches(payload) ||
               probe::QuicLanePolicy::isControlMessage(payload)) {
        receiver_.owner.linkPayload(payload, ReceiverEndpoint::wifi(peer), receivedAt, receivedAt);
    }
    // Anything else, pen packets included, has no business on the control stream.
}

void WifiRoute::preferencesReceived(std::span<const uint8_t> payload, quic::LinkPeerID peer,
                                    uint64_t receivedAt) {
    RouteOwner& owner = receiver_.owner;
    const std::optional<uint8_t> version =
        server_ ? server_->negotiatedVersion(peer) : std::nullopt;
    const bool controls = owner.controls(ReceiverEndpoint::wifi(peer));
    // The outcome has independent parts: a smoothing to apply, a changed wish for Direct, and a
    // reply that is owed. One message may bring several of them, so each is looked at in turn. An
    // empty outcome means the message could not be read, and nothing is changed by it here.
    const auto outcome = preferences_.receive(payload, peer, version, controls, receivedAt);
    if (!outcome) {
        owner.log(ReceiverLogLevel::warning,
                  "Ignored malformed link preferences from " + label(peer) + ".");
        return;
    }
    if (outcome->smoothing) applySmoothing(*outcome->smoothing);
    if (outcome->wishChanged) {
        owner.log(ReceiverLogLevel::info, preferences_.wantsPeerToPeer(peer)
                                              ? "The iPad asks for Direct (peer-to-peer Wi-Fi)."
                                              : "The iPad no longer asks for Direct.");
        quality_.updatePeerToPeer();
    }
    // With no quality reading yet there is nothing to report, and the reply is left out.
    if (outcome->reply && quality_.tracker().reading) {
        quality_.sendReport(*quality_.tracker().reading, peer, receiver_.queue.now());
    }
}

// While the playout is off, lowestDelay is shown whatever was chosen; the choice itself stays in
// the playout buffer.
link::PenSmoothing WifiRoute::shownSmoothing() const {
    return playoutOn() ? playout_.smoothing() : link::PenSmoothing::lowestDelay;
}

void WifiRoute::applySmoothing(link::PenSmoothing smoothing) {
    // An unchanged setting ends here, so an iPad that repeats its preferences causes neither a log
    // line nor a delivery.
    if (smoothing == playout_.smoothing()) return;
    playout_.setSmoothing(smoothing);
    quality_.smoothingChanged(shownSmoothing());
    receiver_.owner.log(ReceiverLogLevel::info,
                        "Wi-Fi smoothing: " + std::string(smoothingWord(smoothing)) + ".");
    // The waiting samples were timed under the old setting. This lets out what the new one makes
    // due now and re-arms the timer for the rest. It comes last because a delivery runs other
    // code, which should find the new setting in place.
    playout_.deliverDue();
}

// Clears what is kept for a peer outside peers_. didDisconnect also calls this for iPads that were
// not admitted, where erasing an absent entry does nothing. The last counts come from the link's
// metrics, which closeServer does not have for peers the server left unreported.
void WifiRoute::forgetPeerState(quic::LinkPeerID peer, const std::optional<Missed>& last) {
    // A link that a stall past the iPad's limit outlived ends with what the stall held up of it
    // said, though nothing of it came to be drawn since.
    const uint64_t now = receiver_.queue.now();
    if ((!stalledPen_ || stalledPen_->peer != peer) && outlivedByStall(peer, now))
        holdUp(peer, now);
    playout_.removeAll([peer](const PlayoutItem& item) { return item.peer == peer; });
    // Said before the erasures below, while this peer's records of what was seen and held up are
    // still there.
    if (stalledPen_ && stalledPen_->peer == peer) sayHeldUp(std::nullopt, last);
    seen_.erase(peer);
    heldUp_.erase(peer);
    outlived_.erase(peer);
    lastDrawn_.erase(peer);
    fastestOffset_.erase(peer);
    receiver_.ownership.release(ReceiverEndpoint::wifi(peer));
    // Once this peer's wishes are gone, another smoothing may apply. This stays last because
    // applySmoothing delivers what is due, and this peer's waiting samples were removed above.
    if (auto smoothing = preferences_.forget(peer)) applySmoothing(*smoothing);
}

void WifiRoute::didDisconnect(quic::LinkPeerID peer, const link::LinkCloseReason& reason,
                              const link::LinkMetrics& metrics) {
    if (!live("WifiRoute::didDisconnect")) return;
    RouteOwner& owner = receiver_.owner;
    const ReceiverEndpoint endpoint = ReceiverEndpoint::wifi(peer);
    // Sent before the check for an admitted peer, so the app also hears of the end of a link that
    // was still pairing.
    owner.emit(ReceiverEvent{ReceiverEvent::Display{
        DisplayLinkEvent{DisplayLinkEvent::Closed{DisplayEndpoint{endpoint}}}}});
    // Taken out of the set for every peer that ends, whether or not the answer matters below, so
    // that no entry stays behind for a closed link.
    const bool answered = answeredAllow_.erase(peer) > 0;
    forgetPeerState(peer, missedOf(metrics.datagrams));
    // Nothing to erase means that the iPad was not admitted: it was pairing or asking to be
    // allowed. Its end is told as the refusal the close reason names, if any, without the lines
    // about a lost connection.
    if (peers_.erase(peer) == 0) {
        const auto* refused = std::get_if<link::LinkCloseReason::AllowRefused>(&reason.value);
        // A request already answered through allowAnswered is not reported a second time by its
        // close.
        if (refused && !answered) allowRefused(refused->result);
        const auto* pairing = std::get_if<link::LinkCloseReason::PairingRefused>(&reason.value);
        if (pairing && toldByClose(pairing->result)) {
            owner.log(ReceiverLogLevel::warning, "Pairing refused for an iPad on Wi-Fi: " +
                                                     LinkOutcomeNames::pairResult(pairing->result) +
                                                     ".");
            owner.diagnostic(ReceiverDiagnostic::wifi(
                "pairing refused for an iPad: " + LinkOutcomeWords::pairResult(pairing->result),
                ReceiverLogLevel::warning));
        }
        // The question still shown may have been this iPad's, so the status goes out again;
        // without a question this end publishes nothing.
        if (receiver_.status.wifiAllow) owner.publishStatus();
        return;
    }
    // Runs after the erase above; before it, the last iPad would still count and the activity
    // would stay on.
    updateLatencyActivity();
    // A silence that followed this computer's own stall, or the iPad's close read as it ran again,
    // is said as that stall: the iPad ended the link by its own limit meanwhile (and what it sent
    // last may never have been read here). A goodbye of the iPad's says its own why.
    const bool iPadsEnd =
        std::holds_alternative<link::LinkCloseReason::ControlTimeout>(reason.value) ||
        std::holds_alternative<link::LinkCloseReason::Transport>(reason.value);
    const std::optional<uint64_t> stoodStill =
        iPadsEnd ? stallBehindSilence(receiver_.queue.now()) : std::nullopt;
    owner.log(ReceiverLogLevel::info, "iPad disconnected from Wi-Fi (" +
                                          LinkOutcomeNames::closeReason(reason, stoodStill) + ").");
    owner.diagnostic(
        ReceiverDiagnostic::wifi("iPad disconnected from Wi-Fi: " +
                                 LinkOutcomeWords::closeReason(reason, "the iPad", stoodStill)));
    owner.linkClosed(endpoint, "iPad disconnected");
    std::string rows;
    for (const link::LinkMetrics::Row& row : metrics.rows()) {
        // The separator goes before every row but the first, giving "label: value; label: value".
        if (!rows.empty()) rows += "; ";
        rows += row.label + ": " + row.value;
    }
    owner.log(ReceiverLogLevel::info, "Wi-Fi link: " + rows);
    owner.publishStatus();
}

// The refusals that are reported from the link's close reason. didReceivePairingCode stays silent
// for them and didDisconnect speaks for them, so a code moved in or out of this list changes both
// places together.
bool WifiRoute::toldByClose(const link::PairResult& result) {
    using C = link::PairResult::Code;
    const C code = result.code();
    return code == C::lockedOut || code == C::noOffer || code == C::versionUnsupported;
}

void WifiRoute::allowAnswered(quic::LinkPeerID peer) {
    // Remembered until the peer's disconnect, or until closeServer clears the set.
    answeredAllow_.insert(peer);
}

// True while the allow desk has a holder and no pairing offer is on display now. With an offer
// open, the newcomer is still announced as connecting to pair.
bool WifiRoute::onlyToldBusy() {
    const auto& trust = receiver_.credentials.trust;
    return trust && trust->allowDeskHolder() && !trust->offerDisplay(receiver_.queue.now());
}

// Returns whether this refusal should be said now. If the interval is 60 seconds, a first one is
// said at once; one 20 seconds later is counted and sets a timer for the remaining 40; a third in
// that time is only counted, as the timer is already set. tellBusyCount then reports 2 more.
bool WifiRoute::tellBusy() {
    const uint64_t now = receiver_.queue.now();
    if (busyToldAt_ && now >= *busyToldAt_ && now - *busyToldAt_ < busyIntervalNanos) {
        ++busyCounted_;
        if (!busyCount_) {
            busyCount_ = receiver_.queue.postAfter(*busyToldAt_ + busyIntervalNanos - now,
                                                   receiver_.guarded([this] { tellBusyCount(); }));
        }
        return false;
    }
    busyToldAt_ = now;
    return true;
}

void WifiRoute::tellBusyCount() {
    busyCount_.reset();
    // Takes the count and sets it to zero in one step, so the next interval counts from nothing.
    const uint32_t counted = std::exchange(busyCounted_, 0);
    // The next one is told at once again.
    busyToldAt_.reset();
    if (counted == 0) return;
    const std::string more = std::to_string(counted) + " more " +
                             (counted == 1 ? "iPad was" : "iPads were") +
                             " told that another request is waiting in the minute after the last "
                             "line";
    receiver_.owner.log(ReceiverLogLevel::info, "Wi-Fi: " + more + ".");
    receiver_.owner.diagnostic(ReceiverDiagnostic::wifi(more));
}

void WifiRoute::allowRefused(const link::AllowResult& result) {
    using C = link::AllowResult::Code;
    const C code = result.code();
    // tellBusy counts every call that it answers with false, so it must be asked for the busy code
    // alone; the order of the two conditions sees to that.
    if (code == C::busy && !tellBusy()) return;
    // Declined, unanswered or nobody here to answer: the desk working as it should.
    const bool normal = code == C::declined || code == C::expired || code == C::notListening ||
                        code == C::busy || code == C::coolingDown;
    // The level is shared by the private line and the public one, so an ordinary ending does not
    // show as a warning in either.
    const ReceiverLogLevel level = normal ? ReceiverLogLevel::info : ReceiverLogLevel::warning;
    const std::string why = code == C::declined
                                ? "declined earlier with Not now; it is not asked about again "
                                  "until " +
                                      receiver_.configuration.programName + " restarts"
                                : LinkOutcomeWords::allowResult(result);
    receiver_.owner.log(level, "Wi-Fi: an iPad's request to be allowed ended (" +
                                   LinkOutcomeNames::allowResult(result) + ").");
    receiver_.owner.diagnostic(
        ReceiverDiagnostic::wifi("an iPad's request to be allowed ended: " + why, level));
}

std::string WifiRoute::label(quic::LinkPeerID peer) const {
    auto it = peers_.find(peer);
    // A peer that is not, or no longer, in peers_ is called plain "Wi-Fi", so callers need not
    // check first.
    if (it == peers_.end()) return "Wi-Fi";
    return "Wi-Fi " + LinkOutcomeNames::quoted(it->second.label);
}

// Asks the server to end the link and leaves peers_, the claim and the waiting samples as they
// are; didDisconnect clears them when the server reports the end. The log line comes before the
// request, while the peer's label can still be looked up.
void WifiRoute::drop(quic::LinkPeerID peer, const std::string& reason) {
    if (!peers_.contains(peer)) return;
    receiver_.owner.log(ReceiverLogLevel::info, label(peer) + ": " + reason);
    receiver_.owner.diagnostic(ReceiverDiagnostic::wifi("dropping an iPad's link: " + reason));
    if (server_) server_->disconnect(peer, link::ControlRecord::GoodbyeReason::replaced);
}

}  // namespace vellox::receiver

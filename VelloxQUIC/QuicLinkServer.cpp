/*
 * Runs the server's end of the link: it listens for QUIC connections, decides which peers may
 * stay, and keeps a session and send lanes for each one held. A connection passes decideTrust
 * during the TLS check, then acceptGroup, then the ready state in groupStateChanged, which
 * attaches the session and opens the flows; trust is asked again at each stage because it can
 * change in between. One repeating tick drives the sessions, expires allow prompts and reports
 * refused handshakes, and it rests when neither peers nor counts remain. closePeer takes a peer
 * out of the shared map at once but cancels its connection only after a linger. start,
 * setPeerToPeer and stop must be called on the server's queue.
 */
#include "VelloxQUIC/QuicLinkServer.h"

#include "VelloxLink/LinkProtocol.h"
#include "VelloxQUIC/LinkTransport.h"

#include <cassert>
#include <utility>

namespace vellox::quic {

namespace {

using platform::QuicState;

link::LinkCloseReason transport(std::string text) {
    return {link::LinkCloseReason::Transport{std::move(text)}};
}

}  // namespace

// The server has to be owned by a shared_ptr, as this factory ensures: its handlers are built from
// weak_from_this, which would be empty otherwise, and they would then do nothing.
std::shared_ptr<QuicLinkServer>
QuicLinkServer::make(LinkIdentity identity, std::shared_ptr<TrustAuthority> trust,
                     platform::SerialQueue& queue, std::optional<std::string> serviceName,
                     uint16_t requestedPort, Limits limits, bool peerToPeer, Services services) {
    return std::make_shared<QuicLinkServer>(Key{}, std::move(identity), std::move(trust), queue,
                                            std::move(serviceName), requestedPort, limits,
                                            peerToPeer, std::move(services));
}

QuicLinkServer::QuicLinkServer(Key, LinkIdentity identity, std::shared_ptr<TrustAuthority> trust,
                               platform::SerialQueue& queue, std::optional<std::string> serviceName,
                               uint16_t requestedPort, Limits limits, bool peerToPeer,
                               Services services)
    : queue_(queue), limits_(limits), identity_(std::move(identity)), trust_(std::move(trust)),
      serviceName_(std::move(serviceName)), requestedPort_(requestedPort),
      services_(std::move(services)), peerToPeer_(peerToPeer) {}

QuicLinkServer::~QuicLinkServer() {
    // A server dropped without stop leaves nothing behind on the network.
    timer_.reset();
    // cancel leaves listener_ set, so the next line can still tell from it whether there may be an
    // advertisement to withdraw.
    if (listener_) listener_->cancel();
    if (services_.advertiser && listener_) services_.advertiser->withdraw();
    // Connections are cut at once here, without the goodbye, the linger or the delegate call that
    // stop gives each peer.
    for (auto& [id, peer] : peers_)
        peer->group->cancel();
}

void QuicLinkServer::checkQueue() const {
    if (!queue_.isCurrent()) {
        assert(false && "QuicLinkServer used off its queue");
        // The assert vanishes in builds with NDEBUG, so abort makes use off the queue fatal there
        // too.
        std::abort();
    }
}

QuicLinkServer::PeerPtr QuicLinkServer::find(LinkPeerID id) const {
    auto found = peers_.find(id);
    return found == peers_.end() ? nullptr : found->second;
}

// A closed peer can outlive its place in the map through a shared pointer held elsewhere; this
// lookup gives null for an unknown id and for a closed peer alike.
QuicLinkServer::PeerPtr QuicLinkServer::findOpen(LinkPeerID id) const {
    auto peer = find(id);
    return peer && !peer->closed ? peer : nullptr;
}

// Starting, the listener and the TLS check.

void QuicLinkServer::start(ListenerStateHandler onListenerState) {
    checkQueue();
    // A second start while a listener stands is ignored, its handler included. After stop,
    // listener_ is empty and start works again.
    if (listener_) return;
    onListenerState_ = std::move(onListenerState);
    listener_ = makeListener(requestedPort_, false);
    advertise();
    wakeTick();
}

bool QuicLinkServer::tickHasWork() const {
    return !peers_.empty() || refusals_.counting();
}

// May be called at any time: without a listener it does nothing, and a running timer is kept with
// its rhythm. Only a missing or cancelled timer is replaced, and the new one first fires a full
// interval from now.
void QuicLinkServer::wakeTick() {
    if (!listener_ || (timer_ && !timer_->isCancelled())) return;
    std::weak_ptr<QuicLinkServer> weak = weak_from_this();
    timer_ = queue_.repeating(now() + limits_.tickNanos, limits_.tickNanos, [weak] {
        if (auto self = weak.lock()) self->tick();
    });
}

// Builds and starts a listener on the given port; port 0 leaves the choice to the system.
// restartMark tells listenerStateChanged that a failure may be answered by one more try on another
// port.
std::shared_ptr<platform::QuicListener> QuicLinkServer::makeListener(uint16_t port,
                                                                     bool restartMark) {
    platform::QuicListenerParameters parameters;
    parameters.options.applicationProtocols = {std::string(link::LinkProtocol::alpn)};
    parameters.options.idleTimeoutMillis = link::LinkProtocol::idleTimeoutMillis;
    parameters.options.maxDatagramFrameSize = link::LinkProtocol::maxDatagramPayload;
    // The connection window is what four streams can fill together: 4 times 1'048'576 bytes is
    // 4'194'304. Raising one of these limits alone shifts that balance.
    parameters.options.initialMaxBidiStreams = 4;
    parameters.options.initialMaxStreamData = 1'048'576;
    parameters.options.initialMaxData = 4'194'304;
    parameters.identity = identity_.tlsIdentity();

    // The check holds the authority itself and the server weakly: a handshake that outlives the
    // server is still decided against the book.
    std::weak_ptr<QuicLinkServer> weak = weak_from_this();
    auto trust = trust_;
    platform::SerialQueue* queue = &queue_;
    parameters.verify = [weak, trust, queue](const std::string& from,
                                             std::vector<std::vector<uint8_t>> chain,
                                             platform::QuicVerifyCompletion completion) {
        // The decision lambda borrows its surroundings by reference, so it has to run before this
        // call returns. With the server alive, decideTrust also limits unknown peers and informs
        // the delegate; without it only the book is asked, and a missing certificate is refused.
        verifyPeer(
            chain,
            [&](const std::optional<PeerCertificate>& certificate) {
                if (auto self = weak.lock()) return self->decideTrust(certificate, from);
                if (!certificate) return false;
                return trust->decide(certificate->fingerprint, std::nullopt, queue->now()).kind() !=
                       link::TrustDecision::Kind::rejected;
            },
            completion);
    };

    LinkInterfaceParameters route;
    WifiLinkInterfaces::apply(route, peerToPeer_, false, std::nullopt);
    parameters.route.includePeerToPeer = route.includePeerToPeer;
    parameters.route.requiredInterface = route.requiredInterface;
    parameters.route.requiredInterfaceKind = route.requiredInterfaceKind;
    parameters.route.serviceClass = platform::QuicRouteOptions::ServiceClass::interactiveVoice;
    parameters.host = services_.host;
    parameters.port = port;

    auto listener = services_.transport->makeListener(parameters, queue_);
    auto onState = onListenerState_;
    // The listener keeps this handler, so a strong pointer to the listener inside it would be a
    // cycle that never frees either.
    std::weak_ptr<platform::QuicListener> weakListener = listener;
    listener->setStateHandler([weak, weakListener, restartMark,
                               onState](QuicState state, std::optional<platform::QuicError> error) {
        auto self = weak.lock();
        auto listener = weakListener.lock();
        if (self && listener)
            self->listenerStateChanged(listener, restartMark, onState, state, std::move(error));
    });
    listener->setNewConnectionHandler([weak](std::shared_ptr<platform::QuicConnection> group) {
        if (auto self = weak.lock()) {
            self->acceptGroup(std::move(group));
        } else {
            // With the server gone nobody would own this connection, so it is cancelled instead of
            // being left open.
            group->cancel();
        }
    });
    listener->start();
    return listener;
}

// Needs a listener already in place, because the port announced is the listener's own, which can
// differ from the requested one. Every change of listener therefore has to be followed by another
// call.
void QuicLinkServer::advertise() {
    if (!services_.advertiser || !serviceName_ || !listener_) return;
    std::weak_ptr<QuicLinkServer> weak = weak_from_this();
    services_.advertiser->advertise(
        {*serviceName_, std::string(link::LinkProtocol::serviceType), listener_->port()},
        [weak](platform::ServiceAdvertiser::State state, const std::string& name,
               const std::string& text) {
            auto self = weak.lock();
            if (!self) return;
            if (auto delegate = self->liveDelegate())
                delegate->didChangeAdvertisement(*self, state, name, text);
        });
}

// Answers the TLS check: true lets the handshake finish. A peer without a usable certificate is
// treated as an unknown one and refused.
bool QuicLinkServer::decideTrust(const std::optional<PeerCertificate>& certificate,
                                 const std::string& from) {
    // The handshake decides on the key alone: iPads may share a name, and the book tells them
    // apart by their fingerprints.
    auto decision = certificate
                        ? trust_->decide(certificate->fingerprint, std::nullopt, now())
                        : link::TrustDecision::rejected(link::TrustRejection::unknownPeer());
    // Pairing or asking to be allowed is one person's act at a time: while an unknown peer is
    // held, another is refused like any stranger. An allow request that holds the desk leaves
    // room for one more, whom the desk answers that another request is waiting.
    if (decision.kind() == link::TrustDecision::Kind::pairing && holdsUnknownPeer())
        decision = link::TrustDecision::rejected(link::TrustRejection::unknownPeer());
    // A pairing decision is not a refusal: the handshake goes through, and the later stages decide
    // whether the peer may stay.
    const bool refused = decision.kind() == link::TrustDecision::Kind::rejected;
    // Any host can make handshakes to be refused: the delegate hears the first from an address
    // and then a count a minute.
    if (refused && !refusals_.note(from, now())) {
        wakeTick();  // the count is told when its minute is over
        return false;
    }
    if (auto delegate = liveDelegate()) delegate->didDecideTrust(*this, decision, certificate);
    return !refused;
}

// The book is asked each time and no flag is kept, so a peer that becomes trusted during its
// session stops counting as unknown at once. A peer without a fingerprint stays unknown until it
// closes.
bool QuicLinkServer::isUnknown(const Peer& peer) const {
    return !peer.closed && (!peer.fingerprint || !trust_->isTrusted(*peer.fingerprint));
}

// The peer that holds the allow desk is left out of the count. If it is the only unknown peer the
// answer is false and one more may enter; with that second one held the answer is true.
bool QuicLinkServer::holdsUnknownPeer() const {
    const auto holder = trust_->allowDeskHolder();
    for (const auto& [id, peer] : peers_) {
        if (isUnknown(*peer) && id.raw != holder) return true;
    }
    return false;
}

// Gives the first unknown peer in map order that has not yet sent its hello. One already past that
// state is not offered, so a pairing or allow request under way is not displaced.
QuicLinkServer::PeerPtr QuicLinkServer::silentUnknownPeer() const {
    for (const auto& [id, peer] : peers_) {
        if (isUnknown(*peer) &&
            std::holds_alternative<link::LinkServerSession::State::AwaitingHello>(
                peer->session.state().value))
            return peer;
    }
    return nullptr;
}

void QuicLinkServer::reportRefusals() {
    auto counts = refusals_.due(now());
    if (counts.empty()) return;
    auto delegate = liveDelegate();
    if (!delegate) return;
    for (const auto& count : counts)
        delegate->didRefuseHandshakes(*this, count.address, count.refused);
}

void QuicLinkServer::listenerStateChanged(const std::shared_ptr<platform::QuicListener>& listener,
                                          bool restartMark, const ListenerStateHandler& onState,
                                          QuicState state,
                                          std::optional<platform::QuicError> error) {
    // A replaced listener can still report, for instance its own cancellation, and that must not
    // be taken for the state of the current one.
    if (listener != listener_) return;
    // Only a listener that setPeerToPeer reopened on its former port carries the mark. Its
    // replacement takes port 0 without the mark, so this happens once at most, and it is
    // advertised again because the port has changed.
    if (state == QuicState::failed && restartMark) {
        listener_->cancel();
        listener_.reset();
        try {
            listener_ = makeListener(0, false);
            advertise();
            return;
        } catch (const platform::QuicTransportError&) {
            // Reported below as the failure of the listener it was to replace.
        }
    }
    listenerState_ = state;
    if (onState) onState(state, std::move(error));
}

void QuicLinkServer::setPeerToPeer(bool peerToPeer) {
    checkQueue();
    if (peerToPeer == peerToPeer_) return;
    peerToPeer_ = peerToPeer;
    if (!listener_) return;
    // The port in use is kept so that clients can find the server where it was: if 0 was requested
    // and the listener got 50123, the new one asks for 50123. If both are 0 there is no port to
    // fall back from, and the mark stays false. Peers already held are not touched.
    uint16_t kept = listener_->port() != 0 ? listener_->port() : requestedPort_;
    listener_->cancel();
    listener_.reset();
    ++listenerRestarts_;
    if (services_.advertiser && serviceName_) services_.advertiser->withdraw();
    listener_ = makeListener(kept, kept != 0);
    advertise();
}

// The timer.

void QuicLinkServer::tick() {
    uint64_t at = now();
    // The first test guards the unsigned subtraction: with a last report at 500 and a clock
    // reading of 400, the difference would wrap to a huge number and pass as overdue.
    bool reportTick = at >= lastPathReport_ && at - lastPathReport_ >= limits_.pathReportNanos;
    if (reportTick) lastPathReport_ = at;

    // The desk gives a token only when a prompt has run out; the peer it belongs to is then told
    // that its request expired.
    if (auto token = trust_->expireAllowPrompt(at))
        refuseAllow(*token, link::AllowResult::expired());
    reportRefusals();

    // Performing a session's events can close peers and erase them from peers_, which would break
    // a loop over the map. The copied pointers also keep a closed peer alive until the loop is
    // done.
    std::vector<PeerPtr> snapshot;
    for (auto& [id, peer] : peers_)
        snapshot.push_back(peer);
    for (auto& peer : snapshot) {
        perform(peer->session.tick(at), peer);
        if (reportTick && !peer->closed && peer->control) {
            // Collected off this turn, as the transport's figures are a report of their own.
            std::weak_ptr<QuicLinkServer> weak = weak_from_this();
            LinkPeerID id = peer->id;
            queue_.post([weak, id] {
                if (auto self = weak.lock()) self->recordPathReport(id);
            });
        }
    }
    // Cancelled, not destroyed, inside its own handler; the next wake replaces it.
    if (timer_ && !tickHasWork()) timer_->cancel();
}

void QuicLinkServer::recordPathReport(LinkPeerID id) {
    // The peer is looked up again by id, as it may have closed between the tick that posted this
    // and now.
    auto peer = find(id);
    if (!peer) return;
    auto sample = pathSample(peer->group->transferReport());
    peer->session.notePath(sample);
}

// Admission of connections.

void QuicLinkServer::acceptGroup(std::shared_ptr<platform::QuicConnection> group) {
    // The handshake is done and the certificate passed: it is known here.
    auto certificate = PeerCertificate::fromGroup(*group);
    std::optional<link::PeerFingerprint> fingerprint;
    if (certificate) fingerprint = certificate->fingerprint;
    const bool trusted = fingerprint && trust_->isTrusted(*fingerprint);
    // Two unknown handshakes can pass the check before either is held: only one stays.
    if (!trusted && holdsUnknownPeer()) {
        group->cancel();
        return;
    }
    // At the limit only a trusted arrival may push out a peer, and only an unknown one that is
    // still silent. With maxPeers at 1 and such a peer held, a trusted iPad takes its place; if
    // the held peer is trusted, the newcomer is cancelled.
    if (static_cast<int>(peers_.size()) >= limits_.maxPeers) {
        auto displaced = trusted ? silentUnknownPeer() : nullptr;
        if (!displaced) {
            group->cancel();
            return;
        }
        using Goodbye = link::ControlRecord::GoodbyeReason;
        // The session gets to say goodbye first, which may or may not close the peer. The call
        // below makes sure it has left the map before the new one is added.
        perform(displaced->session.close(Goodbye::replaced), displaced);
        if (!displaced->closed)
            closePeer(displaced, {link::LinkCloseReason::Local{Goodbye::replaced}});
    }
    // Ids count upwards and are not handed out again, so a late handler of a departed peer finds
    // nothing instead of reaching its successor.
    LinkPeerID id{nextPeer_++};
    link::DatagramFreshness::Policy freshness;
    // The times are in nanoseconds: a lateness of 60 ms at most, measured against a baseline
    // window of 2 s.
    freshness.maxLatenessNanos = 60'000'000;
    freshness.baselineWindowNanos = 2'000'000'000;
    freshness.baselineCapacity = 256;
    freshness.maxSequenceGap = 1'048'576;
    auto peer = std::make_shared<Peer>(
        Peer{id,
             group,
             link::LinkServerSession(now(), link::LinkProtocol::maxDatagramPayload,
                                     limits_.versions, freshness),
             link::LaneScheduler(32, 4, 262'144, 64),
             std::nullopt,
             nullptr,
             {},
             nullptr,
             false,
             0,
             fingerprint});
    // The peer must be in the map before the group starts, since both handlers carry only its id
    // and look it up there.
    peers_.emplace(id, peer);
    wakeTick();

    std::weak_ptr<QuicLinkServer> weak = weak_from_this();
    group->setStateHandler([weak, id](QuicState state, std::optional<platform::QuicError> error) {
        if (auto self = weak.lock()) self->groupStateChanged(id, state, std::move(error));
    });
    group->setNewStreamHandler([weak, id](std::shared_ptr<platform::QuicStream> stream) {
        if (auto self = weak.lock()) {
            self->acceptStream(id, std::move(stream));
        } else {
            stream->cancel();
        }
    });
    // Started last, so that no state or stream can be reported before its handler is set.
    group->start();
}

void QuicLinkServer::groupStateChanged(LinkPeerID id, QuicState state,
                                       std::optional<platform::QuicError> error) {
    // closePeer has already erased the peer when its lingering connection is finally cancelled, so
    // that late report ends here and the delegate does not hear of a second disconnect.
    auto peer = find(id);
    if (!peer) return;
    switch (state) {
    case QuicState::failed: closePeer(peer, transport(error ? error->text : "failed")); return;
    case QuicState::cancelled: closePeer(peer, transport("cancelled")); return;
    case QuicState::ready: break;
    default: return;
    }

    ++handshakesCompleted_;
    auto certificate = PeerCertificate::fromGroup(*peer->group);
    if (!certificate) {
        closePeer(peer, transport("peer certificate unusable"));
        return;
    }
    // Trust may have been given or withdrawn since the handshake was checked, so the answer from
    // acceptGroup is not reused.
    bool trusted = trust_->isTrusted(certificate->fingerprint);
    // An unknown iPad stays only while it can still pair or ask to be allowed.
    if (!trusted && !trust_->mayPair(certificate->fingerprint, now())) {
        closePeer(peer, transport("peer certificate not trusted"));
        return;
    }
    peer->certificate = certificate;
    // The channel names both ends by fingerprint and carries a binding taken from this very
    // connection, so pairing done over it cannot be carried to another. The session has to be
    // attached before openFlows lets bytes reach it.
    peer->session.attach(link::PairingChannel{identity_.fingerprint(), certificate->fingerprint,
                                              pairingBinding(*peer->group)},
                         trusted);
    openFlows(peer);
}

// Closing and stopping.

void QuicLinkServer::closePeer(const PeerPtr& peer, link::LinkCloseReason reason) {
    if (peer->closed) return;
    // Marked and erased before anything outside is called: a delegate that calls back into the
    // server finds the peer gone, and a nested close returns at the first line.
    peer->closed = true;
    // The reference passed in must not be the map's own element, which this erase destroys while
    // peer is still used below. Callers pass a pointer of their own, from find or a snapshot.
    peers_.erase(peer->id);
    uint64_t at = now();
    trust_->withdrawAllow(peer->id.raw, at);
    (void)peer->session.transportClosed("closed");
    // The metrics are read after the session has been told of the close, so the delegate gets its
    // final figures.
    if (auto delegate = liveDelegate())
        delegate->didDisconnect(*this, peer->id, reason, peer->session.metrics());
    if (onLingerScheduled_) onLingerScheduled_(peer->id, lingerNanos_);
    // The goodbye gets the linger to leave before the connection is torn down.
    auto group = peer->group;
    // Only the group is captured, so the connection is still torn down if the server is destroyed
    // during the linger; the destructor no longer sees this peer.
    queue_.postAfter(lingerNanos_, [group] { group->cancel(); });
}

void QuicLinkServer::stop(bool quitting) {
    checkQueue();
    // closePeer reads lingerNanos_, so the value chosen here holds for every peer closed below and
    // is put back at the end.
    lingerNanos_ = quitting ? quitLingerNanos : defaultLingerNanos;
    // A copy is needed because each close erases its peer from peers_.
    std::vector<PeerPtr> snapshot;
    for (auto& [id, peer] : peers_)
        snapshot.push_back(peer);
    for (auto& peer : snapshot) {
        perform(peer->session.close(link::ControlRecord::GoodbyeReason::shutdown), peer);
        // A session that had nothing more to say still leaves with the server.
        if (!peer->closed)
            closePeer(peer,
                      {link::LinkCloseReason::Local{link::ControlRecord::GoodbyeReason::shutdown}});
    }
    if (listener_) {
        listener_->cancel();
        listener_.reset();
        if (services_.advertiser && serviceName_) services_.advertiser->withdraw();
    }
    // With listener_ and timer_ both empty, the server is back where start can bring it up again.
    timer_.reset();
    lingerNanos_ = defaultLingerNanos;
}

}  // namespace vellox::quic

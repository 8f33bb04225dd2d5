/*
 * Takes one dial from handshake to close. The TLS check records a trust decision, which groupReady
 * tests again before openFlows makes the datagram flow and the control stream. When both are ready
 * startSession creates the session, tick then drives it, and finish tears everything down. The
 * state has no locks, so all of this must run on the client's queue. Callbacks hold the client
 * weakly, so a pending one does not keep it alive.
 */
#include "VelloxQUIC/QuicLinkClient.h"

#include "VelloxLink/LinkProtocol.h"
#include "VelloxQUIC/LinkRandom.h"
#include "VelloxQUIC/LinkTransport.h"
#include "VelloxQUIC/NetworkPathMonitor.h"

#include <algorithm>
#include <utility>

namespace vellox::quic {

namespace {

using platform::QuicState;

constexpr uint64_t tickNanos = 100'000'000;
// Ten tick periods, so ordinary timer jitter is not taken for a stall.
constexpr uint64_t stoodStillNanos = 1'000'000'000;
constexpr uint64_t cancelDelayNanos = 200'000'000;
constexpr std::size_t nonceBytes = 32;

}  // namespace

std::shared_ptr<QuicLinkClient>
QuicLinkClient::make(LinkIdentity identity, std::shared_ptr<TrustAuthority> trust,
                     platform::SerialQueue& queue,
                     std::shared_ptr<platform::QuicTransport> transport) {
    return std::make_shared<QuicLinkClient>(Key{}, std::move(identity), std::move(trust), queue,
                                            std::move(transport));
}

QuicLinkClient::QuicLinkClient(Key, LinkIdentity identity, std::shared_ptr<TrustAuthority> trust,
                               platform::SerialQueue& queue,
                               std::shared_ptr<platform::QuicTransport> transport)
    : queue_(queue), transport_(std::move(transport)), identity_(std::move(identity)),
      trust_(std::move(trust)) {}

QuicLinkClient::~QuicLinkClient() {
    timer_.reset();
    // Cancels at once, without the delay finish uses; after finish group_ is already null.
    if (group_) group_->cancel();
}

void QuicLinkClient::connect(const std::string& host, uint16_t port,
                             std::optional<std::string> serviceName, bool peerToPeer, bool wifiOnly,
                             std::optional<platform::QuicInterface> interface) {
    // At most one dial gets past this: the first sets group_, and finish leaves the phase Closed
    // for good.
    if (group_ || !std::holds_alternative<Phase::Connecting>(phase_.value)) return;
    serviceName_ = std::move(serviceName);

    LinkInterfaceParameters route;
    WifiLinkInterfaces::apply(route, peerToPeer, wifiOnly, interface);
    // Taken from the route, not the argument, because a given interface turns it on even when
    // peerToPeer is false.
    peerToPeer_ = route.includePeerToPeer;

    platform::QuicClientParameters parameters;
    parameters.options.applicationProtocols = {std::string(link::LinkProtocol::alpn)};
    parameters.options.idleTimeoutMillis = link::LinkProtocol::idleTimeoutMillis;
    parameters.options.maxDatagramFrameSize = link::LinkProtocol::maxDatagramPayload;
    // Opening limits on what the peer may send: four streams, 1 MiB on each and 4 MiB in all, so
    // four full streams just fit.
    parameters.options.initialMaxBidiStreams = 4;
    parameters.options.initialMaxStreamData = 1'048'576;
    parameters.options.initialMaxData = 4'194'304;
    parameters.identity = identity_.tlsIdentity();
    parameters.route.includePeerToPeer = route.includePeerToPeer;
    parameters.route.requiredInterface = route.requiredInterface;
    parameters.route.requiredInterfaceKind = route.requiredInterfaceKind;
    parameters.route.serviceClass = platform::QuicRouteOptions::ServiceClass::interactiveVoice;
    parameters.host = host;
    parameters.port = port;

    std::weak_ptr<QuicLinkClient> weak = weak_from_this();
    // Copies for the TLS check, which must still answer when the client is gone. The queue is held
    // by plain pointer and so must outlive the connection's callbacks.
    auto trust = trust_;
    auto label = serviceName_;
    platform::SerialQueue* queue = &queue_;
    parameters.verify = [weak, trust, label, queue](std::vector<std::vector<uint8_t>> chain,
                                                    platform::QuicVerifyCompletion completion) {
        // The decision may capture by reference because verifyPeer calls it before returning.
        verifyPeer(
            chain,
            [&](const std::optional<PeerCertificate>& certificate) {
                if (auto self = weak.lock()) return self->decideTrust(certificate, label);
                // With no client left, the same question is put to the trust authority, but
                // nothing is recorded or reported.
                if (!certificate) return false;
                return trust->decide(certificate->fingerprint, label, queue->now()).kind() !=
                       link::TrustDecision::Kind::rejected;
            },
            completion);
    };

    group_ = transport_->makeConnection(parameters, queue_);
    // Both handlers are set before start, so no early state change or stream goes unseen.
    group_->setStateHandler([weak](QuicState state, std::optional<platform::QuicError> error) {
        if (auto self = weak.lock()) self->groupStateChanged(state, std::move(error));
    });
    group_->setNewStreamHandler([weak](std::shared_ptr<platform::QuicStream> stream) {
        if (auto self = weak.lock()) {
            self->inboundConnection(std::move(stream));
        } else {
            stream->cancel();
        }
    });
    group_->start();
    connectStartedAt_ = now();
    timer_ = queue_.repeating(now() + tickNanos, tickNanos, [weak] {
        if (auto self = weak.lock()) self->tick();
    });
}

// Runs inside the handshake, before groupReady, and keeps the decision and certificate for it. A
// missing certificate is rejected as an unknown peer.
bool QuicLinkClient::decideTrust(const std::optional<PeerCertificate>& certificate,
                                 const std::optional<std::string>& label) {
    auto decision = certificate
                        ? trust_->decide(certificate->fingerprint, label, now())
                        : link::TrustDecision::rejected(link::TrustRejection::unknownPeer());
    trustDecision_ = decision;
    peerCertificate_ = certificate;
    if (onTrust) onTrust(decision, certificate);
    bool accepted = decision.kind() != link::TrustDecision::Kind::rejected;
    if (!accepted) {
        std::weak_ptr<QuicLinkClient> weak = weak_from_this();
        // Posted rather than called, because this still runs inside the transport's TLS check; the
        // verdict goes back first and the connection is closed afterwards.
        queue_.post([weak] {
            if (auto self = weak.lock()) self->closeTransport("Mac identity not trusted");
        });
    }
    return accepted;
}

void QuicLinkClient::groupStateChanged(QuicState state, std::optional<platform::QuicError> error) {
    switch (state) {
    case QuicState::failed: closeTransport(error ? error->text : "failed"); break;
    // Also reached through the cancel that finish schedules; by then the phase is Closed and the
    // call changes nothing.
    case QuicState::cancelled: closeTransport("cancelled"); break;
    case QuicState::ready: groupReady(); break;
    default: break;
    }
}

void QuicLinkClient::groupReady() {
    // A ready event can still arrive after finish has let go of the connection.
    if (!group_) return;
    handshakeCompleted_ = true;
    auto certificate = PeerCertificate::fromGroup(*group_);
    if (!certificate) {
        closeTransport("Mac certificate unusable");
        return;
    }
    // Without a recorded, accepting decision the link goes no further, even though the transport
    // reports ready.
    if (!trustDecision_ || trustDecision_->kind() == link::TrustDecision::Kind::rejected) {
        closeTransport("Mac certificate not trusted");
        return;
    }
    uint64_t at = now();
    if (trustDecision_->kind() == link::TrustDecision::Kind::trusted) {
        // The Mac may have been forgotten since the handshake.
        if (trust_->records().record(certificate->fingerprint)) {
            // Neither pairingStart_ nor allowStart_ is set on this path, so startSession begins
            // with no pairing.
            openFlows();
        } else {
            closeTransport("Mac certificate not trusted");
        }
        return;
    }

    // From here the peer is not yet trusted and may only pair or be asked to allow. The
    // certificate must be the one the handshake judged, and mayPair is asked again with the
    // current time.
    if (trustDecision_->fingerprint() != certificate->fingerprint ||
        !trust_->mayPair(certificate->fingerprint, at)) {
        closeTransport("Mac certificate not trusted");
        return;
    }
    // Ties the pairing or allow exchange to both identities and to this one TLS session.
    link::PairingChannel channel{identity_.fingerprint(), certificate->fingerprint,
                                 pairingBinding(*group_)};
    auto ticket = trust_->ticket();
    // A ticket serves only before its expiry, below its mismatch limit and for this peer; at
    // exactly expiresAt it is already too late. One that fails here can still lead to the allow
    // request below.
    if (ticket && at < ticket->expiresAt &&
        ticket->mismatches < link::PairingTicket::maxMismatches &&
        ticket->matches(certificate->fingerprint)) {
        pairingStart_ =
            link::PairingStart{ticket->method(), LinkRandom::bytes(nonceBytes), channel};
        openFlows();
    } else if (trust_->hasAllowIntent(at) && serviceName_) {
        allowStart_ = link::AllowStart{LinkRandom::bytes(nonceBytes), allowName, channel};
        openFlows();
    } else {
        closeTransport("pairing ticket gone");
    }
}

void QuicLinkClient::inboundConnection(std::shared_ptr<platform::QuicStream> stream) {
    // Display mode's video streams, once the link is up; the transport hands over streams only.
    if (std::holds_alternative<Phase::Established>(phase_.value) && onInboundStream) {
        onInboundStream(std::move(stream));
    } else {
        // Streams that come before the link is established, or while no handler is set, are turned
        // away.
        stream->cancel();
    }
}

void QuicLinkClient::openFlows() {
    // A set control_ means the flows were opened already, so a second call does nothing.
    if (!group_ || control_) return;
    auto datagram = openDatagramFlow(*group_);
    auto control = group_->openStream();
    if (!datagram || !control) {
        closeTransport("could not open the link flows");
        return;
    }
    // Both members are stored before either flow starts, because a ready event leads to
    // startSession, which reads datagram_.
    datagram_ = datagram;
    control_ = control;
    std::weak_ptr<QuicLinkClient> weak = weak_from_this();
    datagram_->setStateHandler([weak](QuicState state, std::optional<platform::QuicError> error) {
        if (auto self = weak.lock()) self->flowStateChanged(false, state, std::move(error));
    });
    control_->setStateHandler([weak](QuicState state, std::optional<platform::QuicError> error) {
        if (auto self = weak.lock()) self->flowStateChanged(true, state, std::move(error));
    });
    datagram_->start();
    control_->start();
    readControl();
}

void QuicLinkClient::flowStateChanged(bool isControl, QuicState state,
                                      std::optional<platform::QuicError> error) {
    if (state == QuicState::failed) {
        closeTransport(std::string(isControl ? "control flow: " : "datagram flow: ") +
                       (error ? error->text : ""));
    } else if (state == QuicState::ready) {
        (isControl ? controlReady_ : datagramReady_) = true;
        // Tried on each ready event, in either order; the first attempt returns early and the
        // second finds both flags set.
        startSession();
    }
}

void QuicLinkClient::startSession() {
    // The ready flags stay true after a close. The datagram_ test is what keeps a late ready event
    // from starting a session on a closed client.
    if (!controlReady_ || !datagramReady_ || session_ || !datagram_) return;
    auto size = static_cast<int64_t>(std::min<std::size_t>(datagram_->maximumDatagramSize(),
                                                           link::LinkProtocol::maxDatagramPayload));
    link::LinkClientSession session(link::LinkProtocol::versions, size);
    // One pass of groupReady sets at most one of the two starts; for a trusted peer startPairing
    // receives nullopt.
    auto events = allowStart_ ? session.startAllow(now(), *allowStart_)
                              : session.startPairing(now(), pairingStart_);
    // Stored before its events are performed, so work they set off finds the session in place.
    session_ = std::move(session);
    perform(events);
}

void QuicLinkClient::tick() {
    uint64_t at = now();
    if (!session_) {
        // The comparison guards the unsigned subtraction, which would otherwise wrap to a huge
        // elapsed time.
        uint64_t elapsed = at >= connectStartedAt_ ? at - connectStartedAt_ : 0;
        // The caller's limit counts only until the TLS check has decided; after that DialTimeout
        // gets nullopt and applies its own.
        auto requested = trustDecision_ ? std::nullopt : std::optional(unansweredTimeoutNanos);
        if (link::DialTimeout::expired(elapsed, requested)) closeTransport("connect timed out");
        // Returns before lastTickAt_ is set, so stall detection starts with the session's first
        // tick and 0 means none yet.
        return;
    }
    // Ticks ten times a second: one a second or more late means this queue stood still (a long
    // task, a stalled process), not that the Mac went quiet.
    if (lastTickAt_ != 0 && at > lastTickAt_ && at - lastTickAt_ >= stoodStillNanos) {
        // With ticks at 5.0 s and 6.3 s, the session hears of a 1.3 s gap before it is ticked for
        // the later time.
        session_->stoodStill(lastTickAt_, at);
        lastStallEnd_ = at;
        lastStallNanos_ = at - lastTickAt_;
    }
    lastTickAt_ = at;
    auto events = session_->tick(at);
    perform(events);
    if (lanes_.hasPendingPen()) pump();
    // Performing the events may have closed the client, so control_ is tested and session_ is not
    // touched again. Reports are at least 2 s apart.
    if (control_ && at >= lastPathReport_ && at - lastPathReport_ >= 2'000'000'000) {
        lastPathReport_ = at;
        std::weak_ptr<QuicLinkClient> weak = weak_from_this();
        queue_.post([weak] {
            if (auto self = weak.lock()) self->transferReport();
        });
    }
}

void QuicLinkClient::closeTransport(const std::string& text) {
    // The session is told first because finish destroys it. Its events are dropped, as there is no
    // transport left to carry them.
    if (session_) (void)session_->transportClosed(text);
    finish({link::LinkCloseReason::Transport{text}});
}

void QuicLinkClient::finish(link::LinkCloseReason reason) {
    // The first close wins: later calls change neither the reason nor the figures, and onPhase is
    // not called again.
    if (std::holds_alternative<Phase::Closed>(phase_.value)) return;
    // Copied before the session goes, so metrics() keeps answering after the close.
    if (session_) closedMetrics_ = session_->metrics();
    const uint64_t at = now();
    // A stall no tick has seen yet: with the last tick at 10.0 s and the close at 12.5 s, 2.5 s is
    // kept.
    if (lastTickAt_ != 0 && at > lastTickAt_ && at - lastTickAt_ >= stoodStillNanos) {
        stoodStillAtClose_ = at - lastTickAt_;
    } else if (lastStallEnd_ != 0 && at >= lastStallEnd_ &&
               at - lastStallEnd_ <= link::LinkProtocol::pingIntervalNanos) {
        // Otherwise the last stall a tick found counts, provided it ended no more than one ping
        // interval ago.
        stoodStillAtClose_ = lastStallNanos_;
    }
    timer_.reset();
    auto group = std::move(group_);
    group_.reset();
    control_.reset();
    datagram_.reset();
    session_.reset();
    // The task owns the connection until it runs, even if the client is destroyed first. The delay
    // leaves time for a goodbye from disconnect to go out.
    if (group) queue_.postAfter(cancelDelayNanos, [group] { group->cancel(); });
    phase_ = Phase{Phase::Closed{std::move(reason)}};
    // Called last, so the handler sees a client whose flows, session and timer are already gone.
    if (onPhase) onPhase(phase_);
}

void QuicLinkClient::disconnect(link::ControlRecord::GoodbyeReason reason) {
    // Must come before finish, which drops the session and the control stream. If performing the
    // events closes the client, that earlier reason stands.
    if (session_) perform(session_->close(reason));
    finish({link::LinkCloseReason::Local{reason}});
}

link::LinkMetrics QuicLinkClient::metrics() const {
    return session_ ? session_->metrics() : closedMetrics_;
}

bool QuicLinkClient::isEstablished() const {
    return std::holds_alternative<Phase::Established>(phase_.value);
}

std::optional<uint8_t> QuicLinkClient::negotiatedVersion() const {
    if (auto* established = std::get_if<Phase::Established>(&phase_.value))
        return established->negotiated.version;
    return std::nullopt;
}

std::optional<link::WifiPathChooser::Path> QuicLinkClient::wifiPath() const {
    // Nothing before connect and after the close, since group_ is set only in between.
    if (!group_) return std::nullopt;
    auto path = group_->currentPath();
    if (!path) return std::nullopt;
    std::vector<link::NetworkPath::Interface> interfaces;
    for (const auto& interface : path->interfaces)
        if (auto converted = NetworkPathMonitor::convert(interface))
            interfaces.push_back(*converted);
    return link::WifiPathChooser::pathOf(interfaces);
}

}  // namespace vellox::quic

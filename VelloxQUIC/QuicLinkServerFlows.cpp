// How the QUIC link server reads each peer's datagram flow and streams, performs what the peer's
// session decides, and sends control records through the peer's lanes.

#include "VelloxQUIC/QuicLinkServer.h"

#include "VelloxQUIC/LinkRandom.h"
#include "VelloxQUIC/LinkTransport.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>
#include <variant>

namespace vellox::quic {

namespace {

using Event = link::LinkServerSession::Event;

// One largest control record: a 4-byte header and a 256-byte payload.
constexpr std::size_t maxControlRead = 260;
constexpr std::size_t pairingNonceBytes = 32;

link::LinkCloseReason transport(std::string text) {
    return {link::LinkCloseReason::Transport{std::move(text)}};
}

}  // namespace

// Sets up the peer's one datagram flow. The peer must already be in the table: the state handler
// and receiveDatagrams look it up again by id, so a peer closed meanwhile is left alone. The
// handler goes in before start so that an early failure is not missed.
void QuicLinkServer::openFlows(const PeerPtr& peer) {
    auto flow = openDatagramFlow(*peer->group);
    if (!flow) {
        closePeer(peer, transport("no datagram flow"));
        return;
    }
    peer->datagram = flow;
    std::weak_ptr<QuicLinkServer> weak = weak_from_this();
    LinkPeerID id = peer->id;
    flow->setStateHandler(
        [weak, id](platform::QuicState state, std::optional<platform::QuicError> error) {
            if (state != platform::QuicState::failed) return;
            auto self = weak.lock();
            if (!self) return;
            if (auto peer = self->findOpen(id))
                self->closePeer(peer, transport("datagram flow: " + (error ? error->text : "")));
        });
    flow->start();
    receiveDatagrams(id);
}

void QuicLinkServer::receiveDatagrams(LinkPeerID id) {
    auto peer = findOpen(id);
    if (!peer || !peer->datagram) return;
    // One standing handler for the peer's flow: nothing is made per datagram on the way in. A
    // failure ends the flow's datagrams and reaches the flow's state handler.
    std::weak_ptr<QuicLinkServer> weak = weak_from_this();
    peer->datagram->setReceiveHandler(
        [weak, id](std::span<const uint8_t> datagram, std::optional<platform::QuicError> error) {
            if (error) return;
            if (auto self = weak.lock()) self->datagramReceived(id, datagram);
        });
}

// Lets the session split one datagram into pen packets and hands them to the delegate in the order
// of the reading. One receive time, taken before the reading, serves all of them.
void QuicLinkServer::datagramReceived(LinkPeerID id, std::span<const uint8_t> datagram) {
    auto peer = findOpen(id);
    if (!peer) return;
    if (!datagram.empty()) {
        uint64_t at = now();
        // The packets are views of the datagram's bytes, which outlive this call; the timings
        // are copied out of the session, which the delegate may reach again.
        const auto reading = peer->session.readDatagram(datagram, at);
        const auto payloads = reading.payloads();
        const auto& lastTimings = peer->session.lastTimings();
        // Timings are matched to packets by index, so they count only when there is one for each
        // packet. With 3 packets and 2 timings, all 3 are delivered without timing.
        const bool timed = lastTimings.size() == payloads.size();
        std::array<link::PenSampleTiming, link::LinkServerSession::DatagramReading::maxPackets>
            timings{};
        if (timed) std::copy(lastTimings.begin(), lastTimings.end(), timings.begin());
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            // The delegate may have closed this peer from inside the previous call; the packets
            // left in the datagram are then dropped.
            if (peer->closed) return;
            auto delegate = liveDelegate();
            if (!delegate) continue;
            delegate->didReceiveTimedDatagram(
                *this, payloads[i], id, at,
                timed ? std::optional<link::PenSampleTiming>(timings[i]) : std::nullopt);
        }
    }
}

// Takes an inbound stream, starts it and begins reading. With the default limit of 4, a fifth
// stream closes the session even if earlier ones have ended, since receiveControlBytes leaves an
// ended stream in the list.
void QuicLinkServer::acceptStream(LinkPeerID id, std::shared_ptr<platform::QuicStream> stream) {
    auto peer = findOpen(id);
    if (!peer) {
        stream->cancel();
        return;
    }
    // The transport hands over streams only; the one datagram flow is the one opened here.
    if (static_cast<int>(peer->streams.size()) < limits_.maxStreamsPerPeer) {
        peer->streams.push_back(stream);
        stream->start();
        readStream(id, stream);
        return;
    }
    perform(peer->session.close(link::ControlRecord::GoodbyeReason::protocolError), peer);
}

// Asks for one read; receiveControlBytes asks for the next. 600 waiting bytes need at least three
// reads (260 + 260 + 80), so reads need not match record boundaries, and the session is given the
// raw bytes. The handler holds the stream weakly, because a strong hold would let a pending read
// keep its own stream alive.
void QuicLinkServer::readStream(LinkPeerID id,
                                const std::shared_ptr<platform::QuicStream>& stream) {
    std::weak_ptr<QuicLinkServer> weak = weak_from_this();
    std::weak_ptr<platform::QuicStream> weakStream = stream;
    stream->receive(1, maxControlRead,
                    [weak, id, weakStream](std::vector<uint8_t> bytes, bool complete,
                                           std::optional<platform::QuicError> error) {
                        auto self = weak.lock();
                        auto stream = weakStream.lock();
                        if (self && stream)
                            self->receiveControlBytes(id, stream, std::move(bytes), complete,
                                                      std::move(error));
                    });
}

void QuicLinkServer::receiveControlBytes(LinkPeerID id,
                                         const std::shared_ptr<platform::QuicStream>& stream,
                                         std::vector<uint8_t> bytes, bool complete,
                                         std::optional<platform::QuicError> error) {
    auto peer = findOpen(id);
    if (!peer) return;
    if (!bytes.empty()) {
        // The first stream that carries bytes is the control stream for the life of the peer.
        if (!peer->control) peer->control = stream;
        // Once stream A has carried bytes, bytes on a stream B are a protocol error; they are not
        // passed to the session.
        if (peer->control != stream) {
            perform(peer->session.close(link::ControlRecord::GoodbyeReason::protocolError), peer);
            return;
        }
        perform(peer->session.receiveControl(bytes, now()), peer);
    }
    // Checked after the bytes, so a record that arrives together with the end of the stream is
    // performed first. A stream that ends before carrying any bytes is not the control stream and
    // does not close the peer.
    if (peer->control == stream && (complete || error)) {
        closePeer(peer, transport(error ? error->text : "control stream ended"));
        return;
    }
    // Another stream that ends or fails is simply read no more.
    if (!error && !complete && !peer->closed) readStream(id, stream);
}

// Carries out the session's decisions in order. Answers given to the session produce further
// events, which a nested call performs at once, before the rest of this list. The caller must hold
// its own PeerPtr throughout, since closing the peer can take it out of the table.
void QuicLinkServer::perform(const link::LinkServerSession::Events& events, const PeerPtr& peer) {
    for (const auto& event : events) {
        // An earlier event, a nested call or the delegate may have closed the peer; the remaining
        // events then no longer apply.
        if (peer->closed) return;
        bool stop = std::visit(
            [&](const auto& e) -> bool {
                using E = std::decay_t<decltype(e)>;
                // The pairing and allow steps act on the certificate's fingerprint or show it to
                // the user, so without one the peer is closed and the visitor returns true to end
                // the loop.
                auto needCertificate = [&]() -> bool {
                    if (peer->certificate) return true;
                    closePeer(peer, transport("no certificate"));
                    return false;
                };
                if constexpr (std::is_same_v<E, Event::Send>) {
                    if (!peer->lanes.enqueueControl(e.bytes)) {
                        closePeer(peer, {link::LinkCloseReason::ControlQueueFull{}});
                        return true;
                    }
                    pump(peer);
                } else if constexpr (std::is_same_v<E, Event::PairingRequested>) {
                    auto availability = trust_->pairingAvailability(now());
                    auto nonce = LinkRandom::bytes(pairingNonceBytes);
                    perform(peer->session.answerPairingRequest(availability, nonce), peer);
                } else if constexpr (std::is_same_v<E, Event::VerifyPairing>) {
                    if (!needCertificate()) return true;
                    // The trust authority decides first, then the delegate hears the verdict, then
                    // the session gets it. If the delegate closes the peer, the nested perform
                    // returns without acting on the session's events.
                    auto verdict = trust_->checkPairingProof(peer->certificate->fingerprint,
                                                             peer->certificate->label, e.method,
                                                             e.transcript, e.proof, now());
                    if (auto delegate = liveDelegate())
                        delegate->didReceivePairingCode(*this, verdict, *peer->certificate);
                    perform(peer->session.deliverPairingVerdict(verdict), peer);
                } else if constexpr (std::is_same_v<E, Event::AllowRequested>) {
                    if (!needCertificate()) return true;
                    // The peer's raw id serves as the token of the claim; refuseAllow and
                    // answerAllow turn that token back into a peer. The session gets the outcome
                    // together with a fresh nonce.
                    auto refusal = trust_->claimAllow(peer->id.raw, peer->certificate->fingerprint,
                                                      e.request.name, now());
                    auto nonce = LinkRandom::bytes(pairingNonceBytes);
                    perform(peer->session.answerAllowRequest(refusal, nonce), peer);
                } else if constexpr (std::is_same_v<E, Event::AllowPrompt>) {
                    if (!needCertificate()) return true;
                    // If the trust authority does not take the code for this peer, the user is not
                    // asked and the session is told busy.
                    if (!trust_->setAllowCode(peer->id.raw, e.code, now())) {
                        perform(peer->session.decideAllow(link::AllowResult::busy(), now()), peer);
                        return true;
                    }
                    if (auto delegate = liveDelegate())
                        delegate->didRequestWifiAllow(*this, e.name, e.code, *peer->certificate);
                } else if constexpr (std::is_same_v<E, Event::RequestAdmission>) {
                    auto delegate = liveDelegate();
                    // Without a certificate or a living delegate the answer is no, so a server
                    // whose owner is gone admits nobody.
                    bool admitted = peer->certificate && delegate &&
                                    delegate->shouldAdmit(*this, peer->id, *peer->certificate);
                    perform(peer->session.admissionVerdict(admitted, now()), peer);
                } else if constexpr (std::is_same_v<E, Event::Command>) {
                    if (auto delegate = liveDelegate())
                        delegate->didReceiveStreamMessage(*this, e.message, peer->id, now());
                } else if constexpr (std::is_same_v<E, Event::Pen>) {
                    if (auto delegate = liveDelegate())
                        delegate->didReceiveTimedDatagram(*this, e.packet, peer->id, now(),
                                                          std::nullopt);
                } else if constexpr (std::is_same_v<E, Event::Closed>) {
                    closePeer(peer, e.reason);
                }
                // established and paired need nothing here.
                return false;
            },
            event.value);
        if (stop) return;
    }
}

// Sends what the lanes release now. Each completed send comes back through controlSendCompleted,
// which tells the lanes and pumps again, so records the lanes held back go out as earlier ones
// finish.
void QuicLinkServer::pump(const PeerPtr& peer) {
    while (auto item = peer->lanes.next(now())) {
        auto* control = std::get_if<link::LaneScheduler::Control>(&*item);
        if (!control) continue;  // the Mac never queues pen datagrams
        // Until a stream from the iPad has carried bytes there is nowhere to write. The record is
        // discarded and counted as sent, because no completion would come for it later.
        if (!peer->control) {
            peer->lanes.controlSendCompleted();
            continue;
        }
        std::weak_ptr<QuicLinkServer> weak = weak_from_this();
        LinkPeerID id = peer->id;
        peer->control->send(std::move(control->bytes), controlContext(), false,
                            [weak, id](std::optional<platform::QuicError>) {
                                if (auto self = weak.lock()) self->controlSendCompleted(id);
                            });
    }
}

void QuicLinkServer::controlSendCompleted(LinkPeerID id) {
    // A failed send is not the peer's end: the stream's own failure ends it through the reads.
    auto peer = find(id);
    // A completion may come after the peer has left the table; there are no lanes left to advance.
    if (!peer) return;
    peer->lanes.controlSendCompleted();
    pump(peer);
}

}  // namespace vellox::quic

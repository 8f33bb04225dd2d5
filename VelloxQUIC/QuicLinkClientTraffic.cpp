// What moves over the iPad's end of the link once its session runs: pen datagrams and command
// records through the send lanes, the control stream's bytes into the session, and the session's
// events performed against the trust gate, its store and the app's callbacks.

#include "VelloxQUIC/QuicLinkClient.h"

#include "VelloxQUIC/LinkTransport.h"

#include <type_traits>
#include <utility>

namespace vellox::quic {

namespace {

using Event = link::LinkClientSession::Event;
// This bounds one receive on the control stream, not the stream itself: readControl asks again
// after each delivery, so whatever does not fit arrives in later turns.
constexpr std::size_t maxControlRead = 260;

}  // namespace

// Performs the session's events in order. Some cases feed a result back into the session, which
// answers with events of its own; those run in a nested perform, and the case then returns true so
// that the rest of the outer list is dropped. App callbacks and nested calls can close the client
// midway, which is why the phase is looked at before each event.
void QuicLinkClient::perform(const link::LinkClientSession::Events& events) {
    for (const auto& event : events) {
        // Every case that ends the list says so; a closed client takes no further step.
        if (std::holds_alternative<Phase::Closed>(phase_.value)) return;
        bool stop = std::visit(
            [&](const auto& e) -> bool {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, Event::Send>) {
                    // A record that finds no room in the control lane ends the link instead of
                    // being left out, so the peer never gets a control stream with a gap in it.
                    if (!lanes_.enqueueControl(e.bytes)) {
                        finish({link::LinkCloseReason::ControlQueueFull{}});
                        return true;
                    }
                    pump();
                } else if constexpr (std::is_same_v<E, Event::SignPairing>) {
                    if (!pairingStart_ || !session_) {
                        closeTransport("no pairing");
                        return true;
                    }
                    // The proof is bound to the peer named when pairing started, so pairingStart_
                    // has to be there as well as the session that receives the answer.
                    auto proof =
                        trust_->ticketProof(e.transcript, pairingStart_->channel.peer, now());
                    perform(session_->signPairing(proof));
                    return true;
                } else if constexpr (std::is_same_v<E, Event::PairingConfirmed>) {
                    if (!pairingStart_ || !session_) {
                        closeTransport("no pairing");
                        return true;
                    }
                    auto completion = trust_->completePairing(pairingStart_->channel.peer,
                                                              e.transcript, e.confirmation, now());
                    if (onPairing) onPairing(completion);
                    // onPairing runs app code that may have closed the client, so session_ is
                    // tested again although it was present above.
                    if (session_) perform(session_->complete(completion));
                    return true;
                } else if constexpr (std::is_same_v<E, Event::AllowCode>) {
                    if (onAllowCode) onAllowCode(e.code);
                } else if constexpr (std::is_same_v<E, Event::AllowConfirmed>) {
                    if (!allowStart_ || !serviceName_ || !session_) {
                        closeTransport("no allow");
                        return true;
                    }
                    auto completion =
                        trust_->checkAllowConfirmation(allowStart_->channel.peer, *serviceName_,
                                                       e.transcript, e.confirmation, now());
                    if (onPairing) onPairing(completion);
                    if (session_) perform(session_->complete(completion));
                    return true;
                } else if constexpr (std::is_same_v<E, Event::Established>) {
                    Phase next{Phase::Established{e.negotiated}};
                    // An Established event that carries the same negotiated value as the current
                    // phase changes nothing, and the app is not told twice.
                    if (!(phase_ == next)) {
                        phase_ = next;
                        if (onPhase) onPhase(phase_);
                    }
                } else if constexpr (std::is_same_v<E, Event::Command>) {
                    if (onCommand) onCommand(e.message);
                } else if constexpr (std::is_same_v<E, Event::Closed>) {
                    finish(e.reason);
                    return true;
                }
                // paired: onPairing has already been told.
                return false;
            },
            event.value);
        if (stop) return;
    }
}

// True means the packet was accepted into the lanes, not that it has left: a newer packet can
// still take its place. False comes back when there is no datagram flow or session, or when the
// session yields nothing to send for this packet.
bool QuicLinkClient::sendPen(std::span<const uint8_t> penPacket) {
    uint64_t at = now();
    if (!datagram_ || !session_) return false;
    auto send = session_->sendPen(penPacket, at);
    if (!send) return false;
    if (onPenSend) {
        // This has to be asked before offerPen, after which the waiting datagram would be the new
        // one. The event carries the time of the new packet; the older packet's time is
        // overwritten in pendingPenAt_, which has room for one.
        if (lanes_.hasPendingPen()) onPenSend(PenSendEvent{PenSendEvent::Superseded{at}});
        pendingPenAt_ = at;
    }
    lanes_.offerPen(std::move(send->datagram));
    // When the session also returns a transition, it is queued in addition to the datagram, and
    // the single pump below serves both.
    if (send->transition) lanes_.enqueueTransition(std::move(*send->transition));
    pump();
    return true;
}

// Commands are accepted only while the session is Established. A false result usually leaves the
// link as it was, but a full control lane closes the client before false is returned.
bool QuicLinkClient::sendCommand(std::span<const uint8_t> payload) {
    if (!session_ || !std::holds_alternative<link::LinkClientSession::State::Established>(
                         session_->state().value))
        return false;
    auto record = session_->commandRecord(payload);
    if (!record) return false;
    if (!lanes_.enqueueControl(std::move(*record))) {
        finish({link::LinkCloseReason::ControlQueueFull{}});
        return false;
    }
    pump();
    return true;
}

// Hands items to the transport until the lanes give no more. Every item taken from next must be
// answered by controlSendCompleted or penSendCompleted, as that is how the lanes learn that the
// send is over. If the flow is missing, the item is dropped and the lanes are told at once;
// otherwise the transport's completion does it.
void QuicLinkClient::pump() {
    while (auto item = lanes_.next(now())) {
        std::weak_ptr<QuicLinkClient> weak = weak_from_this();
        if (auto* control = std::get_if<link::LaneScheduler::Control>(&*item)) {
            if (!control_) {
                lanes_.controlSendCompleted();
                continue;
            }
            control_->send(std::move(control->bytes), controlContext(), false,
                           [weak](std::optional<platform::QuicError> error) {
                               if (auto self = weak.lock()) self->controlSendCompleted(error);
                           });
            continue;
        }
        auto& pen = std::get<link::LaneScheduler::Pen>(*item);
        // The time leaves the slot together with its datagram, so a packet offered while this one
        // is in flight records its own. It is empty if no onPenSend was set when the packet was
        // offered, and then no event follows.
        auto taken = std::exchange(pendingPenAt_, std::nullopt);
        if (!datagram_) {
            lanes_.penSendCompleted();
            if (taken && onPenSend) onPenSend(PenSendEvent{PenSendEvent::Dropped{now()}});
            continue;
        }
        datagram_->send(std::move(pen.bytes), penContext(),
                        [weak, taken](std::optional<platform::QuicError> error) {
                            if (auto self = weak.lock()) self->penSendCompleted(error, taken);
                        });
    }
    copyLaneCounters();
}

void QuicLinkClient::copyLaneCounters() {
    if (session_) session_->noteLanes(lanes_);
}

// The app is told first and the lane released afterwards; only then is a datagram that has been
// waiting pumped. The flag given to noteSendError is true for pen datagrams and false for control
// records.
void QuicLinkClient::penSendCompleted(std::optional<platform::QuicError> error,
                                      std::optional<uint64_t> taken) {
    if (error && session_) session_->noteSendError(true);
    if (taken && onPenSend)
        onPenSend(PenSendEvent{PenSendEvent::Processed{*taken, now(), error.has_value()}});
    lanes_.penSendCompleted();
    if (lanes_.hasPendingPen()) pump();
}

// An error is only noted in the session here and does not close the link. The lane is released
// either way, so queued records keep moving.
void QuicLinkClient::controlSendCompleted(std::optional<platform::QuicError> error) {
    if (error && session_) session_->noteSendError(false);
    lanes_.controlSendCompleted();
    pump();
}

// Only one receive is asked for at a time: receiveControl issues the next after the session has
// handled the last bytes, which keeps them in stream order.
void QuicLinkClient::readControl() {
    if (!control_) return;
    std::weak_ptr<QuicLinkClient> weak = weak_from_this();
    control_->receive(1, maxControlRead,
                      [weak](std::vector<uint8_t> bytes, bool complete,
                             std::optional<platform::QuicError> error) {
                          if (auto self = weak.lock())
                              self->receiveControl(std::move(bytes), complete, std::move(error));
                      });
}

void QuicLinkClient::receiveControl(std::vector<uint8_t> bytes, bool complete,
                                    std::optional<platform::QuicError> error) {
    if (!control_) return;
    // Bytes come before the end or the error, since one delivery can carry both and its last
    // records still count.
    if (!bytes.empty() && session_) perform(session_->receiveControl(bytes, now()));
    if (!control_) return;  // the bytes closed the client
    if (!complete && !error) {
        readControl();
        return;
    }
    closeTransport(error ? error->text : "control stream ended");
}

// Common path for steps that start outside the session: it supplies the current time and performs
// the events that come back. Without a session the step is not run at all.
void QuicLinkClient::applyToSession(
    const std::function<link::LinkClientSession::Events(link::LinkClientSession&, uint64_t)>&
        step) {
    if (!session_) return;
    perform(step(*session_, now()));
}

void QuicLinkClient::confirmAllow() {
    applyToSession(
        [](link::LinkClientSession& session, uint64_t at) { return session.confirmAllowCode(at); });
}

void QuicLinkClient::networkPathChanged() {
    applyToSession([](link::LinkClientSession& session, uint64_t at) {
        return session.networkPathChanged(at);
    });
}

void QuicLinkClient::transferReport() {
    // Figures are taken only while there is both a session to note them and a connection group to
    // report them.
    if (!session_ || !group_) return;
    session_->notePath(pathSample(group_->transferReport()));
}

}  // namespace vellox::quic

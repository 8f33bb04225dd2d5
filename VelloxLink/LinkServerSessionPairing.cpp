// The pairing and allow exchanges of the Mac's link session: an iPad that is not trusted pairs
// with the code or QR the Mac shows, or asks the Mac's user to allow it, before its hello.
#include "VelloxLink/LinkServerSession.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace vellox::link {

namespace {

using Record = ControlRecord;
using S = LinkServerSession::State;
using E = LinkServerSession::Event;

// The record is encoded when the event is made, so the caller receives finished bytes and needs no
// access to the record afterwards.
E send(const Record& record) {
    return E{E::Send{encodedOrEmpty(record)}};
}

}  // namespace

// First step of pairing. On success nothing is sent: the request and the chosen version wait in
// the state until the caller answers the event through answerPairingRequest.
void LinkServerSession::handlePairRequest(const PairRequest& request, Events& events) {
    // pairedOnce_ is set by an accepted pairing and by an accepted allow alike, so neither
    // exchange can follow the other on one connection.
    if (!channel_ || pairedOnce_) {
        return protocolFailure("pairing not allowed on this connection", events);
    }
    // The transcript built in handlePairProof needs the binding, so its absence ends the exchange
    // before the Mac is asked for anything.
    if (!channel_->hasBinding()) return protocolFailure("no TLS channel binding", events);
    const auto version = exchangeVersion(versions_, request.versions, LinkProtocol::pairingVersion);
    if (!version) {
        // The same result is given twice: as the reason for closing and as the record for the
        // iPad.
        return closeWith(
            LinkCloseReason{LinkCloseReason::PairingRefused{PairResult::versionUnsupported()}},
            Record{PairResult::versionUnsupported()}, events);
    }
    state_ = State{S::PairingRequested{request, *version}};
    events.push_back(E{E::PairingRequested{request.method}});
}

// Second step of pairing: turns what the Mac can offer into a challenge or a refusal. An answer
// that arrives when no request is waiting, for instance after the session has moved on, gives an
// empty event list and changes nothing.
LinkServerSession::Events
LinkServerSession::answerPairingRequest(const PairingAvailability& availability,
                                        std::span<const uint8_t> macNonce) {
    Events events;
    const auto* asked = std::get_if<S::PairingRequested>(&state_.value);
    if (!asked) return events;
    const auto refuse = [&](const PairResult& result) {
        closeWith(LinkCloseReason{LinkCloseReason::PairingRefused{result}}, Record{result}, events);
    };
    switch (availability.kind()) {
    case PairingAvailability::Kind::lockedOut:
        refuse(PairResult::lockedOut(wholeSecondsCapped(availability.nanos())));
        break;
    case PairingAvailability::Kind::noOffer: refuse(PairResult::noOffer()); break;
    case PairingAvailability::Kind::open:
        // The nonce matters only when pairing is open, so a caller that refuses may pass an empty
        // one. With pairing open, a nonce of any other size is refused as noOffer, and no
        // challenge goes out.
        if (macNonce.size() != Record::nonceBytes) {
            refuse(PairResult::noOffer());
            break;
        }
        {
            // asked points into state_, so the request and version are copied out before the state
            // is replaced. The challenge is likewise built before next is moved away.
            S::AwaitingProof next{
                asked->request, asked->version, {macNonce.begin(), macNonce.end()}};
            const Record challenge{Record::PairChallenge{next.version, next.macNonce}};
            state_ = State{std::move(next)};
            events.push_back(send(challenge));
        }
        break;
    }
    return events;
}

// Third step of pairing. The caller must already know that the state is AwaitingProof, because
// std::get throws in any other state. The proof is not judged here: it leaves with the transcript
// in a VerifyPairing event, and the answer comes back through deliverPairingVerdict.
void LinkServerSession::handlePairProof(const ControlRecord::PairProof& proof, Events& events) {
    const auto& waiting = std::get<S::AwaitingProof>(state_.value);
    if (!channel_ || waiting.request.nonce.size() != PairingTranscript::nonceBytes ||
        waiting.macNonce.size() != PairingTranscript::nonceBytes || !channel_->hasBinding()) {
        return protocolFailure("pairing transcript", events);
    }
    std::optional<PairingTranscript> transcript;
    try {
        // The transcript ties together the version, the method, both ends, both nonces and the
        // channel binding. The Mac's own end comes before the iPad's, and the iPad's nonce before
        // the Mac's.
        transcript.emplace(waiting.version, waiting.request.method, channel_->local, channel_->peer,
                           waiting.request.nonce, waiting.macNonce, channel_->binding);
    } catch (const std::exception&) {
        return protocolFailure("pairing transcript", events);
    }
    // waiting refers into state_, so the method is copied before the next line destroys what it
    // refers to.
    const PairingMethod method = waiting.request.method;
    // AwaitingVerdict is built with no data, so the event has to carry all that the verification
    // needs.
    state_ = State{S::AwaitingVerdict{}};
    events.push_back(E{E::VerifyPairing{method, std::move(*transcript), proof.proof}});
}

// Last step of pairing. A verdict is taken only while one is awaited, so a repeated one does
// nothing: the first has already moved the state on.
LinkServerSession::Events LinkServerSession::deliverPairingVerdict(const PairingVerdict& verdict) {
    Events events;
    if (!std::get_if<S::AwaitingVerdict>(&state_.value)) return events;
    if (!verdict.isAccepted()) {
        closeWith(LinkCloseReason{LinkCloseReason::PairingRefused{verdict.result()}},
                  Record{verdict.result()}, events);
        return events;
    }
    // The hello must still come within the handshake budget counted from the session's start.
    peerTrusted_ = true;
    // From here on a further pair or allow request on this connection is a protocol failure.
    pairedOnce_ = true;
    state_ = State{S::AwaitingHello{}};
    // The accepting result is queued ahead of Paired, so a caller that works through the events in
    // order sends it before acting on the pairing.
    events.push_back(send(Record{verdict.result()}));
    events.push_back(E{E::Paired{}});
    return events;
}

// First step of the allow exchange, with the same gates as handlePairRequest. The event carries
// the whole request, and the session then waits for answerAllowRequest.
void LinkServerSession::handleAllowRequest(const AllowRequest& request, Events& events) {
    if (!channel_ || pairedOnce_) {
        return protocolFailure("allow not possible on this connection", events);
    }
    if (!channel_->hasBinding()) return protocolFailure("no TLS channel binding", events);
    const auto version = exchangeVersion(versions_, request.versions, LinkProtocol::allowVersion);
    if (!version) {
        return closeWith(
            LinkCloseReason{LinkCloseReason::AllowRefused{AllowResult::versionUnsupported()}},
            Record{AllowResult::versionUnsupported()}, events);
    }
    state_ = State{S::AllowRequested{request, *version}};
    events.push_back(E{E::AllowRequested{request}});
}

// An empty refusal means the exchange goes on. A refusal, when given, wins, and the nonce is not
// looked at.
LinkServerSession::Events
LinkServerSession::answerAllowRequest(const std::optional<AllowResult>& refusal,
                                      std::span<const uint8_t> macNonce) {
    Events events;
    const auto* asked = std::get_if<S::AllowRequested>(&state_.value);
    if (!asked) return events;
    const auto refuse = [&](const AllowResult& result) {
        closeWith(LinkCloseReason{LinkCloseReason::AllowRefused{result}}, Record{result}, events);
    };
    if (refusal) {
        refuse(*refusal);
    } else if (macNonce.size() != Record::nonceBytes) {
        refuse(AllowResult::notListening());
    } else {
        // The request is copied along because handleAllowReveal still needs its commitment and
        // name, and asked stops being valid once state_ is replaced.
        S::AwaitingReveal next{asked->request, asked->version, {macNonce.begin(), macNonce.end()}};
        const Record challenge{Record::AllowChallenge{next.version, next.macNonce}};
        state_ = State{std::move(next)};
        events.push_back(send(challenge));
    }
    return events;
}

// The iPad committed to its nonce before it saw the Mac's, and now reveals it. Only a nonce that
// opens the commitment leads to a code, so the iPad cannot pick one to suit the Mac's nonce. As in
// handlePairProof, the caller must have checked the state.
void LinkServerSession::handleAllowReveal(const ControlRecord::AllowReveal& reveal, uint64_t now,
                                          Events& events) {
    const auto fail = [&] { protocolFailure("allow reveal does not open the commitment", events); };
    const auto& waiting = std::get<S::AwaitingReveal>(state_.value);
    if (!channel_) return fail();
    // The iPad must not echo the Mac's nonce back: the code would then be the Mac's alone to
    // steer.
    if (reveal.nonce == waiting.macNonce) return fail();
    if (waiting.request.commitment.size() != AllowCommitment::byteCount ||
        reveal.nonce.size() != AllowTranscript::nonceBytes) {
        return fail();
    }
    // The commitment is checked with the iPad's end first, as the side that made it, while the
    // transcript below takes the Mac's end first. The two orders must not be mixed up.
    if (!AllowCommitment::verify(waiting.request.commitment, channel_->peer, channel_->local,
                                 channel_->binding, reveal.nonce)) {
        return fail();
    }
    std::optional<AllowTranscript> transcript;
    try {
        transcript.emplace(waiting.version, channel_->local, channel_->peer, reveal.nonce,
                           waiting.macNonce, channel_->binding, waiting.request.name);
    } catch (const std::exception&) {
        return fail();
    }
    // The name and the code are taken now because the next step moves the transcript away and
    // replaces the state that waiting refers to.
    const std::string name = waiting.request.name;
    const AllowCode code(*transcript);
    state_ = State{S::AwaitingAllowDecision{std::move(*transcript)}};
    // The user's time to decide runs from the reveal, not from the start of the session.
    allowDeadline_ = now + allowDecisionNanos;
    events.push_back(E{E::AllowPrompt{name, code}});
}

// Last step of the allow exchange: the user's answer, where an empty refusal means yes. It is
// ignored unless a decision is awaited.
LinkServerSession::Events LinkServerSession::decideAllow(const std::optional<AllowResult>& refusal,
                                                         uint64_t now) {
    Events events;
    const auto* waiting = std::get_if<S::AwaitingAllowDecision>(&state_.value);
    if (!waiting) return events;
    if (refusal) {
        closeWith(LinkCloseReason{LinkCloseReason::AllowRefused{*refusal}}, Record{*refusal},
                  events);
        return events;
    }
    // The acceptance is derived from the transcript held in the state, so it must be made before
    // state_ becomes AwaitingHello.
    const AllowResult accepted = AllowResult::accepted(waiting->transcript.macAcceptance());
    peerTrusted_ = true;
    pairedOnce_ = true;
    // The user may have taken a minute to answer: the hello gets a fresh handshake budget.
    startedAt_ = now;
    state_ = State{S::AwaitingHello{}};
    events.push_back(send(Record{accepted}));
    events.push_back(E{E::Paired{}});
    return events;
}

}  // namespace vellox::link

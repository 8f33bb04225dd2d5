/*
 * Runs the client end of a link as a state machine that does no input or output itself: calls
 * bring in bytes, decisions and the current time in nanoseconds, and return events for the owner
 * to carry out in order. A plain start sends hello and waits for the ack that establishes the
 * link. Pairing and the allow flow first exchange a challenge and a proof or reveal, pause in
 * Confirming until the owner calls complete(), and then send the same hello. Timeouts take effect
 * only when tick() is called, and Closed is final. Pen and command calls yield bytes only while
 * the link is established.
 */
#include "VelloxLink/LinkClientSession.h"

#include "VelloxLink/LinkServerSession.h"
#include "VelloxLink/LinkText.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace vellox::link {

namespace {

using Record = ControlRecord;
using S = LinkClientSession::State;
using E = LinkClientSession::Event;

// Gives 0 when the clock reads earlier than the stamp; a plain unsigned subtraction would wrap to
// a huge age and trip a timeout at once.
uint64_t since(uint64_t then, uint64_t now) {
    return now > then ? now - then : 0;
}

E send(const Record& record) {
    return E{E::Send{encodedOrEmpty(record)}};
}

template <typename T> const T* as(const S& state) {
    return std::get_if<T>(&state.value);
}

const char* completionName(PairingCompletion::Kind kind) {
    switch (kind) {
    case PairingCompletion::Kind::paired: return "paired";
    case PairingCompletion::Kind::badConfirmation: return "badConfirmation";
    case PairingCompletion::Kind::noTicket: return "noTicket";
    case PairingCompletion::Kind::bookFull: return "bookFull";
    case PairingCompletion::Kind::storageFailed: return "storageFailed";
    }
    return "unknown";
}

}  // namespace

// The clamped payload serves twice: hello offers it, and handleHelloAck refuses a larger answer.
LinkClientSession::LinkClientSession(VersionRange versions, int64_t localMaxDatagramPayload)
    : versions_(versions), localMaxDatagramPayload_(std::clamp<int64_t>(
                               localMaxDatagramPayload, 0, LinkProtocol::maxDatagramPayload)) {}

std::optional<LinkNegotiated> LinkClientSession::negotiated() const {
    if (const auto* up = as<S::Established>(state_)) return up->negotiated;
    return std::nullopt;
}

// MARK: closing

void LinkClientSession::closeWith(LinkCloseReason reason, std::optional<ControlRecord> record,
                                  Events& events) {
    // The first close wins. Later ones change neither the stored reason nor the events, so an
    // owner sees at most one Closed event.
    if (isClosed()) return;
    state_ = State{S::Closed{reason}};
    // The goodbye is queued ahead of Closed so that an owner working through the events in order
    // can send it before tearing the connection down.
    if (record) events.push_back(send(*record));
    events.push_back(E{E::Closed{std::move(reason)}});
}

void LinkClientSession::protocolFailure(std::string text, Events& events) {
    closeWith(LinkCloseReason{LinkCloseReason::ProtocolError{std::move(text)}},
              Record{Record::Goodbye{Record::GoodbyeReason::protocolError}}, events);
}

// The peer gets the same goodbye as for a protocol failure; only the local reason tells the two
// apart.
void LinkClientSession::pairingFailure(std::string text, Events& events) {
    closeWith(LinkCloseReason{LinkCloseReason::PairingFailed{std::move(text)}},
              Record{Record::Goodbye{Record::GoodbyeReason::protocolError}}, events);
}

void LinkClientSession::timeoutClose(LinkCloseReason reason, Events& events) {
    closeWith(std::move(reason), Record{Record::Goodbye{Record::GoodbyeReason::timeout}}, events);
}

LinkClientSession::Events LinkClientSession::close(ControlRecord::GoodbyeReason reason) {
    Events events;
    closeWith(LinkCloseReason{LinkCloseReason::Local{reason}}, Record{Record::Goodbye{reason}},
              events);
    return events;
}

LinkClientSession::Events LinkClientSession::transportClosed(const std::string& text) {
    Events events;
    // No goodbye here, since the transport that would carry it is gone.
    closeWith(LinkCloseReason{LinkCloseReason::Transport{text}}, std::nullopt, events);
    return events;
}

// MARK: starting

void LinkClientSession::sendHello(Events& events) {
    // Reached from a plain start and from complete(). startedAt_ is left alone, so after pairing
    // the hello has to finish within the handshake time already running.
    state_ = State{S::AwaitingAck{}};
    events.push_back(
        send(Record{Record::Hello{versions_, static_cast<uint16_t>(localMaxDatagramPayload_)}}));
}

LinkClientSession::Events
LinkClientSession::startPairing(uint64_t now, const std::optional<PairingStart>& start) {
    Events events;
    if (!as<S::Idle>(state_)) return events;
    startedAt_ = now;
    lastControlAt_ = now;
    // Without pairing details this is an ordinary connection, which goes straight to hello.
    if (!start) {
        sendHello(events);
        return events;
    }
    if (versions_.upperBound < LinkProtocol::pairingVersion) {
        pairingFailure("this build cannot pair", events);
    } else if (!start->channel.hasBinding()) {
        pairingFailure("no TLS channel binding", events);
    } else if (start->nonce.size() != PairRequest::nonceBytes) {
        // The request could not carry it; fail the way the allow flow does.
        pairingFailure("nonce", events);
    } else {
        // Kept because handlePairChallenge needs the method, nonce and channel again to build the
        // transcript.
        pairing_ = start;
        state_ = State{S::AwaitingChallenge{}};
        // Raises the lower bound so the Mac cannot pick a version without pairing: if pairing
        // began at version 3, a build speaking 1 to 5 would offer 3 to 5. The upper bound was
        // checked above, so the range is not empty.
        const VersionRange offered{std::max(versions_.lowerBound, LinkProtocol::pairingVersion),
                                   versions_.upperBound};
        events.push_back(send(Record{PairRequest{offered, start->method, start->nonce}}));
    }
    return events;
}

LinkClientSession::Events LinkClientSession::startAllow(uint64_t now, const AllowStart& start) {
    Events events;
    if (!as<S::Idle>(state_)) return events;
    startedAt_ = now;
    lastControlAt_ = now;
    if (versions_.upperBound < LinkProtocol::allowVersion) {
        pairingFailure("this build cannot ask to be allowed", events);
    } else if (!start.channel.hasBinding()) {
        pairingFailure("no TLS channel binding", events);
    } else if (start.nonce.size() != AllowTranscript::nonceBytes) {
        pairingFailure("nonce", events);
    } else {
        // Only this commitment goes out now. The nonce itself follows in AllowReveal, after the
        // Mac's nonce has arrived, so the Mac has to choose its nonce without knowing this one.
        // Note the order: local before peer here, peer before local in the transcript.
        const auto commitment = AllowCommitment::make(start.channel.local, start.channel.peer,
                                                      start.channel.binding, start.nonce);
        std::string name = LinkText::sanitize(start.name, AllowTranscript::maxNameBytes);
        if (name.empty()) name = "iPad";
        // Stores the cleaned name, with its fallback, exactly as the request sends it, because the
        // transcript and therefore the code are computed from it. The copy must be made before
        // name is moved into the request.
        allowing_ = AllowStart{start.nonce, name, start.channel};
        state_ = State{S::AwaitingAllowChallenge{}};
        const VersionRange offered{std::max(versions_.lowerBound, LinkProtocol::allowVersion),
                                   versions_.upperBound};
        events.push_back(send(Record{
            AllowRequest(offered, {commitment.begin(), commitment.end()}, std::move(name))}));
    }
    return events;
}

// MARK: the control stream

LinkClientSession::Events LinkClientSession::receiveControl(std::span<const uint8_t> bytes,
                                                            uint64_t now) {
    Events events;
    if (isClosed()) return events;
    auto output = deframer_.push(bytes);
    for (const auto& record : output.records) {
        metrics_.controlReceived += 1;
        // Any decoded record counts as a sign of life, not just a pong.
        lastControlAt_ = now;
        handleRecord(record, now, events);
        // A record may have closed the session; whatever followed it in the same chunk is then
        // ignored.
        if (isClosed()) return events;
    }
    // Handled last, so the records decoded ahead of the bad bytes still take effect.
    if (output.failure) protocolFailure("control stream: " + output.failure->text(), events);
    return events;
}

void LinkClientSession::handleRecord(const ControlRecord& record, uint64_t now, Events& events) {
    const auto unexpected = [&] {
        protocolFailure("unexpected " + std::string(Record::typeName(record.typeID())) + " record",
                        events);
    };
    const bool established = as<S::Established>(state_) != nullptr;
    const bool awaitingAllowResult = as<S::AwaitingAllowResult>(state_) != nullptr;

    switch (record.typeID()) {
    case Record::TypeID::helloAck:
        if (!as<S::AwaitingAck>(state_)) return unexpected();
        return handleHelloAck(std::get<Record::HelloAck>(record.value), now, events);
    case Record::TypeID::ping:
        // Pings are also answered while the code is on show, because that wait can last until the
        // allow deadline and the link must stay alive meanwhile.
        if (!established && !awaitingAllowResult) return unexpected();
        {
            const auto& ping = std::get<Record::Ping>(record.value);
            events.push_back(send(Record{Record::Pong{ping.id, ping.sentAt}}));
        }
        return;
    case Record::TypeID::pong: {
        const auto& pong = std::get<Record::Pong>(record.value);
        if (established) return takePong(pong, now, pings_, probe_, metrics_);
        if (!awaitingAllowResult) return unexpected();
        // While the code is shown the pings only keep the link alive: no round trip.
        const auto at = pings_.find(pong.id, pong.pingSentAt);
        // A known ping is forgotten even if its stamp lies after now; such a pong still counts as
        // unmatched.
        if (at) pings_.remove(*at);
        if (!at || now < pong.pingSentAt) metrics_.unmatchedPongs += 1;
        return;
    }
    case Record::TypeID::goodbye:
        // Accepted in any state that is not closed, and not answered with a goodbye of our own.
        closeWith(LinkCloseReason{LinkCloseReason::PeerGoodbye{
                      std::get<Record::Goodbye>(record.value).reason}},
                  std::nullopt, events);
        return;
    case Record::TypeID::command:
        if (!established) return unexpected();
        events.push_back(E{E::Command{std::get<Record::Command>(record.value).message}});
        return;
    case Record::TypeID::pairChallenge:
        if (!as<S::AwaitingChallenge>(state_)) return unexpected();
        return handlePairChallenge(std::get<Record::PairChallenge>(record.value), events);
    case Record::TypeID::pairResult:
        // A refusal may arrive before the challenge, so both states let the record through;
        // handlePairResult then rejects an acceptance that comes before the proof.
        if (!as<S::AwaitingPairResult>(state_) && !as<S::AwaitingChallenge>(state_)) {
            return unexpected();
        }
        return handlePairResult(std::get<PairResult>(record.value), events);
    case Record::TypeID::allowChallenge:
        if (!as<S::AwaitingAllowChallenge>(state_)) return unexpected();
        return handleAllowChallenge(std::get<Record::AllowChallenge>(record.value), now, events);
    case Record::TypeID::allowResult:
        if (!awaitingAllowResult && !as<S::AwaitingAllowChallenge>(state_)) return unexpected();
        return handleAllowResult(std::get<AllowResult>(record.value), now, events);
    case Record::TypeID::hello:
    case Record::TypeID::pairRequest:
    case Record::TypeID::pairProof:
    case Record::TypeID::allowRequest:
    case Record::TypeID::allowReveal:
    // These are the types this side sends, so receiving one is a protocol failure in any state.
    case Record::TypeID::penTransition: return unexpected();
    }
}

void LinkClientSession::handleHelloAck(const ControlRecord::HelloAck& ack, uint64_t now,
                                       Events& events) {
    if (ack.result != Record::HelloResult::accepted || !ack.chosenVersion) {
        return closeWith(LinkCloseReason{LinkCloseReason::Refused{ack.result, ack.versions}},
                         std::nullopt, events);
    }
    const uint8_t version = *ack.chosenVersion;
    const int64_t limit = ack.maxDatagramPayload;
    // The ack may lower the payload limit but not raise it above what hello offered, and the
    // version must come from the offered range.
    if (!versions_.contains(version) || limit < Record::minDatagramPayload ||
        limit > localMaxDatagramPayload_) {
        return protocolFailure("hello-ack outside what this iPad offered", events);
    }
    const LinkNegotiated negotiated{version, limit};
    state_ = State{S::Established{negotiated}};
    metrics_.negotiatedDatagramPayload = limit;
    // Makes the ping due at once, so the first one follows directly after the Established event
    // instead of an interval later.
    nextPingAt_ = now;
    events.push_back(E{E::Established{negotiated}});
    pingStep(now, events);
}

void LinkClientSession::handlePairChallenge(const ControlRecord::PairChallenge& challenge,
                                            Events& events) {
    const auto fail = [&] {
        protocolFailure("pair challenge outside what this iPad offered", events);
    };
    // The version needs its own lower check: versions_ may begin below pairingVersion, although
    // the request did not offer those versions.
    if (!pairing_ || challenge.version < LinkProtocol::pairingVersion ||
        !versions_.contains(challenge.version)) {
        return fail();
    }
    std::optional<PairingTranscript> transcript;
    try {
        // Throws for a nonce or binding of the wrong length.
        transcript.emplace(challenge.version, pairing_->method, pairing_->channel.peer,
                           pairing_->channel.local, pairing_->nonce, challenge.nonce,
                           pairing_->channel.binding);
    } catch (const std::exception&) {
        return fail();
    }
    // The state takes a copy before the event takes the original. Swapping these lines would store
    // a moved-from transcript, which signPairing later passes on.
    state_ = State{S::Signing{*transcript}};
    events.push_back(E{E::SignPairing{std::move(*transcript)}});
}

LinkClientSession::Events
LinkClientSession::signPairing(const std::optional<std::vector<uint8_t>>& proof) {
    Events events;
    const auto* signing = as<S::Signing>(state_);
    // A proof that arrives late, for example after a timeout closed the session, is ignored.
    if (!signing) return events;
    if (!proof || proof->size() != PairingKey::macBytes) {
        pairingFailure("no pairing ticket for this Mac", events);
        return events;
    }
    // The new state copies the transcript before the assignment replaces the old state; signing
    // points into state_ and must not be used after this line.
    state_ = State{S::AwaitingPairResult{signing->transcript}};
    events.push_back(send(Record{Record::PairProof{*proof}}));
    return events;
}

void LinkClientSession::handlePairResult(const PairResult& result, Events& events) {
    const bool accepted = result.code() == PairResult::Code::accepted;
    if (const auto* waiting = as<S::AwaitingPairResult>(state_)) {
        if (!accepted) {
            return closeWith(LinkCloseReason{LinkCloseReason::PairingRefused{result}}, std::nullopt,
                             events);
        }
        // Copied out because waiting points into state_, which the next line overwrites.
        const PairingTranscript transcript = waiting->transcript;
        state_ = State{S::Confirming{}};
        // The owner now handles the Mac's confirmation and must report the outcome through
        // complete(); until then the handshake timeout keeps running.
        events.push_back(E{E::PairingConfirmed{transcript, result.confirmation()}});
        return;
    }
    if (accepted) return protocolFailure("pairing accepted before a proof", events);
    closeWith(LinkCloseReason{LinkCloseReason::PairingRefused{result}}, std::nullopt, events);
}

void LinkClientSession::handleAllowChallenge(const ControlRecord::AllowChallenge& challenge,
                                             uint64_t now, Events& events) {
    const auto fail = [&] {
        protocolFailure("allow challenge outside what this iPad offered", events);
    };
    // A challenge that merely repeats our own nonce is refused too, as it adds nothing of the
    // Mac's to the code.
    if (!allowing_ || challenge.version < LinkProtocol::allowVersion ||
        !versions_.contains(challenge.version) || challenge.nonce == allowing_->nonce) {
        return fail();
    }
    std::optional<AllowTranscript> transcript;
    try {
        // Throws for a nonce or binding of the wrong length, or a name over 64 bytes.
        transcript.emplace(challenge.version, allowing_->channel.peer, allowing_->channel.local,
                           allowing_->nonce, challenge.nonce, allowing_->channel.binding,
                           allowing_->name);
    } catch (const std::exception&) {
        return fail();
    }
    // Computed before the next line moves the transcript away.
    const AllowCode code(*transcript);
    state_ = State{S::AwaitingAllowResult{std::move(*transcript)}};
    // The user needs time to compare codes, so this state has its own deadline in place of the
    // handshake timeout. The first ping is due one interval from now.
    allowDeadline_ = now + allowDecisionNanos;
    nextPingAt_ = now + LinkProtocol::pingIntervalNanos;
    events.push_back(send(Record{Record::AllowReveal{allowing_->nonce}}));
    events.push_back(E{E::AllowCode{code}});
}

void LinkClientSession::handleAllowResult(const AllowResult& result, uint64_t now, Events& events) {
    const bool accepted = result.code() == AllowResult::Code::accepted;
    const auto* waiting = as<S::AwaitingAllowResult>(state_);
    // Still waiting for the challenge: a refusal can come this early, but an acceptance cannot,
    // since the Mac has not seen the nonce.
    if (!waiting) {
        if (accepted) return protocolFailure("allowed before the reveal", events);
        return closeWith(LinkCloseReason{LinkCloseReason::AllowRefused{result}}, std::nullopt,
                         events);
    }
    if (!accepted) {
        return closeWith(LinkCloseReason{LinkCloseReason::AllowRefused{result}}, std::nullopt,
                         events);
    }
    if (macAcceptance_) return protocolFailure("a second allow result", events);
    // Two things must meet, in either order: the Mac's acceptance and the user's confirmation. The
    // first is just remembered, and the second, here or in confirmAllowCode, emits AllowConfirmed.
    macAcceptance_ = result.confirmation();
    if (!userPaired_) return;  // the iPad's user has not confirmed the code yet
    const AllowTranscript transcript = waiting->transcript;
    state_ = State{S::Confirming{}};
    // Restarts the handshake clock. Otherwise the time spent comparing the code would count, and
    // the next tick could time out at once.
    startedAt_ = now;
    events.push_back(E{E::AllowConfirmed{transcript, *macAcceptance_}});
}

LinkClientSession::Events LinkClientSession::confirmAllowCode(uint64_t now) {
    Events events;
    const auto* waiting = as<S::AwaitingAllowResult>(state_);
    // Repeated confirmations have no effect, nor do those outside the code wait.
    if (!waiting || userPaired_) return events;
    userPaired_ = true;
    if (!macAcceptance_) return events;
    const AllowTranscript transcript = waiting->transcript;
    state_ = State{S::Confirming{}};
    startedAt_ = now;
    events.push_back(E{E::AllowConfirmed{transcript, *macAcceptance_}});
    return events;
}

LinkClientSession::Events LinkClientSession::complete(const PairingCompletion& completion) {
    Events events;
    if (!as<S::Confirming>(state_)) return events;
    if (completion.kind() != PairingCompletion::Kind::paired || !completion.record()) {
        pairingFailure(completionName(completion.kind()), events);
        return events;
    }
    // Paired comes before the hello, so an owner handling events in order has the record before
    // the link is established on the same connection.
    events.push_back(E{E::Paired{*completion.record()}});
    sendHello(events);
    return events;
}

// MARK: time

void LinkClientSession::pingStep(uint64_t now, Events& events) {
    if (now < nextPingAt_) return;
    // Counted from now and not from the missed due time, so a late tick sends one ping instead of
    // a burst.
    nextPingAt_ = now + LinkProtocol::pingIntervalNanos;
    events.push_back(send(Record{pings_.makePing(now)}));
}

void LinkClientSession::stoodStill(uint64_t since, uint64_t now) {
    if (now <= since) return;
    // Moves the last sign of life forward by the pause, capped at now. With a last record at 10 s
    // and a pause from 12 s to 40 s, it becomes 38 s, so the silence still reads 2 s. The other
    // deadlines do not move. Inside this method, since is the parameter and hides the helper
    // function.
    lastControlAt_ = std::min(now, lastControlAt_ + (now - since));
}

LinkClientSession::Events LinkClientSession::tick(uint64_t now) {
    Events events;
    if (isClosed() || as<S::Idle>(state_)) return events;
    if (as<S::AwaitingAllowResult>(state_)) {
        // The deadline is tested before silence, so when both have passed the close is reported as
        // an expired request.
        if (now >= allowDeadline_) {
            timeoutClose(LinkCloseReason{LinkCloseReason::AllowRefused{AllowResult::expired()}},
                         events);
        } else if (since(lastControlAt_, now) >= LinkProtocol::controlTimeoutNanos) {
            timeoutClose(LinkCloseReason{LinkCloseReason::ControlTimeout{}}, events);
        } else {
            pingStep(now, events);
        }
        return events;
    }
    if (as<S::Established>(state_)) {
        // The probe is tested first, so a link that dies after a path change reports
        // NetworkChanged even if the control timeout has passed as well.
        if (probe_.deadline && now >= *probe_.deadline) {
            timeoutClose(LinkCloseReason{LinkCloseReason::NetworkChanged{}}, events);
        } else if (since(lastControlAt_, now) >= LinkProtocol::clientControlTimeoutNanos) {
            timeoutClose(LinkCloseReason{LinkCloseReason::ControlTimeout{}}, events);
        } else {
            pingStep(now, events);
        }
        return events;
    }
    // Covers the remaining handshake states, including Signing and Confirming, so time the owner
    // spends on a proof or on storage counts too.
    if (since(startedAt_, now) >= LinkProtocol::handshakeTimeoutNanos) {
        timeoutClose(LinkCloseReason{LinkCloseReason::HandshakeTimeout{}}, events);
    }
    return events;
}

LinkClientSession::Events LinkClientSession::networkPathChanged(uint64_t now) {
    Events events;
    if (!negotiated()) return events;
    metrics_.pathChanges += 1;
    // Further changes during an open probe keep the first deadline; a network that keeps switching
    // cannot postpone it.
    if (!probe_.isOpen()) {
        probe_.openedAt = now;
        probe_.deadline = now + LinkProtocol::pathProbeNanos;
    }
    nextPingAt_ = now;
    pingStep(now, events);
    return events;
}

// MARK: pen samples

std::optional<PenSend> LinkClientSession::sendPen(std::span<const uint8_t> penPacket,
                                                  uint64_t now) {
    const auto up = negotiated();
    // Sequence 0 marks exhausted numbering, see the increment below.
    if (!up || up->maxDatagramPayload < Record::minDatagramPayload || nextPenSequence_ == 0 ||
        penPacket.size() != PenDatagram::penStateLength) {
        metrics_.sender.penRefused += 1;
        return std::nullopt;
    }
    const uint64_t q = nextPenSequence_;
    const std::vector<uint8_t> packet(penPacket.begin(), penPacket.end());
    std::vector<uint8_t> datagram;
    // Under these conditions the history form is used even when there is no earlier packet to
    // repeat.
    if (up->version >= LinkProtocol::datagramHistoryVersion &&
        up->maxDatagramPayload != static_cast<int64_t>(PenDatagram::plainLength)) {
        std::vector<PenDatagram::Earlier> history;
        for (std::size_t i = 1; i <= recentPens_.size() && i <= PenDatagram::earlierLimit; ++i) {
            const auto& earlier = recentPens_[i - 1];
            const bool fits =
                static_cast<int64_t>(PenDatagram::historyBaseLength +
                                     PenDatagram::earlierLength * i) <= up->maxDatagramPayload;
            // recentPens_ is newest first, so for q = 10 the entries must be 9, 8 and so on. The
            // first gap, stale entry or lack of room ends the run, keeping the history
            // consecutive. Testing sentAt > now first keeps the age from wrapping.
            if (earlier.sequence != q - i || earlier.sentAt > now ||
                now - earlier.sentAt > PenDatagram::earlierMaxAgeNanos || !fits) {
                break;
            }
            history.push_back(earlier);
        }
        try {
            // Read before history is moved, and added to the metrics only once encoding has
            // succeeded. If it throws, the plain form below is sent instead.
            const std::size_t count = history.size();
            datagram = PenDatagram(q, now, packet, std::move(history)).encoded();
            metrics_.sender.penRepeated += count;
        } catch (const std::exception&) {
            datagram.clear();
        }
    }
    if (datagram.empty()) datagram = PenDatagram(q, now, packet).encoded();

    recentPens_.insert(recentPens_.begin(), PenDatagram::Earlier{q, now, packet});
    if (recentPens_.size() > PenDatagram::earlierLimit) recentPens_.pop_back();
    // After the largest 64-bit number this wraps to 0, and the check at the top then refuses
    // further pens instead of reusing numbers.
    nextPenSequence_ = q + 1;
    metrics_.sender.penSent += 1;

    PenSend result{std::move(datagram), std::nullopt};
    // The datagram can be lost, so a transition also travels on the reliable control stream, in
    // plain form with the same sequence number.
    if (up->version >= LinkProtocol::penTransitionVersion && isTransitionPenPacket(packet)) {
        result.transition =
            encodedOrEmpty(Record{Record::PenTransition{PenDatagram(q, now, packet).encoded()}});
        if (result.transition->empty()) result.transition.reset();
        metrics_.sender.transitionsSent += 1;
    }
    return result;
}

std::optional<std::vector<uint8_t>>
LinkClientSession::penDatagram(std::span<const uint8_t> penPacket, uint64_t now) {
    auto sent = sendPen(penPacket, now);
    if (!sent) return std::nullopt;
    // A transition record made by sendPen is dropped here; callers that need it must use sendPen.
    return std::move(sent->datagram);
}

std::optional<std::vector<uint8_t>>
LinkClientSession::commandRecord(std::span<const uint8_t> message) const {
    if (!negotiated()) return std::nullopt;
    try {
        // Encodes directly so that a message which cannot be encoded gives nothing instead of an
        // empty record.
        return Record{Record::Command{{message.begin(), message.end()}}}.encode();
    } catch (const LinkWireError&) {
        return std::nullopt;
    }
}

void LinkClientSession::noteLanes(const LaneScheduler& lanes) {
    // Assigned, not added: the scheduler's counters are running totals, so repeated calls do not
    // count twice.
    metrics_.sender.penSuperseded = lanes.penSuperseded();
    metrics_.sender.penHeld = lanes.penHeld();
    metrics_.sender.transitionsDropped = lanes.transitionsDropped();
}

void LinkClientSession::noteSendError(bool pen) {
    if (pen) {
        metrics_.sender.penSendErrors += 1;
    } else {
        metrics_.sender.controlSendErrors += 1;
    }
}

void LinkClientSession::notePath(const TransportPathSample& sample) {
    metrics_.path = sample;
}

}  // namespace vellox::link

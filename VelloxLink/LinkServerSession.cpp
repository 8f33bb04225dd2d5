/*
 * Turns control bytes, verdicts and clock ticks into state changes and lists of events.
 * receiveControl cuts the bytes into records and handleRecord checks each against the current
 * state. A trusted iPad goes from its hello through RequestAdmission and admissionVerdict to
 * Established, where tick then sends the pings and watches for silence. attach has to come before
 * the first hello, because the answer depends on trust. Endings here go through closeWith, or
 * through refuseHello for a refused hello or admission; both leave the state Closed, after which
 * these entry points return no events.
 */
#include "VelloxLink/LinkServerSession.h"

#include "VelloxLink/PenDatagram.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace vellox::link {

namespace {

using Record = ControlRecord;
using S = LinkServerSession::State;
using E = LinkServerSession::Event;
using Outcome = LinkServerSession::DatagramOutcome;

// How long since then, counting only when now is later.
uint64_t since(uint64_t then, uint64_t now) {
    // The times are unsigned, so a plain subtraction would wrap when now is the earlier one and
    // fire a time-out at once: then 500 and now 400 gives 0.
    return now > then ? now - then : 0;
}

E send(const Record& record) {
    return E{E::Send{encodedOrEmpty(record)}};
}

// The pointer leads into state itself, so it must not be used after state_ is assigned again.
template <typename T> const T* as(const S& state) {
    return std::get_if<T>(&state.value);
}

}  // namespace

std::vector<uint8_t> encodedOrEmpty(const ControlRecord& record) {
    try {
        return record.encode();
    } catch (const std::exception&) {
        return {};
    }
}

// For example, Mac 1...5 and iPad 3...4 with least 2 give 4, which reaches the highest floor, 3.
// With iPad 6...7 the candidate is 5, below the floor of 6, so there is no version.
std::optional<uint8_t> exchangeVersion(VersionRange mac, VersionRange iPad, uint8_t least) {
    if (mac.upperBound < least) return std::nullopt;
    const uint8_t version = std::min(mac.upperBound, iPad.upperBound);
    if (version < std::max({mac.lowerBound, iPad.lowerBound, least})) return std::nullopt;
    return version;
}

std::vector<std::vector<uint8_t>> LinkServerSession::DatagramOutcome::payloads() const {
    if (const auto* one = std::get_if<Deliver>(&value)) return {one->packet};
    if (const auto* all = std::get_if<DeliverAll>(&value)) return all->packets;
    return {};
}

// Copies the packets because the views in a reading end with the datagram's bytes, while an
// outcome may outlive them. Outcomes that pass nothing on are returned as they are.
LinkServerSession::DatagramOutcome LinkServerSession::DatagramReading::outcome() const {
    const auto copy = [](std::span<const uint8_t> packet) {
        return std::vector<uint8_t>(packet.begin(), packet.end());
    };
    if (std::holds_alternative<DatagramOutcome::Deliver>(value) && packetCount == 1) {
        return {DatagramOutcome::Deliver{copy(packets[0])}};
    }
    if (std::holds_alternative<DatagramOutcome::DeliverAll>(value)) {
        DatagramOutcome::DeliverAll all;
        all.packets.reserve(packetCount);
        for (const auto packet : payloads())
            all.packets.push_back(copy(packet));
        return {std::move(all)};
    }
    return {value};
}

// The clamp also bounds the negotiated payload, so the cast to uint16_t in admissionVerdict keeps
// its value.
LinkServerSession::LinkServerSession(uint64_t now, int64_t localMaxDatagramPayload,
                                     VersionRange versions, DatagramFreshness::Policy freshness)
    : versions_(versions), localMaxDatagramPayload_(std::clamp<int64_t>(
                               localMaxDatagramPayload, 0, LinkProtocol::maxDatagramPayload)),
      freshness_(freshness), startedAt_(now), lastControlAt_(now) {
    // Kept for every datagram, so the receive path does not grow it.
    lastTimings_.reserve(DatagramReading::maxPackets);
}

// Without this call peerTrusted_ stays false, and handleHello would refuse even a trusted iPad.
void LinkServerSession::attach(PairingChannel channel, bool peerTrusted) {
    channel_ = std::move(channel);
    peerTrusted_ = peerTrusted;
}

std::optional<LinkNegotiated> LinkServerSession::negotiated() const {
    if (const auto* up = as<S::Established>(state_)) return up->negotiated;
    return std::nullopt;
}

// MARK: closing

void LinkServerSession::closeWith(LinkCloseReason reason, std::optional<ControlRecord> record,
                                  Events& events) {
    // The first reason to close wins; later calls add no second goodbye or Closed event.
    if (isClosed()) return;
    // Settled before the counters are read, so the final metrics include what settling changes.
    freshness_.settleLost();
    metrics_.datagrams = freshness_.counters();
    // The reason is copied into the state before the last line moves it into the event. The record
    // goes ahead of Closed because the server acts on events in order and closes its flows at
    // Closed.
    state_ = State{S::Closed{reason}};
    if (record) events.push_back(send(*record));
    events.push_back(E{E::Closed{std::move(reason)}});
}

void LinkServerSession::protocolFailure(std::string text, Events& events) {
    closeWith(LinkCloseReason{LinkCloseReason::ProtocolError{std::move(text)}},
              Record{Record::Goodbye{Record::GoodbyeReason::protocolError}}, events);
}

void LinkServerSession::timeoutClose(LinkCloseReason reason, Events& events) {
    closeWith(std::move(reason), Record{Record::Goodbye{Record::GoodbyeReason::timeout}}, events);
}

// Has no closed check of its own: handleHello runs only while awaiting the hello, and
// admissionVerdict only calls this while awaiting admission. The range tells the iPad which
// versions would be accepted.
void LinkServerSession::refuseHello(ControlRecord::HelloResult result, VersionRange range,
                                    Events& events) {
    const LinkCloseReason reason{LinkCloseReason::Refused{result, range}};
    state_ = State{S::Closed{reason}};
    events.push_back(send(Record{Record::HelloAck{result, std::nullopt, range, 0}}));
    events.push_back(E{E::Closed{reason}});
}

LinkServerSession::Events LinkServerSession::close(ControlRecord::GoodbyeReason reason) {
    Events events;
    closeWith(LinkCloseReason{LinkCloseReason::Local{reason}}, Record{Record::Goodbye{reason}},
              events);
    return events;
}

LinkServerSession::Events LinkServerSession::transportClosed(const std::string& text) {
    Events events;
    // No goodbye record here, as the transport that would carry it is gone.
    closeWith(LinkCloseReason{LinkCloseReason::Transport{text}}, std::nullopt, events);
    return events;
}

// MARK: the control stream

LinkServerSession::Events LinkServerSession::receiveControl(std::span<const uint8_t> bytes,
                                                            uint64_t now) {
    Events events;
    if (isClosed()) return events;
    auto output = deframer_.push(bytes);
    for (const auto& record : output.records) {
        metrics_.controlReceived += 1;
        // Only a complete record restarts the silence clock; bytes of an unfinished one do not.
        lastControlAt_ = now;
        handleRecord(record, now, events);
        // A record that ends the link also discards the records behind it in the same batch.
        if (isClosed()) return events;
    }
    // Checked after the loop, so records that were read before the stream broke still take effect.
    if (output.failure) protocolFailure("control stream: " + output.failure->text(), events);
    return events;
}

// Admits each record type only in the states where it has a meaning. Anything else is a protocol
// error that ends the link, so a second hello, for instance, closes it.
void LinkServerSession::handleRecord(const ControlRecord& record, uint64_t now, Events& events) {
    const auto unexpected = [&] {
        protocolFailure("unexpected " + std::string(Record::typeName(record.typeID())) + " record",
                        events);
    };
    const bool established = as<S::Established>(state_) != nullptr;
    const bool awaitingHello = as<S::AwaitingHello>(state_) != nullptr;

    switch (record.typeID()) {
    case Record::TypeID::hello:
        if (!awaitingHello) return unexpected();
        return handleHello(std::get<Record::Hello>(record.value), events);
    case Record::TypeID::ping:
        // An allowed iPad keeps pinging until its own user has confirmed the code, which may
        // be after the Mac's user answered: such a ping is let pass unanswered rather than
        // ending the link the user just allowed.
        if (awaitingHello && pairedOnce_) return;
        // Pings are also answered while the allow prompt is up, since tick applies the silence
        // time-out there too and the iPad has to keep the link alive while the user decides.
        if (!established && !as<S::AwaitingAllowDecision>(state_)) return unexpected();
        {
            const auto& ping = std::get<Record::Ping>(record.value);
            // Returns the iPad's own id and send time unchanged, so it can measure the round trip
            // on its own clock.
            events.push_back(send(Record{Record::Pong{ping.id, ping.sentAt}}));
        }
        return;
    case Record::TypeID::pong:
        if (!established) return unexpected();
        takePong(std::get<Record::Pong>(record.value), now, pings_, probe_, metrics_);
        return;
    // Accepted in every open state, and not answered with a goodbye of our own.
    case Record::TypeID::goodbye:
        closeWith(LinkCloseReason{LinkCloseReason::PeerGoodbye{
                      std::get<Record::Goodbye>(record.value).reason}},
                  std::nullopt, events);
        return;
    case Record::TypeID::command:
        if (!established) return unexpected();
        events.push_back(E{E::Command{std::get<Record::Command>(record.value).message}});
        return;
    case Record::TypeID::pairRequest:
        if (!awaitingHello) return unexpected();
        return handlePairRequest(std::get<PairRequest>(record.value), events);
    case Record::TypeID::pairProof:
        if (!as<S::AwaitingProof>(state_)) return unexpected();
        return handlePairProof(std::get<Record::PairProof>(record.value), events);
    case Record::TypeID::allowRequest:
        if (!awaitingHello) return unexpected();
        return handleAllowRequest(std::get<AllowRequest>(record.value), events);
    case Record::TypeID::allowReveal:
        if (!as<S::AwaitingReveal>(state_)) return unexpected();
        return handleAllowReveal(std::get<Record::AllowReveal>(record.value), now, events);
    case Record::TypeID::penTransition: {
        const auto up = negotiated();
        // negotiated() is empty unless the link is established, so this one test covers both state
        // and version.
        if (!up || up->version < LinkProtocol::penTransitionVersion) return unexpected();
        return handlePenTransition(std::get<Record::PenTransition>(record.value), events);
    }
    // These are the Mac's own answers, so receiving one is an error in any state.
    case Record::TypeID::helloAck:
    case Record::TypeID::pairChallenge:
    case Record::TypeID::pairResult:
    case Record::TypeID::allowChallenge:
    case Record::TypeID::allowResult: return unexpected();
    }
}

// Trust is checked first, then versions, then datagram size, so an untrusted iPad that is new
// enough to pair is told to pair even if the version ranges do not meet. Passing all three does
// not establish the link yet; the receiver still has to admit the iPad.
void LinkServerSession::handleHello(const ControlRecord::Hello& hello, Events& events) {
    const uint8_t lo = versions_.lowerBound, hi = versions_.upperBound;
    const uint8_t pl = hello.versions.lowerBound, ph = hello.versions.upperBound;
    if (!peerTrusted_) {
        // An iPad too old to pair cannot get past a Mac that could pair it; say which versions
        // would do.
        if (ph < LinkProtocol::pairingVersion && hi >= LinkProtocol::pairingVersion) {
            return refuseHello(Record::HelloResult::versionUnsupported,
                               VersionRange{LinkProtocol::pairingVersion, hi}, events);
        }
        return refuseHello(Record::HelloResult::pairingRequired, versions_, events);
    }
    // Two ranges meet when the higher lower bound does not exceed the lower upper bound: 2...5 and
    // 4...7 compare 4 with 5, meet, and settle on version 5.
    if (std::max(lo, pl) > std::min(hi, ph)) {
        return refuseHello(Record::HelloResult::versionUnsupported, versions_, events);
    }
    // The smaller limit counts, since both ends must be able to handle a datagram: 1200 here and
    // 1100 on the iPad give 1100.
    const int64_t limit = std::min<int64_t>(localMaxDatagramPayload_, hello.maxDatagramPayload);
    if (limit < minDatagramPayload) {
        return refuseHello(Record::HelloResult::datagramTooSmall, versions_, events);
    }
    const LinkNegotiated negotiated{std::min(hi, ph), limit};
    state_ = State{S::AwaitingAdmission{negotiated}};
    events.push_back(E{E::RequestAdmission{negotiated}});
}

LinkServerSession::Events LinkServerSession::admissionVerdict(bool admitted, uint64_t now) {
    Events events;
    const auto* waiting = as<S::AwaitingAdmission>(state_);
    // A verdict that comes after the session closed, or that nobody asked for, has no effect.
    if (!waiting) return events;
    if (!admitted) {
        refuseHello(Record::HelloResult::controllerBusy, versions_, events);
        return events;
    }
    // Copied out first, because assigning state_ destroys the value that waiting points into.
    const LinkNegotiated negotiated = waiting->negotiated;
    state_ = State{S::Established{negotiated}};
    metrics_.negotiatedDatagramPayload = negotiated.maxDatagramPayload;
    // Makes a ping due now, so the tick below sends the first one right behind the hello-ack
    // instead of an interval later.
    nextPingAt_ = now;
    events.push_back(
        send(Record{Record::HelloAck{Record::HelloResult::accepted, negotiated.version, versions_,
                                     static_cast<uint16_t>(negotiated.maxDatagramPayload)}}));
    events.push_back(E{E::Established{negotiated}});
    auto first = tick(now);
    events.insert(events.end(), std::make_move_iterator(first.begin()),
                  std::make_move_iterator(first.end()));
    return events;
}

void LinkServerSession::ping(uint64_t now, Events& events) {
    // Counted from now and not from the previous due time, so a late tick does not cause a burst
    // of catch-up pings.
    nextPingAt_ = now + LinkProtocol::pingIntervalNanos;
    events.push_back(send(Record{pings_.makePing(now)}));
}

LinkServerSession::Events LinkServerSession::tick(uint64_t now) {
    Events events;
    if (isClosed()) return events;
    if (as<S::AwaitingAllowDecision>(state_)) {
        // Waiting for the user has its own deadline instead of the handshake budget. It is tested
        // before silence, so when both have run out the iPad is still told that the request
        // expired.
        if (now >= allowDeadline_) {
            closeWith(LinkCloseReason{LinkCloseReason::AllowRefused{AllowResult::expired()}},
                      Record{AllowResult::expired()}, events);
        } else if (since(lastControlAt_, now) >= LinkProtocol::controlTimeoutNanos) {
            timeoutClose(LinkCloseReason{LinkCloseReason::ControlTimeout{}}, events);
        }
        return events;
    }
    if (as<S::Established>(state_)) {
        // Tested before the general silence limit, so a missed probe answer is reported as a
        // network change.
        if (probe_.deadline && now >= *probe_.deadline) {
            timeoutClose(LinkCloseReason{LinkCloseReason::NetworkChanged{}}, events);
        } else if (since(lastControlAt_, now) >= LinkProtocol::controlTimeoutNanos) {
            timeoutClose(LinkCloseReason{LinkCloseReason::ControlTimeout{}}, events);
        } else if (now >= nextPingAt_) {
            ping(now, events);
        }
        return events;
    }
    // Every handshake state, pairing and the allow exchange before the prompt included, shares
    // one budget from the session's start.
    if (since(startedAt_, now) >= LinkProtocol::handshakeTimeoutNanos) {
        timeoutClose(LinkCloseReason{LinkCloseReason::HandshakeTimeout{}}, events);
    }
    return events;
}

// Changes nothing in the session; the caller gets the bytes directly and not as an event. The
// length rule is enforced by encode(), whose LinkWireError becomes an empty result, while other
// exceptions pass through.
std::optional<std::vector<uint8_t>>
LinkServerSession::commandRecord(std::span<const uint8_t> message) const {
    if (!as<S::Established>(state_)) return std::nullopt;
    try {
        return Record{Record::Command{{message.begin(), message.end()}}}.encode();
    } catch (const LinkWireError&) {
        return std::nullopt;
    }
}

void LinkServerSession::notePath(const TransportPathSample& sample) {
    // After the close the metrics keep the last path seen while the link was open.
    if (!isClosed()) metrics_.path = sample;
}

}  // namespace vellox::link

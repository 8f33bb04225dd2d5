// Pen datagrams, reliable pen transitions and the network path probe of the Mac's link session.
#include "VelloxLink/LinkServerSession.h"

#include "VelloxLink/PenDatagram.h"
#include "VelloxLink/PenDatagramView.h"

#include <array>
#include <exception>
#include <utility>

namespace vellox::link {

namespace {

using Record = ControlRecord;
using S = LinkServerSession::State;
using E = LinkServerSession::Event;
using Outcome = LinkServerSession::DatagramOutcome;

}  // namespace

// Runs the full reading, with its effects on freshness, metrics and delays, and keeps only the
// outcome. Each datagram should therefore go through this method or readDatagram, not both.
LinkServerSession::DatagramOutcome
LinkServerSession::receiveDatagram(std::span<const uint8_t> bytes, uint64_t now) {
    return readDatagram(bytes, now).outcome();
}

// A datagram passes three gates in turn: the session must be negotiated, the bytes must decode,
// and the freshness check must admit at least one sample. Packets are added to the reading only
// after the last gate.
LinkServerSession::DatagramReading LinkServerSession::readDatagram(std::span<const uint8_t> bytes,
                                                                   uint64_t now) {
    // Cleared before any check, so a refused datagram does not leave the timings of the one before
    // it.
    lastTimings_.clear();
    DatagramReading reading;
    const auto refuse = [&reading](Outcome::Value value) {
        reading.value = std::move(value);
        return reading;
    };
    // Packets keep the order of these calls, which is the order in which the pen samples are to be
    // applied. The array needs room for every recovered copy plus the datagram's own sample.
    const auto pass = [&reading](std::span<const uint8_t> packet) {
        reading.packets[reading.packetCount++] = packet;
    };
    // Tested before decoding, so bytes that arrive too early do not count as malformed.
    const auto up = negotiated();
    if (!up) return refuse(Outcome::NotEstablished{});

    std::optional<PenDatagramView> datagram;
    try {
        datagram.emplace(PenDatagramView::decode(bytes));
    } catch (const LinkWireError& error) {
        metrics_.malformedDatagrams += 1;
        return refuse(Outcome::Malformed{error});
    } catch (const std::exception&) {
        metrics_.malformedDatagrams += 1;
        return refuse(Outcome::Malformed{LinkWireError::invalidField("datagram")});
    }

    if (!datagram->hasHistory()) {
        const auto verdict = freshness_.admit(datagram->sequence(), datagram->sentAt(), now);
        // Copied after each judgement, dropped datagrams included, so the metrics keep up with the
        // freshness counters.
        metrics_.datagrams = freshness_.counters();
        if (!std::holds_alternative<DatagramFreshness::Deliver>(verdict)) {
            return refuse(Outcome::Dropped{verdict});
        }
        if (const auto excess = freshness_.lastExcess()) {
            penDelays_.record(*excess, now);
            lastTimings_.push_back({datagram->sentAt(), *excess});
        }
        reading.value = Outcome::Deliver{};
        pass(datagram->penState());
        return reading;
    }

    // A datagram with history on a session that negotiated an older version counts as malformed.
    // The test comes before admit, so such a datagram leaves the freshness state untouched.
    if (up->version < LinkProtocol::datagramHistoryVersion) {
        metrics_.malformedDatagrams += 1;
        return refuse(
            Outcome::Malformed{LinkWireError::unsupportedVersion(PenDatagram::historyFormat)});
    }
    const auto history = datagram->history();
    std::array<DatagramFreshness::Copy, PenDatagram::earlierLimit> copies{};
    // Only the sequence and time go to the freshness check. The index is kept the same, so that a
    // recovered copy's position leads back to its pen bytes in history. History must not be longer
    // than earlierLimit, the size of both arrays.
    for (std::size_t i = 0; i < history.size(); ++i)
        copies[i] = {history[i].sequence, history[i].sentAt};
    // Filled by admit; only the first recoveredCount entries are meaningful.
    std::array<DatagramFreshness::Recovered, PenDatagram::earlierLimit> recovered{};
    const auto judgement = freshness_.admit(
        datagram->sequence(), datagram->sentAt(), now,
        std::span<const DatagramFreshness::Copy>(copies).first(history.size()), recovered);
    metrics_.datagrams = freshness_.counters();
    // The verdict concerns the datagram's own sample alone. That sample can be dropped while
    // earlier ones from the history are still delivered.
    const bool own = std::holds_alternative<DatagramFreshness::Deliver>(judgement.verdict);

    // Recovered samples first, then the datagram's own, each with its excess delay.
    for (std::size_t i = 0; i < judgement.recoveredCount; ++i) {
        const auto& copy = recovered[i];
        penDelays_.record(copy.excessNanos, now);
        lastTimings_.push_back({history[copy.position].sentAt, copy.excessNanos});
        pass(history[copy.position].penState);
    }
    if (own) {
        const uint64_t excess = *freshness_.lastExcess();
        penDelays_.record(excess, now);
        lastTimings_.push_back({datagram->sentAt(), excess});
        pass(datagram->penState());
    }

    // With two recovered copies the outcome is DeliverAll, holding three packets if the own sample
    // was admitted and two if not. With none recovered, an admitted own sample gives a plain
    // Deliver with one packet.
    if (judgement.recoveredCount > 0) {
        reading.value = Outcome::DeliverAll{};
        return reading;
    }
    if (own) {
        reading.value = Outcome::Deliver{};
        return reading;
    }
    return refuse(Outcome::Dropped{judgement.verdict});
}

// The reliable road for pen samples. It shares freshness_ with the datagram flow, so both roads
// are judged against the same sequence state.
void LinkServerSession::handlePenTransition(const ControlRecord::PenTransition& transition,
                                            Events& events) {
    // Stays empty when decoding fails, so undecodable bytes and a packet of the wrong kind meet
    // the same protocol failure below.
    std::optional<PenDatagramView> datagram;
    try {
        datagram.emplace(PenDatagramView::decode(transition.datagram));
    } catch (const std::exception&) {
    }
    // Only the samples that release the pen travel reliably; anything else on this road would
    // let the iPad bypass the freshness of the datagram flow.
    if (!datagram || !isTransitionPenPacket(datagram->penState())) {
        return protocolFailure("pen transition is not a releasing pen datagram", events);
    }
    // A transition that is not admitted yields no event, but it is no protocol failure either: the
    // session goes on.
    const auto verdict = freshness_.admitReliable(datagram->sequence());
    metrics_.datagrams = freshness_.counters();
    if (std::holds_alternative<DatagramFreshness::Deliver>(verdict)) {
        const auto packet = datagram->penState();
        // Made in place: gcc 12 takes the move of a freshly built event for a read of an unset
        // vector.
        events.emplace_back().value.emplace<E::Pen>().packet.assign(packet.begin(), packet.end());
    }
}

LinkServerSession::Events LinkServerSession::networkPathChanged(uint64_t now) {
    Events events;
    if (!negotiated()) return events;
    metrics_.pathChanges += 1;
    // A probe already open keeps its first deadline, so a run of path changes cannot push it back.
    // If one opens at time t, a second change before it closes still leaves the deadline at t +
    // pathProbeNanos, but sends another ping.
    if (!probe_.isOpen()) {
        probe_.openedAt = now;
        probe_.deadline = now + LinkProtocol::pathProbeNanos;
    }
    ping(now, events);
    return events;
}

std::optional<PenDelayWindow::Summary> LinkServerSession::penDelaySummary(uint64_t now) const {
    return penDelays_.summary(now);
}

}  // namespace vellox::link

// Pen datagrams, reliable pen transitions and the network path probe of the Mac's link session.
#include "VelloxLink/LinkServerSession.h"

#include "VelloxLink/PenDatagram.h"

#include <exception>
#include <utility>

namespace vellox::link {

namespace {

using Record = ControlRecord;
using S = LinkServerSession::State;
using E = LinkServerSession::Event;
using Outcome = LinkServerSession::DatagramOutcome;

}  // namespace

LinkServerSession::DatagramOutcome
LinkServerSession::receiveDatagram(std::span<const uint8_t> bytes, uint64_t now) {
    lastTimings_.clear();
    const auto up = negotiated();
    if (!up) return Outcome{Outcome::NotEstablished{}};

    std::optional<PenDatagram> datagram;
    try {
        datagram.emplace(PenDatagram::decode(bytes));
    } catch (const LinkWireError& error) {
        metrics_.malformedDatagrams += 1;
        return Outcome{Outcome::Malformed{error}};
    } catch (const std::exception&) {
        metrics_.malformedDatagrams += 1;
        return Outcome{Outcome::Malformed{LinkWireError::invalidField("datagram")}};
    }

    if (!datagram->history()) {
        const auto verdict = freshness_.admit(datagram->sequence(), datagram->sentAt(), now);
        metrics_.datagrams = freshness_.counters();
        if (!std::holds_alternative<DatagramFreshness::Deliver>(verdict)) {
            return Outcome{Outcome::Dropped{verdict}};
        }
        if (const auto excess = freshness_.lastExcess()) {
            penDelays_.record(*excess, now);
            lastTimings_.push_back({datagram->sentAt(), *excess});
        }
        return Outcome{Outcome::Deliver{datagram->penState()}};
    }

    if (up->version < LinkProtocol::datagramHistoryVersion) {
        metrics_.malformedDatagrams += 1;
        return Outcome{
            Outcome::Malformed{LinkWireError::unsupportedVersion(PenDatagram::historyFormat)}};
    }
    const auto& history = *datagram->history();
    std::vector<DatagramFreshness::Copy> copies;
    copies.reserve(history.size());
    for (const auto& earlier : history)
        copies.push_back({earlier.sequence, earlier.sentAt});
    const auto admission = freshness_.admit(datagram->sequence(), datagram->sentAt(), now, copies);
    metrics_.datagrams = freshness_.counters();
    for (const uint64_t excess : admission.excessNanos)
        penDelays_.record(excess, now);

    const bool own = std::holds_alternative<DatagramFreshness::Deliver>(admission.verdict);
    std::vector<uint64_t> sentTimes;
    sentTimes.reserve(admission.recovered.size() + 1);
    for (const std::size_t index : admission.recovered)
        sentTimes.push_back(history[index].sentAt);
    if (own) sentTimes.push_back(datagram->sentAt());
    if (sentTimes.size() == admission.excessNanos.size()) {
        for (std::size_t i = 0; i < sentTimes.size(); ++i) {
            lastTimings_.push_back({sentTimes[i], admission.excessNanos[i]});
        }
    }

    if (!admission.recovered.empty()) {
        std::vector<std::vector<uint8_t>> packets;
        packets.reserve(sentTimes.size());
        for (const std::size_t index : admission.recovered)
            packets.push_back(history[index].penState);
        if (own) packets.push_back(datagram->penState());
        return Outcome{Outcome::DeliverAll{std::move(packets)}};
    }
    if (own) return Outcome{Outcome::Deliver{datagram->penState()}};
    return Outcome{Outcome::Dropped{admission.verdict}};
}

void LinkServerSession::handlePenTransition(const ControlRecord::PenTransition& transition,
                                            Events& events) {
    std::optional<PenDatagram> datagram;
    try {
        datagram.emplace(PenDatagram::decode(transition.datagram));
    } catch (const std::exception&) {
    }
    // Only the samples that release the pen travel reliably; anything else on this road would
    // let the iPad bypass the freshness of the datagram flow.
    if (!datagram || !isTransitionPenPacket(datagram->penState())) {
        return protocolFailure("pen transition is not a releasing pen datagram", events);
    }
    const auto verdict = freshness_.admitReliable(datagram->sequence());
    metrics_.datagrams = freshness_.counters();
    if (std::holds_alternative<DatagramFreshness::Deliver>(verdict)) {
        events.push_back(E{E::Pen{datagram->penState()}});
    }
}

LinkServerSession::Events LinkServerSession::networkPathChanged(uint64_t now) {
    Events events;
    if (!negotiated()) return events;
    metrics_.pathChanges += 1;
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

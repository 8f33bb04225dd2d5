/*
 * Makes numbered pings and matches the pongs that answer them. makePing notes each id and send
 * time, and takePong removes the matching entry before using it, so a repeated pong counts as
 * unmatched.
 */
#include "VelloxLink/PingBook.h"

namespace vellox::link {

ControlRecord::Ping PingBook::makePing(uint64_t now) {
    const ControlRecord::Ping ping{nextID, now};
    ++nextID;  // wraps by unsigned arithmetic
    if (outstanding.size() >= maxOutstanding) outstanding.erase(outstanding.begin());
    outstanding.push_back({ping.id, now});
    return ping;
}

std::optional<std::size_t> PingBook::find(uint32_t id, uint64_t sentAt) const {
    for (std::size_t i = 0; i < outstanding.size(); ++i) {
        if (outstanding[i].id == id && outstanding[i].sentAt == sentAt) return i;
    }
    return std::nullopt;
}

void PingBook::remove(std::size_t at) {
    if (at < outstanding.size()) outstanding.erase(outstanding.begin() + static_cast<long>(at));
}

void takePong(const ControlRecord::Pong& pong, uint64_t now, PingBook& pings, PathProbe& probe,
              LinkMetrics& metrics) {
    const auto at = pings.find(pong.id, pong.pingSentAt);
    if (!at) {
        metrics.unmatchedPongs += 1;
        return;
    }
    pings.remove(*at);
    // The subtraction below is unsigned, so a now before the send time would wrap to a huge round
    // trip.
    if (now < pong.pingSentAt) {
        metrics.unmatchedPongs += 1;
        return;
    }
    metrics.rtt.record(now - pong.pingSentAt);
    // A pong to a ping from before the probe opened still gives a round trip but leaves the probe
    // open.
    if (probe.openedAt && pong.pingSentAt >= *probe.openedAt) {
        probe = PathProbe{};
        metrics.pathProbesAnswered += 1;
    }
}

}  // namespace vellox::link

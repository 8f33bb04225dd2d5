/*
 * Picks the link reading the iPad shows. receive() replaces the stored report and notes its
 * arrival time; current() prefers that report while it is fresh and otherwise feeds the caller's
 * round trip to the local tracker. Losing the route clears both, so nothing carries over to the
 * next link.
 */
#include "VelloxLink/LinkQualityMonitor.h"

namespace vellox::link {

void LinkQualityMonitor::receive(const LinkQualityReport& received, uint64_t at) {
    report = Received{received.reading, received.playout, at};
}

bool LinkQualityMonitor::isFresh(uint64_t now) const {
    // The order test keeps the unsigned subtraction from wrapping. An age of exactly 5 s is still
    // fresh.
    return report && now >= report->at && now - report->at <= freshNanos;
}

std::optional<LinkQualityReport::Playout> LinkQualityMonitor::playout(uint64_t now) const {
    if (!isFresh(now)) return std::nullopt;
    return report->playout;
}

std::optional<LinkQualityReading> LinkQualityMonitor::current(std::optional<LinkQualityRoute> route,
                                                              std::optional<uint64_t> rttNanos,
                                                              uint64_t now, bool peerToPeerChosen) {
    if (!route) {
        reset();
        return std::nullopt;
    }
    if (*route == LinkQualityRoute::usb) return LinkQualityReading::cable();
    if (isFresh(now)) return report->reading;
    LinkQualityInput input;
    input.route = *route;
    input.rttNanos = rttNanos;
    input.peerToPeerChosen = peerToPeerChosen;
    return local.update(input);
}

void LinkQualityMonitor::reset() {
    report.reset();
    local.reset();
}

}  // namespace vellox::link

#pragma once

#include "VelloxLink/LinkQualityReport.h"
#include "VelloxLink/LinkQualityTracker.h"

#include <cstdint>
#include <optional>

namespace vellox::link {

// The iPad's side of link grading: it shows the Mac's latest quality report while that is fresh
// (5 s) and otherwise grades its own round trip. Carried for the iPad app; the Mac does not use it.
struct LinkQualityMonitor {
    static constexpr uint64_t freshNanos = 5'000'000'000;

    struct Received {
        LinkQualityReading reading;
        std::optional<LinkQualityReport::Playout> playout;
        uint64_t at = 0;  // when it was received
        bool operator==(const Received&) const = default;
    };

    std::optional<Received> report;
    LinkQualityTracker local;

    void receive(const LinkQualityReport& received, uint64_t at);
    // The fresh report's playout, else nothing.
    std::optional<LinkQualityReport::Playout> playout(uint64_t now) const;
    // Nothing without a route (the monitor is reset), the cable reading on the cable, the fresh
    // report's reading as received, or else the tracker's grade of the round trip.
    std::optional<LinkQualityReading> current(std::optional<LinkQualityRoute> route,
                                              std::optional<uint64_t> rttNanos, uint64_t now,
                                              bool peerToPeerChosen);
    void reset();

    bool operator==(const LinkQualityMonitor&) const = default;

private:
    bool isFresh(uint64_t now) const;
};

}  // namespace vellox::link

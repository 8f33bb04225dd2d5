#pragma once

#include "VelloxLink/DatagramFreshness.h"
#include "VelloxLink/RoundTripEstimator.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellox::link {

// What one side of a Wi-Fi link sent.
struct SenderCounters {
    uint64_t penSent = 0;             // pen datagrams built for sending
    uint64_t penRepeated = 0;         // earlier samples carried again in later datagrams
    uint64_t penRefused = 0;          // samples refused: link not up, payload too small, invalid
    uint64_t penSendErrors = 0;       // pen datagram sends that failed
    uint64_t penSuperseded = 0;       // waiting datagrams replaced by newer ones
    uint64_t penHeld = 0;             // datagrams that waited for the in-flight limit
    uint64_t transitionsSent = 0;     // pen-transition records sent
    uint64_t transitionsDropped = 0;  // pen-transition records dropped from a full lane
    uint64_t controlSent = 0;         // control records sent
    uint64_t controlSendErrors = 0;   // control record sends that failed

    bool operator==(const SenderCounters&) const = default;
};

// The QUIC connection's own figures of its path.
struct TransportPathSample {
    uint64_t smoothedRTTNanos = 0;
    uint64_t minimumRTTNanos = 0;
    uint64_t rttVarianceNanos = 0;
    uint64_t sentBytes = 0;
    uint64_t retransmittedBytes = 0;

    bool operator==(const TransportPathSample&) const = default;
};

// One Wi-Fi link's figures: its pen datagrams, what it sent, its round trips and what the
// transport says of the path. The link session keeps it up to date; rows() gives the lines the
// receiver logs when the iPad disconnects.
struct LinkMetrics {
    struct Row {
        std::string label;
        std::string value;
        bool operator==(const Row&) const = default;
    };

    DatagramFreshness::Counters datagrams;  // the session's freshness counters
    uint64_t malformedDatagrams = 0;
    SenderCounters sender;
    RoundTripEstimator rtt;  // from the session's pings
    uint64_t controlReceived = 0;
    uint64_t unmatchedPongs = 0;
    std::optional<TransportPathSample> path;
    std::optional<int64_t> negotiatedDatagramPayload;
    uint64_t pathChanges = 0;
    uint64_t pathProbesAnswered = 0;

    // Short labelled lines for people; only the rows that have something to say, and always the
    // ping round trip.
    std::vector<Row> rows() const;

    bool operator==(const LinkMetrics&) const = default;
};

}  // namespace vellox::link

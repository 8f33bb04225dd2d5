#pragma once

#include <cstdint>
#include <variant>

#include "TabletProtocol/TimestampPoint.h"

namespace vellox::protocol {

// The time between two pipeline points, with how far it can be trusted.
struct MeasuredInterval {
    // Both ends on one clock: exact.
    struct SameClock {
        uint64_t nanoseconds = 0;
        bool operator==(const SameClock&) const = default;
    };
    // Ends on different clocks, corrected by an offset estimate; may be negative.
    struct CrossClock {
        int64_t nanoseconds = 0;
        uint64_t uncertainty = 0;
        bool operator==(const CrossClock&) const = default;
    };
    // A ping/pong round trip net of the responder's holding time.
    struct RoundTrip {
        uint64_t nanoseconds = 0;
        bool operator==(const RoundTrip&) const = default;
    };

    std::variant<SameClock, CrossClock, RoundTrip> value;

    static MeasuredInterval sameClock(uint64_t nanoseconds) { return {SameClock{nanoseconds}}; }
    static MeasuredInterval crossClock(int64_t nanoseconds, uint64_t uncertainty) {
        return {CrossClock{nanoseconds, uncertainty}};
    }
    static MeasuredInterval roundTrip(uint64_t nanoseconds) { return {RoundTrip{nanoseconds}}; }

    bool operator==(const MeasuredInterval&) const = default;
};

// How the answering side's clock relates to the pinging side's, from one ping/pong exchange:
// a local instant L corresponds to the remote instant L + offsetNanoseconds. Display mode always
// pings from the iPad (local) to the Mac (remote).
struct ClockOffsetEstimate {
    ClockDomain local = ClockDomain::iPad;
    ClockDomain remote = ClockDomain::mac;
    int64_t offsetNanoseconds = 0;        // remote clock minus local clock
    uint64_t uncertaintyNanoseconds = 0;  // half the net round trip, rounded up
    MeasuredInterval roundTrip = MeasuredInterval::roundTrip(0);

    // t1 ping sent and t4 pong received on the local clock; t2 ping received and t3 pong sent on
    // the remote clock. Throws WireError, checking in order: inconsistent "a clock offset needs
    // two different clocks"; valueOutOfRange("instant") for an instant at or above 2^63;
    // inconsistent "ping/pong instants run backwards"; inconsistent "responder held the ping
    // longer than the round trip".
    static ClockOffsetEstimate fromPingPong(ClockDomain local, ClockDomain remote, uint64_t t1,
                                            uint64_t t2, uint64_t t3, uint64_t t4);

    bool operator==(const ClockOffsetEstimate&) const = default;
};

}  // namespace vellox::protocol

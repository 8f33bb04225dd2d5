#include "TabletProtocol/ClockOffsetEstimate.h"

#include "TabletProtocol/WireError.h"

namespace vellox::protocol {

ClockOffsetEstimate ClockOffsetEstimate::fromPingPong(ClockDomain local, ClockDomain remote,
                                                      uint64_t t1, uint64_t t2, uint64_t t3,
                                                      uint64_t t4) {
    if (local == remote) {
        throw WireError(WireError::Inconsistent{"a clock offset needs two different clocks"});
    }
    constexpr uint64_t signedLimit = uint64_t{1} << 63;
    if (t1 >= signedLimit || t2 >= signedLimit || t3 >= signedLimit || t4 >= signedLimit) {
        throw WireError(WireError::ValueOutOfRange{"instant"});
    }
    if (t4 < t1 || t3 < t2) {
        throw WireError(WireError::Inconsistent{"ping/pong instants run backwards"});
    }
    if (t4 - t1 < t3 - t2) {
        throw WireError(
            WireError::Inconsistent{"responder held the ping longer than the round trip"});
    }
    // Halves X + Y without forming the sum, which could overflow; each division truncates toward
    // zero and each remainder keeps its dividend's sign, so the result may be 1 ns off the exact
    // half (X = 1, Y = -2 gives -1).
    const int64_t x = static_cast<int64_t>(t2) - static_cast<int64_t>(t1);
    const int64_t y = static_cast<int64_t>(t3) - static_cast<int64_t>(t4);
    const int64_t offset = x / 2 + y / 2 + (x % 2 + y % 2) / 2;
    const uint64_t roundTrip = (t4 - t1) - (t3 - t2);
    const uint64_t uncertainty = roundTrip / 2 + roundTrip % 2;
    return {local, remote, offset, uncertainty, MeasuredInterval::roundTrip(roundTrip)};
}

}  // namespace vellox::protocol

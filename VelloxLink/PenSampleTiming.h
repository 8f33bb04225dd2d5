#pragma once

#include <cstdint>

namespace vellox::link {

// The timing that travels with every Wi-Fi pen sample from the link session to the receiver.
struct PenSampleTiming {
    uint64_t sentAt = 0;       // send time on the iPad's clock, ns
    uint64_t excessNanos = 0;  // how much later than the fastest recent sample it came

    bool operator==(const PenSampleTiming&) const = default;
};

}  // namespace vellox::link

#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace vellox::protocol {

// Which device's monotonic clock an instant was read from. The two clocks are unrelated.
enum class ClockDomain : uint8_t { iPad = 1, mac = 2 };
inline constexpr std::array<ClockDomain, 2> allClockDomains = {ClockDomain::iPad, ClockDomain::mac};
std::optional<ClockDomain> clockDomainFromRaw(uint8_t raw);

// The named points of the pen-to-Mac and Mac-to-iPad pipelines. Raw values 6...15 and 0 or above
// 23 name no point.
enum class TimestampPoint : uint8_t {
    penCapture = 1,
    inputEnqueue = 2,
    inputSend = 3,
    inputReceive = 4,
    inputPost = 5,
    screenCapture = 16,
    encodeStart = 17,
    encodeEnd = 18,
    videoSend = 19,
    videoReceive = 20,
    decodeStart = 21,
    decodeEnd = 22,
    present = 23,
};
inline constexpr std::array<TimestampPoint, 13> allTimestampPoints = {
    TimestampPoint::penCapture,   TimestampPoint::inputEnqueue, TimestampPoint::inputSend,
    TimestampPoint::inputReceive, TimestampPoint::inputPost,    TimestampPoint::screenCapture,
    TimestampPoint::encodeStart,  TimestampPoint::encodeEnd,    TimestampPoint::videoSend,
    TimestampPoint::videoReceive, TimestampPoint::decodeStart,  TimestampPoint::decodeEnd,
    TimestampPoint::present,
};
std::optional<TimestampPoint> timestampPointFromRaw(uint8_t raw);

// The Mac stamps inputReceive through videoSend; every other point is on the iPad.
constexpr ClockDomain clock(TimestampPoint point) {
    const auto raw = static_cast<uint8_t>(point);
    return raw >= static_cast<uint8_t>(TimestampPoint::inputReceive) &&
                   raw <= static_cast<uint8_t>(TimestampPoint::videoSend)
               ? ClockDomain::mac
               : ClockDomain::iPad;
}

// "capture", "enqueue", ..., "screen capture", ..., "present".
const char* label(TimestampPoint point);

}  // namespace vellox::protocol

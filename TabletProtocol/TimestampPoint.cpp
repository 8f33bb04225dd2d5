/*
 * Turns raw bytes into clock domains and timestamp points by searching the tables of known values,
 * and gives points a short fixed label.
 */
#include "TabletProtocol/TimestampPoint.h"

namespace vellox::protocol {

std::optional<ClockDomain> clockDomainFromRaw(uint8_t raw) {
    // The table decides what is known: a domain left out of allClockDomains is refused even if the
    // enum has it.
    for (ClockDomain domain : allClockDomains) {
        if (static_cast<uint8_t>(domain) == raw) return domain;
    }
    return std::nullopt;
}

std::optional<TimestampPoint> timestampPointFromRaw(uint8_t raw) {
    for (TimestampPoint point : allTimestampPoints) {
        if (static_cast<uint8_t>(point) == raw) return point;
    }
    return std::nullopt;
}

const char* label(TimestampPoint point) {
    switch (point) {
    case TimestampPoint::penCapture: return "capture";
    case TimestampPoint::inputEnqueue: return "enqueue";
    case TimestampPoint::inputSend: return "send";
    case TimestampPoint::inputReceive: return "receive";
    case TimestampPoint::inputPost: return "post";
    case TimestampPoint::screenCapture: return "screen capture";
    case TimestampPoint::encodeStart: return "encode start";
    case TimestampPoint::encodeEnd: return "encode end";
    case TimestampPoint::videoSend: return "video send";
    case TimestampPoint::videoReceive: return "video receive";
    case TimestampPoint::decodeStart: return "decode start";
    case TimestampPoint::decodeEnd: return "decode end";
    case TimestampPoint::present: return "present";
    }
    // Reached when the value matches no case, such as one cast from an unknown number; callers
    // still get a valid string, not null.
    return "";
}

}  // namespace vellox::protocol

#include "TabletProtocol/LaneQueue.h"

namespace vellox::protocol {

LanePolicy::LanePolicy(int64_t maxQueued, OverflowPolicy overflow,
                       std::optional<uint64_t> maxAgeNanoseconds)
    : maxQueued(maxQueued < 1 ? 1 : maxQueued), overflow(overflow),
      maxAgeNanoseconds(maxAgeNanoseconds) {}

LanePolicy LanePolicy::standard(Lane lane) {
    switch (lane) {
    case Lane::control: return {64, OverflowPolicy::closeSession, std::nullopt};
    case Lane::inputTransition: return {256, OverflowPolicy::closeSession, std::nullopt};
    case Lane::inputStream:
        // Pen samples older than two frames of a 60 Hz display are not worth drawing.
        return {8, OverflowPolicy::dropOldest, 32'000'000};
    case Lane::video:
        // One sixtieth of a second, rounded up to whole nanoseconds.
        return {1024, OverflowPolicy::dropOldest, 16'666'667};
    case Lane::diagnostics: return {64, OverflowPolicy::dropOldest, std::nullopt};
    }
    return {64, OverflowPolicy::closeSession, std::nullopt};
}

}  // namespace vellox::protocol

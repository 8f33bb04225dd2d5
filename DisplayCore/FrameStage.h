#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "TabletProtocol/TimestampPoint.h"

namespace vellox::display {

// The six measured stages of a frame between the Mac's screen and the iPad's glass. The raw value
// is the index of the stage's entry in a receiver report.
enum class FrameStage : uint8_t {
    captureToEncoded = 0,
    sendQueue = 1,
    transport = 2,
    decode = 3,
    present = 4,
    captureToGlass = 5,
};

inline constexpr std::array<FrameStage, 6> allFrameStages = {
    FrameStage::captureToEncoded, FrameStage::sendQueue, FrameStage::transport,
    FrameStage::decode,           FrameStage::present,   FrameStage::captureToGlass,
};

std::optional<FrameStage> frameStageFromRaw(uint8_t raw);

// "capture→encoded", "send queue", "transport", "decode", "present", "capture→glass".
const char* label(FrameStage stage);

// The timestamps that bound a stage.
protocol::TimestampPoint startPoint(FrameStage stage);
protocol::TimestampPoint endPoint(FrameStage stage);

// True for the stages that run from the Mac's clock to the iPad's.
constexpr bool crossesClocks(FrameStage stage) {
    return stage == FrameStage::transport || stage == FrameStage::captureToGlass;
}

}  // namespace vellox::display

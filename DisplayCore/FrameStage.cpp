/*
 * Maps each measured stage to its label and to the two timestamps that bound it. The first five
 * stages join end to end, each starting at the point where the one before it ends, so together
 * they span the same stretch as captureToGlass. Changing one boundary means changing its neighbour
 * too, or a gap or overlap appears.
 */
#include "DisplayCore/FrameStage.h"

namespace vellox::display {

using protocol::TimestampPoint;

std::optional<FrameStage> frameStageFromRaw(uint8_t raw) {
    // The raw value is used as an index, so 6 and above must be turned away first.
    if (raw >= allFrameStages.size()) return std::nullopt;
    return allFrameStages[raw];
}

const char* label(FrameStage stage) {
    switch (stage) {
    case FrameStage::captureToEncoded: return "capture\u2192encoded";
    case FrameStage::sendQueue: return "send queue";
    case FrameStage::transport: return "transport";
    case FrameStage::decode: return "decode";
    case FrameStage::present: return "present";
    case FrameStage::captureToGlass: return "capture\u2192glass";
    }
    // Reached only by a value outside the enumerators, as the switch covers each of them.
    return "";
}

TimestampPoint startPoint(FrameStage stage) {
    switch (stage) {
    case FrameStage::captureToEncoded:
    // The whole trip shares its start with the first stage and, in endPoint, its end with the
    // last.
    case FrameStage::captureToGlass: return TimestampPoint::screenCapture;
    case FrameStage::sendQueue: return TimestampPoint::encodeEnd;
    case FrameStage::transport: return TimestampPoint::videoSend;
    case FrameStage::decode: return TimestampPoint::videoReceive;
    case FrameStage::present: return TimestampPoint::decodeEnd;
    }
    return TimestampPoint::screenCapture;
}

TimestampPoint endPoint(FrameStage stage) {
    switch (stage) {
    case FrameStage::captureToEncoded: return TimestampPoint::encodeEnd;
    case FrameStage::sendQueue: return TimestampPoint::videoSend;
    case FrameStage::transport: return TimestampPoint::videoReceive;
    case FrameStage::decode: return TimestampPoint::decodeEnd;
    case FrameStage::present:
    case FrameStage::captureToGlass: return TimestampPoint::present;
    }
    return TimestampPoint::present;
}

}  // namespace vellox::display

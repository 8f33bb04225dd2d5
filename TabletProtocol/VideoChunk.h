#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "TabletProtocol/WireMeasures.h"
#include "TabletProtocol/WireProtocol.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireWriter.h"

namespace vellox::protocol {

enum class VideoCodec : uint8_t { h264 = 1 };
std::optional<VideoCodec> videoCodecFromRaw(uint8_t raw);

// One piece of an encoded video frame, sent by the Mac. 24 bytes plus the data:
//   0 u32 frameID, 4 u16 chunkIndex, 6 u16 chunkCount, 8 u64 presentationTime, 16 flags (1 for
//   a keyframe), 17 codec, 18 u32 CRC-32 of the data, 22 u16 data length, 24 data
class VideoChunk {
public:
    static constexpr MessageType messageType = MessageType::videoChunk;
    static constexpr uint16_t maxChunkCount = 1024;
    static constexpr std::size_t maxChunkData = 1136;

    // Throws valueOutOfRange "chunkIndex" for a count outside 1...1024 or an index not below it,
    // then countOutOfRange "chunkData" for data outside 1...1136 bytes.
    VideoChunk(uint32_t frameID, uint16_t chunkIndex, uint16_t chunkCount,
               MonotonicInstant presentationTime, bool isKeyframe, VideoCodec codec,
               std::vector<uint8_t> data);

    uint32_t frameID() const { return frameID_; }
    uint16_t chunkIndex() const { return chunkIndex_; }
    uint16_t chunkCount() const { return chunkCount_; }
    MonotonicInstant presentationTime() const { return presentationTime_; }
    bool isKeyframe() const { return isKeyframe_; }
    VideoCodec codec() const { return codec_; }
    const std::vector<uint8_t>& data() const { return data_; }

    void encode(WireWriter& writer) const;
    // Damaged data is refused by its checksum before the index and count are judged.
    static VideoChunk decode(WireReader& reader);

    bool operator==(const VideoChunk&) const = default;

private:
    uint32_t frameID_;
    uint16_t chunkIndex_;
    uint16_t chunkCount_;
    MonotonicInstant presentationTime_;
    bool isKeyframe_;
    VideoCodec codec_;
    std::vector<uint8_t> data_;
};

enum class KeyframeRequestReason : uint8_t { referenceLost = 1, decoderReset = 2, streamStart = 3 };
std::optional<KeyframeRequestReason> keyframeRequestReasonFromRaw(uint8_t raw);

// The iPad asks for a new keyframe. 9 bytes: u32 requestID, u32 lastCompleteFrameID, reason.
class VideoKeyframeRequest {
public:
    static constexpr MessageType messageType = MessageType::videoKeyframeRequest;

    // Throws valueOutOfRange "requestID" for 0.
    VideoKeyframeRequest(uint32_t requestID, uint32_t lastCompleteFrameID,
                         KeyframeRequestReason reason);

    uint32_t requestID() const { return requestID_; }
    uint32_t lastCompleteFrameID() const { return lastCompleteFrameID_; }
    KeyframeRequestReason reason() const { return reason_; }

    void encode(WireWriter& writer) const;
    static VideoKeyframeRequest decode(WireReader& reader);

    bool operator==(const VideoKeyframeRequest&) const = default;

private:
    uint32_t requestID_;
    uint32_t lastCompleteFrameID_;
    KeyframeRequestReason reason_;
};

}  // namespace vellox::protocol

#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "DisplayCore/FrameStage.h"
#include "DisplayCore/VideoChannel.h"
#include "DisplayCore/VideoCodecKind.h"
#include "DisplayCore/VideoProof.h"
#include "TabletProtocol/LatencyRecorder.h"

namespace vellox::display {

// What the iPad can decode, announced in its hello. One byte of flags.
struct VideoDecodeCapabilities {
    uint8_t rawValue = 0;

    static constexpr uint8_t hevc444Bit = 1;  // decodes HEVC 4:4:4 in hardware
    static constexpr VideoDecodeCapabilities none() { return {0}; }
    static constexpr VideoDecodeCapabilities hevc444() { return {hevc444Bit}; }

    constexpr bool contains(VideoDecodeCapabilities other) const {
        return (rawValue & other.rawValue) == other.rawValue;
    }

    bool operator==(const VideoDecodeCapabilities&) const = default;
};

// The first message each side sends on a new connection, always in the clear.
struct VideoHello {
    VideoPeer role = VideoPeer::mac;
    uint8_t minVersion = 2;
    uint8_t maxVersion = 3;
    VideoProof proof;
    VideoDecodeCapabilities capabilities;

    // The Mac's hello: versions 2...3, no capabilities.
    static VideoHello mac(const VideoProof& proof);
    // The iPad's answer: versions 2...3 with the capabilities when the Mac announced more than 2,
    // else 2...2 without.
    static VideoHello answer(const VideoHello& to, const VideoProof& proof,
                             VideoDecodeCapabilities capabilities);

    bool acceptsVersion2() const { return minVersion <= 2 && maxVersion >= 2; }
    bool supportsHEVC444() const {
        return maxVersion > 2 && capabilities.contains(VideoDecodeCapabilities::hevc444());
    }

    bool operator==(const VideoHello&) const = default;
};

// The codec, size and parameter sets (without start codes) of the stream that follows.
struct StreamFormat {
    VideoCodecKind codec = VideoCodecKind::h264;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t framesPerSecond = 0;
    std::vector<std::vector<uint8_t>> parameterSets;

    // Throws VideoChannelError invalid: "zero dimension", "parameter set count <n>",
    // "parameter set size".
    static StreamFormat make(VideoCodecKind codec, uint16_t width, uint16_t height,
                             uint8_t framesPerSecond,
                             std::vector<std::vector<uint8_t>> parameterSets);

    bool operator==(const StreamFormat&) const = default;
};

// One piece of one encoded frame, with the Mac's timestamps of that frame.
struct VideoSlice {
    uint32_t frameID = 0;
    bool isKeyframe = false;
    uint16_t sliceIndex = 0;
    uint16_t sliceCount = 0;
    uint32_t frameBytes = 0;
    uint64_t captureTime = 0;  // Mac monotonic nanoseconds, as the next three
    uint64_t encodeStart = 0;
    uint64_t encodeEnd = 0;
    uint64_t sendTime = 0;
    std::vector<uint8_t> data;

    // Throws VideoChannelError invalid: "slice index <index>/<count>", "slice data <n> bytes",
    // "frame size <n>".
    static VideoSlice make(uint32_t frameID, bool isKeyframe, uint16_t sliceIndex,
                           uint16_t sliceCount, uint32_t frameBytes, uint64_t captureTime,
                           uint64_t encodeStart, uint64_t encodeEnd, uint64_t sendTime,
                           std::vector<uint8_t> data);
    // The same checks without building a slice.
    static void validate(uint16_t sliceIndex, uint16_t sliceCount, uint32_t frameBytes,
                         std::size_t dataBytes);

    bool operator==(const VideoSlice&) const = default;
};

struct ClockPing {
    uint32_t id = 0;
    uint64_t sentAt = 0;  // iPad clock
    bool operator==(const ClockPing&) const = default;
};

struct ClockPong {
    uint32_t id = 0;
    uint64_t pingSentAt = 0;      // iPad clock, echoed
    uint64_t pingReceivedAt = 0;  // Mac clock
    uint64_t pongSentAt = 0;      // Mac clock
    bool operator==(const ClockPong&) const = default;
};

struct KeyframeRequest {
    enum class Reason : uint8_t { streamStart = 1, frameLost = 2, decoderError = 3 };
    Reason reason = Reason::streamStart;
    uint32_t lastGoodFrameID = 0;
    bool operator==(const KeyframeRequest&) const = default;
};

// The iPad's account of one report window.
struct ReceiverReport {
    uint64_t windowNanos = 0;
    uint32_t framesPresented = 0;
    uint32_t framesIncomplete = 0;
    uint32_t framesDiscardedAwaitingKeyframe = 0;
    uint32_t framesSkippedByPresenter = 0;
    uint32_t decodeErrors = 0;
    uint32_t keyframesReceived = 0;
    uint32_t keyframeRequests = 0;
    uint32_t framesUnmeasured = 0;
    uint64_t offsetUncertainty = 0;
    std::map<FrameStage, protocol::LatencySummary> stages;  // measured stages only

    double presentedPerSecond() const {
        return windowNanos == 0 ? 0.0 : framesPresented * 1e9 / static_cast<double>(windowNanos);
    }

    bool operator==(const ReceiverReport&) const = default;
};

// A whole channel message, encrypted; see VideoCipher.
struct SealedMessage {
    uint64_t counter = 0;
    std::vector<uint8_t> ciphertext;
    std::vector<uint8_t> tag;  // 16 bytes
    bool operator==(const SealedMessage&) const = default;
};

// One message of the channel; the alternatives are in wire-kind order.
struct VideoMessage {
    std::variant<VideoHello, StreamFormat, VideoSlice, ClockPing, ClockPong, KeyframeRequest,
                 ReceiverReport, SealedMessage>
        value;

    VideoMessageKind kind() const { return static_cast<VideoMessageKind>(value.index() + 1); }
    // Header and payload. Never fails and checks no limit: values come from the validating
    // constructors and the readers.
    std::vector<uint8_t> encoded() const;

    bool operator==(const VideoMessage&) const = default;
};

}  // namespace vellox::display

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "DisplayCore/VideoCodecKind.h"
#include "DisplayCore/VideoMessage.h"

namespace vellox::display {

// Numbered as a sequence parameter set's chroma_format_idc.
enum class ChromaFormat : uint8_t { monochrome = 0, yuv420 = 1, yuv422 = 2, yuv444 = 3 };
inline constexpr std::array<ChromaFormat, 4> allChromaFormats = {
    ChromaFormat::monochrome, ChromaFormat::yuv420, ChromaFormat::yuv422, ChromaFormat::yuv444};
// "4:0:0", "4:2:0", "4:2:2", "4:4:4".
const char* label(ChromaFormat chroma);

// What this computer's hardware encoder produces, from its probe.
struct EncoderSupport {
    bool hevc = false;
    bool hevc444 = false;
    static constexpr EncoderSupport none() { return {}; }
    bool operator==(const EncoderSupport&) const = default;
};

// The codec and chroma of a stream; H.264 is always 4:2:0.
struct VideoFormatChoice {
    VideoCodecKind codec = VideoCodecKind::h264;
    ChromaFormat chroma = ChromaFormat::yuv420;

    static VideoFormatChoice make(VideoCodecKind codec, ChromaFormat chroma) {
        return {codec, codec == VideoCodecKind::hevc ? chroma : ChromaFormat::yuv420};
    }
    static constexpr VideoFormatChoice h264() {
        return {VideoCodecKind::h264, ChromaFormat::yuv420};
    }
    static constexpr VideoFormatChoice hevc() {
        return {VideoCodecKind::hevc, ChromaFormat::yuv420};
    }
    static constexpr VideoFormatChoice hevc444() {
        return {VideoCodecKind::hevc, ChromaFormat::yuv444};
    }

    // "HEVC 4:4:4".
    std::string label() const;
    bool operator==(const VideoFormatChoice&) const = default;
};

// What the iPad asks for and announces it can decode.
struct DecodeOffer {
    VideoCodecKind requestCodec = VideoCodecKind::h264;
    VideoDecodeCapabilities capabilities;

    static DecodeOffer fromProbe(bool hevcDecodes, bool hevc444Decodes);
    bool operator==(const DecodeOffer&) const = default;
};

// One encoder configuration to try.
struct EncoderAttempt {
    VideoFormatChoice format;
    bool lowLatency = false;
    bool operator==(const EncoderAttempt&) const = default;
};

namespace CodecNegotiation {
// HEVC only when asked for and the encoder has it; 4:4:4 only when both ends can.
VideoFormatChoice choose(VideoCodecKind requested, bool peerDecodesHEVC444, EncoderSupport encoder);
// Best first, always ending with H.264 so that some encoder starts.
std::vector<EncoderAttempt> attempts(VideoFormatChoice chosen);
}  // namespace CodecNegotiation

// Reads the chroma format, bit depth and profile from a stream's sequence parameter set, for
// labels and logs. Never throws; anything it cannot read gives nothing.
namespace ParameterSetInspector {
struct Info {
    ChromaFormat chroma = ChromaFormat::yuv420;
    int bitDepthLuma = 8;
    int profile = 0;
    bool operator==(const Info&) const = default;
};

// Only the first sequence parameter set of the list is read.
std::optional<Info> inspect(VideoCodecKind codec, const std::vector<std::vector<uint8_t>>& sets);
}  // namespace ParameterSetInspector

// "HEVC 4:4:4 1920x1080", "HEVC 4:2:0 10-bit 2560x1440", or "H.264 1280x720" when the parameter
// sets cannot be read.
std::string label(const StreamFormat& format);

}  // namespace vellox::display

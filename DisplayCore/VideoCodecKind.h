#pragma once

#include <cstdint>
#include <optional>

namespace vellox::display {

// The codec of a Display-mode stream, with its wire byte.
enum class VideoCodecKind : uint8_t { h264 = 1, hevc = 2 };

inline std::optional<VideoCodecKind> videoCodecKindFromRaw(uint8_t raw) {
    if (raw == 1) return VideoCodecKind::h264;
    if (raw == 2) return VideoCodecKind::hevc;
    return std::nullopt;
}

// "H.264" or "HEVC".
inline const char* label(VideoCodecKind codec) {
    return codec == VideoCodecKind::hevc ? "HEVC" : "H.264";
}

}  // namespace vellox::display

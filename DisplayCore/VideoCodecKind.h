#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vellox::display {

// The codec a Display-mode stream uses, with its wire byte.
enum class VideoCodecKind : uint8_t { h264 = 1, hevc = 2 };

// Nothing for any byte other than 1 or 2.
constexpr std::optional<VideoCodecKind> videoCodecKindFromRaw(uint8_t raw) {
    if (raw == 1) return VideoCodecKind::h264;
    if (raw == 2) return VideoCodecKind::hevc;
    return std::nullopt;
}

constexpr std::string_view text(VideoCodecKind codec) {
    return codec == VideoCodecKind::hevc ? "HEVC" : "H.264";
}

}  // namespace vellox::display

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vellox::companion {

// Turns an icon PNG of any size into a PNG of exactly side x side pixels with alpha: the image is
// scaled to fit, keeping its aspect ratio, and centred on a transparent square. Shrinking averages
// the covered area, growing interpolates bilinearly. None for a side outside 1 ... maxSide, an
// image that cannot be decoded, or one larger than maxSourceEdge on either axis.
class IconScaler {
public:
    static constexpr int maxSide = 256;
    static constexpr uint32_t maxSourceEdge = 4096;

    static std::optional<std::vector<uint8_t>> scaledPNG(std::span<const uint8_t> png, int side);
};

}  // namespace vellox::companion

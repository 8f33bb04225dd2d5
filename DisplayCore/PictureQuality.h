#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vellox::display {

// Measures how close a decoded picture is to the captured one, for the codec bench. Planes are
// width x height 8-bit samples, rows packed one after another.
namespace PictureQuality {

struct Planes {
    std::vector<uint8_t> luma;
    std::vector<uint8_t> red;
    std::vector<uint8_t> blue;
    bool operator==(const Planes&) const = default;
};

// Splits a BGRA buffer (blue, green, red, alpha per pixel) into BT.709 luma, red and blue planes.
// Three empty planes when the sizes are not positive, a row is shorter than its pixels, or the
// buffer is too short for the last row.
Planes planes(std::span<const uint8_t> bgra, int64_t width, int64_t height, int64_t bytesPerRow);

// Peak signal-to-noise ratio in decibels; positive infinity for identical planes. Nothing when the
// first plane is empty or the lengths differ.
std::optional<double> psnr(std::span<const uint8_t> a, std::span<const uint8_t> b);

// Mean structural similarity over 8x8 windows placed every 4 rows and columns. Nothing unless both
// sides are at least 8 and both planes hold exactly width x height samples.
std::optional<double> ssim(std::span<const uint8_t> a, std::span<const uint8_t> b, int64_t width,
                           int64_t height);

}  // namespace PictureQuality
}  // namespace vellox::display

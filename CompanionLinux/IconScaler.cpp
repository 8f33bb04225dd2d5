/*
 * Decodes a PNG with libpng's simplified API, resamples it in two passes and encodes a new PNG. A
 * weight table is built for each axis: the first pass resizes the rows, the second blends those
 * rows into the final square. Pixels go from straight 8-bit RGBA to floats with colour multiplied
 * by alpha and back again. Nothing is kept between calls.
 */
#include "CompanionLinux/IconScaler.h"

#include <png.h>

#include <algorithm>
#include <cmath>

namespace vellox::companion {

namespace {

struct Tap {
    uint32_t source;
    float weight;
};

// For each of `to` output samples, the input samples it is made of and their weights (summing
// to 1). Shrinking: the input area the output sample covers; growing: the two nearest input
// samples around its centre.
std::vector<std::vector<Tap>> taps(uint32_t from, uint32_t to) {
    std::vector<std::vector<Tap>> out(to);
    const double scale = static_cast<double>(from) / to;
    for (uint32_t i = 0; i < to; ++i) {
        if (to < from) {
            // From 3 samples to 2 the scale is 1.5: output 0 covers 0 to 1.5, so it takes sample 0
            // with weight 1 / 1.5 and sample 1 with 0.5 / 1.5.
            const double begin = i * scale;
            const double end = (i + 1) * scale;
            const auto last = std::min<uint32_t>(from, static_cast<uint32_t>(std::ceil(end)));
            for (auto s = static_cast<uint32_t>(begin); s < last; ++s) {
                const double overlap = std::min<double>(end, s + 1) - std::max<double>(begin, s);
                if (overlap > 0) out[i].push_back({s, static_cast<float>(overlap / scale)});
            }
        } else {
            // The 0.5 terms line up pixel centres. From 2 samples to 4, output 1 lies at 0.25 and
            // takes 0.75 of sample 0 and 0.25 of sample 1; output 3 lies at 1.25, is clamped to 1
            // and takes sample 1 alone.
            const double centre =
                std::clamp((i + 0.5) * scale - 0.5, 0.0, static_cast<double>(from - 1));
            const auto left = static_cast<uint32_t>(centre);
            const uint32_t right = std::min(left + 1, from - 1);
            const auto fraction = static_cast<float>(centre - left);
            out[i].push_back({left, 1.0f - fraction});
            if (right != left) out[i].push_back({right, fraction});
        }
    }
    return out;
}

}  // namespace

std::optional<std::vector<uint8_t>> IconScaler::scaledPNG(std::span<const uint8_t> png, int side) {
    if (side < 1 || side > maxSide || png.empty()) return std::nullopt;

    png_image in{};
    in.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&in, png.data(), png.size())) return std::nullopt;
    // Checked from the header before any pixel buffer is allocated, as the float copy below takes
    // 16 bytes for each source pixel.
    if (in.width == 0 || in.height == 0 || in.width > maxSourceEdge || in.height > maxSourceEdge) {
        png_image_free(&in);
        return std::nullopt;
    }
    // Set before the buffer is made, because PNG_IMAGE_SIZE depends on the format.
    in.format = PNG_FORMAT_RGBA;
    const uint32_t width = in.width;
    const uint32_t height = in.height;
    std::vector<uint8_t> source(PNG_IMAGE_SIZE(in));
    if (!png_image_finish_read(&in, nullptr, source.data(), 0, nullptr)) {
        png_image_free(&in);
        return std::nullopt;
    }

    // Fit the longer edge to the side; the shorter keeps the proportion, at least one pixel.
    const double fit = static_cast<double>(side) / std::max(width, height);
    // A 1000 x 2 image at side 32 gets a height of 0.064, which rounds to 0 and is raised to 1.
    const auto outWidth = std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(width * fit)), 1,
                                               static_cast<uint32_t>(side));
    const auto outHeight = std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(height * fit)), 1,
                                                static_cast<uint32_t>(side));
    // An odd remainder goes to the right and below: height 17 in side 32 leaves 15, 7 above and 8
    // below.
    const uint32_t left = (static_cast<uint32_t>(side) - outWidth) / 2;
    const uint32_t top = (static_cast<uint32_t>(side) - outHeight) / 2;

    // Filter premultiplied colour so transparent pixels do not bleed their colour into edges.
    std::vector<float> premultiplied(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t p = 0; p < static_cast<std::size_t>(width) * height; ++p) {
        const float alpha = source[p * 4 + 3] / 255.0f;
        for (int c = 0; c < 3; ++c)
            premultiplied[p * 4 + c] = source[p * 4 + c] * alpha;
        premultiplied[p * 4 + 3] = source[p * 4 + 3];
    }

    const auto across = taps(width, outWidth);
    // Already at the output width but still at the source height; the second pass blends these
    // rows.
    std::vector<float> rows(static_cast<std::size_t>(outWidth) * height * 4, 0.0f);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < outWidth; ++x)
            for (const Tap& tap : across[x])
                for (int c = 0; c < 4; ++c)
                    rows[(static_cast<std::size_t>(y) * outWidth + x) * 4 + c] +=
                        tap.weight *
                        premultiplied[(static_cast<std::size_t>(y) * width + tap.source) * 4 + c];

    const auto down = taps(height, outHeight);
    std::vector<uint8_t> square(static_cast<std::size_t>(side) * side * 4, 0);
    for (uint32_t y = 0; y < outHeight; ++y)
        for (uint32_t x = 0; x < outWidth; ++x) {
            float pixel[4] = {0, 0, 0, 0};
            for (const Tap& tap : down[y])
                for (int c = 0; c < 4; ++c)
                    pixel[c] += tap.weight *
                                rows[(static_cast<std::size_t>(tap.source) * outWidth + x) * 4 + c];
            uint8_t* out = &square[((static_cast<std::size_t>(top) + y) * side + left + x) * 4];
            const float alpha = std::clamp(pixel[3], 0.0f, 255.0f);
            out[3] = static_cast<uint8_t>(std::lround(alpha));
            // The pixel stays all zero, and the division below does not meet a zero alpha.
            if (out[3] == 0) continue;
            // Undoes the premultiplying: opaque red averaged with transparent white gives red
            // 127.5 and alpha 127.5, which comes back as red 255 at alpha 128.
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<uint8_t>(
                    std::lround(std::clamp(pixel[c] * 255.0f / alpha, 0.0f, 255.0f)));
        }

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<uint32_t>(side);
    image.height = static_cast<uint32_t>(side);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // Without a buffer this call only finds the size needed; the second one writes.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, square.data(), 0, nullptr))
        return std::nullopt;
    std::vector<uint8_t> encoded(size);
    if (!png_image_write_to_memory(&image, encoded.data(), &size, 0, square.data(), 0, nullptr))
        return std::nullopt;
    encoded.resize(size);
    return encoded;
}

}  // namespace vellox::companion

/*
 * Splits a BGRA picture into planes and scores one plane against another, by squared error or by
 * the statistics of small windows. planes yields the packed samples that ssim needs, and the
 * measures take one plane of each picture at a time. The functions share no state, and each checks
 * its sizes before it reads a sample.
 */
#include "DisplayCore/PictureQuality.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vellox::display::PictureQuality {

Planes planes(std::span<const uint8_t> bgra, int64_t width, int64_t height, int64_t bytesPerRow) {
    if (width <= 0 || height <= 0) return {};
    // Sizes come from a caller's buffer description; checked by division so a huge width or row
    // stride cannot wrap into a "large enough" buffer.
    const uint64_t size = bgra.size();
    // Once this holds, width times 4 cannot overflow and the first row fits in the buffer.
    if (static_cast<uint64_t>(width) > size / 4) return {};
    const uint64_t rowPixels = static_cast<uint64_t>(width) * 4;
    if (bytesPerRow < static_cast<int64_t>(rowPixels)) return {};
    const uint64_t rowsAfterFirst = static_cast<uint64_t>(height) - 1;
    // The last row needs its pixels but not its padding: 2x3 pixels with a stride of 12 need 2 x
    // 12 + 8 = 32 bytes. With 31, (31 - 8) / 2 gives 11, less than the stride, and the buffer is
    // refused.
    if (rowsAfterFirst > 0 &&
        static_cast<uint64_t>(bytesPerRow) > (size - rowPixels) / rowsAfterFirst)
        return {};

    const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    Planes out;
    out.luma.resize(count);
    out.red.resize(count);
    out.blue.resize(count);
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* row = bgra.data() + static_cast<std::size_t>(y * bytesPerRow);
        const auto base = static_cast<std::size_t>(y * width);
        for (int64_t x = 0; x < width; ++x) {
            const uint8_t* px = row + 4 * x;
            const double b = px[0];
            const double g = px[1];
            const double r = px[2];
            // The weights add up to 1, so white stays 255; pure green gives 182.
            const double luma = std::round(0.2126 * r + 0.7152 * g + 0.0722 * b);
            const auto i = base + static_cast<std::size_t>(x);
            out.luma[i] = static_cast<uint8_t>(std::clamp(luma, 0.0, 255.0));
            out.red[i] = px[2];
            out.blue[i] = px[0];
        }
    }
    return out;
}

std::optional<double> psnr(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    if (a.empty() || a.size() != b.size()) return std::nullopt;
    uint64_t sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int64_t d = static_cast<int64_t>(a[i]) - b[i];
        sum += static_cast<uint64_t>(d * d);
    }
    // Identical planes would otherwise divide by zero below.
    if (sum == 0) return std::numeric_limits<double>::infinity();
    const double mse = static_cast<double>(sum) / static_cast<double>(a.size());
    // 65025 is 255 squared, the largest error a sample can have. A mean error of 1 gives about
    // 48.1 dB, one of 65025 gives 0.
    return 10.0 * std::log10(65025.0 / mse);
}

std::optional<double> ssim(std::span<const uint8_t> a, std::span<const uint8_t> b, int64_t width,
                           int64_t height) {
    if (width < 8 || height < 8) return std::nullopt;
    // Divides instead of multiplying width by height, a product that could overflow.
    const auto holdsPlane = [&](std::size_t size) {
        return size % static_cast<uint64_t>(width) == 0 &&
               size / static_cast<uint64_t>(width) == static_cast<uint64_t>(height);
    };
    if (!holdsPlane(a.size()) || !holdsPlane(b.size())) return std::nullopt;

    constexpr double c1 = 6.5025;   // (0.01 x 255)^2
    constexpr double c2 = 58.5225;  // (0.03 x 255)^2
    double total = 0;
    int64_t windows = 0;
    // Neighbouring windows overlap by half. Only whole windows count: a side of 10 has one start,
    // at 0, and its last two samples are not measured.
    for (int64_t y = 0; y + 8 <= height; y += 4) {
        for (int64_t x = 0; x + 8 <= width; x += 4) {
            // Whole numbers keep the sums exact; 64 squares of 255 come to just 4,161,600.
            uint64_t sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (int64_t dy = 0; dy < 8; ++dy) {
                const auto row = static_cast<std::size_t>((y + dy) * width + x);
                for (std::size_t dx = 0; dx < 8; ++dx) {
                    const uint64_t va = a[row + dx];
                    const uint64_t vb = b[row + dx];
                    sa += va;
                    sb += vb;
                    saa += va * va;
                    sbb += vb * vb;
                    sab += va * vb;
                }
            }
            const double ma = static_cast<double>(sa) / 64.0;
            const double mb = static_cast<double>(sb) / 64.0;
            // The variance is the mean of the squares less the square of the mean, over all 64
            // samples.
            const double va = static_cast<double>(saa) / 64.0 - ma * ma;
            const double vb = static_cast<double>(sbb) / 64.0 - mb * mb;
            const double cab = static_cast<double>(sab) / 64.0 - ma * mb;
            // Equal windows score 1, since their covariance equals their variance. c1 and c2 keep
            // the divisor above zero where both windows are flat and black.
            total +=
                ((2 * ma * mb + c1) * (2 * cab + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++windows;
        }
    }
    if (windows == 0) return std::nullopt;
    return total / static_cast<double>(windows);
}

}  // namespace vellox::display::PictureQuality

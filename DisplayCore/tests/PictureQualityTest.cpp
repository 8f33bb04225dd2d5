#include "DisplayCore/PictureQuality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace vellox::display;

namespace {

std::vector<uint8_t> bgraPixel(uint8_t r, uint8_t g, uint8_t b) {
    return {b, g, r, 255};
}

std::vector<uint8_t> gradient(int64_t width, int64_t height, int seed) {
    std::vector<uint8_t> plane(static_cast<std::size_t>(width * height));
    for (std::size_t i = 0; i < plane.size(); ++i)
        plane[i] = static_cast<uint8_t>((i * 7 + seed * 13 + (i / 5) * 3) % 256);
    return plane;
}

}  // namespace

TEST(PictureQuality, LumaUsesBt709WeightsRounded) {
    struct Case {
        uint8_t r, g, b, luma;
    };
    const Case cases[] = {
        {255, 0, 0, 54},  {0, 255, 0, 182},     {0, 0, 255, 18}, {255, 255, 255, 255}, {0, 0, 0, 0},
        {10, 10, 10, 10}, {128, 128, 128, 128}, {0, 1, 0, 1},    {3, 0, 0, 1},         {2, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto p = PictureQuality::planes(bgraPixel(c.r, c.g, c.b), 1, 1, 4);
        ASSERT_EQ(p.luma.size(), 1u);
        EXPECT_EQ(p.luma[0], c.luma) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(p.red[0], c.r);
        EXPECT_EQ(p.blue[0], c.b);
    }
}

TEST(PictureQuality, PlanesSkipRowPaddingAndPackRows) {
    // 2x2 image with 4 bytes of padding per row; padding bytes must never leak into the planes.
    const std::vector<uint8_t> buffer = {
        1, 0, 2, 0, 3, 0, 4, 0, 99, 99, 99, 99,  // row 0: (B1,R2) (B3,R4) + padding
        5, 0, 6, 0, 7, 0, 8, 0,                  // row 1 without trailing padding
    };
    const auto p = PictureQuality::planes(buffer, 2, 2, 12);
    EXPECT_EQ(p.red, (std::vector<uint8_t>{2, 4, 6, 8}));
    EXPECT_EQ(p.blue, (std::vector<uint8_t>{1, 3, 5, 7}));
    EXPECT_EQ(p.luma.size(), 4u);
}

TEST(PictureQuality, BadBufferDescriptionsGiveEmptyPlanes) {
    const std::vector<uint8_t> buffer(64, 0);
    struct Case {
        int64_t width, height, bytesPerRow;
    };
    const Case cases[] = {
        {0, 2, 8},                  // no width
        {2, 0, 8},                  // no height
        {-1, 2, 8},                 // negative width
        {2, 2, 7},                  // row shorter than its pixels
        {2, 2, -8},                 // negative stride
        {4, 5, 16},                 // needs 80 bytes
        {2, 3, 30},                 // 8 + 30 x 2 = 68 > 64
        {INT64_MAX / 2, 1, 8},      // width that would wrap 4 x width
        {2, INT64_MAX, 8},          // height that would wrap the stride product
        {2, 3, INT64_MAX / 2 + 1},  // stride that would wrap
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PictureQuality::planes(buffer, c.width, c.height, c.bytesPerRow),
                  PictureQuality::Planes{})
            << c.width << "x" << c.height << " / " << c.bytesPerRow;
    }
    // Exactly enough bytes: the last row needs no padding.
    EXPECT_EQ(PictureQuality::planes(buffer, 2, 3, 28).luma.size(), 6u);
}

TEST(PictureQuality, Psnr) {
    const std::vector<uint8_t> a = {10, 20, 30, 40};
    EXPECT_EQ(PictureQuality::psnr(a, a), std::numeric_limits<double>::infinity());
    EXPECT_FALSE(PictureQuality::psnr({}, {}));
    EXPECT_FALSE(PictureQuality::psnr(a, std::vector<uint8_t>{10, 20, 30}));
    // One sample off by 255 out of four: MSE 65025 / 4, PSNR 10 log10(4).
    const std::vector<uint8_t> b = {0, 0, 0, 0};
    const std::vector<uint8_t> c = {255, 0, 0, 0};
    EXPECT_NEAR(*PictureQuality::psnr(b, c), 10 * std::log10(4.0), 1e-12);
    // Every sample off by 1: MSE 1.
    EXPECT_NEAR(*PictureQuality::psnr(a, std::vector<uint8_t>{11, 21, 31, 41}),
                10 * std::log10(65025.0), 1e-12);
}

TEST(PictureQuality, SsimWindowsAndSizes) {
    const auto a = gradient(8, 8, 1);
    EXPECT_DOUBLE_EQ(*PictureQuality::ssim(a, a, 8, 8), 1.0);

    EXPECT_FALSE(PictureQuality::ssim(gradient(7, 100, 1), gradient(7, 100, 1), 7, 100));
    EXPECT_FALSE(PictureQuality::ssim(a, gradient(8, 9, 1), 8, 8));  // length differs
    EXPECT_FALSE(PictureQuality::ssim(a, a, 4, 16));                 // same length, too narrow

    // A 12x8 image has two windows, at columns 0 and 4: change only what column 0's window sees
    // (columns 0 ... 3) and the mean is the average of a damaged and an intact window.
    const auto base = gradient(12, 8, 2);
    auto damaged = base;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 4; ++x)
            damaged[y * 12 + x] = static_cast<uint8_t>(255 - base[y * 12 + x]);
    std::vector<uint8_t> leftBase, leftDamaged;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            leftBase.push_back(base[y * 12 + x]);
            leftDamaged.push_back(damaged[y * 12 + x]);
        }
    const double left = *PictureQuality::ssim(leftBase, leftDamaged, 8, 8);
    ASSERT_LT(left, 0.99);
    std::vector<uint8_t> rightBase, rightDamaged;
    for (int y = 0; y < 8; ++y)
        for (int x = 4; x < 12; ++x) {
            rightBase.push_back(base[y * 12 + x]);
            rightDamaged.push_back(damaged[y * 12 + x]);
        }
    const double right = *PictureQuality::ssim(rightBase, rightDamaged, 8, 8);
    EXPECT_NEAR(*PictureQuality::ssim(base, damaged, 12, 8), (left + right) / 2, 1e-12);
}

TEST(PictureQuality, SsimOfConstantPlanesFollowsTheFormula) {
    // Flat 8x8 planes of 100 and 110: no variance, so only the luminance term counts.
    const std::vector<uint8_t> a(64, 100), b(64, 110);
    const double c1 = 6.5025, c2 = 58.5225;
    const double expected = ((2 * 100.0 * 110 + c1) * c2) / ((100.0 * 100 + 110.0 * 110 + c1) * c2);
    EXPECT_NEAR(*PictureQuality::ssim(a, b, 8, 8), expected, 1e-12);
}

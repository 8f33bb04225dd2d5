#include <gtest/gtest.h>

#include "DisplayCapture/SyntheticSource.h"
#include "Platform/ManualQueue.h"

using namespace vellox::display;

namespace {

// Red, green, blue of a pixel, y counted from the bottom row.
std::array<int, 3> at(const PixelBuffer& p, int x, int yFromBottom) {
    const uint8_t* px = p.row(0, p.size.height - 1 - yFromBottom) + x * 4;
    return {px[2], px[1], px[0]};
}

constexpr std::array<int, 3> bar{140, 150, 255};
constexpr std::array<int, 3> lit{255, 255, 255};
constexpr std::array<int, 3> dark{64, 64, 64};

TEST(SyntheticSource, DrawsTheBarsAndTheFrameNumberInSquares) {
    const PixelSize size{240, 180};
    // Frame 1: the vertical bar at x = W / 120 = 2, four pixels wide; square 0 only lit.
    const PixelBuffer first = SyntheticSource::draw(size, 1);
    EXPECT_EQ(at(first, 1, 100), (std::array<int, 3>{20, 23, 36}));
    EXPECT_EQ(at(first, 2, 100), bar);
    EXPECT_EQ(at(first, 5, 100), bar);
    // Squares of side 9.6 every 12 pixels from x 24, at y 6.
    EXPECT_EQ(at(first, 28, 10), lit);
    EXPECT_EQ(at(first, 40, 10), dark);
    // Frame 120: the vertical bar back at x 0; 65,535 lights all sixteen squares.
    EXPECT_EQ(at(SyntheticSource::draw(size, 120), 0, 100), bar);
    const PixelBuffer all = SyntheticSource::draw(size, 65535);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(at(all, 24 + 12 * i + 4, 10), lit) << i;
}

TEST(SyntheticSource, TicksSixtyTimesASecondOnTheQueueUntilStopped) {
    vellox::platform::ManualQueue queue;
    SyntheticSource source({64, 48});
    std::vector<CapturedFrame> frames;
    source.start(
        queue, [&](CapturedFrame f) { frames.push_back(std::move(f)); }, nullptr);
    source.start(
        queue, [&](CapturedFrame f) { frames.push_back(std::move(f)); }, nullptr);
    queue.runReady();
    queue.advance(1'000'000'000);
    ASSERT_EQ(frames.size(), 60u);  // one at once, then one per 16.7 ms
    EXPECT_TRUE(frames[0].changed);
    EXPECT_EQ(frames[0].image->format, PixelFormat::nv12);
    EXPECT_EQ(frames[0].image->size, (PixelSize{64, 48}));
    EXPECT_EQ(source.frameCount(), 60u);

    EXPECT_FALSE(source.resize({1, 720}));
    EXPECT_TRUE(source.resize({32, 24}));
    queue.advance(16'666'667);
    EXPECT_EQ(frames.back().image->size, (PixelSize{32, 24}));
    source.stop();
    EXPECT_FALSE(source.resize({64, 48}));
    queue.advance(1'000'000'000);
    EXPECT_EQ(frames.size(), 61u);
}

}  // namespace

/*
 * Draws two squares that count flips in Gray code on an X display and turns what decoded pictures
 * show of them into delays. One thread paints a flip and then logs its time and code under the
 * mutex, while another redraws a moving band; flips() copies a time window out of that log. On the
 * other side LumaView and markerCode read a code from a picture by brightness. flipDelays pairs
 * the two lists and percentileMs sums up the result. Flip and picture times are subtracted from
 * each other, so both must come from the same nanosecond clock.
 */
#include "bench/support/ScreenMarker.h"

#include "Platform/Clock.h"
#include "TestSupport/TestDesktop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

namespace vellox::bench {

namespace {

constexpr uint32_t black = 0x000000;
constexpr uint32_t white = 0xffffff;

uint64_t monotonicNow() {
    static const platform::MonotonicClock clock;
    return clock.now();
}

}  // namespace

LumaView LumaView::of(const display::PixelBuffer& picture) {
    if (picture.planes.empty()) return {};
    using display::PixelFormat;
    using Samples = LumaView::Samples;
    const auto samples = picture.format == PixelFormat::bgra        ? Samples::bgra
                         : picture.format == PixelFormat::yuv444p10 ? Samples::luma10
                                                                    : Samples::luma8;
    // The view holds a bare pointer into the picture's first plane, so the picture must outlive
    // it.
    return {picture.planes[0].bytes.data(), picture.planes[0].bytesPerRow, picture.size, samples};
}

namespace {

// The mean brightness (0...255) of the middle half of a square at (x, y), every fourth sample.
std::optional<int> brightness(const LumaView& picture, const MarkerPlace& place, int left) {
    // For a 960 x 540 picture of the default screen both scales are 0.5: the first square at 96
    // with side 128 is read from (96 + 32) * 0.5 = 64 over 32 samples, the second, at 352, from
    // 192. Skipping a quarter of the side keeps blurred edges out of the mean.
    const double sx = static_cast<double>(picture.size.width) / place.screenWidth;
    const double sy = static_cast<double>(picture.size.height) / place.screenHeight;
    const auto x0 = static_cast<int64_t>((left + place.side / 4) * sx);
    const auto y0 = static_cast<int64_t>((place.y + place.side / 4) * sy);
    // At least one sample is taken, however small the picture, so the division at the end never
    // meets zero.
    const auto span = std::max<int64_t>(1, static_cast<int64_t>(place.side / 2 * sx));
    if (x0 + span > picture.size.width || y0 + span > picture.size.height) return std::nullopt;
    uint64_t sum = 0;
    uint64_t samples = 0;
    for (int64_t y = y0; y < y0 + span; y += 4) {
        const uint8_t* row = picture.plane + y * picture.bytesPerRow;
        for (int64_t x = x0; x < x0 + span; x += 4, ++samples) {
            switch (picture.samples) {
            case LumaView::Samples::luma8: sum += row[x]; break;
            // The two bytes make a value up to 1023, and dropping two bits brings it to the 8-bit
            // range, 940 to 235, so one threshold serves all formats.
            case LumaView::Samples::luma10: sum += (row[2 * x] | row[2 * x + 1] << 8) >> 2; break;
            case LumaView::Samples::bgra: sum += row[4 * x + 1]; break;
            }
        }
    }
    return static_cast<int>(sum / samples);
}

// 0, 1, 3, 2 round and round: one square turns at each step, the last back to 0 as well.
constexpr int grayCode(int count) {
    const int step = count & 3;
    return step ^ (step >> 1);
}
static_assert(grayCode(3) == 2 && grayCode(4) == 0 && grayCode(5) == 1);

}  // namespace

std::optional<int> markerCode(const LumaView& picture, const MarkerPlace& place) {
    if (picture.plane == nullptr) return std::nullopt;
    const auto first = brightness(picture, place, place.x);
    const auto second = brightness(picture, place, place.x + 2 * place.side);
    if (!first || !second) return std::nullopt;
    // Bit 0 is the first square and bit 1 the second: black then white gives 2, the code grayCode
    // has for step 3.
    return (*first > 128 ? 1 : 0) | (*second > 128 ? 2 : 0);
}

ScreenMarker::ScreenMarker(const std::string& display, MarkerPlace place, int rate) : place(place) {
    {
        // Blackens both squares and the gap between them, which shows code 0. The flipper counts
        // from 1 and relies on that start; painting before the threads exist keeps this fill from
        // wiping out a flip.
        display::testing::TestDesktop desktop(display);
        desktop.fill(desktop.root(), place.x, place.y, 3 * place.side, place.side, black);
    }
    // The display name is captured by value because the thread outlives the constructor's
    // argument, and the place is read through the member for the same reason.
    flipper = std::thread([this, display] {
        display::testing::TestDesktop desktop(display);
        // The fixed seed gives each run the same sequence of steps.
        std::mt19937 random(31);
        std::uniform_int_distribution<int> step(100, 160);
        for (int count = 1; !stop.load(); ++count) {
            std::this_thread::sleep_for(std::chrono::milliseconds(step(random)));
            const int code = grayCode(count);
            // At count 4 the code goes from 2 to 0, so changed is 2: the second square is painted,
            // and black, since its bit is clear in the new code.
            const int changed = code ^ grayCode(count - 1);  // one square, 1 or 2
            const int left = this->place.x + (changed == 1 ? 0 : 2 * this->place.side);
            // Timed as it is asked for: the server draws it at once, while the reply that says so
            // may wait on a busy machine.
            const uint64_t at = monotonicNow();
            desktop.fill(desktop.root(), left, this->place.y, this->place.side, this->place.side,
                         code & changed ? white : black);
            // Locked only after drawing, so a reader never waits for the X server. This one thread
            // appends, which keeps the list in time order as flipDelays needs.
            std::lock_guard lock(mutex);
            flips_.push_back({at, code});
        }
    });
    mover = std::thread([this, display, rate] {
        display::testing::TestDesktop desktop(display);
        const int top = this->place.y + this->place.side + 64;
        const int height = 360;
        const int stripe = 96;
        auto next = std::chrono::steady_clock::now();
        for (int frame = 0; !stop.load(); ++frame) {
            // Moves 8 pixels a frame and starts over after 192 / 8 = 24 frames, when the stripes
            // are back where they began.
            const int shift = (frame * 8) % (2 * stripe);
            // Starts two stripes left of the screen so the shift leaves no gap. Those stripes are
            // clamped to 0 at full width, and the next ones paint over the excess, so the order
            // from left to right matters.
            for (int x = -2 * stripe; x < this->place.screenWidth; x += stripe) {
                const bool light = ((x + 2 * stripe) / stripe) % 2 == 0;
                const uint32_t grey = light ? 0xc8c8c8 : 0x303030;
                // Changes the red part by frame, so the band differs even when the stripes return
                // to the same place.
                const uint32_t tint = static_cast<uint32_t>((frame * 5) % 64);
                desktop.fill(desktop.root(), std::max(0, x + shift), top, stripe, height,
                             grey ^ (tint << 16));
            }
            // Deadlines add up from the start, so drawing time does not slow the rate, and a late
            // frame is made up for by shorter sleeps. The rate must not be zero.
            next += std::chrono::microseconds(1'000'000 / rate);
            std::this_thread::sleep_until(next);
        }
    });
}

ScreenMarker::~ScreenMarker() {
    // Set before the joins, as both loops end only on it; the flipper may first finish a sleep of
    // up to 160 ms.
    stop = true;
    flipper.join();
    mover.join();
}

std::vector<ScreenMarker::Flip> ScreenMarker::flips(uint64_t from, uint64_t until) const {
    std::lock_guard lock(mutex);
    std::vector<Flip> made;
    for (const Flip& flip : flips_)
        if (flip.at >= from && flip.at <= until) made.push_back(flip);
    return made;
}

std::vector<uint64_t> flipDelays(const std::vector<ScreenMarker::Flip>& flips,
                                 const std::vector<Seen>& pictures,
                                 std::vector<std::size_t>* settledBy) {
    std::vector<uint64_t> delays;
    std::size_t newest = 0;   // flips before this index are at or before the current picture
    std::size_t settled = 0;  // flips before this index have their delay
    for (std::size_t index = 0; index < pictures.size(); ++index) {
        const Seen& seen = pictures[index];
        // Moves only forward, which is why the pictures must come in time order.
        while (newest < flips.size() && flips[newest].at <= seen.at)
            ++newest;
        // The newest of the last four flips with the count shown.
        for (std::size_t j = newest; j > settled && j + 4 > newest; --j) {
            // Codes repeat after four flips, so within this window a code names one flip. With
            // flips at 100, 220 and 350 showing 1, 3, 2, a picture at 230 showing 1 settles the
            // first with 130; one at 400 showing 2 settles the other two with 180 and 50.
            if (flips[j - 1].code != seen.code) continue;
            for (; settled < j; ++settled) {
                delays.push_back(seen.at - flips[settled].at);
                if (settledBy != nullptr) settledBy->push_back(index);
            }
            break;
        }
    }
    return delays;
}

double percentileMs(std::vector<uint64_t> delays, double p) {
    if (delays.empty()) return 0;
    std::sort(delays.begin(), delays.end());
    // Picks the nearest rank without interpolating: of five delays, p 50 gives index 2 and p 95
    // rounds 3.8 up to 4.
    const auto index =
        static_cast<std::size_t>(std::lround(p / 100.0 * static_cast<double>(delays.size() - 1)));
    return static_cast<double>(delays[std::min(index, delays.size() - 1)]) / 1e6;
}

}  // namespace vellox::bench

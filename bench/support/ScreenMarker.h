#pragma once

// What the glass-to-glass benchmark draws and looks for: two squares on the X screen that count
// flips made at known times, a band beside it that changes every frame so the encoder works at
// its full rate, and the matching of decoded pictures to the flips they show.

#include "DisplayCore/PixelBuffer.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vellox::bench {

// The first square's place on a 1920 x 1080 screen, the second one `side` further right;
// pictures of another size are read at the same places scaled.
struct MarkerPlace {
    int x = 96;
    int y = 96;
    int side = 128;
    int screenWidth = 1920;
    int screenHeight = 1080;
};

// Where a picture's brightness lies: an 8-bit luma plane, a 16-bit little-endian one of 10-bit
// samples, or the green of BGRA pixels (black and white need no better).
struct LumaView {
    enum class Samples : uint8_t { luma8, luma10, bgra };
    const uint8_t* plane = nullptr;
    int64_t bytesPerRow = 0;
    display::PixelSize size;
    Samples samples = Samples::luma8;

    static LumaView of(const display::PixelBuffer& picture);
};

// The count (0...3) the two squares show, each white or black by the mean brightness of its
// middle; nothing when they are not inside the picture (or it has no plane to read).
std::optional<int> markerCode(const LumaView& picture, const MarkerPlace& place);

// Every 100 to 160 ms (a random step, so that flips do not lock to the frame clock) counts one
// up on the squares in Gray code, so each flip turns exactly one square, and a picture tells which
// of the last four flips it shows even when it comes after the next; on every frame of `rate` it
// redraws the band below them with moving stripes; each on its own X connection and thread while
// it lives. A flip's time is taken as it is sent to the X server (monotonic nanoseconds).
class ScreenMarker {
public:
    struct Flip {
        uint64_t at = 0;
        int code = 0;
    };

    ScreenMarker(const std::string& display, MarkerPlace place, int rate);
    ~ScreenMarker();

    ScreenMarker(const ScreenMarker&) = delete;
    ScreenMarker& operator=(const ScreenMarker&) = delete;

    // The flips made from `from` up to `until`.
    std::vector<Flip> flips(uint64_t from, uint64_t until) const;

private:
    MarkerPlace place;
    std::atomic<bool> stop{false};
    mutable std::mutex mutex;
    std::vector<Flip> flips_;
    std::thread flipper;
    std::thread mover;
};

// A decoded picture: when it was decoded and the count it showed.
struct Seen {
    uint64_t at = 0;
    int code = 0;
};

// Each flip's delay to the first picture that shows it or a later flip: a picture showing the
// count of one of the last four flips at or before its own time settles that flip and every one
// before it; a flip settled without having been shown (the next came first) takes the delay of the
// picture that settled it, as it was at least that late. Both lists in time order.
// `settledBy`, when given, gets for each delay the index of the picture that settled it.
std::vector<uint64_t> flipDelays(const std::vector<ScreenMarker::Flip>& flips,
                                 const std::vector<Seen>& pictures,
                                 std::vector<std::size_t>* settledBy = nullptr);

// The p-th percentile (0...100) of the delays in milliseconds, 0 for none.
double percentileMs(std::vector<uint64_t> delays, double p);

}  // namespace vellox::bench

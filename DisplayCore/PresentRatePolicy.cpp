/*
 * Decides whether to ask for a high present rate, and which range. The longer request checks that
 * an instant is recent, then leaves the range to the shorter one.
 */
#include "DisplayCore/PresentRatePolicy.h"

#include <algorithm>

namespace vellox::display::PresentRatePolicy {

namespace {

constexpr uint64_t recentNanos = 999'999'999;

bool isRecent(uint64_t now, std::optional<uint64_t> instant) {
    // The order check comes first because the unsigned difference would wrap for a later instant.
    return instant && *instant <= now && now - *instant <= recentNanos;
}

}  // namespace

Request request(int64_t displayRate) {
    if (displayRate <= 60) return Idle{};
    const int64_t m = std::min<int64_t>(displayRate, 120);
    // A rate of 90 gives 60 to 90; 144 is treated as 120 and gives 80 to 120.
    return High{Range{2 * m / 3, m, m}};
}

Request request(uint64_t now, std::optional<uint64_t> activity,
                std::optional<uint64_t> otherActivity, int64_t displayRate) {
    if (!isRecent(now, activity) && !isRecent(now, otherActivity)) return Idle{};
    return request(displayRate);
}

bool isFast(const std::optional<ReceiverReport>& report) {
    if (!report || report->windowNanos == 0) return false;
    const double frames = static_cast<double>(report->framesPresented) +
                          static_cast<double>(report->framesSkippedByPresenter);
    // 50 presented and 20 skipped in one second make 70, which is fast.
    return frames * 1e9 / static_cast<double>(report->windowNanos) > 66.0;
}

}  // namespace vellox::display::PresentRatePolicy

#include "DisplayCapture/CapturePacer.h"

#include <algorithm>
#include <chrono>

#include "DisplayCore/CaptureRateGovernor.h"
#include "Platform/ThreadPriority.h"

namespace vellox::display {

CapturePacer::~CapturePacer() {
    stop();
}

void CapturePacer::start(std::function<bool()> alive, std::function<bool()> tick) {
    {
        std::lock_guard guard(wakeLock);
        exit = false;
    }
    thread =
        std::thread([this, alive = std::move(alive), tick = std::move(tick)] { run(alive, tick); });
}

void CapturePacer::stop() {
    if (!thread.joinable()) return;
    {
        std::lock_guard guard(wakeLock);
        exit = true;
    }
    wake.notify_all();
    thread.join();
}

void CapturePacer::setFramesPerSecond(int64_t framesPerSecond) {
    rate = framesPerSecond;
}

int64_t CapturePacer::framesPerSecond() const {
    return rate;
}

void CapturePacer::run(const std::function<bool()>& alive, const std::function<bool()>& tick) {
    platform::raiseThisThread(platform::ThreadRole::displayCapture);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        const int64_t fps = std::clamp<int64_t>(rate, 1, DisplayRefreshRate::maximumRate);
        next += std::chrono::nanoseconds(1'000'000'000 / fps);
        // A late tick starts a new cadence rather than a burst of catch-up frames, after a short
        // sleep all the same: however long a picture takes, the thread never goes from one tick
        // to the next without blocking, and its core is left to others for a moment.
        const auto earliest = std::chrono::steady_clock::now() + minimumPause;
        if (next < earliest) next = earliest;
        {
            std::unique_lock guard(wakeLock);
            if (wake.wait_until(guard, next, [this] { return exit; })) return;
        }
        if (!alive()) return;
        if (waiting.load() >= queueDepth) continue;
        if (!tick()) return;
    }
}

void CapturePacer::post(platform::SerialQueue& queue, std::shared_ptr<const void> owner,
                        std::function<void()> handOver) {
    waiting.fetch_add(1);
    queue.post([this, owner = std::move(owner), handOver = std::move(handOver)] {
        waiting.fetch_sub(1);
        handOver();
    });
}

std::shared_ptr<PixelBuffer> CapturePacer::picture(PixelFormat format, PixelSize size) {
    // A buffer nobody else holds any more is written again.
    for (auto& held : pool)
        if (held.use_count() == 1 && held->format == format && held->size == size) return held;
    auto made = PixelBuffer::make(format, size);
    if (!made) return nullptr;
    auto shared = std::make_shared<PixelBuffer>(std::move(*made));
    pool.erase(std::remove_if(pool.begin(), pool.end(),
                              [&](const auto& held) {
                                  return held.use_count() == 1 &&
                                         (held->format != format || held->size != size);
                              }),
               pool.end());
    if (pool.size() < queueDepth + 4) pool.push_back(shared);
    return shared;
}

}  // namespace vellox::display

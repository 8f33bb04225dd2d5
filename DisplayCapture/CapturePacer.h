#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "DisplayCore/PixelBuffer.h"
#include "Platform/SerialQueue.h"

namespace vellox::display {

// The cadence and hand-off the screen captures share: a thread of its own that ticks at the frame
// rate (a late tick starts a new cadence rather than a burst of catch-up frames, and the thread
// sleeps at least minimumPause between any two ticks), skips a tick while four frames wait for
// the owner's queue, counts the frames posted there until they have been handed over, and keeps
// the pictures it made for reuse once nobody else holds them.
class CapturePacer {
public:
    static constexpr int queueDepth = 4;
    static constexpr std::chrono::milliseconds minimumPause{1};

    CapturePacer() = default;
    ~CapturePacer();
    CapturePacer(const CapturePacer&) = delete;
    CapturePacer& operator=(const CapturePacer&) = delete;

    // Starts the thread. Each tick asks `alive` first (false ends the thread), then, unless the
    // queue is full, runs `tick` (false ends the thread too). Both run on the pacer's thread.
    void start(std::function<bool()> alive, std::function<bool()> tick);
    // Ends the thread and waits for it; the thread's own callbacks must not call it.
    void stop();
    bool running() const { return thread.joinable(); }

    // Clamped to 1...DisplayRefreshRate::maximumRate when the next tick is timed.
    void setFramesPerSecond(int64_t framesPerSecond);
    int64_t framesPerSecond() const;

    // Posts `handOver` to `queue`, counted as waiting until it has run there; `owner` holds
    // whatever the hand-over (and this pacer) belongs to alive until then.
    void post(platform::SerialQueue& queue, std::shared_ptr<const void> owner,
              std::function<void()> handOver);

    // A picture of this format and size to write: one nobody holds any more, or a new one.
    // Nothing when it cannot be made. The pacer's thread only.
    std::shared_ptr<PixelBuffer> picture(PixelFormat format, PixelSize size);

private:
    void run(const std::function<bool()>& alive, const std::function<bool()>& tick);

    std::atomic<int64_t> rate{60};
    std::atomic<int> waiting{0};
    std::vector<std::shared_ptr<PixelBuffer>> pool;

    std::thread thread;
    std::mutex wakeLock;
    std::condition_variable wake;
    bool exit = false;
};

}  // namespace vellox::display

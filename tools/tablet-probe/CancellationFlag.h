#pragma once

#include <atomic>

namespace vellox::probe {

// Set once, from a signal handler or another thread, to end a probe run; never cleared. The
// atomic is lock-free and the wake-up a write to an eventfd, so setting it is safe inside a
// signal handler.
class CancellationFlag {
public:
    CancellationFlag();
    ~CancellationFlag();
    CancellationFlag(const CancellationFlag&) = delete;
    CancellationFlag& operator=(const CancellationFlag&) = delete;

    void cancel() noexcept;
    bool isCancelled() const noexcept { return value.load(std::memory_order_acquire); }

    // Readable once cancelled, so a wait for input can wait for this too instead of waking now
    // and then to look; -1 when no eventfd could be made.
    int wakeFd() const noexcept { return wake; }
    // Readable once cancelled again: the run is asked not to wait even for what it lets go.
    int againFd() const noexcept { return again; }

private:
    std::atomic<bool> value{false};
    int wake = -1;
    int again = -1;
    static_assert(std::atomic<bool>::is_always_lock_free);
};

}  // namespace vellox::probe

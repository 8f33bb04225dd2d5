#pragma once

#include <atomic>

namespace vellox::probe {

// Set once, from a signal handler or another thread, to end a probe run; never cleared. The
// atomic is lock-free, so setting it is safe inside a signal handler.
class CancellationFlag {
public:
    void cancel() noexcept { value.store(true, std::memory_order_release); }
    bool isCancelled() const noexcept { return value.load(std::memory_order_acquire); }

private:
    std::atomic<bool> value{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
};

}  // namespace vellox::probe

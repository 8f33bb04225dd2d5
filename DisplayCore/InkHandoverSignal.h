#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace vellox::display {

// Hands an instant from one thread to another (the iPad's pencil thread to its renderer); it only
// moves forward. The one object of Display mode that is shared between threads.
class InkHandoverSignal {
public:
    InkHandoverSignal() = default;
    InkHandoverSignal(const InkHandoverSignal&) = delete;
    InkHandoverSignal& operator=(const InkHandoverSignal&) = delete;

    void raise(uint64_t to) {
        std::lock_guard lock(mutex_);
        if (to > instant_) instant_ = to;
    }
    // Nothing until an instant above 0 was raised.
    std::optional<uint64_t> value() const {
        std::lock_guard lock(mutex_);
        if (instant_ == 0) return std::nullopt;
        return instant_;
    }

private:
    mutable std::mutex mutex_;
    uint64_t instant_ = 0;
};

}  // namespace vellox::display

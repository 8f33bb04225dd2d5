#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace vellox::receiver {

// The arrival times of the last 256 pen packets. The receiver records one per pen packet on its
// queue; the app reads them from its own thread once a second, so this is the one piece of
// receiver state behind a lock. Recording never allocates and holds the lock for a few stores.
class PenArrivalLog {
public:
    static constexpr std::size_t capacity = 256;

    // A time earlier than the newest one is dropped; an equal one is kept.
    void record(uint64_t time);
    // The held times not earlier than since, oldest first.
    std::vector<uint64_t> arrivals(uint64_t since) const;
    std::optional<uint64_t> lastArrival() const;
    void reset();

private:
    struct Ring {
        std::array<uint64_t, capacity> values{};
        std::size_t next = 0;
        std::size_t count = 0;
        std::optional<uint64_t> last;
    };

    mutable std::mutex mutex;
    Ring ring;
};

}  // namespace vellox::receiver

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vellox::receiver {

// How long the receiver's queue keeps looking for the pen's next sample after one, instead of
// sleeping in the kernel. Looking costs the CPU of the whole wait, so it pays only where the next
// sample is about to come: while samples come in bursts (at least half of the last 16 came within
// the longest window of the one before, as when the iPad hands its app several per screen
// refresh), and then for twice the longest of those gaps, so the wait is sized to the wake-up it
// spares. A pen drawing at its own pace, a sample every 4 ms, never keeps the thread looking.
// A plain value; lives on the receiver queue.
class PenPolling {
public:
    static constexpr uint64_t longestWindow = 250'000;
    static constexpr uint64_t shortestWindow = 20'000;
    static constexpr std::size_t history = 16;

    // The deadline to keep looking until after a pen sample handled at `now`, or 0 for none.
    // A pen that has left proximity asks for none and starts its history again.
    uint64_t after(uint64_t now, bool near);

private:
    static constexpr uint64_t noGap = UINT64_MAX;

    std::array<uint64_t, history> gaps_ = filled();
    std::size_t next_ = 0;
    uint64_t last_ = 0;  // when the last sample was handled; 0 for none

    static constexpr std::array<uint64_t, history> filled() {
        std::array<uint64_t, history> all{};
        all.fill(noGap);
        return all;
    }
};

}  // namespace vellox::receiver

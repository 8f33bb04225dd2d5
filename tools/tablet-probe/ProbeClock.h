#pragma once

#include <cstdint>

namespace vellox::probe {

// The clock the probe runner waits on: monotonic nanoseconds and a sleep. A sleep may return
// early (a signal, or an implementation that caps each call); the runner never relies on the
// full wait, because it waits at most a step interval or 100 ms at a time.
class ProbeClock {
public:
    virtual ~ProbeClock() = default;
    virtual uint64_t now() = 0;
    // Blocks until about the deadline; returns at once when it has passed.
    virtual void sleep(uint64_t until) = 0;
};

}  // namespace vellox::probe

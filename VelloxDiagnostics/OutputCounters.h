#pragma once

#include <cstdint>

namespace vellox::diagnostics {

// The receiver's cumulative posting counters since it started, copied from its status.
struct OutputCounters {
    uint64_t posted = 0;
    uint64_t postFailures = 0;
    uint64_t releaseFailures = 0;
    uint64_t malformed = 0;

    // What happened since an earlier copy; a counter that went down began again, so all of its
    // value is new.
    OutputCounters since(const OutputCounters& earlier) const {
        return {delta(posted, earlier.posted), delta(postFailures, earlier.postFailures),
                delta(releaseFailures, earlier.releaseFailures),
                delta(malformed, earlier.malformed)};
    }

    OutputCounters operator+(const OutputCounters& other) const {
        return {posted + other.posted, postFailures + other.postFailures,
                releaseFailures + other.releaseFailures, malformed + other.malformed};
    }

    bool operator==(const OutputCounters&) const = default;

private:
    static uint64_t delta(uint64_t now, uint64_t before) {
        return now >= before ? now - before : now;
    }
};

}  // namespace vellox::diagnostics

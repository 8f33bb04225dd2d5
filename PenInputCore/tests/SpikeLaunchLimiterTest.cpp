/*
 * Checks a limiter that grants a call only if enough time has passed since the last grant and the
 * sliding window still has room for another. The table test sends the calls of a case in order
 * through one limiter, so each answer depends on the grants before it. Times are plain nanosecond
 * numbers passed in by the caller, so the tests reach exact boundaries without sleeping. The other
 * tests cover what the constructor stores and times at the top of the 64-bit range.
 */
#include "PenInputCore/SpikeLaunchLimiter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vellox::probe;

namespace {

constexpr uint64_t ms = 1'000'000;
constexpr uint64_t s = 1'000 * ms;
constexpr uint64_t T = 7 * s;  // an arbitrary start

struct Call {
    uint64_t now;
    bool granted;
};

struct LimiterCase {
    const char* name;
    uint64_t minInterval, window;
    int64_t maxPerWindow;
    std::vector<Call> calls;
    // The grants still remembered after the last call, oldest first. A refused call adds no entry,
    // yet it may drop old ones.
    std::vector<uint64_t> recentAfter;
};

// A step of 0 puts all the calls at the same instant, which the case without spacing needs.
std::vector<Call> repeated(uint64_t start, uint64_t step, int count, bool granted) {
    std::vector<Call> calls;
    for (int i = 0; i < count; ++i)
        calls.push_back({start + static_cast<uint64_t>(i) * step, granted});
    return calls;
}

std::vector<Call> concat(std::vector<std::vector<Call>> parts) {
    std::vector<Call> out;
    for (auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace

// In the pruning case the call at T + 1100 finds the grant at T older than the window of 1000 and
// drops it. It is still refused, because only 500 of the required 600 have passed since T + 600,
// so just T + 600 remains.
TEST(SpikeLaunchLimiter, Table) {
    const std::vector<LimiterCase> cases = {
        {"exactly the least interval is enough",
         500 * ms,
         60 * s,
         10,
         {{T, true}, {T + 499'999'999, false}, {T + 500'000'000, true}},
         {T, T + 500 * ms}},
        {"ten per window; a grant exactly one window old no longer counts",
         500 * ms,
         60 * s,
         10,
         concat({repeated(T, s, 10, true),
                 {{T + 10 * s, false}, {T + 60 * s - 1, false}},
                 {{T + 60 * s, true}}}),
         {T + 1 * s, T + 2 * s, T + 3 * s, T + 4 * s, T + 5 * s, T + 6 * s, T + 7 * s, T + 8 * s,
          T + 9 * s, T + 60 * s}},
        {"no spacing: 120 at one instant, the 121st refused until the window passes",
         0,
         10 * s,
         120,
         concat({repeated(T, 0, 120, true),
                 {{T, false}, {T + 10 * s - 1, false}},
                 {{T + 10 * s, true}}}),
         {T + 10 * s}},
        {"a clock before the last grant is refused and keeps the grants",
         0,
         10 * s,
         5,
         {{T, true}, {T + 2 * s, true}, {T + 1 * s, false}, {T, false}},
         {T, T + 2 * s}},
        {"maximum 0 behaves as 1", 0, s, 0, {{T, true}, {T + 1, false}, {T + s, true}}, {T + s}},
        {"a negative maximum behaves as 1",
         0,
         s,
         -3,
         {{T, true}, {T + s - 1, false}, {T + s, true}},
         {T + s}},
        {"window 0 forgets every earlier grant; one at now itself still counts",
         100,
         0,
         1,
         {{T, true}, {T, false}, {T + 1, true}, {T + 2, true}},
         {T + 2}},
        {"pruning happens also when the call then refuses",
         600,
         1000,
         5,
         {{T, true}, {T + 600, true}, {T + 1100, false}},
         {T + 600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpikeLaunchLimiter limiter(c.minInterval, c.window, c.maxPerWindow);
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            SCOPED_TRACE(i);
            // The copy shows that wouldAllow leaves the limiter as it was; otherwise the allow
            // call below would be judged against a changed history.
            const SpikeLaunchLimiter before = limiter;
            EXPECT_EQ(limiter.wouldAllow(c.calls[i].now), c.calls[i].granted);
            EXPECT_EQ(limiter, before);  // looking ahead changes nothing
            EXPECT_EQ(limiter.allow(c.calls[i].now), c.calls[i].granted);
            EXPECT_LE(static_cast<int64_t>(limiter.recent().size()), limiter.maxPerWindow());
        }
        EXPECT_EQ(limiter.recent(), c.recentAfter);
    }
}

TEST(SpikeLaunchLimiter, InitialiserKeepsTimesAndRaisesTheMaximum) {
    SpikeLaunchLimiter limiter(30 * ms, s, -9);
    EXPECT_EQ(limiter.minIntervalNanos(), 30 * ms);
    EXPECT_EQ(limiter.windowNanos(), s);
    EXPECT_EQ(limiter.maxPerWindow(), 1);
    EXPECT_TRUE(limiter.recent().empty());
    EXPECT_EQ(SpikeLaunchLimiter(0, 0, 1).maxPerWindow(), 1);
    EXPECT_EQ(SpikeLaunchLimiter(0, 0, 120).maxPerWindow(), 120);
}

TEST(SpikeLaunchLimiter, HugeTimesNeverWrap) {
    // Adding the window of 100 to a grant at top - 50 would wrap round to 49, so a limiter that
    // compared such sums would forget that grant far too early.
    constexpr uint64_t top = UINT64_MAX;
    SpikeLaunchLimiter limiter(10, 100, 2);
    EXPECT_TRUE(limiter.allow(top - 50));
    EXPECT_FALSE(limiter.allow(top - 45));  // 5 < 10
    EXPECT_TRUE(limiter.allow(top));
    EXPECT_FALSE(limiter.wouldAllow(0));  // a clock back at zero stands before every grant
    EXPECT_FALSE(limiter.allow(0));
    EXPECT_EQ(limiter.recent(), (std::vector<uint64_t>{top - 50, top}));
}

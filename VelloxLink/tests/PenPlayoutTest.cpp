#include "VelloxLink/PenPlayout.h"
#include "VelloxLink/StallCover.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace vellox::link;

namespace {

constexpr uint64_t ms = 1'000'000;
constexpr uint64_t second = 1'000'000'000;

using Items = std::vector<int>;

// Drives a playout buffer the way the receiver does, with send times 1 ms apart by default.
struct Feed {
    PenPlayout<int> playout;
    uint64_t sentAt = 0;
    int next = 0;

    explicit Feed(PenSmoothing smoothing) : playout(smoothing) {}

    Items sample(uint64_t now, uint64_t excess, std::optional<uint64_t> receivedAt = std::nullopt,
                 uint64_t sendGap = ms) {
        sentAt += sendGap;
        return playout.admit(next++, PenSampleTiming{sentAt, excess}, false, now,
                             receivedAt ? receivedAt : std::optional<uint64_t>(now));
    }

    // count samples of one excess, 1 ms apart ending at now; each goes straight through.
    void warm(uint64_t now, uint64_t excess, int count = 20) {
        for (int i = count - 1; i >= 0; --i) {
            auto out = sample(now - static_cast<uint64_t>(i) * ms, excess);
            ASSERT_EQ(out.size(), 1u);
        }
    }
};

}  // namespace

TEST(PenPlayout, TargetDelayNeedsSixteenRecentSamples) {
    Feed automatic(PenSmoothing::automatic);
    automatic.playout.setCover(5 * ms);
    automatic.warm(10 * second, 9 * ms, 15);
    EXPECT_EQ(automatic.playout.targetDelay(10 * second), 5 * ms);  // the cover alone
    automatic.sample(10 * second + ms, 9 * ms);
    EXPECT_EQ(automatic.playout.targetDelay(10 * second + ms), 9 * ms);
    // A second later the samples have left the automatic window.
    EXPECT_EQ(automatic.playout.targetDelay(11 * second + 2 * ms), 5 * ms);

    Feed smoothest(PenSmoothing::smoothest);
    smoothest.playout.setCover(5 * ms);
    smoothest.warm(10 * second, 30 * ms, 15);
    EXPECT_EQ(smoothest.playout.targetDelay(10 * second), 0u);  // no cover under smoothest
    smoothest.sample(10 * second + ms, 30 * ms);
    EXPECT_EQ(smoothest.playout.targetDelay(10 * second + ms), 30 * ms);
    EXPECT_EQ(smoothest.playout.targetDelay(12 * second), 30 * ms);  // 3 s window
    EXPECT_EQ(smoothest.playout.targetDelay(14 * second), 0u);

    Feed lowest(PenSmoothing::lowestDelay);
    lowest.warm(10 * second, 9 * ms);
    EXPECT_EQ(lowest.playout.targetDelay(10 * second), 0u);
}

TEST(PenPlayout, AutomaticLeavesOutSlowSamples) {
    Feed feed(PenSmoothing::automatic);
    feed.playout.setCover(3 * ms);
    for (uint64_t i = 0; i < 20; ++i)
        feed.sample(second + i * ms, i * ms);
    // Only the 13 samples of 12 ms or less count: too few.
    EXPECT_EQ(feed.playout.targetDelay(second + 20 * ms), 3 * ms);

    // Percentiles by nearest rank, capped: 20 values 1 ... 20 ms give the 18th and the 20th.
    Feed automatic(PenSmoothing::automatic);
    Feed smoothest(PenSmoothing::smoothest);
    for (uint64_t i = 1; i <= 20; ++i) {
        automatic.sample(second + i * ms, (i * ms) * 12 / 20);
        smoothest.sample(second + i * ms, i * 4 * ms);
    }
    EXPECT_EQ(automatic.playout.targetDelay(second + 21 * ms), 18 * ms * 12 / 20);
    EXPECT_EQ(smoothest.playout.targetDelay(second + 21 * ms), 60 * ms);  // 80 ms capped
}

TEST(PenPlayout, HoldsEarlySamplesAndPassesLateOnes) {
    Feed feed(PenSmoothing::smoothest);
    const uint64_t t = 10 * second;
    feed.warm(t, 40 * ms, 100);  // enough that one slow sample leaves the 99th percentile be
    ASSERT_EQ(feed.playout.targetDelay(t + ms), 40 * ms);

    // Late by more than the target: due at its receive time, out at once.
    EXPECT_EQ(feed.sample(t + ms, 50 * ms), Items{100});
    // Early by 10 ms, received at r: due at r + 30 ms.
    const uint64_t r = t + 2 * ms;
    EXPECT_EQ(feed.sample(r + ms, 10 * ms, r), Items{});
    EXPECT_EQ(feed.playout.nextDue(), r + 30 * ms);
    EXPECT_EQ(feed.playout.waitingCount(), 1u);
    EXPECT_EQ(feed.playout.drain(r + 30 * ms - 1), Items{});
    EXPECT_EQ(feed.playout.drain(r + 30 * ms), Items{101});
    EXPECT_EQ(feed.playout.nextDue(), std::nullopt);

    // A receive time later than now counts as now.
    feed.sample(r + 40 * ms, 10 * ms, r + 90 * ms);
    EXPECT_EQ(feed.playout.nextDue(), r + 70 * ms);
}

TEST(PenPlayout, NeverReordersAndCatchesUpAfterAHold) {
    const uint64_t t = 10 * second;
    Feed feed(PenSmoothing::automatic);
    feed.warm(t, 10 * ms);
    ASSERT_EQ(feed.playout.targetDelay(t + ms), 10 * ms);

    // A late sample goes at once; the next, sent 4 ms later but arriving 1 ms later, may follow at
    // no more than twice the send pace: due by t + 9 ms rather than t + 12 ms.
    EXPECT_EQ(feed.sample(t + ms, 12 * ms), Items{20});
    EXPECT_EQ(feed.sample(t + 2 * ms, 0, std::nullopt, 4 * ms), Items{});
    EXPECT_EQ(feed.playout.nextDue(), t + 9 * ms);

    // Smoothest does not pace: the same arrivals are due at t + 12 ms.
    Feed smooth(PenSmoothing::smoothest);
    smooth.warm(t, 10 * ms, 100);
    EXPECT_EQ(smooth.sample(t + ms, 12 * ms), Items{100});
    EXPECT_EQ(smooth.sample(t + 2 * ms, 0, std::nullopt, 4 * ms), Items{});
    EXPECT_EQ(smooth.playout.nextDue(), t + 12 * ms);

    // A sample that would be due before the one waiting keeps its place behind it.
    EXPECT_EQ(smooth.sample(t + 3 * ms, 10 * ms), Items{});
    EXPECT_EQ(smooth.playout.waitingCount(), 2u);
    EXPECT_EQ(smooth.playout.lastDue(), t + 12 * ms);
    EXPECT_EQ(smooth.playout.drain(t + 12 * ms), (Items{101, 102}));
}

TEST(PenPlayout, DrainTakesEverythingBeforeTheLastDueItem) {
    const uint64_t t = 10 * second;
    Feed feed(PenSmoothing::smoothest);
    feed.warm(t, 30 * ms);
    feed.sample(t + ms, 0);            // due t + 31 ms
    feed.sample(t + 2 * ms, 25 * ms);  // due t + 31 ms (not before the previous)
    ASSERT_EQ(feed.playout.waitingCount(), 2u);
    EXPECT_EQ(feed.playout.drain(t + 30 * ms), Items{});
    EXPECT_EQ(feed.playout.drain(t + 31 * ms), (Items{20, 21}));
}

TEST(PenPlayout, TransitionsAndUntimedItemsFlush) {
    const uint64_t t = 10 * second;
    Feed feed(PenSmoothing::smoothest);
    feed.warm(t, 40 * ms);
    feed.sample(t + ms, 0);
    feed.sample(t + 2 * ms, 0);
    ASSERT_EQ(feed.playout.waitingCount(), 2u);
    auto out = feed.playout.admit(99, PenSampleTiming{feed.sentAt + ms, 0}, true, t + 3 * ms, t);
    EXPECT_EQ(out, (Items{20, 21, 99}));
    EXPECT_EQ(feed.playout.lastDue(), t + 3 * ms);
    EXPECT_EQ(feed.playout.lastSentAt(), feed.sentAt + ms);

    feed.sample(t + 4 * ms, 0);
    EXPECT_EQ(feed.playout.admit(100, std::nullopt, false, t + 5 * ms, std::nullopt),
              (Items{22, 100}));
    EXPECT_EQ(feed.playout.waitingCount(), 0u);
}

TEST(PenPlayout, QueueHoldsAtMost32) {
    const uint64_t t = 10 * second;
    Feed feed(PenSmoothing::smoothest);
    feed.warm(t, 40 * ms);
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(feed.sample(t + ms, 0), Items{}) << i;
    EXPECT_EQ(feed.sample(t + ms, 0), Items{20});  // the oldest waiting one is forced out
    EXPECT_EQ(feed.playout.waitingCount(), 32u);
}

TEST(PenPlayout, LowestDelayPostsAtOnceButFlushesOlderWaiters) {
    const uint64_t t = 10 * second;
    Feed feed(PenSmoothing::smoothest);
    feed.warm(t, 40 * ms);
    feed.sample(t + ms, 0);
    feed.playout.setSmoothing(PenSmoothing::lowestDelay);
    EXPECT_EQ(feed.playout.maxHold(), 0u);
    // The waiting sample was due at t + 41 ms; the new one is due now and takes it along, in
    // order.
    EXPECT_EQ(feed.sample(t + 2 * ms, 0), (Items{20, 21}));
    EXPECT_EQ(feed.playout.waitingCount(), 0u);
    EXPECT_EQ(feed.sample(t + 3 * ms, 0), Items{22});
}

TEST(PenPlayout, RemoveAllDropsWithoutPosting) {
    const uint64_t t = 10 * second;
    Feed feed(PenSmoothing::smoothest);
    feed.warm(t, 40 * ms);
    for (int i = 0; i < 4; ++i)
        feed.sample(t + ms, 0);
    feed.playout.removeAll([](int item) { return item % 2 == 0; });
    EXPECT_EQ(feed.playout.waitingCount(), 2u);
    EXPECT_EQ(feed.playout.lastSentAt(), std::nullopt);
    EXPECT_EQ(feed.playout.drain(t + second), (Items{21, 23}));
    feed.sample(t + second, 0);
    feed.playout.removeAll([](int) { return true; });
    EXPECT_EQ(feed.playout.waitingCount(), 0u);
}

// The forms that fill the owner's kept list append to what it holds and let out what the
// returning forms would.
TEST(PenPlayout, KeptListFormsAppend) {
    const uint64_t t = 10 * second;
    Feed feed(PenSmoothing::smoothest);
    feed.warm(t, 40 * ms);
    for (int i = 0; i < 3; ++i)
        feed.sample(t + ms, 0);  // 20, 21 and 22 wait
    Items kept = {-1};
    feed.playout.drain(t + 41 * ms, kept);
    EXPECT_EQ(kept, (Items{-1, 20, 21, 22}));
    feed.sample(t + 42 * ms, 0);  // 23 waits
    feed.playout.admit(99, std::nullopt, false, t + 43 * ms, std::nullopt, kept);
    EXPECT_EQ(kept, (Items{-1, 20, 21, 22, 23, 99}));
    EXPECT_EQ(feed.playout.waitingCount(), 0u);
}

TEST(PenPlayout, CoverAndMaxHold) {
    PenPlayout<int> playout(PenSmoothing::automatic);
    playout.setCover(100 * ms);
    EXPECT_EQ(playout.cover(), 60 * ms);
    EXPECT_EQ(playout.maxHold(), 60 * ms);
    playout.setCover(5 * ms);
    EXPECT_EQ(playout.maxHold(), 12 * ms);
    playout.setSmoothing(PenSmoothing::smoothest);
    EXPECT_EQ(playout.maxHold(), 60 * ms);
    playout.setSmoothing(PenSmoothing::lowestDelay);
    EXPECT_EQ(playout.maxHold(), 0u);

    // A large cover holds a sample up to the cover under automatic.
    Feed feed(PenSmoothing::automatic);
    feed.playout.setCover(44 * ms);
    EXPECT_EQ(feed.sample(second, 4 * ms), Items{});
    EXPECT_EQ(feed.playout.nextDue(), second + 40 * ms);
}

TEST(PlayoutDelayMeter, Readings) {
    PlayoutDelayMeter meter;
    EXPECT_EQ(meter.reading(0), std::nullopt);
    meter.record(1'400'000, second);
    meter.record(2'600'000, second + 10 * ms);
    EXPECT_EQ(meter.reading(second + 20 * ms), 2);
    meter.record(100 * ms, second + 30 * ms);
    meter.record(100 * ms, second + 40 * ms);
    meter.record(100 * ms, second + 50 * ms);
    EXPECT_EQ(meter.reading(second + 60 * ms), 60);  // mean 60.8 ms, kept at 60
    EXPECT_EQ(meter.reading(4 * second), 60);        // nothing recent: the last reading again
    EXPECT_EQ(meter.holdCount(), 0u);

    // Rounded to the nearest millisecond; holds older than 2 s drop out.
    meter.record(2 * ms, 10 * second);
    meter.record(499'999, 11 * second);
    EXPECT_EQ(meter.reading(11 * second), 1);
    EXPECT_EQ(meter.reading(12 * second + 1), 0);  // only the 0.5 ms hold is left, rounded

    meter.setSmoothing(PenSmoothing::lowestDelay);
    EXPECT_EQ(meter.reading(12 * second), 0);
    meter.setSmoothing(PenSmoothing::automatic);
    EXPECT_EQ(meter.reading(12 * second), std::nullopt);  // a change forgets everything

    PlayoutDelayMeter full;
    for (uint64_t i = 0; i < 1100; ++i)
        full.record(i < 100 ? 50 * ms : 0, second + i);
    EXPECT_EQ(full.holdCount(), 1024u);
    EXPECT_EQ(full.reading(second + 1100), 1);  // 24 of the long holds are left: 1.17 ms
}

namespace {

PenWindow periodicWindow(uint64_t stall, int samples = 500, uint64_t active = 4 * second) {
    PenWindow window;
    window.samples = samples;
    window.activeNanos = active;
    for (uint64_t i = 0; i < 6; ++i)
        window.stalls.push_back({i * 500 * ms, stall});
    return window;
}

}  // namespace

TEST(StallCover, RisesAtOnceAndFallsAfterTenLowerUpdates) {
    StallCover cover;
    cover.update(periodicWindow(40 * ms));
    EXPECT_EQ(cover.wanted, 44 * ms);
    EXPECT_EQ(cover.apply(true), 0u);  // holding: unchanged
    EXPECT_EQ(cover.apply(false), 44 * ms);

    PenWindow quiet;
    quiet.samples = 500;
    quiet.activeNanos = 4 * second;
    for (int i = 0; i < 9; ++i)
        cover.update(quiet);
    EXPECT_EQ(cover.wanted, 44 * ms);
    cover.update(periodicWindow(41 * ms));  // 45 ms: within 3 ms, the count starts again
    EXPECT_TRUE(cover.lower.empty());
    for (int i = 0; i < 9; ++i)
        cover.update(quiet);
    cover.update(periodicWindow(31 * ms));  // 35 ms, the largest of the ten
    EXPECT_EQ(cover.wanted, 35 * ms);
    EXPECT_TRUE(cover.lower.empty());
    EXPECT_EQ(cover.apply(false), 35 * ms);

    cover.reset();
    EXPECT_EQ(cover, StallCover{});
}

TEST(StallCover, ProposalsAndSmallWindows) {
    const struct {
        const char* name;
        std::optional<PenWindow> window;
        uint64_t wanted;
    } cases[] = {
        {"stalls of 29 ms", periodicWindow(29 * ms), 0},
        {"stalls of 30 ms", periodicWindow(30 * ms), 34 * ms},
        {"stalls of 58 ms", periodicWindow(58 * ms), 60 * ms},
        {"no window", std::nullopt, 0},
        {"119 samples", periodicWindow(40 * ms, 119), 0},
        {"499,999,999 ns active", periodicWindow(40 * ms, 500, 499'999'999), 0},
        {"500 ms active", periodicWindow(40 * ms, 500, 500 * ms), 44 * ms},
    };
    for (const auto& c : cases) {
        StallCover cover;
        cover.update(c.window);
        EXPECT_EQ(cover.wanted, c.wanted) << c.name;
    }
}

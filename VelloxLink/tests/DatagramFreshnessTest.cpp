#include "VelloxLink/DatagramFreshness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

using namespace vellox::link;
using F = DatagramFreshness;

namespace {

constexpr uint64_t ms = 1'000'000;
constexpr uint64_t s = 1'000 * ms;
constexpr uint64_t T0 = 1'000'000 * ms;  // the Mac's clock at the first arrival

// A steady stream: sample n sent at n ms and received 3 ms later, so every excess is 0.
F::Verdict steady(F& freshness, uint64_t n) {
    return freshness.admit(n, n * ms, T0 + n * ms);
}

}  // namespace

TEST(DatagramFreshness, FirstDatagram) {
    F first;
    EXPECT_EQ(first.admit(1, 5 * ms, T0), F::Verdict(F::Deliver{}));
    EXPECT_EQ(first.lastExcess(), 0u);
    EXPECT_EQ(first.counters().lost, 0u);

    // 1000 − 64 numbers never entered the window; the all-set start window loses nothing more.
    F late;
    EXPECT_EQ(late.admit(1000, 5 * ms, T0), F::Verdict(F::Deliver{}));
    EXPECT_EQ(late.counters().lost, 936u);
    EXPECT_EQ(late.highest(), 1000u);
}

TEST(DatagramFreshness, ReorderedThenDuplicateCountsNoLoss) {
    F freshness;
    for (uint64_t n : {1, 2, 4})
        EXPECT_EQ(steady(freshness, n), F::Verdict(F::Deliver{}));
    EXPECT_EQ(steady(freshness, 3), F::Verdict(F::Reordered{}));
    EXPECT_EQ(steady(freshness, 3), F::Verdict(F::Duplicate{}));
    for (uint64_t n = 5; n < 75; ++n)
        steady(freshness, n);
    const auto& c = freshness.counters();
    EXPECT_EQ(c.lost, 0u);
    EXPECT_EQ(c.reordered, 1u);
    EXPECT_EQ(c.duplicates, 1u);
    EXPECT_EQ(c.delivered, 73u);
    EXPECT_EQ(c.received, 75u);
    EXPECT_EQ(c.dropped(), 2u);
}

TEST(DatagramFreshness, LossIsCountedWhenTheNumberLeavesTheWindow) {
    F freshness;
    steady(freshness, 1);
    steady(freshness, 2);
    for (uint64_t n = 4; n <= 66; ++n)
        steady(freshness, n);
    EXPECT_EQ(freshness.counters().lost, 0u);  // 3 is still 63 behind
    steady(freshness, 67);
    EXPECT_EQ(freshness.counters().lost, 1u);
    EXPECT_EQ(steady(freshness, 3), F::Verdict(F::TooOld{}));
    EXPECT_EQ(freshness.counters().missed(), 1u);
}

TEST(DatagramFreshness, JudgesByDistanceBehindTheHighest) {
    F freshness;
    steady(freshness, 100);  // 36 lost: 1 ... 36 never entered the window
    struct Case {
        uint64_t sequence;
        F::Verdict verdict;
    };
    const Case cases[] = {
        {37, F::Reordered{}},                     // 63 behind: still in the window
        {37, F::Duplicate{}}, {36, F::TooOld{}},  // 64 behind
        {0, F::TooOld{}},     {100, F::Duplicate{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(steady(freshness, c.sequence), c.verdict) << c.sequence;
    EXPECT_EQ(freshness.counters().tooOld, 2u);
    EXPECT_EQ(freshness.counters().lost, 36u);
}

TEST(DatagramFreshness, SequenceGapLimit) {
    F freshness;
    steady(freshness, 1);
    EXPECT_EQ(freshness.admit(1 + 1'048'577, 2 * ms, T0 + 2 * ms), F::Verdict(F::SequenceJump{}));
    EXPECT_EQ(freshness.highest(), 1u);
    EXPECT_EQ(freshness.counters().sequenceJumps, 1u);
    EXPECT_EQ(freshness.admit(1 + 1'048'576, 2 * ms, T0 + 2 * ms), F::Verdict(F::Deliver{}));
    EXPECT_EQ(freshness.highest(), 1'048'577u);

    // The top of the number range neither wraps nor overflows.
    F::Policy anyGap;
    anyGap.maxSequenceGap = std::numeric_limits<uint64_t>::max();
    F top(anyGap);
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    EXPECT_EQ(top.admit(max - 1'000'000, 1 * ms, T0), F::Verdict(F::Deliver{}));
    EXPECT_EQ(top.counters().lost, max - 1'000'000 - 64);
    EXPECT_EQ(top.admit(max, 2 * ms, T0 + 1 * ms), F::Verdict(F::Deliver{}));
    EXPECT_EQ(top.admit(max, 2 * ms, T0 + 1 * ms), F::Verdict(F::Duplicate{}));
    EXPECT_EQ(top.admit(1, 2 * ms, T0 + 1 * ms), F::Verdict(F::TooOld{}));
}

TEST(DatagramFreshness, LateSampleIsDroppedButMovesTheWindow) {
    F freshness;
    EXPECT_EQ(freshness.admit(1, 0, T0), F::Verdict(F::Deliver{}));
    // Sent 10 ms later, arrived 71 ms later: 61 ms over the fastest.
    EXPECT_EQ(freshness.admit(2, 10 * ms, T0 + 71 * ms), F::Verdict(F::Late{61 * ms}));
    EXPECT_EQ(freshness.lastExcess(), 61 * ms);
    EXPECT_EQ(freshness.admit(3, 80 * ms, T0 + 80 * ms), F::Verdict(F::Deliver{}));
    // Exactly at the limit is still on time.
    EXPECT_EQ(freshness.admit(4, 90 * ms, T0 + 150 * ms), F::Verdict(F::Deliver{}));
    EXPECT_EQ(freshness.lastExcess(), 60 * ms);
    EXPECT_EQ(freshness.counters().late, 1u);
    EXPECT_EQ(freshness.counters().delivered, 3u);
}

TEST(DatagramFreshness, BaselineForgetsOffsetsOlderThanTwoSeconds) {
    F freshness;
    freshness.admit(1, 0, T0);  // the fastest offset, T0
    // Exactly 2 s later the fast entry still counts: 10 ms slower is 10 ms excess.
    freshness.admit(2, 1'990 * ms, T0 + 2'000 * ms);
    EXPECT_EQ(freshness.lastExcess(), 10 * ms);
    // 1 ns more and it has gone: the slower entry is now the fastest.
    freshness.admit(3, 2'000 * ms, T0 + 2'010 * ms + 1);
    EXPECT_EQ(freshness.lastExcess(), 1u);
}

// The pen draws a sample every 4 ms, each arriving 3 ms after it was sent, when nothing arrives
// for 2.5 s while it draws on: the 625 samples held up meanwhile come at once, 10 us apart. Longer
// than the baseline window, yet the baseline of the path they took stays: only the few sent in
// the last 60 ms of the hold are on time, the rest are late by as long as they waited, and the
// live samples behind them are delivered.
TEST(DatagramFreshness, SamplesHeldUpLongerThanTheBaselineWindowAreLate) {
    F freshness;
    uint64_t n = 1;
    for (; n <= 250; ++n)
        ASSERT_EQ(freshness.admit(n, n * 4 * ms, T0 + n * 4 * ms + 3 * ms),
                  F::Verdict(F::Deliver{}));
    const uint64_t released = T0 + 3'500 * ms;
    std::vector<F::Verdict> held;
    for (uint64_t i = 0; i < 625; ++i, ++n)
        held.push_back(freshness.admit(n, n * 4 * ms, released + i * 10'000));
    // Sample 251, sent at 1004 ms, waited 2.493 s beyond the 3 ms of the path.
    EXPECT_EQ(held.front(), F::Verdict(F::Late{2'493 * ms}));
    const auto onTime = std::count(held.begin(), held.end(), F::Verdict(F::Deliver{}));
    EXPECT_LE(onTime, 16) << "only the samples of the hold's last 60 ms";
    EXPECT_TRUE(std::all_of(held.begin(), held.end() - onTime, [](const F::Verdict& v) {
        return std::holds_alternative<F::Late>(v);
    }));
    EXPECT_EQ(freshness.counters().late, 625u - static_cast<uint64_t>(onTime));
    for (uint64_t live = 0; live < 10; ++live, ++n)
        EXPECT_EQ(freshness.admit(n, n * 4 * ms, T0 + n * 4 * ms + 3 * ms),
                  F::Verdict(F::Deliver{}));
}

// What still starts the baseline over, or lets it settle, after 2.5 s in which nothing arrived:
// a pen that paused, and a path 100 ms slower from then on, whether the pen paused or the link
// held its samples up.
TEST(DatagramFreshness, AfterASilenceASlowerPathSettlesWithinTheWindow) {
    struct Case {
        const char* name;
        bool penPaused;  // nothing sent during the silence, else held up on the way
        // When the first live sample after the silence is delivered, at the earliest and latest.
        uint64_t deliveredFrom;
        uint64_t deliveredBy;
    };
    const Case cases[] = {
        {"the pen paused: a new baseline at once", true, 0, 0},
        {"held up: the old baseline ages out a window after the silence", false, 1'900 * ms,
         2'000 * ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        F freshness;
        uint64_t n = 1;
        for (; n <= 250; ++n)
            freshness.admit(n, n * 4 * ms, T0 + n * 4 * ms + 3 * ms);
        // A held-up stream arrives at the silence's end; a paused pen sent nothing.
        const uint64_t resumed = T0 + 3'500 * ms;
        if (!c.penPaused) {
            for (; n * 4 * ms < 3'497 * ms; ++n)
                freshness.admit(n, n * 4 * ms, resumed);
        }
        // Live samples from now on, on a path 100 ms slower, for 3 s.
        std::optional<uint64_t> firstDelivered;
        for (uint64_t t = 0; t < 3'000 * ms; t += 4 * ms, ++n) {
            const auto verdict = freshness.admit(n, 3'497 * ms + t, resumed + t + 100 * ms);
            if (std::holds_alternative<F::Deliver>(verdict)) {
                if (!firstDelivered) firstDelivered = t;
            } else {
                EXPECT_FALSE(firstDelivered) << "late again at " << t / ms << " ms";
            }
        }
        ASSERT_TRUE(firstDelivered);
        EXPECT_GE(*firstDelivered, c.deliveredFrom);
        EXPECT_LE(*firstDelivered, c.deliveredBy);
    }
}

TEST(DatagramFreshness, ReceiveTimesThatGoBackForgetOnlyTheOldEntries) {
    F freshness;
    freshness.admit(1, 0, T0 + 3 * s);  // from the future of the next ones: never too old
    freshness.admit(2, 3 * s, T0);      // the smallest offset so far
    // 2 is now 2.5 s old and forgotten: the iPad sent nothing for as long (a pen that paused).
    freshness.admit(3, 5'501 * ms, T0 + 2'500 * ms);
    EXPECT_EQ(freshness.lastExcess(), 0u);
    EXPECT_EQ(freshness.baselineSize(), 2u);
    freshness.admit(4, 5'601 * ms, T0 + 2'601 * ms);
    EXPECT_EQ(freshness.lastExcess(), 1 * ms);
    EXPECT_EQ(freshness.baselineSize(), 3u);
}

TEST(DatagramFreshness, BaselineNeverExceedsItsCapacity) {
    F::Policy policy;
    policy.baselineCapacity = 4;
    F freshness(policy);
    freshness.admit(1, 0, T0);  // the fastest offset
    for (uint64_t n = 2; n <= 4; ++n)
        freshness.admit(n, n * ms, T0 + n * ms + 5 * ms);
    EXPECT_EQ(freshness.baselineSize(), 4u);
    EXPECT_EQ(freshness.lastExcess(), 5 * ms);
    // The fifth pushes the fast first entry out before it is added.
    freshness.admit(5, 5 * ms, T0 + 10 * ms);
    EXPECT_EQ(freshness.baselineSize(), 4u);
    EXPECT_EQ(freshness.lastExcess(), 0u);

    F standard;
    for (uint64_t n = 1; n <= 300; ++n)
        steady(standard, n);
    EXPECT_EQ(standard.baselineSize(), 256u);
}

TEST(DatagramFreshness, ClocksFarApartDoNotOverflow) {
    F freshness;
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    const uint64_t half = uint64_t{1} << 63;
    // Offsets at the two ends of the signed range: the excess saturates.
    EXPECT_EQ(freshness.admit(1, T0 + half, T0), F::Verdict(F::Deliver{}));
    EXPECT_EQ(freshness.admit(2, T0 + 1 * ms + half + 1, T0 + 1 * ms), F::Verdict(F::Late{max}));
}

TEST(DatagramFreshness, EarlierCopiesFillInAscending) {
    F freshness;
    for (uint64_t n = 1; n <= 7; ++n)
        steady(freshness, n);
    const std::vector<F::Copy> copies = {{9, 9 * ms}, {8, 8 * ms}, {7, 7 * ms}};
    auto admission = freshness.admit(10, 10 * ms, T0 + 10 * ms, copies);
    // Received at the datagram's arrival, copy 8 is 2 ms and copy 9 1 ms over the baseline.
    EXPECT_EQ(admission, (F::Admission{{1, 0}, F::Deliver{}, {2 * ms, 1 * ms, 0}}));
    const auto& c = freshness.counters();
    EXPECT_EQ(c.recovered, 2u);
    EXPECT_EQ(c.received, 8u);
    EXPECT_EQ(c.lost, 0u);
    EXPECT_EQ(freshness.lastExcess(), 0u);
    // The filled-in numbers are now seen.
    EXPECT_EQ(steady(freshness, 9), F::Verdict(F::Duplicate{}));
}

TEST(DatagramFreshness, LateCopyIsLeftOutButMovesTheWindow) {
    F freshness;
    steady(freshness, 1);
    // Copy 2 was sent 70 ms before the datagram: 70 ms of excess by the time it arrives.
    const std::vector<F::Copy> copies = {{3, 3 * ms}, {2, 3 * ms - 70 * ms + 2 * ms}};
    auto admission = freshness.admit(4, 4 * ms, T0 + 4 * ms, copies);
    EXPECT_EQ(admission.recovered, std::vector<std::size_t>{0});
    EXPECT_EQ(admission.verdict, F::Verdict(F::Deliver{}));
    EXPECT_EQ(admission.excessNanos.size(), 2u);
    EXPECT_EQ(freshness.counters().recoveredLate, 1u);
    EXPECT_EQ(freshness.counters().recovered, 1u);
    EXPECT_EQ(steady(freshness, 2), F::Verdict(F::Duplicate{}));
    EXPECT_EQ(freshness.counters().missed(), 1u);
}

TEST(DatagramFreshness, CopiesAreNotLookedAtForAnOldOrJumpingDatagram) {
    F freshness;
    steady(freshness, 10);
    const std::vector<F::Copy> copies = {{9, 9 * ms}};
    EXPECT_EQ(freshness.admit(9, 9 * ms, T0 + 9 * ms, copies),
              (F::Admission{{}, F::Reordered{}, {}}));
    EXPECT_EQ(freshness.admit(2'000'000, 9 * ms, T0 + 9 * ms, copies),
              (F::Admission{{}, F::SequenceJump{}, {}}));
    EXPECT_EQ(freshness.counters().recovered, 0u);

    // A late datagram gives no excess of its own; a repeated copy number is taken once.
    F late;
    late.admit(1, 0, T0);
    auto admission =
        late.admit(4, 10 * ms, T0 + 100 * ms, std::vector<F::Copy>{{3, 100 * ms}, {3, 100 * ms}});
    EXPECT_EQ(admission.recovered, std::vector<std::size_t>{0});
    EXPECT_EQ(admission.verdict, F::Verdict(F::Late{90 * ms}));
    EXPECT_EQ(admission.excessNanos, std::vector<uint64_t>{0});
}

TEST(DatagramFreshness, ReliableTransitions) {
    F freshness;
    steady(freshness, 1);
    // The transition arrives first and is delivered; its datagram then is a duplicate.
    EXPECT_EQ(freshness.admitReliable(2), F::Verdict(F::Deliver{}));
    EXPECT_EQ(steady(freshness, 2), F::Verdict(F::Duplicate{}));
    // The other way round.
    steady(freshness, 3);
    EXPECT_EQ(freshness.admitReliable(3), F::Verdict(F::Duplicate{}));
    // An old transition never seen is reordered and does not mark its number: the datagram that
    // follows is reordered too, and neither is delivered.
    steady(freshness, 5);
    EXPECT_EQ(freshness.admitReliable(4), F::Verdict(F::Reordered{}));
    EXPECT_EQ(steady(freshness, 4), F::Verdict(F::Reordered{}));
    EXPECT_EQ(freshness.admitReliable(0), F::Verdict(F::TooOld{}));
    EXPECT_EQ(freshness.admitReliable(5 + 1'048'577), F::Verdict(F::SequenceJump{}));

    const auto& c = freshness.counters();
    EXPECT_EQ(c.reliableReceived, 5u);
    EXPECT_EQ(c.reliableDelivered, 1u);
    EXPECT_EQ(c.reordered, 1u);  // only the datagram's
    EXPECT_EQ(c.tooOld, 0u);
    EXPECT_EQ(c.sequenceJumps, 0u);
    EXPECT_EQ(c.duplicates, 1u);  // only the datagram's
    // A transition moves the window but measures nothing.
    EXPECT_EQ(freshness.baselineSize(), 3u);  // 1, 3 and 5
}

TEST(DatagramFreshness, SettleLostCountsTheUnseenOnce) {
    F freshness;
    for (uint64_t n : {1, 2, 5, 7})
        steady(freshness, n);
    freshness.settleLost();
    EXPECT_EQ(freshness.counters().lost, 3u);  // 3, 4, 6
    freshness.settleLost();
    EXPECT_EQ(freshness.counters().lost, 3u);
}

TEST(DatagramFreshness, PolicyIsClamped) {
    struct Case {
        int64_t capacity;
        uint64_t gap;
        int64_t storedCapacity;
        uint64_t storedGap;
    };
    const Case cases[] = {
        {0, 0, 1, 1}, {-5, 7, 1, 7}, {10'000, 1, 4096, 1}, {256, 1'048'576, 256, 1'048'576}};
    for (const auto& c : cases) {
        F::Policy policy;
        policy.baselineCapacity = c.capacity;
        policy.maxSequenceGap = c.gap;
        F freshness(policy);
        EXPECT_EQ(freshness.policy().baselineCapacity, c.storedCapacity);
        EXPECT_EQ(freshness.policy().maxSequenceGap, c.storedGap);
        EXPECT_EQ(freshness.policy().maxLatenessNanos, 60 * ms);
    }
}

// The list-free form decides exactly as the list form does, and looks only at the copies its
// caller left room for.
TEST(DatagramFreshness, ListFreeAdmitAgreesAndStaysWithinItsRoom) {
    F lists;
    F inPlace;
    for (uint64_t n = 1; n <= 3; ++n) {
        steady(lists, n);
        steady(inPlace, n);
    }
    const std::vector<F::Copy> copies = {{6, 6 * ms}, {4, 4 * ms}, {5, 5 * ms}, {5, 5 * ms}};
    const auto admission = lists.admit(7, 7 * ms, T0 + 7 * ms, copies);
    std::array<F::Recovered, 4> room{};
    const auto judgement = inPlace.admit(7, 7 * ms, T0 + 7 * ms, copies, room);
    ASSERT_EQ(judgement.recoveredCount, admission.recovered.size());
    EXPECT_EQ(admission.recovered, (std::vector<std::size_t>{1, 2, 0}));
    for (std::size_t i = 0; i < judgement.recoveredCount; ++i) {
        EXPECT_EQ(room[i], (F::Recovered{admission.recovered[i], admission.excessNanos[i]}));
    }
    EXPECT_EQ(judgement.verdict, admission.verdict);
    EXPECT_EQ(inPlace.counters(), lists.counters());

    // Room for one copy: only the first in the caller's list is looked at.
    F narrow;
    steady(narrow, 3);
    std::array<F::Recovered, 1> one{};
    EXPECT_EQ(narrow.admit(7, 7 * ms, T0 + 7 * ms, copies, one), (F::Judgement{F::Deliver{}, 1}));
    EXPECT_EQ(one[0].position, 0u);
    // Copies 4 and 5 were left alone: their own datagrams still arrive first.
    EXPECT_EQ(steady(narrow, 4), F::Verdict(F::Reordered{}));
}

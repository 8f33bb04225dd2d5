/*
 * Tests a queue whose lane policy sets how much it holds, what happens when it is full and how
 * long an element may wait. Enqueue and dequeue both take the current time, so the tests choose
 * the clock and the ages follow exactly. Lost elements are counted by cause, and the ages of
 * delivered ones are collected for a summary.
 */
#include "TabletProtocol/LaneQueue.h"

#include <gtest/gtest.h>

#include <string>

using namespace vellox::protocol;

namespace {

using Queue = LaneQueue<int>;

MonotonicInstant at(uint64_t ns) {
    return {ns};
}

}  // namespace

TEST(LanePolicy, ClampsMaxQueuedAndHoldsTheStandardTable) {
    EXPECT_EQ(LanePolicy(0, OverflowPolicy::dropOldest, std::nullopt).maxQueued, 1);
    EXPECT_EQ(LanePolicy(-5, OverflowPolicy::dropOldest, std::nullopt).maxQueued, 1);

    struct Row {
        Lane lane;
        int64_t maxQueued;
        OverflowPolicy overflow;
        std::optional<uint64_t> maxAge;
    };
    const Row rows[] = {
        {Lane::control, 64, OverflowPolicy::closeSession, std::nullopt},
        {Lane::inputTransition, 256, OverflowPolicy::closeSession, std::nullopt},
        {Lane::inputStream, 8, OverflowPolicy::dropOldest, 32'000'000},
        {Lane::video, 1024, OverflowPolicy::dropOldest, 16'666'667},
        {Lane::diagnostics, 64, OverflowPolicy::dropOldest, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(LanePolicy::standard(row.lane),
                  LanePolicy(row.maxQueued, row.overflow, row.maxAge))
            << static_cast<int>(row.lane);
    }
    // No age limit and a limit of zero are different policies, so they must not compare equal.
    EXPECT_NE(LanePolicy(8, OverflowPolicy::dropOldest, std::nullopt),
              LanePolicy(8, OverflowPolicy::dropOldest, 0));
}

TEST(LaneQueue, DropOldestKeepsTheNewestAndCountsTheDrop) {
    Queue queue(LanePolicy::standard(Lane::inputStream), 16);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(queue.enqueue(i, at(0)), Queue::EnqueueResult::enqueued);
    // The ninth element pushes out 0, which leaves 1 to 8 in their order.
    EXPECT_EQ(queue.enqueue(8, at(0)), Queue::EnqueueResult::enqueuedDroppingOldest);
    EXPECT_EQ(queue.count(), 8);
    EXPECT_EQ(queue.droppedOverflow(), 1u);
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(queue.dequeue(at(0))->element, i);
    EXPECT_FALSE(queue.dequeue(at(0)));
}

TEST(LaneQueue, CloseSessionRefusesWhenFullAndKeepsWhatItHolds) {
    Queue queue(LanePolicy::standard(Lane::control), 16);
    for (int i = 0; i < 64; ++i)
        queue.enqueue(i, at(0));
    // The new element is the one turned away. It is not counted as an overflow drop, and the
    // caller learns of it only from this result.
    EXPECT_EQ(queue.enqueue(64, at(0)), Queue::EnqueueResult::refusedFull);
    EXPECT_EQ(queue.count(), 64);
    EXPECT_EQ(queue.droppedOverflow(), 0u);
    EXPECT_EQ(queue.dequeue(at(0))->element, 0);
}

TEST(LaneQueue, ExpiredElementsAreSkippedAndCounted) {
    Queue queue(LanePolicy::standard(Lane::inputStream), 16);
    queue.enqueue(1, at(0));
    // An element exactly as old as the limit is still delivered; it has to be older to expire.
    EXPECT_EQ(queue.dequeue(at(32'000'000)), (Queue::Dequeued{1, 32'000'000}));

    queue.enqueue(2, at(0));
    queue.enqueue(3, at(10));
    // Element 2 is 32'000'001 old, one past the limit, and is skipped. Element 3 came 10 later, so
    // its age is 31'999'991 and the same call returns it.
    const auto next = queue.dequeue(at(32'000'001));
    EXPECT_EQ(queue.droppedExpired(), 1u);
    EXPECT_EQ(next, (Queue::Dequeued{3, 31'999'991}));
    // Only delivered elements count in the ages.
    EXPECT_EQ(queue.ages().count(), 2);

    queue.enqueue(4, at(0));
    queue.enqueue(5, at(1));
    // One call can discard several elements. Both are too old here, so it returns nothing and the
    // count goes from 1 to 3.
    EXPECT_FALSE(queue.dequeue(at(100'000'000)));
    EXPECT_EQ(queue.droppedExpired(), 3u);
    EXPECT_EQ(queue.count(), 0);
}

TEST(LaneQueue, AClockThatStepsBackGivesAgeZero) {
    Queue queue(LanePolicy::standard(Lane::control), 16);
    queue.enqueue(7, at(1'000));
    // The times are unsigned, so a plain 10 - 1'000 would wrap to a huge age. The age is held at
    // zero instead.
    EXPECT_EQ(queue.dequeue(at(10)), (Queue::Dequeued{7, 0}));
}

TEST(LaneQueue, EmptyDequeueChangesNothing) {
    Queue queue(LanePolicy::standard(Lane::video), 16);
    EXPECT_FALSE(queue.dequeue(at(5)));
    EXPECT_EQ(queue.ages().count(), 0);
    EXPECT_EQ(queue.droppedExpired(), 0u);
}

TEST(LaneQueue, AgesAreSummarised) {
    // The second argument is how many ages are kept, and 0 is raised to 1.
    LaneQueue<std::string> queue(LanePolicy::standard(Lane::diagnostics), 0);
    EXPECT_EQ(queue.ages().capacity(), 1);

    Queue ages(LanePolicy::standard(Lane::diagnostics), 8);
    for (uint64_t age : {5u, 1u, 9u}) {
        ages.enqueue(0, at(100));
        ages.dequeue(at(100 + age));
    }
    // Sorted, the ages are 1, 5 and 9: three of them, with 5 in the middle and 9 the largest,
    // which fills both of the last two figures.
    EXPECT_EQ(ages.ages().summary(), LatencySummary(3, 5, 9, 9));
}

/*
 * Queues small tagged byte records in the pen, transition, control and bulk lanes of a
 * LaneScheduler and checks which one next() hands out, and what the counters say afterwards.
 * Transition, control and bulk records all come back as Control items, so the tag byte is what
 * tells them apart. Times are plain nanosecond arguments, so no test waits on a real clock. Slots
 * taken by next() are given back by the completion calls, which the tests make themselves.
 */
#include "VelloxLink/LaneScheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vellox::link;

namespace {

using Bytes = std::vector<uint8_t>;
using Item = LaneScheduler::Item;

constexpr uint64_t ms = 1'000'000;

Bytes rec(uint8_t tag, std::size_t size = 1) {
    return Bytes(size, tag);
}
Item pen(uint8_t tag) {
    return LaneScheduler::Pen{rec(tag)};
}
// Builds the expected item for transitions and bulk records too, since next() returns those as
// Control as well.
Item control(uint8_t tag, std::size_t size = 1) {
    return LaneScheduler::Control{rec(tag, size)};
}

// Every item next() hands out now, completing each control send at once.
std::vector<Item> drain(LaneScheduler& lanes, uint64_t now) {
    std::vector<Item> out;
    while (auto item = lanes.next(now)) {
        // Without this completion the default limit of 4 control sends in flight would end the
        // loop after four records. Pens are not completed here, so they still count as in flight
        // after a drain.
        if (std::holds_alternative<LaneScheduler::Control>(*item)) lanes.controlSendCompleted();
        out.push_back(std::move(*item));
    }
    return out;
}

}  // namespace

TEST(LaneScheduler, LimitsAreClamped) {
    // Arguments run in the order control capacity, control in flight, bulk bytes, pen in flight.
    // The rows go below, above and inside the ranges 1 to 1024, 1 to 64, 0 to 1,048,576 and 1 to
    // 64. Only the bulk limit may be zero.
    const struct {
        int given[4];
        int kept[4];
    } cases[] = {
        {{0, 0, -5, 0}, {1, 1, 0, 1}},
        {{5000, 100, 2'000'000, 100}, {1024, 64, 1'048'576, 64}},
        {{32, 4, 262'144, 64}, {32, 4, 262'144, 64}},
    };
    for (const auto& c : cases) {
        LaneScheduler lanes(c.given[0], c.given[1], c.given[2], c.given[3]);
        EXPECT_EQ(lanes.controlCapacity(), c.kept[0]);
        EXPECT_EQ(lanes.controlInFlightLimit(), c.kept[1]);
        EXPECT_EQ(lanes.bulkByteCapacity(), c.kept[2]);
        EXPECT_EQ(lanes.penInFlightLimit(), c.kept[3]);
    }
    LaneScheduler standard;
    EXPECT_EQ(standard.controlCapacity(), 32);
    EXPECT_EQ(standard.controlInFlightLimit(), 4);
    EXPECT_EQ(standard.bulkByteCapacity(), 262'144);
    EXPECT_EQ(standard.penInFlightLimit(), 64);
    EXPECT_EQ(standard.next(0), std::nullopt);
}

TEST(LaneScheduler, PriorityOrderAndFifoWithinLanes) {
    LaneScheduler lanes;
    // The lanes are filled in the reverse of their priority, so plain arrival order could not give
    // the expected result.
    ASSERT_TRUE(lanes.enqueueBulk({rec(20), rec(21)}));
    ASSERT_TRUE(lanes.enqueueControl(rec(10)));
    ASSERT_TRUE(lanes.enqueueControl(rec(11)));
    lanes.enqueueTransition(rec(30));
    lanes.enqueueTransition(rec(31));
    lanes.offerPen(rec(1));
    EXPECT_EQ(drain(lanes, 0), (std::vector<Item>{pen(1), control(30), control(31), control(10),
                                                  control(11), control(20), control(21)}));
    EXPECT_EQ(lanes.controlBacklog(), 0u);
    EXPECT_EQ(lanes.bulkBacklog(), 0u);
    EXPECT_EQ(lanes.queuedBulkBytes(), 0u);
    EXPECT_EQ(lanes.penInFlight(), 1u);
}

TEST(LaneScheduler, PenLaneKeepsOnlyTheNewest) {
    LaneScheduler lanes;
    lanes.offerPen(rec(1));
    lanes.offerPen(rec(2));
    EXPECT_TRUE(lanes.hasPendingPen());
    EXPECT_EQ(lanes.next(0), pen(2));
    // Record 2 replaced record 1 before it was handed out, which counts as one superseded pen.
    EXPECT_EQ(lanes.penSuperseded(), 1u);
    EXPECT_FALSE(lanes.hasPendingPen());
    EXPECT_EQ(lanes.next(0), std::nullopt);
}

TEST(LaneScheduler, PenInFlightLimitHoldsThePenButNotControl) {
    // The last argument allows two pens in flight, and the first two hand-outs use both up.
    LaneScheduler lanes(32, 4, 262'144, 2);
    lanes.offerPen(rec(1));
    EXPECT_EQ(lanes.next(0), pen(1));
    lanes.offerPen(rec(2));
    EXPECT_EQ(lanes.next(1 * ms), pen(2));

    lanes.offerPen(rec(3));
    ASSERT_TRUE(lanes.enqueueControl(rec(10)));
    EXPECT_EQ(lanes.next(2 * ms), control(10));  // the pen waits, control does not
    EXPECT_EQ(lanes.next(3 * ms), std::nullopt);
    EXPECT_EQ(lanes.next(4 * ms), std::nullopt);
    EXPECT_EQ(lanes.penHeld(), 1u);  // the same datagram is counted once
    lanes.offerPen(rec(4));          // a new one may be counted again
    EXPECT_EQ(lanes.next(5 * ms), std::nullopt);
    EXPECT_EQ(lanes.penHeld(), 2u);
    // Record 4 took the place of the waiting record 3. Records 1 and 2 had already been handed
    // out, so they do not count as superseded.
    EXPECT_EQ(lanes.penSuperseded(), 1u);

    // One completion brings the count from 2 to 1, which makes room for pen 4 and brings it back
    // to 2. Of the three completions after that, the last must leave the count at 0 and not wrap
    // below it.
    lanes.penSendCompleted();
    EXPECT_EQ(lanes.next(6 * ms), pen(4));
    lanes.penSendCompleted();
    lanes.penSendCompleted();
    lanes.penSendCompleted();  // nothing left to complete
    EXPECT_EQ(lanes.penInFlight(), 0u);
}

TEST(LaneScheduler, PenSendsExpireAfter50Milliseconds) {
    LaneScheduler lanes(32, 4, 262'144, 1);
    lanes.offerPen(rec(1));
    ASSERT_EQ(lanes.next(100 * ms), pen(1));
    lanes.offerPen(rec(2));
    EXPECT_EQ(lanes.next(150 * ms - 1), std::nullopt);  // 49,999,999 ns old: still counts
    EXPECT_EQ(lanes.next(150 * ms), pen(2));            // 50 ms old: no longer counts

    // A hand-out stamped after now (a clock that stepped back) stays counted.
    lanes.offerPen(rec(3));
    // Pen 2 was handed out at 150 ms. In unsigned arithmetic 10 ms minus 150 ms wraps to a huge
    // age, which would free the slot too early.
    EXPECT_EQ(lanes.next(10 * ms), std::nullopt);
    EXPECT_EQ(lanes.penInFlight(), 1u);
}

TEST(LaneScheduler, TransitionsOvertakeAndDropTheOldest) {
    LaneScheduler lanes;
    ASSERT_TRUE(lanes.enqueueControl(rec(100)));
    // The transition lane holds eight, so the ninth pushes out record 1 and leaves 2 to 9. They
    // still go ahead of control record 100, which was queued first.
    for (uint8_t i = 1; i <= 9; ++i)
        lanes.enqueueTransition(rec(i));
    EXPECT_EQ(lanes.pendingTransitions(), 8u);
    EXPECT_EQ(lanes.transitionsDropped(), 1u);
    std::vector<Item> expected;
    for (uint8_t i = 2; i <= 9; ++i)
        expected.push_back(control(i));
    expected.push_back(control(100));
    EXPECT_EQ(drain(lanes, 0), expected);
}

TEST(LaneScheduler, ControlInFlightLimit) {
    LaneScheduler lanes(32, 2, 262'144, 64);
    for (uint8_t i = 0; i < 4; ++i)
        ASSERT_TRUE(lanes.enqueueControl(rec(i)));
    EXPECT_EQ(lanes.next(0), control(0));
    EXPECT_EQ(lanes.next(0), control(1));
    // Transitions jump the control queue but share its in-flight limit, so this one has to wait
    // while both slots are taken.
    lanes.enqueueTransition(rec(50));
    lanes.offerPen(rec(60));
    EXPECT_EQ(lanes.next(0), pen(60));  // the datagram flow does not wait for the stream
    EXPECT_EQ(lanes.next(0), std::nullopt);
    EXPECT_EQ(lanes.controlInFlight(), 2);
    lanes.controlSendCompleted();
    // The single freed slot goes to the transition, ahead of the older control records 2 and 3.
    EXPECT_EQ(lanes.next(0), control(50));
    EXPECT_EQ(lanes.next(0), std::nullopt);

    LaneScheduler idle;
    // A completion with nothing in flight leaves the count at zero.
    idle.controlSendCompleted();
    EXPECT_EQ(idle.controlInFlight(), 0);
}

TEST(LaneScheduler, ControlCapacity) {
    LaneScheduler lanes;
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(lanes.enqueueControl(rec(static_cast<uint8_t>(i))));
    EXPECT_FALSE(lanes.enqueueControl(rec(99)));
    EXPECT_EQ(lanes.controlBacklog(), 32u);
    // Handing a record out frees its place in the queue at once, without waiting for the send to
    // complete. One more record then fits, and the next is refused again.
    EXPECT_EQ(lanes.next(0), control(0));
    EXPECT_TRUE(lanes.enqueueControl(rec(99)));
    EXPECT_FALSE(lanes.enqueueControl(rec(98)));
}

TEST(LaneScheduler, BulkByteCapacity) {
    LaneScheduler none(32, 4, 0, 64);
    EXPECT_FALSE(none.enqueueBulk({rec(1)}));
    // Empty records are skipped, so a batch of nothing else succeeds even with zero capacity.
    EXPECT_TRUE(none.enqueueBulk({{}, {}}));
    EXPECT_EQ(none.bulkBacklog(), 0u);
    EXPECT_TRUE(none.enqueueBulk({}));

    LaneScheduler lanes(32, 4, 100, 64);
    EXPECT_TRUE(lanes.enqueueBulk({rec(1, 60), {}, rec(2, 30)}));
    EXPECT_EQ(lanes.bulkBacklog(), 2u);
    EXPECT_EQ(lanes.queuedBulkBytes(), 90u);
    // 90 + 5 + 6 is 101, one byte over the limit of 100. The 5-byte record would fit alone but is
    // not queued either.
    EXPECT_FALSE(lanes.enqueueBulk({rec(3, 5), rec(4, 6)}));  // all or nothing
    EXPECT_EQ(lanes.bulkBacklog(), 2u);
    EXPECT_TRUE(lanes.enqueueBulk({rec(3, 10)}));  // exactly full
    EXPECT_EQ(lanes.next(0), control(1, 60));
    EXPECT_EQ(lanes.queuedBulkBytes(), 40u);
    // The hand-out took 60 bytes off the full 100, so 40 + 60 fills the lane exactly again.
    EXPECT_TRUE(lanes.enqueueBulk({rec(5, 60)}));
    lanes.clearBulk();
    EXPECT_EQ(lanes.bulkBacklog(), 0u);
    EXPECT_EQ(lanes.queuedBulkBytes(), 0u);
    // A record of the full 100 bytes fits only if clearing also reset the byte count.
    EXPECT_TRUE(lanes.enqueueBulk({rec(6, 100)}));
    EXPECT_EQ(lanes.next(0), control(6, 100));
}

TEST(LaneScheduler, LongRunsKeepOrderThroughCompaction) {
    // Keep each lane part full so the handed-out prefix is dropped at many different points.
    LaneScheduler lanes(1024, 64, 1'048'576, 64);
    uint32_t queuedControl = 0, queuedBulk = 0, takenControl = 0, takenBulk = 0;
    // The tag holds the lane and the low 16 bits of a running number, enough for the 2,795 records
    // each lane gets here.
    auto tagged = [](uint8_t lane, uint32_t n) {
        return Bytes{lane, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
    };
    for (int round = 0; round < 400; ++round) {
        // Bursts run through every size from 1 to 13 before they repeat.
        const int burst = (round * 7) % 13 + 1;
        for (int i = 0; i < burst; ++i) {
            ASSERT_TRUE(lanes.enqueueControl(tagged(0, queuedControl++)));
            ASSERT_TRUE(lanes.enqueueBulk({tagged(1, queuedBulk++)}));
        }
        // Mostly fewer than queued, so backlogs build up behind a head well past 64; now and then
        // everything.
        const int take = round % 50 == 49 ? 100'000 : burst - 1;
        // In an ordinary round the burst - 1 items taken are all control records, as control goes
        // first and always has more queued. Bulk moves only in every fiftieth round, which empties
        // both lanes.
        for (int i = 0; i < take; ++i) {
            auto item = lanes.next(0);
            if (!item) break;
            lanes.controlSendCompleted();
            const auto& bytes = std::get<LaneScheduler::Control>(*item).bytes;
            if (bytes[0] == 0) {
                ASSERT_EQ(bytes, tagged(0, takenControl++));
            } else {
                ASSERT_EQ(bytes, tagged(1, takenBulk++));
            }
        }
        ASSERT_EQ(lanes.controlBacklog(), queuedControl - takenControl);
        ASSERT_EQ(lanes.bulkBacklog(), queuedBulk - takenBulk);
        ASSERT_EQ(lanes.queuedBulkBytes(), 3u * (queuedBulk - takenBulk));
    }
    // Round 399 is one of the emptying rounds, so all 2,795 bulk records have been taken by now.
    EXPECT_GT(takenBulk, 2000u);
}

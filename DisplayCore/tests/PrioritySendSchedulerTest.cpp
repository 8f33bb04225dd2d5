/*
 * Checks a send queue with three lanes, where each dequeue yields one write: input first, then
 * control, then one slice of video. Video holds one frame being sent and one waiting, and a newer
 * offer replaces the waiting one. Whenever a frame is refused, replaced by a delta frame, expired
 * or abandoned, the scheduler remembers that a key frame is needed, because later delta frames may
 * build on the lost one. Time is passed in by the caller, so age limits can be tested exactly.
 */
#include <gtest/gtest.h>

#include "DisplayCore/PrioritySendScheduler.h"
#include "DisplayCore/VideoChannelCodec.h"

namespace vellox::display {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t ms = 1'000'000;

// The three trailing times are fixed so that tests can recognise them later: 10 comes back as
// captureTime and 30 as encodeEnd.
OutgoingVideoFrame frame(uint32_t id, std::size_t bytes, bool keyframe = false) {
    return {id, keyframe, Bytes(bytes, static_cast<uint8_t>(id)), 10, 20, 30};
}

// Decodes the bytes as a receiver would, so the tests check the wire form; std::get throws if the
// message is not a video slice.
VideoSlice sliceOf(const ScheduledWrite& write) {
    return std::get<VideoSlice>(VideoChannelCodec::decode(write.bytes, VideoPeer::iPad).value);
}

TEST(PrioritySendSchedulerTest, LanesAreServedInputControlVideo) {
    PrioritySendScheduler scheduler;
    scheduler.offer(frame(1, 100), 0);
    EXPECT_TRUE(scheduler.enqueueControl([](uint64_t now) { return Bytes{uint8_t(now)}; }));
    EXPECT_TRUE(scheduler.enqueueInput(Bytes{9}));
    // Video is waiting, but input and control go first, so the next write is not a slice and has
    // no slice size.
    EXPECT_EQ(scheduler.nextSliceSize(), std::nullopt);

    const auto first = scheduler.dequeue(5);
    EXPECT_EQ(first, (ScheduledWrite{SendLane::input, Bytes{9}, {}, {}, {}}));
    // The maker sees the time of the write, not of the enqueue.
    EXPECT_EQ(scheduler.dequeue(7)->bytes, Bytes{7});
    // Each slice carries 56 bytes on top of its data, so this write is 156 bytes long.
    EXPECT_EQ(scheduler.nextSliceSize(), 100u + 56u);
    const auto video = scheduler.dequeue(8);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->lane, SendLane::video);
    EXPECT_EQ(video->frameID, 1u);
    EXPECT_EQ(video->sliceIndex, 0);
    EXPECT_EQ(video->encodeEnd, 30u);
    const auto slice = sliceOf(*video);
    EXPECT_EQ(slice.sendTime, 8u);
    EXPECT_EQ(slice.captureTime, 10u);
    EXPECT_EQ(slice.frameBytes, 100u);
    EXPECT_FALSE(scheduler.dequeue(9));
    EXPECT_FALSE(scheduler.hasWork());
    EXPECT_EQ(scheduler.counters(), (PrioritySendScheduler::Counters{1, 1, 1, 1, 1, 0, 0, 0, 0}));
}

TEST(PrioritySendSchedulerTest, FramesAreCutAtTheSliceLimit) {
    struct Case {
        std::size_t bytes;
        std::vector<std::size_t> slices;
    };
    // The last slice takes the remainder: 70000 - 2 x 32768 = 4464. An exact multiple gets no
    // empty slice at the end.
    const Case cases[] = {{32768, {32768}}, {32769, {32768, 1}}, {70000, {32768, 32768, 4464}}};
    for (const auto& c : cases) {
        PrioritySendScheduler scheduler;
        scheduler.offer(frame(3, c.bytes), 0);
        std::vector<std::size_t> sizes;
        while (auto next = scheduler.nextSliceSize()) {
            const auto write = scheduler.dequeue(1);
            const auto slice = sliceOf(*write);
            EXPECT_EQ(*next, slice.data.size() + 56);
            EXPECT_EQ(slice.sliceCount, c.slices.size());
            EXPECT_EQ(slice.sliceIndex, sizes.size());
            sizes.push_back(slice.data.size());
        }
        EXPECT_EQ(sizes, c.slices);
    }

    PrioritySendScheduler scheduler;
    // The largest frame accepted: 128 slices of 32768 bytes. One byte more is refused below.
    scheduler.offer(frame(1, 4194304), 0);
    EXPECT_FALSE(scheduler.isFrameSlotFree());
    EXPECT_FALSE(scheduler.needsKeyframe());
    PrioritySendScheduler small(PrioritySendScheduler::Configuration::make(0, 0, 0, 0));
    // Zeros are raised to 1 except in the second value, where 0 is allowed.
    EXPECT_EQ(small.configuration(), (PrioritySendScheduler::Configuration{1, 0, 1, 1}));
    for (std::size_t refused : {std::size_t{0}, std::size_t{4194305}}) {
        PrioritySendScheduler s;
        s.offer(frame(1, refused, true), 0);
        EXPECT_TRUE(s.isFrameSlotFree());
        // The refused frame was itself a key frame, so the need for one is still open.
        EXPECT_TRUE(s.needsKeyframe());
        EXPECT_EQ(s.counters().framesRefused, 1);
    }
    // A small slice size limits a frame to 128 slices.
    PrioritySendScheduler tiny(PrioritySendScheduler::Configuration::make(1, ms, 4, 4));
    tiny.offer(frame(1, 129), 0);
    EXPECT_EQ(tiny.counters().framesRefused, 1);
}

TEST(PrioritySendSchedulerTest, AWaitingFrameIsReplaced) {
    for (bool keyframe : {false, true}) {
        PrioritySendScheduler scheduler;
        scheduler.offer(frame(1, 10), 0);
        scheduler.offer(frame(2, 10, keyframe), 1);
        EXPECT_EQ(scheduler.counters().framesReplaced, 1);
        // A key frame stands alone, so dropping the frame before it costs nothing; a delta frame
        // may depend on the one that was dropped.
        EXPECT_EQ(scheduler.needsKeyframe(), !keyframe);
        EXPECT_EQ(scheduler.dequeue(2)->frameID, 2u);
    }
    PrioritySendScheduler scheduler;
    scheduler.setNeedsKeyframe();
    // Taking the flag also clears it, so one loss leads to one request.
    EXPECT_TRUE(scheduler.takeNeedsKeyframe());
    EXPECT_FALSE(scheduler.takeNeedsKeyframe());
}

TEST(PrioritySendSchedulerTest, StaleVideoIsDropped) {
    {
        PrioritySendScheduler scheduler;
        scheduler.offer(frame(1, 10), 1000);
        EXPECT_TRUE(scheduler.dequeue(1000 + 100 * ms));  // age equal to the limit still goes
    }
    {
        PrioritySendScheduler scheduler;
        scheduler.offer(frame(1, 10), 1000);
        EXPECT_FALSE(scheduler.dequeue(1000 + 100 * ms + 1));
        EXPECT_EQ(scheduler.counters().framesExpired, 1);
        EXPECT_TRUE(scheduler.needsKeyframe());
        EXPECT_FALSE(scheduler.hasWork());
    }
    {
        // A clock reading before the offer never expires a frame.
        PrioritySendScheduler scheduler;
        scheduler.offer(frame(1, 10), 1000);
        EXPECT_TRUE(scheduler.dequeue(5));
    }
    {
        // Frame 1 is abandoned between slices; frame 2, young enough, starts in the same dequeue.
        PrioritySendScheduler scheduler;
        // 40000 bytes make two slices, so the first dequeue leaves the frame half sent.
        scheduler.offer(frame(1, 40000), 0);
        EXPECT_EQ(scheduler.dequeue(0)->sliceIndex, 0);
        scheduler.offer(frame(2, 10), 50 * ms);
        // Frame 1 is now one nanosecond over the 100 ms limit, while frame 2 is just over 50 ms
        // old.
        const auto write = scheduler.dequeue(100 * ms + 1);
        ASSERT_TRUE(write);
        EXPECT_EQ(write->frameID, 2u);
        EXPECT_EQ(scheduler.counters().framesAbandoned, 1);
        EXPECT_EQ(scheduler.counters().framesStarted, 2);
        EXPECT_EQ(scheduler.counters().framesCompleted, 1);
        EXPECT_TRUE(scheduler.needsKeyframe());
    }
    {
        // Both too old: the one in flight is abandoned and the waiting one expires.
        PrioritySendScheduler scheduler;
        scheduler.offer(frame(1, 40000), 0);
        scheduler.dequeue(0);
        scheduler.offer(frame(2, 10), 1);
        EXPECT_FALSE(scheduler.dequeue(200 * ms));
        EXPECT_EQ(scheduler.counters().framesAbandoned, 1);
        EXPECT_EQ(scheduler.counters().framesExpired, 1);
    }
}

TEST(PrioritySendSchedulerTest, LanesAreBounded) {
    PrioritySendScheduler scheduler;
    // Input holds 256 entries and control 64. The limits are separate: a full input lane does not
    // stop control from filling.
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(scheduler.enqueueInput(Bytes{1}));
    EXPECT_FALSE(scheduler.enqueueInput(Bytes{1}));
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(scheduler.enqueueControlBytes(Bytes{2}));
    EXPECT_FALSE(scheduler.enqueueControlBytes(Bytes{2}));
    // Input is served first, so this write frees a place in the input lane.
    scheduler.dequeue(0);
    EXPECT_TRUE(scheduler.enqueueInput(Bytes{1}));
}

}  // namespace
}  // namespace vellox::display

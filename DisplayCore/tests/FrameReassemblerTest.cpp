/*
 * Tests putting video frames back together from slices that must arrive in order. Slice 0 opens a
 * frame, later slices append to it, and the last one completes it if the announced size is
 * reached. One frame is in progress at a time, so a misfit or a new start discards the partial
 * one. Two counters keep the causes apart: `malformed` for slices that do not fit, `abandoned` for
 * frames cut off by a new start.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "DisplayCore/FrameReassembler.h"

namespace vellox::display {
namespace {

using protocol::TimestampPoint;
using Outcome = FrameReassembler::Outcome;
using Complete = FrameReassembler::Complete;
using Dropped = FrameReassembler::Dropped;
using Incomplete = FrameReassembler::Incomplete;

// Slice `index` of a frame of `count` slices of 4 bytes each, bytes numbered through the frame.
VideoSlice slice(uint32_t frameID, uint16_t index, uint16_t count, uint32_t frameBytes = 0) {
    // Even frame ids are keyframes. A `frameBytes` of 0 stands for the true size, 4 bytes per
    // slice; other values let a test announce a wrong size.
    VideoSlice s;
    s.frameID = frameID;
    s.isKeyframe = frameID % 2 == 0;
    s.sliceIndex = index;
    s.sliceCount = count;
    s.frameBytes = frameBytes == 0 ? 4u * count : frameBytes;
    s.captureTime = 100;
    s.encodeStart = 200;
    s.encodeEnd = 300;
    s.sendTime = 400;
    s.data.resize(4);
    // Slice 1 holds 4 to 7 and slice 2 holds 8 to 11, so a correctly joined frame counts up from
    // 0.
    std::iota(s.data.begin(), s.data.end(), static_cast<uint8_t>(index * 4));
    return s;
}

TEST(FrameReassemblerTest, SlicesInOrderMakeTheFrame) {
    FrameReassembler r;
    EXPECT_EQ(r.bytesPending(), std::nullopt);
    EXPECT_EQ(r.add(slice(6, 0, 3), 1'000), Outcome{Incomplete{}});
    EXPECT_EQ(r.bytesPending(), 4);
    EXPECT_EQ(r.partial()->data.capacity(), 12u);  // whole frame reserved at slice 0
    EXPECT_EQ(r.add(slice(6, 1, 3), 1'001), Outcome{Incomplete{}});
    const Outcome last = r.add(slice(6, 2, 3), 1'002);
    ASSERT_TRUE(std::holds_alternative<Complete>(last));
    const AssembledFrame& frame = std::get<Complete>(last).frame;

    FrameTimeline timeline = FrameTimeline::make(100, 200, 300, 400);
    // The receive time is that of the last slice, 1,002, not of the first; the four earlier stamps
    // come from the slices.
    timeline.record(TimestampPoint::videoReceive, 1'002);
    std::vector<uint8_t> bytes(12);
    std::iota(bytes.begin(), bytes.end(), uint8_t{0});
    EXPECT_EQ(frame, (AssembledFrame{6, true, bytes, timeline}));
    EXPECT_EQ(r.bytesPending(), std::nullopt);
    EXPECT_EQ(r.abandoned(), 0);
    EXPECT_EQ(r.malformed(), 0);

    // A one-slice frame completes at once.
    const Outcome single = r.add(slice(7, 0, 1), 2'000);
    ASSERT_TRUE(std::holds_alternative<Complete>(single));
    EXPECT_FALSE(std::get<Complete>(single).frame.isKeyframe);
}

TEST(FrameReassemblerTest, SlicesThatDoNotFitDropTheFrame) {
    struct Case {
        const char* name;
        VideoSlice second;
    };
    // Starts from the slice that would fit next, so the changed field is the sole reason for the
    // drop. In the overflow case 4 + 9 = 13 bytes exceed the announced 12.
    auto with = [](auto change) {
        VideoSlice s = slice(6, 1, 3);
        change(s);
        return s;
    };
    const Case cases[] = {
        {"skipped slice", slice(6, 2, 3)},
        {"other frame", with([](VideoSlice& s) { s.frameID = 8; })},
        {"other count", with([](VideoSlice& s) { s.sliceCount = 4; })},
        {"other size", with([](VideoSlice& s) { s.frameBytes = 13; })},
        {"overflow", with([](VideoSlice& s) { s.data.resize(9); })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameReassembler r;
        r.add(slice(6, 0, 3), 0);
        // The reported id is that of the frame in progress, 6, even when the misfit slice belongs
        // to frame 8.
        EXPECT_EQ(r.add(c.second, 1), Outcome{Dropped{6}});
        EXPECT_EQ(r.malformed(), 1);
        EXPECT_EQ(r.bytesPending(), std::nullopt);
        // The rest of the frame has no start now: dropped, not counted.
        EXPECT_EQ(r.add(slice(6, 1, 3), 2), Outcome{Dropped{6}});
        EXPECT_EQ(r.malformed(), 1);
        // The next frame assembles normally.
        EXPECT_TRUE(std::holds_alternative<Complete>(r.add(slice(9, 0, 1), 3)));
    }
}

TEST(FrameReassemblerTest, NewStartAbandonsAndShortFrameIsMalformed) {
    FrameReassembler r;
    r.add(slice(6, 0, 3), 0);
    r.add(slice(6, 1, 3), 1);
    EXPECT_EQ(r.add(slice(8, 0, 2), 2), Outcome{Incomplete{}});
    EXPECT_EQ(r.abandoned(), 1);
    EXPECT_EQ(r.malformed(), 0);
    EXPECT_EQ(r.partial()->frameID, 8u);
    EXPECT_TRUE(std::holds_alternative<Complete>(r.add(slice(8, 1, 2), 3)));

    // The last slice leaves the frame one byte short.
    r.add(slice(10, 0, 2, 9), 4);
    // Two slices bring 8 of the 9 announced bytes, which shows only at the last slice.
    EXPECT_EQ(r.add(slice(10, 1, 2, 9), 5), Outcome{Dropped{10}});
    EXPECT_EQ(r.malformed(), 1);
    EXPECT_EQ(r.bytesPending(), std::nullopt);

    // A slice without its start.
    FrameReassembler fresh;
    // No frame was in progress, so the slice is dropped under its own id and neither counter
    // moves.
    EXPECT_EQ(fresh.add(slice(3, 1, 2), 0), Outcome{Dropped{3}});
    EXPECT_EQ(fresh.malformed(), 0);
    EXPECT_EQ(fresh.abandoned(), 0);
}

}  // namespace
}  // namespace vellox::display

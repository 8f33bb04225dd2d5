/*
 * Checks two small pieces of state behind choosing what to show: a crop rectangle edited by
 * dragging, and the timer that asks for the list of sources. The crop is kept in fractions of the
 * source and converted to whole wire units by `crop()`, so limits are checked on both sides. Drags
 * build on one another, and each step in the first test starts from the rectangle the previous one
 * left. The refresh object is polled with a time, and must be told about each send, reply and link
 * change.
 */
#include <gtest/gtest.h>

#include "DisplayCore/CropEdit.h"
#include "DisplayCore/DisplaySourceRefresh.h"

namespace vellox::display {
namespace {

constexpr uint64_t s = 1'000'000'000;

TEST(CropEditTest, CornersResizeBodyMovesAndTheSpanNeverShrinksBelowTheWire) {
    CropEdit edit;
    // The drag would leave a width of 0.01. The moving corner stops at the minimum span instead,
    // and the opposite corner stays at 1.0.
    edit.drag(CropEdit::Handle::topLeft, {0.99, 0.99});
    EXPECT_NEAR(edit.width, CropEdit::minimumSpan, 1e-12);
    EXPECT_NEAR(edit.x + edit.width, 1.0, 1e-12);
    EXPECT_NEAR(edit.y + edit.height, 1.0, 1e-12);
    EXPECT_GE(edit.crop().width(), DisplayCrop::minimumSpan);
    EXPECT_GE(edit.crop().height(), DisplayCrop::minimumSpan);

    // Moving the body clamps the position only, so pushing far past the edge must not shrink the
    // rectangle.
    edit.drag(CropEdit::Handle::body, {-2, -2});
    EXPECT_EQ(edit.x, 0);
    EXPECT_EQ(edit.y, 0);
    EXPECT_NEAR(edit.width, CropEdit::minimumSpan, 1e-12);

    // One bad coordinate discards the whole delta, including the valid 0.5 for the width.
    edit.drag(CropEdit::Handle::bottomRight, {0.5, std::nan("")});
    EXPECT_NEAR(edit.width, CropEdit::minimumSpan, 1e-12);  // a non-finite delta does nothing
    edit.drag(CropEdit::Handle::bottomRight, {0.5, 2});
    EXPECT_NEAR(edit.width, 0.5 + CropEdit::minimumSpan, 1e-12);
    EXPECT_EQ(edit.height, 1);

    edit.reset();
    EXPECT_EQ(edit.crop(), DisplayCrop::full());
    const auto half = *DisplayCrop::make(0, 0, 32768, 32768);
    EXPECT_EQ(CropEdit(half).crop(), half);
}

TEST(CropEditTest, HandlesPreferTheNearestCornerThenTheBody) {
    const CropEdit::Frame frame{10, 10, 100, 50};
    const CropEdit::Point tolerance{8, 8};
    EXPECT_EQ(CropEdit::handle({12, 11}, tolerance, frame), CropEdit::Handle::topLeft);
    // The frame's corner is at (110, 60), so this point lies 1 below the frame and still hits the
    // handle. Corners are tested before the body.
    EXPECT_EQ(CropEdit::handle({107, 61}, tolerance, frame), CropEdit::Handle::bottomRight);
    EXPECT_EQ(CropEdit::handle({60, 30}, tolerance, frame), CropEdit::Handle::body);
    EXPECT_EQ(CropEdit::handle({110, 35}, tolerance, frame), CropEdit::Handle::body);  // edge
    EXPECT_EQ(CropEdit::handle({200, 30}, tolerance, frame), std::nullopt);
    EXPECT_EQ(CropEdit::handle({std::nan(""), 30}, tolerance, frame), std::nullopt);
    // A frame smaller than the tolerance: all corners qualify; a tie goes to the first.
    const CropEdit::Frame tiny{0, 0, 4, 4};
    EXPECT_EQ(CropEdit::handle({2, 2}, tolerance, tiny), CropEdit::Handle::topLeft);
    EXPECT_EQ(CropEdit::handle({3, 2}, tolerance, tiny), CropEdit::Handle::topRight);
}

TEST(DisplaySourceRefreshTest, AsksAtMostFiveTimesASecondApartUntilAListArrives) {
    DisplaySourceRefresh refresh;
    EXPECT_FALSE(refresh.shouldSend(true, s));
    refresh.open();
    EXPECT_FALSE(refresh.shouldSend(false, s));
    int asked = 0;
    // Polls every quarter second for 19 seconds. The spacing alone would allow far more than five
    // requests, so the count is what stops them.
    for (uint64_t now = s; now < 20 * s; now += s / 4) {
        if (!refresh.shouldSend(true, now)) continue;
        ++asked;
        refresh.sent(true, now);
        EXPECT_FALSE(refresh.shouldSend(true, now + s - 1));
    }
    EXPECT_EQ(asked, 5);
    // A new link starts the count afresh, but only while the list is open; after `close` the same
    // call returns false.
    EXPECT_TRUE(refresh.linkChanged(true));
    EXPECT_TRUE(refresh.shouldSend(true, 30 * s));
    refresh.sent(false, 30 * s);  // a failed send does not count and does not wait
    EXPECT_TRUE(refresh.shouldSend(true, 30 * s));
    refresh.received();
    EXPECT_FALSE(refresh.shouldSend(true, 40 * s));
    refresh.close();
    EXPECT_FALSE(refresh.linkChanged(true));
}

}  // namespace
}  // namespace vellox::display

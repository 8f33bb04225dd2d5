/*
 * Checks when an encode is forced to be a key frame and which captured frame is kept. A forced
 * encode comes from a debt of the policy's own or from an ask waiting in the send scheduler, which
 * forceFor() clears once it grants it.
 */
#include "DisplayStream/KeyframePolicy.h"

#include <gtest/gtest.h>

using namespace vellox::display;

namespace {

struct Step {
    const char* name;
    uint64_t at;
    bool repair;  // the encode mends the picture
    bool ask;     // the send side asks for a key frame before it
    bool owe;     // the streamer owes one (an encoder change, a failed encode)
    bool forced;
    bool askLeft;  // the send side's ask still waits after it
};

}  // namespace

TEST(KeyframePolicy, ForcesWhatIsOwedAndGrantsTheSendersAskOncePerSpacing) {
    KeyframePolicy policy(1000);
    PrioritySendScheduler scheduler;
    // The rows share one policy and scheduler, so their order matters. At 1000 a full spacing has
    // passed since the first encode but only 400 since the repair at 600, so the ask waits until
    // 1600. In the last row 1500 lies before the latest forced encode, where a plain unsigned
    // subtraction would wrap to a huge gap.
    const Step steps[] = {
        {"the first encode is a key frame", 0, false, false, false, true, false},
        {"then none", 100, false, false, false, false, false},
        {"the sender asks too soon", 500, false, true, false, false, true},
        {"a repair takes the ask at once", 600, true, false, false, true, false},
        {"asked again within the spacing", 1000, false, true, false, false, true},
        {"a spacing after the last forced one", 1600, false, false, false, true, false},
        {"an encoder change owes one", 1700, false, false, true, true, false},
        {"a clock that went back never grants the ask", 1500, false, true, false, false, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Both are set before forceFor(), which decides for the encode about to start.
        if (step.ask) scheduler.setNeedsKeyframe();
        if (step.owe) policy.owe();
        EXPECT_EQ(policy.forceFor(step.at, step.repair, scheduler), step.forced);
        EXPECT_EQ(scheduler.needsKeyframe(), step.askLeft);
    }
}

TEST(KeyframePolicy, KeepsTheLastChangedFrameUntilTheCaptureStops) {
    KeyframePolicy policy(1000);
    EXPECT_FALSE(policy.held());
    policy.hold(CapturedFrame{{}, 40, true}, 7);
    // ASSERT, because the next lines dereference what held() returns.
    ASSERT_TRUE(policy.held());
    EXPECT_EQ(policy.held()->token, 7u);
    EXPECT_EQ(policy.held()->frame.captureTime, 40u);
    policy.hold(CapturedFrame{{}, 50, true}, 8);
    EXPECT_EQ(policy.held()->token, 8u) << "only the last one is kept";
    policy.captureStopped();
    EXPECT_FALSE(policy.held());
}

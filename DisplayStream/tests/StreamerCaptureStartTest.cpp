#include "DisplayStream/tests/StreamerFixture.h"

namespace vellox::display::testing {
namespace {

class StreamerCaptureStartTest : public StreamerFixture {};

const VideoSecurity wifi = VideoSecurity::wifi(proofs());

// A source that takes seconds to start (an X server another client holds grabbed) holds the
// streamer's queue not at all: the iPad is answered past its 3 s of silence, the pictures come
// once the source has started, and a stop meanwhile ends once the start has.
TEST_F(StreamerCaptureStartTest, TheIPadIsAnsweredWhileTheSourceStarts) {
    holdSourceStart = true;
    startStreaming(makeOptions(), wifi);
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(source->startPending());
    advance(5'000 * ms);
    EXPECT_FALSE(iPadClosed) << *iPadClosed;
    EXPECT_TRUE(streamer->peerReady());
    source->finishStart();
    exchange();
    ASSERT_TRUE(source->started());
    source->deliverPicture(queue.now());
    exchange();
    ASSERT_FALSE(iPadClosed) << *iPadClosed;
    EXPECT_EQ(decoded.size(), 1u);

    events.clear();
    streamer.reset();
    queue.runReady();
    startStreaming(makeOptions(), wifi);
    ASSERT_TRUE(source->startPending());
    bool stopped = false;
    streamer->stop([&stopped] { stopped = true; });
    queue.runReady();
    EXPECT_FALSE(stopped) << "the stop waits for the capture to be idle";
    source->finishStart();
    queue.runReady();
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(streamer->isCapturing());
}

}  // namespace
}  // namespace vellox::display::testing

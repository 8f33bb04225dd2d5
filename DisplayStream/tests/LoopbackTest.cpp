#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "DisplayCapture/SyntheticSource.h"
#include "DisplayCodec/FfmpegVideoDecoder.h"
#include "DisplayCodec/PixelConverter.h"
#include "DisplayCore/PictureQuality.h"
#include "DisplayStream/DisplayStreamer.h"
#include "DisplayStream/LoopbackReceiver.h"
#include "PlatformLinux/AsioSerialQueue.h"

namespace vellox::display {
namespace {

using Bytes = std::vector<uint8_t>;

// Delivers one still picture, marked changed, 30 times a second on the queue it was started on.
class StillSource final : public FrameSource {
public:
    explicit StillSource(SharedPixelBuffer picture) : picture(std::move(picture)) {}
    PixelSize outputSize() const override { return picture->size; }
    void start(platform::SerialQueue& queue, FrameHandler onFrame, StopHandler) override {
        timer = queue.repeating(queue.now(), 33'333'333, [this, &queue, onFrame] {
            onFrame(CapturedFrame{picture, queue.now(), true});
        });
    }
    void stop() override {
        if (timer) timer->cancel();
    }

private:
    SharedPixelBuffer picture;
    std::unique_ptr<platform::QueueSource> timer;
};

double lumaPsnr(const PixelBuffer& a, const PixelBuffer& b) {
    const auto pa = PictureQuality::planes(a.planes[0].bytes, a.size.width, a.size.height,
                                           a.planes[0].bytesPerRow);
    const auto pb = PictureQuality::planes(b.planes[0].bytes, b.size.width, b.size.height,
                                           b.planes[0].bytesPerRow);
    return PictureQuality::psnr(pa.luma, pb.luma).value_or(0);
}

// Synthetic picture -> FFmpeg encoder -> streamer (slices, scheduler, sealing) -> socket pair ->
// loopback receiver (receiver core) -> FFmpeg decoder, on real queues.
TEST(LoopbackTest, ASealedStreamDecodesBackToThePictureThatWasSent) {
    const PixelSize size{640, 360};
    const PixelBuffer drawn = SyntheticSource::draw(size, 1);
    auto converter = PixelConverter::make();
    ASSERT_TRUE(converter);
    auto nv12 = converter->convert(drawn, PixelFormat::nv12);
    ASSERT_TRUE(nv12);
    auto still = std::make_shared<const PixelBuffer>(std::move(*nv12));

    auto pair = SocketPair::make();
    ASSERT_TRUE(pair);
    platform::crypto::SymmetricKey key;
    key.bytes.fill(0x42);
    const auto security = VideoSecurity::cable(key, 7, VideoProofs::random());

    platform::AsioSerialQueue senderQueue("vellox.display.sender");
    platform::AsioSerialQueue loopQueue("vellox.display.loopback");

    std::mutex lock;
    std::condition_variable changed;
    SharedPixelBuffer lastPicture;
    int pictures = 0;
    std::vector<std::string> events;

    std::shared_ptr<LoopbackReceiver> receiver;
    loopQueue.runSync([&] {
        receiver =
            LoopbackReceiver::make(loopQueue, pair->second, security,
                                   VideoDecodeCapabilities::none(), FfmpegVideoDecoder::maker(),
                                   [&](const SharedPixelBuffer& picture, const AssembledFrame&) {
                                       std::lock_guard guard(lock);
                                       lastPicture = picture;
                                       ++pictures;
                                       changed.notify_all();
                                   });
        receiver->start();
    });

    const int senderFd = pair->first;
    StreamerOptions options(
        FrameSourceKind{FrameSourceKind::Injected{
            "still", [still] { return std::make_unique<StillSource>(still); }}},
        VideoCodecKind::h264, std::nullopt,
        [senderFd] { return ConnectedVideoSocket(senderFd, VideoRoute::usb, "loopback"); }, false);
    options.security = security;
    auto streamer =
        DisplayStreamer::make(senderQueue, std::move(options), [&](const StreamerEvent& event) {
            std::lock_guard guard(lock);
            events.push_back(event.text());
        });
    streamer->start();

    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(
            changed.wait_for(guard, std::chrono::seconds(20), [&] { return pictures >= 15; }))
            << "pictures " << pictures;
    }
    std::promise<void> stopped;
    streamer->stop([&] { stopped.set_value(); });
    ASSERT_EQ(stopped.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    LoopbackReceiver::Summary summary;
    std::optional<std::string> closed;
    loopQueue.runSync([&] {
        summary = receiver->summary();
        closed = receiver->closed();
        receiver->stop();
    });
    std::lock_guard guard(lock);
    ASSERT_TRUE(lastPicture);
    EXPECT_EQ(lastPicture->size, size);
    // A still test card at the encoder's bit rate for 640x360 comes back close to lossless once the
    // rate control has settled; 32 dB is far above what a chain with a shifted plane, a wrong
    // colour matrix or a missing frame would reach (below 20 dB).
    const double psnr = lumaPsnr(drawn, *lastPicture);
    EXPECT_GT(psnr, 32.0) << psnr;
    RecordProperty("luma_psnr_db", std::to_string(psnr));
    EXPECT_GE(summary.presented, 15);
    EXPECT_EQ(summary.decodeErrors, 0);
    ASSERT_TRUE(summary.format);
    EXPECT_EQ(summary.format->width, 640);
    EXPECT_TRUE(summary.stages.count(FrameStage::decode));
    EXPECT_EQ(events.at(1), "connected: loopback");
    EXPECT_EQ(events.at(3).rfind("format: H.264", 0), 0u) << events.at(3);
    EXPECT_EQ(events.at(4), "streaming: 640x360");
    // The streamer closed its end on stop; nothing else went wrong before.
    EXPECT_TRUE(!closed || *closed == "the sender closed the stream");
}

}  // namespace
}  // namespace vellox::display

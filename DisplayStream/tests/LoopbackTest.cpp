#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "DisplayCapture/PortalScreenCapture.h"
#include "DisplayCapture/ScreenCapture.h"
#include "DisplayCapture/SyntheticSource.h"
#include "DisplayCodec/FfmpegVideoDecoder.h"
#include "DisplayCodec/PixelConverter.h"
#include "DisplayCodec/TestCard.h"
#include "DisplayCore/PictureQuality.h"
#include "DisplayStream/DisplayStreamer.h"
#include "DisplayStream/LoopbackReceiver.h"
#include "PlatformLinux/AsioSerialQueue.h"
#include "TestSupport/DbusDaemon.h"
#include "TestSupport/EncoderTestQueues.h"
#include "TestSupport/PipeWireDaemon.h"
#include "TestSupport/StandInPortal.h"
#include "TestSupport/TestDesktop.h"
#include "TestSupport/TestVideoProducer.h"
#include "TestSupport/XvfbServer.h"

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

struct LoopbackRun {
    SharedPixelBuffer lastPicture;
    LoopbackReceiver::Summary summary;
    std::optional<std::string> closed;
    std::vector<std::string> events;
};

// Frame source -> FFmpeg encoder -> streamer (slices, scheduler, sealing) -> socket pair ->
// loopback receiver (receiver core) -> FFmpeg decoder, on real queues, until `pictures` pictures
// were presented.
void streamThroughLoopback(std::string label, std::function<std::unique_ptr<FrameSource>()> make,
                           int wanted, LoopbackRun& run) {
    auto pair = SocketPair::make();
    ASSERT_TRUE(pair);
    platform::crypto::SymmetricKey key;
    key.bytes.fill(0x42);
    const auto security = VideoSecurity::cable(key, 7, VideoProofs::random());

    platform::AsioSerialQueue senderQueue("vellox.display.sender");
    platform::AsioSerialQueue loopQueue("vellox.display.loopback");

    std::mutex lock;
    std::condition_variable changed;
    int pictures = 0;

    std::shared_ptr<LoopbackReceiver> receiver;
    loopQueue.runSync([&] {
        receiver =
            LoopbackReceiver::make(loopQueue, pair->second, security,
                                   VideoDecodeCapabilities::none(), FfmpegVideoDecoder::maker(),
                                   [&](const SharedPixelBuffer& picture, const AssembledFrame&) {
                                       std::lock_guard guard(lock);
                                       run.lastPicture = picture;
                                       ++pictures;
                                       changed.notify_all();
                                   });
        receiver->start();
    });

    const int senderFd = pair->first;
    StreamerOptions options(
        FrameSourceKind{FrameSourceKind::Injected{std::move(label), std::move(make)}},
        VideoCodecKind::h264, std::nullopt,
        [senderFd] { return ConnectedVideoSocket(senderFd, VideoRoute::usb, "loopback"); }, false,
        testEncoderQueues());
    options.security = security;
    auto streamer =
        DisplayStreamer::make(senderQueue, std::move(options), [&](const StreamerEvent& event) {
            std::lock_guard guard(lock);
            run.events.push_back(event.text());
        });
    streamer->start();

    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(
            changed.wait_for(guard, std::chrono::seconds(30), [&] { return pictures >= wanted; }))
            << "pictures " << pictures;
    }
    std::promise<void> stopped;
    streamer->stop([&] { stopped.set_value(); });
    ASSERT_EQ(stopped.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    loopQueue.runSync([&] {
        run.summary = receiver->summary();
        run.closed = receiver->closed();
        receiver->stop();
    });
}

TEST(LoopbackTest, ASealedStreamDecodesBackToThePictureThatWasSent) {
    const PixelSize size{640, 360};
    const PixelBuffer drawn = SyntheticSource::draw(size, 1);
    auto converter = PixelConverter::make();
    ASSERT_TRUE(converter);
    auto nv12 = converter->convert(drawn, PixelFormat::nv12);
    ASSERT_TRUE(nv12);
    auto still = std::make_shared<const PixelBuffer>(std::move(*nv12));

    LoopbackRun run;
    streamThroughLoopback(
        "still", [still] { return std::make_unique<StillSource>(still); }, 15, run);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(run.lastPicture);
    EXPECT_EQ(run.lastPicture->size, size);
    // A still test card at the encoder's bit rate for 640x360 comes back close to lossless once the
    // rate control has settled; 32 dB is far above what a chain with a shifted plane, a wrong
    // colour matrix or a missing frame would reach (below 20 dB).
    const double psnr = lumaPsnr(drawn, *run.lastPicture);
    EXPECT_GT(psnr, 32.0) << psnr;
    RecordProperty("luma_psnr_db", std::to_string(psnr));
    EXPECT_GE(run.summary.presented, 15);
    EXPECT_EQ(run.summary.decodeErrors, 0);
    ASSERT_TRUE(run.summary.format);
    EXPECT_EQ(run.summary.format->width, 640);
    EXPECT_TRUE(run.summary.stages.count(FrameStage::decode));
    // The streamer's periodic statistics come between the others whenever a step runs long.
    std::vector<std::string> steps;
    std::copy_if(run.events.begin(), run.events.end(), std::back_inserter(steps),
                 [](const std::string& event) { return event != "stats"; });
    ASSERT_GE(steps.size(), 5u);
    EXPECT_EQ(steps.at(1), "connected: loopback");
    EXPECT_EQ(steps.at(3).rfind("format: H.264", 0), 0u) << steps.at(3);
    EXPECT_EQ(steps.at(4), "streaming: 640x360");
    // The streamer closed its end on stop; nothing else went wrong before. Which side notices
    // first is a race: the receiver's next read sees the end, or its next report cannot be written.
    EXPECT_TRUE(!run.closed || *run.closed == "the sender closed the stream" ||
                *run.closed == "control write failed")
        << run.closed.value_or("");
}

// The whole road from a real X server: the test card on a private Xvfb's 1080p screen, captured
// through shared memory, encoded, sealed, carried and decoded, comes back as the screen showed it.
TEST(LoopbackTest, ACapturedScreenDecodesBackToWhatTheScreenShowed) {
    std::string why;
    auto server = testsupport::XvfbServer::start(why);
    if (!server) GTEST_SKIP() << why;
    testing::TestDesktop desktop(server->displayName());
    ASSERT_TRUE(desktop.ok());
    desktop.warpPointer(1919, 1079);  // the cursor stays out of the compared picture's way
    TestCard card{{1920, 1080}};
    card.typed = "Streamed from the screen";
    const PixelBuffer shown = *card.render();
    desktop.put(desktop.root(), shown);
    desktop.sync();

    // A still screen sends one picture and then only unchanged frames; a pointer moving in the
    // corner keeps the frames coming (and the encoder refining the picture).
    std::atomic<bool> wiggling{true};
    std::thread wiggle([&] {
        for (int i = 0; wiggling; ++i) {
            desktop.warpPointer(i % 2 == 0 ? 1910 : 1919, 1079);
            desktop.sync();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });
    const std::string display = server->displayName();
    LoopbackRun run;
    streamThroughLoopback(
        "screen",
        [display] {
            return std::make_unique<ScreenCapture>(
                ShareTarget::main(), CaptureScale::native, std::nullopt, DisplayCrop::full(),
                ChromaFormat::yuv420, [] { return true; }, nullptr, display);
        },
        8, run);
    wiggling = false;
    wiggle.join();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(run.lastPicture);
    ASSERT_EQ(run.lastPicture->size, (PixelSize{1920, 1080}));
    // Capture alone (4:2:0 conversion) keeps the card above 40 dB; x264 at the 1080p bit rate on
    // a still screen settles near 45 dB. 35 dB leaves room for a slow machine whose encoder has
    // seen fewer frames, and is far above a shifted, mis-scaled or wrongly converted picture.
    const double psnr = lumaPsnr(shown, *run.lastPicture);
    EXPECT_GT(psnr, 35.0) << psnr;
    RecordProperty("luma_psnr_db", std::to_string(psnr));
    EXPECT_EQ(run.summary.decodeErrors, 0);
    ASSERT_TRUE(run.summary.format);
    EXPECT_EQ(run.summary.format->width, 1920);
    EXPECT_NE(std::find(run.events.begin(), run.events.end(), "streaming: 1920x1080"),
              run.events.end());
}

// The Wayland road: a portal session (stand-in portal on a private bus) hands over a private
// pipewire's stream of the test card, which is captured, encoded, sealed, carried and decoded.
TEST(LoopbackTest, APortalSessionsStreamDecodesBackToTheSharedPicture) {
    std::string why;
    auto pipewire = testsupport::PipeWireDaemon::start(why);
    if (!pipewire) GTEST_SKIP() << why;
    auto bus = testsupport::DbusDaemon::start(why);
    ASSERT_TRUE(bus) << why;
    TestCard card{{1280, 720}};
    card.typed = "Streamed from a portal";
    const PixelBuffer shared = *card.render();
    auto producer = testing::TestVideoProducer::start(pipewire->connect(), shared,
                                                      testing::TestVideoProducer::Order::bgrx, why);
    ASSERT_TRUE(producer) << why;
    testing::StandInPortal::Options portalOptions;
    portalOptions.size = shared.size;
    portalOptions.node = [&] { return producer->nodeID(); };
    portalOptions.remote = [&] { return pipewire->connect(); };
    auto portal = testing::StandInPortal::start(bus->address(), portalOptions, why);
    ASSERT_TRUE(portal) << why;
    auto consent = std::make_shared<PortalConsent>(PortalChoice{}, nullptr, bus->address());

    LoopbackRun run;
    streamThroughLoopback(
        "portal",
        [consent] {
            return std::make_unique<PortalScreenCapture>(
                ShareTarget::main(), CaptureScale::native, std::nullopt, DisplayCrop::full(),
                ChromaFormat::yuv420, [] { return true; }, consent);
        },
        8, run);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(run.lastPicture);
    ASSERT_EQ(run.lastPicture->size, shared.size);
    const double psnr = lumaPsnr(shared, *run.lastPicture);
    EXPECT_GT(psnr, 35.0) << psnr;
    RecordProperty("luma_psnr_db", std::to_string(psnr));
    EXPECT_EQ(run.summary.decodeErrors, 0);
    EXPECT_NE(std::find(run.events.begin(), run.events.end(), "streaming: 1280x720"),
              run.events.end());
    EXPECT_EQ(consent->state(), PortalConsent::State::granted);
}

}  // namespace
}  // namespace vellox::display

// The Display controller on a manual queue: the receiver side recorded, the screens and windows,
// the virtual displays and the capture permission in memory, and real streamers fed by a memory
// picture source and a recording encoder, talking to the iPad over a memory Wi-Fi stream or a
// socket pair.

#include "VelloxCompanion/DisplayController.h"

#include "DisplayCapture/MemoryFrameSource.h"
#include "DisplayCodec/RecordingVideoEncoder.h"
#include "DisplayCore/MemoryDisplaySources.h"
#include "DisplayCore/MemoryVirtualDisplayShim.h"
#include "DisplayStream/LoopbackReceiver.h"
#include "Platform/ManualQueue.h"
#include "Platform/MemoryDefaultsStore.h"
#include "TestSupport/EncoderTestQueues.h"
#include "VelloxCompanion/RecordingDisplayReceiverLink.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

using namespace vellox;
using namespace vellox::companion;
using display::DisplayReply;
using display::DisplaySource;
using display::DisplayStopReason;
using receiver::DisplayEndpoint;
using receiver::DisplayLinkEvent;
using receiver::ReceiverEndpoint;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint64_t ms = 1'000'000;

// Two different 16-byte proofs, filled with seed and seed + 1. Tests use the session number as the
// seed, so session 7 gives bytes of 7 and 8, and iPadSaysHello() can rebuild the proof its session
// expects. Numbers above 255 would repeat.
display::VideoProofs proofs(uint8_t seed) {
    return {*display::VideoProof::make(Bytes(16, seed)),
            *display::VideoProof::make(Bytes(16, static_cast<uint8_t>(seed + 1)))};
}

const DisplayEndpoint wifiA{ReceiverEndpoint::wifi(quic::LinkPeerID{1})};
const DisplayEndpoint wifiB{ReceiverEndpoint::wifi(quic::LinkPeerID{2})};
// Device 5 is the number connectUSB is later called with.
const DisplayEndpoint cable{ReceiverEndpoint::usb(usb::UsbLinkID{5, 1})};

// The controller, the streamers and their video streams share one manual queue. Nothing posted
// there runs until a test calls runReady() or advance(), so each test decides how far a session
// gets between two steps.
class Controller : public ::testing::Test {
protected:
    void SetUp() override {
        sources->displays = {
            {1, {0, 0, 1920, 1080}, "Studio", display::DisplayModeInfo{1920, 1080, 3840, 2160}}};
        sources->windows = {
            display::WindowInfo{77, 900, "Krita", "Sketch", 0, true, 1, {100, 100, 800, 600}}};
        // Cable sessions are sealed with the link's key, so one is present from the start; a test
        // that wants the cable to fail takes it away.
        link->key = platform::crypto::SymmetricKey{};
        link->key->bytes.fill(0x5a);
        make();
    }
    // The controller goes first, while the queue and the services it uses still exist. What it
    // posted on its way out is then run, and the far ends of the socket pairs are closed last.
    void TearDown() override {
        controller.reset();
        queue.runReady();
        for (int fd : fds)
            ::close(fd);
    }

    // May be called again in a test that changes a service first. The new controller is built
    // before the old one is destroyed, and both use the same services.
    void make() {
        DisplayControllerServices services;
        services.main = &queue;
        services.defaults = &defaults;
        services.sources = sources;
        services.shim = shim;
        services.access = access;
        services.streamerQueue = &queue;
        services.videoStreamQueue = &queue;
        services.encoderQueues = display::testEncoderQueues();
        services.log = [this](const std::string& line) { lines.push_back(line); };
        services.logFolder = "/tmp/vellox-display-logs";
        services.wallClock = [this] { return wall; };
        // One end of the pair becomes the video socket and the other stands for the iPad. The far
        // end stays open until TearDown(), so the streamer does not see its cable closed.
        services.connectUSB = [this](int64_t deviceID) {
            usbConnects.push_back(deviceID);
            auto pair = display::SocketPair::make();
            fds.push_back(pair->second);
            return display::ConnectedVideoSocket(pair->first, display::VideoRoute::usb, "cable");
        };
        services.makeStreamer = [this](display::StreamerOptions options,
                                       display::DisplayStreamer::EventHandler onEvent) {
            // Recorded before the options are changed below, so tests see the source and the
            // limits the controller chose and not the memory source put in their place.
            made.push_back(options);
            options.source = display::FrameSourceKind{display::FrameSourceKind::Injected{
                "memory", [this] {
                    auto source =
                        std::make_unique<display::MemoryFrameSource>(display::PixelSize{640, 360});
                    // A borrowed pointer: the streamer owns the source, so this may be used only
                    // while that streamer lives. A newer streamer's source replaces it.
                    pictures = source.get();
                    return std::unique_ptr<display::FrameSource>(std::move(source));
                }}};
            // Work that would block a thread is posted to the manual queue with its delay, which
            // keeps its timing under the test's control.
            options.runBlocking = [this](uint64_t delay, std::function<void()> work) {
                queue.postAfter(delay, std::move(work));
            };
            options.encoderFactory = display::RecordingVideoEncoder::maker(&encoder);
            // The encoder is made and reported within the call, so no test has to wait for one.
            options.makeEncoder =
                [](const display::EncoderSettings& settings, display::EncodeSink sink, uint64_t,
                   display::EncoderMaker maker, std::function<void(display::EncoderOutcome)> done) {
                    done({maker(settings, sink), nullptr});
                };
            options.encoderSupport = [](uint64_t, std::function<void(display::EncoderSupport)> d) {
                d(display::EncoderSupport{true, true});
            };
            options.wallClock = [] { return uint64_t{1'800'000'000}; };
            // A copy is kept before the handler is moved into the streamer. Tests use it to raise
            // events for any streamer made so far, including one whose session is over.
            handlers.push_back(onEvent);
            return display::DisplayStreamer::make(queue, std::move(options), std::move(onEvent));
        };
        controller = std::make_unique<DisplayController>(std::move(services));
        controller->setReceiver(link);
    }

    // Sends a start as the receiver would hand it on and runs what is ready, without letting time
    // pass. Anything that waits on a timer is still open when this returns.
    void request(const DisplayEndpoint& from, uint32_t session, DisplaySource source,
                 bool allowed = true, bool hiDPI = false) {
        auto start = display::DisplayRequest::start(
            session, {2732, 2048}, proofs(session), display::VideoCodecKind::h264, source,
            display::DisplayCrop::full(), display::DisplayQuality::drawing, hiDPI);
        controller->handleLinkEvent({DisplayLinkEvent::Request{*start, from, allowed}});
        queue.runReady();
    }
    void stopRequest(const DisplayEndpoint& from, uint32_t session) {
        controller->handleLinkEvent(
            {DisplayLinkEvent::Request{*display::DisplayRequest::stop(session), from, true}});
        queue.runReady();
    }
    // The replies' states and reasons in order, e.g. "starting", "stopped busy".
    std::vector<std::string> replies() const {
        std::vector<std::string> out;
        for (const auto& r : link->replies) {
            const auto bytes = r.reply.encode();
            std::string text;
            switch (r.reply.state()) {
            case DisplayReply::State::starting: text = "starting"; break;
            case DisplayReply::State::streaming: text = "streaming"; break;
            case DisplayReply::State::permissionNeeded: text = "permissionNeeded"; break;
            case DisplayReply::State::stopped: text = "stopped"; break;
            }
            // The reason is written as its number and left out when there is none, so a plain
            // start reads "starting #7".
            if (r.reply.reason() != DisplayStopReason::none)
                text.append(" ").append(std::to_string(static_cast<int>(r.reply.reason())));
            out.push_back(text + " #" + std::to_string(r.reply.session()));
        }
        return out;
    }
    // Builds the text replies() gives for a stop, so the two formats have to change together.
    static std::string stopped(DisplayStopReason reason, uint32_t session) {
        return "stopped " + std::to_string(static_cast<int>(reason)) + " #" +
               std::to_string(session);
    }
    // The display server shows the Extend screen of 1366 x 1024 points right of the display.
    void showExtendScreen(uint32_t id, bool hiDPI) {
        // With hiDPI, 1366 x 1024 points become 2732 x 2048 pixels, exactly the iPad screen that
        // request() announces.
        const int64_t scale = hiDPI ? 2 : 1;
        sources->displays.push_back(
            {id,
             {1920, 0, 1366, 1024},
             std::nullopt,
             display::DisplayModeInfo{1366, 1024, 1366 * scale, 1024 * scale}});
        // Marks the display as one this program made, which sets it apart from a real second
        // monitor.
        sources->ownVirtual = {id};
    }
    // Plays the iPad on the newest Wi-Fi stream: its hello, then one picture.
    void iPadSaysHello(uint32_t session) {
        ASSERT_FALSE(link->streams.empty());
        // The hello has to carry the iPad's proof of this very session, rebuilt here from the
        // session number.
        display::VideoHello hello{display::VideoPeer::iPad, 2, 3, proofs(session).iPad,
                                  display::VideoDecodeCapabilities::none()};
        link->streams.back()->deliver(display::VideoMessage{hello}.encoded());
        queue.runReady();
        // The streamer makes its picture source only after the hello, so time must pass before
        // there is one to deliver to.
        queue.advance(50 * ms);
        ASSERT_TRUE(pictures);
        pictures->deliverPicture(queue.now());
        // A finished send can let the streamer queue the next one. Each round therefore completes
        // what is outstanding and then lets time pass for more.
        for (int i = 0; i < 5; ++i) {
            while (link->streams.back()->completeSend()) {
            }
            queue.advance(10 * ms);
        }
    }

    // Declared first because the recording link is built with it, and so destroyed last, after the
    // services that refer to it.
    platform::ManualQueue queue{"main"};
    platform::MemoryDefaultsStore defaults;
    std::shared_ptr<display::MemoryDisplaySources> sources =
        std::make_shared<display::MemoryDisplaySources>();
    std::shared_ptr<display::MemoryVirtualDisplayShim> shim =
        std::make_shared<display::MemoryVirtualDisplayShim>();
    std::shared_ptr<MemoryScreenCaptureAccess> access =
        std::make_shared<MemoryScreenCaptureAccess>();
    std::shared_ptr<RecordingDisplayReceiverLink> link =
        std::make_shared<RecordingDisplayReceiverLink>(queue);
    std::unique_ptr<DisplayController> controller;
    std::vector<display::StreamerOptions> made;
    std::vector<display::DisplayStreamer::EventHandler> handlers;
    display::MemoryFrameSource* pictures = nullptr;
    display::RecordingVideoEncoder* encoder = nullptr;
    std::vector<std::string> lines;
    std::vector<int64_t> usbConnects;
    std::vector<int> fds;
    int64_t wall = 1'800'000'000;
};

// Follows one session from the request to the stop. "starting" is answered at once, but
// "streaming" comes only after the iPad's hello and a picture.
TEST_F(Controller, AWifiSessionStartsStreamsAndStopsWithTheMappingUndone) {
    request(wifiA, 7, DisplaySource::display(1));
    EXPECT_EQ(replies(), (std::vector<std::string>{"starting #7"}));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0].sharedStream);
    EXPECT_FALSE(made[0].security.keys) << "Wi-Fi streams are not sealed";
    EXPECT_EQ(made[0].sizeLimit, (display::PixelSize{2732, 2048}));
    EXPECT_EQ(controller->streamerSession(), 7u);
    EXPECT_EQ(controller->sharedStreams().size(), 1u);
    ASSERT_TRUE(controller->route());
    EXPECT_TRUE(std::holds_alternative<DisplayEndpoint::WifiRoute>(*controller->route()));

    iPadSaysHello(7);
    EXPECT_EQ(replies(), (std::vector<std::string>{"starting #7", "streaming #7"}));
    EXPECT_TRUE(controller->host().streaming());

    stopRequest(wifiA, 7);
    EXPECT_EQ(replies().back(), stopped(DisplayStopReason::iPadStopped, 7));
    EXPECT_FALSE(controller->streamer());
    EXPECT_FALSE(controller->route());
    // The pen area is set for the session, then cleared together with the window check when it
    // stops, so the pen is not left mapped to a display no longer shown.
    EXPECT_EQ(link->mappingCalls,
              (std::vector<std::string>{"mapping 0,0 1920x1080", "mapping none", "check none"}));
    EXPECT_EQ(lines.back(), "display: session stopped (iPadStopped)");
    // The Wi-Fi stream stays for the next session, which opens no new one.
    EXPECT_EQ(controller->sharedStreams().size(), 1u);
    queue.advance(600 * ms);
    request(wifiA, 8, DisplaySource::display(1));
    // Still one question to the link after two sessions: the second used the stream kept from the
    // first.
    EXPECT_EQ(link->streamQuestions, 1);
    EXPECT_EQ(controller->streamerSession(), 8u);
}

TEST_F(Controller, ASecondIPadTakesOverAndTheFirstIsToldBusy) {
    request(wifiA, 7, DisplaySource::display(1));
    // Held by the test so that the replaced streamer can still be asked whether it runs.
    const auto first = controller->streamer();
    queue.advance(600 * ms);
    request(wifiB, 9, DisplaySource::mainDisplay());
    // The order matters: the first iPad hears that it lost the display before the second one hears
    // that its session starts.
    EXPECT_EQ(replies(), (std::vector<std::string>{
                             "starting #7", stopped(DisplayStopReason::busy, 7), "starting #9"}));
    EXPECT_NE(controller->streamer(), first);
    EXPECT_EQ(controller->streamerSession(), 9u);
    EXPECT_FALSE(first->isRunning());
    // Each iPad keeps its own stream; the first's closes with its link.
    EXPECT_EQ(controller->sharedStreams().size(), 2u);
    // Only the stream belonging to the closed link goes. The running session belongs to the other
    // iPad and must not notice.
    controller->handleLinkEvent({DisplayLinkEvent::Closed{wifiA}});
    EXPECT_EQ(controller->sharedStreams().size(), 1u);
    EXPECT_EQ(controller->streamerSession(), 9u) << "another iPad's session goes on";
}

TEST_F(Controller, SwitchingToAWindowWatchesRaisesAndChecksIt) {
    request(cable, 3, DisplaySource::display(1));
    queue.advance(600 * ms);
    request(cable, 4, DisplaySource::window(77));
    EXPECT_EQ(replies(), (std::vector<std::string>{"starting #3", "starting #4"}));
    ASSERT_EQ(made.size(), 2u);
    EXPECT_TRUE(made[1].security.keys) << "the cable is sealed with the link's key";
    // Each cable session opens a connection of its own, so a switch of source connects twice,
    // unlike Wi-Fi, where the stream is reused.
    EXPECT_EQ(usbConnects, (std::vector<int64_t>{5, 5}));
    ASSERT_TRUE(controller->windowWatch());
    EXPECT_EQ(sources->raised, (std::vector<uint32_t>{77}));
    // The windows on screen are read for the receiver's check off its queue: the check is set
    // once they are read, and answers by them without reading.
    queue.runReady();
    // The display's mapping and check are fully undone before the window's are set, so strokes are
    // not placed by a mix of the two.
    EXPECT_EQ(link->mappingCalls,
              (std::vector<std::string>{"mapping 0,0 1920x1080", "mapping none", "check none",
                                        "mapping 100,100 800x600", "check set"}));
    ASSERT_TRUE(link->windowCheck);
    // Krita covers 100 to 900 across and 100 to 700 down, so the point lies inside it with nothing
    // in front.
    EXPECT_TRUE(link->windowCheck(500, 400));
    const display::WindowInfo covering{91, 901,  "Terminal", "shell",
                                       0,  true, 1,          {400, 300, 300, 200}};
    // The list runs from front to back, so inserting at the beginning puts the terminal over
    // Krita. It covers 400 to 700 across and 300 to 500 down, which takes in 500,400 but leaves
    // 850,650 free.
    sources->windows.insert(sources->windows.begin(), covering);
    EXPECT_TRUE(link->windowCheck(500, 400)) << "by the windows as last read";
    // Read again at each watch of the shown window.
    queue.advance(250 * ms);
    ASSERT_TRUE(link->windowCheck);
    EXPECT_FALSE(link->windowCheck(500, 400));
    EXPECT_TRUE(link->windowCheck(850, 650));
    sources->windows.erase(sources->windows.begin());

    // In front after the raise: the session goes on. Moving the window re-places the pen area;
    // closing it ends the session with sourceGone.
    queue.advance(300 * ms);
    // The raise is settled once the window is seen in front, and no session is left waiting for
    // it.
    EXPECT_FALSE(controller->pendingRaise().session());
    EXPECT_EQ(replies().back(), "starting #4");
    sources->windows[0].frame = {300, 100, 800, 600};
    queue.advance(250 * ms);
    const auto& calls = link->mappingCalls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), "mapping 300,100 800x600"), calls.end());
    sources->windows.clear();
    queue.advance(250 * ms);
    EXPECT_EQ(replies().back(), stopped(DisplayStopReason::sourceGone, 4));
    EXPECT_FALSE(controller->windowWatch());
}

TEST_F(Controller, ExtendThatCannotBeMadeEndsWithExtendUnavailable) {
    shim->supported = false;
    request(wifiA, 5, DisplaySource::virtualDisplay());
    // This is the whole list: when the screen cannot be made, the iPad gets no "starting" before
    // the refusal.
    EXPECT_EQ(replies(),
              (std::vector<std::string>{stopped(DisplayStopReason::extendUnavailable, 5)}));

    // Made, but never shown by the display server within 1.5 s.
    shim->supported = true;
    queue.advance(600 * ms);
    request(wifiA, 6, DisplaySource::virtualDisplay());
    EXPECT_EQ(replies().back(), "starting #6");
    queue.advance(1600 * ms);
    EXPECT_EQ(replies().back(), stopped(DisplayStopReason::extendUnavailable, 6));
    // Neither session got as far as a streamer, since that waits for the new display to be shown.
    EXPECT_TRUE(made.empty());
    EXPECT_TRUE(shim->displays.empty()) << "the ended Extend session took its display along";
}

// A screen that cannot be added is answered on either route, with the reason in the log; asked
// for while the main display is shown, it ends that session too, so that the iPad's stop of the
// Extend request leaves nothing showing.
TEST_F(Controller, ExtendRefusedOnEitherRouteIsLoggedAndEndsTheSessionItReplaced) {
    shim->supported = false;
    request(cable, 3, DisplaySource::mainDisplay());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(controller->panelState().visible);
    queue.advance(600 * ms);
    request(cable, 4, DisplaySource::virtualDisplay());
    // Session 3 gets no stop of its own. The same iPad asked for the switch, so the one refusal,
    // for session 4, also tells it that nothing is shown.
    EXPECT_EQ(replies(), (std::vector<std::string>{
                             "starting #3", stopped(DisplayStopReason::extendUnavailable, 4)}));
    const std::string why =
        "display: Extend not started (extendUnavailable): this display server cannot add a screen";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), why), 1);
    EXPECT_FALSE(controller->host().hasSession());
    EXPECT_FALSE(controller->streamer());
    // Session 4 never ran, yet the iPad still sends its stop. That must be harmless and leave the
    // panel hidden.
    stopRequest(cable, 4);
    EXPECT_FALSE(controller->panelState().visible);

    request(wifiA, 5, DisplaySource::virtualDisplay());
    EXPECT_EQ(replies().back(), stopped(DisplayStopReason::extendUnavailable, 5));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), why), 2);

    // Refused for another reason first, it says nothing of Extend.
    request(wifiB, 6, DisplaySource::virtualDisplay(), false);
    // Whether the iPad is allowed is judged before Extend is tried, so the log count stays at two.
    EXPECT_EQ(replies().back(), stopped(DisplayStopReason::notAllowed, 6));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), why), 2);

    // An iPad screen Extend has no size for.
    shim->supported = true;
    // Both sides, 1024 and 768, are below the lower bound of 1280, so this is refused before a
    // display is made although the shim now supports it.
    auto tiny = display::DisplayRequest::start(
        7, {1024, 768}, proofs(7), display::VideoCodecKind::h264, DisplaySource::virtualDisplay());
    controller->handleLinkEvent({DisplayLinkEvent::Request{*tiny, wifiA, true}});
    queue.runReady();
    EXPECT_EQ(replies().back(), stopped(DisplayStopReason::extendUnavailable, 7));
    EXPECT_EQ(lines.back(), "display: Extend not started (extendUnavailable): the iPad's screen "
                            "of 1024x768 pixels is outside 1280 to 4097 pixels a side");
}

TEST_F(Controller, AnExtendSessionStreamsItsDisplayAndShutdownRemovesIt) {
    request(wifiA, 5, DisplaySource::virtualDisplay(), true, true);
    ASSERT_EQ(shim->displays.size(), 1u);
    const uint32_t id = shim->displays[0].id;
    // The shim has made the display, but the controller waits for it to appear among the screens,
    // so it is listed here before time passes.
    showExtendScreen(id, true);
    queue.advance(100 * ms);
    ASSERT_EQ(made.size(), 1u);
    // The recorded options name the new display by its ID. Its scale is native because hiDPI was
    // asked for, and the screen already has the iPad's pixels.
    const auto* screen = std::get_if<display::FrameSourceKind::Screen>(&made[0].source.value);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->target.id, id);
    EXPECT_EQ(screen->scale, display::CaptureScale::native);
    EXPECT_TRUE(controller->panelState().visible);

    controller->shutdown();
    queue.runReady();
    EXPECT_EQ(replies().back(), stopped(DisplayStopReason::macStopped, 5));
    // Shutdown has to wait for this reply; one merely posted could be lost once the program ends.
    EXPECT_TRUE(link->replies.back().waited) << "carried out before shutdown returns";
    EXPECT_TRUE(shim->displays.empty());
    // The stored mark of a live Extend display must be off once that display is removed, or the
    // next start would take it for one left behind.
    EXPECT_FALSE(defaults.boolean("display.extend.live.v1"));
}

// Extend behind the desktop's dialog: the iPad hears "starting" at once, while the dialog is
// open. A request it repeats meanwhile restarts the session on the display under way, with no
// second dialog, and that session starts when the user answers. A dialog that ends without a
// display (refused, or left open beyond its time) ends the session with extendUnavailable.
TEST_F(Controller, ExtendAnswersTheIPadBeforeTheDesktopsDialogIsAnswered) {
    using Making = display::VirtualDisplayShim::Making;
    shim->asksFirst = true;
    request(wifiA, 5, DisplaySource::virtualDisplay());
    EXPECT_EQ(replies(), (std::vector<std::string>{"starting #5"}));
    ASSERT_EQ(shim->displays.size(), 1u);
    const uint32_t id = shim->displays[0].id;
    EXPECT_EQ(shim->making(id), Making::underWay);
    queue.advance(4'000 * ms);

    request(wifiA, 6, DisplaySource::virtualDisplay());
    EXPECT_EQ(replies(), (std::vector<std::string>{"starting #5", "starting #6"}));
    EXPECT_EQ(shim->makes, 1u) << "a second dialog";
    // With the 4 s before, the dialog has now been open for 12 s, far beyond the 1.5 s a made
    // display gets to appear. That limit must not run while the user has yet to answer.
    queue.advance(8'000 * ms);
    EXPECT_TRUE(made.empty());

    // The answer comes first and the screen appears after it. The streamer is made for session 6,
    // the one that repeated the request, and no further reply is sent for the start.
    shim->finishMaking(id, true);
    showExtendScreen(id, false);
    queue.advance(100 * ms);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(controller->streamerSession(), 6u);
    EXPECT_EQ(replies(), (std::vector<std::string>{"starting #5", "starting #6"}));

    stopRequest(wifiA, 6);
    EXPECT_TRUE(shim->displays.empty());
    queue.advance(3'000 * ms);
    request(wifiA, 7, DisplaySource::virtualDisplay());
    EXPECT_EQ(replies().back(), "starting #7");
    ASSERT_EQ(shim->displays.size(), 1u);
    // The user's refusal is reported for the display still being made, which ends session 7 and
    // clears the stored mark.
    shim->finishMaking(shim->displays[0].id, false);
    queue.advance(100 * ms);
    EXPECT_EQ(replies().back(), stopped(DisplayStopReason::extendUnavailable, 7));
    EXPECT_FALSE(controller->host().hasSession());
    EXPECT_FALSE(defaults.boolean("display.extend.live.v1"));
}

TEST_F(Controller, LateAnswersForAStoppedSessionAreDropped) {
    // The link keeps its answers back, so the stop arrives while the session still waits for its
    // key or its stream. The late answer must then find no session to start.
    link->holdAnswers = true;
    request(cable, 3, DisplaySource::display(1));
    stopRequest(cable, 3);
    link->key = platform::crypto::SymmetricKey{};
    link->releaseHeld();
    queue.runReady();
    EXPECT_TRUE(made.empty());
    EXPECT_FALSE(controller->streamer());

    // On Wi-Fi the late stream is kept for the next session all the same.
    queue.advance(600 * ms);
    request(wifiA, 4, DisplaySource::display(1));
    stopRequest(wifiA, 4);
    link->releaseHeld();
    queue.runReady();
    EXPECT_TRUE(made.empty());
    // The stream belongs to the iPad's link and not to the stopped session, so it is worth keeping
    // even when it comes late.
    EXPECT_EQ(controller->sharedStreams().size(), 1u);

    // Without a key the cable session fails for the iPad to hear.
    link->holdAnswers = false;
    link->key.reset();
    queue.advance(600 * ms);
    request(cable, 5, DisplaySource::display(1));
    EXPECT_EQ(replies().back(), stopped(DisplayStopReason::videoStreamFailed, 5));
}

TEST_F(Controller, EndedStreamsBecomeTheirStopReasons) {
    struct Case {
        display::LinkLogCode code;
        DisplaySource source;
        DisplayStopReason reason;
    };
    // userStopped has to stay the last row: it pauses the display, and a request after it is
    // refused until the owner resumes, so a row behind it would fail at its start.
    const Case cases[] = {
        {display::LinkLogCode::targetGone, DisplaySource::display(1),
         DisplayStopReason::sourceGone},
        {display::LinkLogCode::targetGone, DisplaySource::window(77),
         DisplayStopReason::captureFailed},  // the window is still there
        {display::LinkLogCode::notPermitted, DisplaySource::display(1),
         DisplayStopReason::permissionRevoked},
        {display::LinkLogCode::sckStopped, DisplaySource::display(1),
         DisplayStopReason::captureFailed},
        {display::LinkLogCode::encoderStart, DisplaySource::display(1),
         DisplayStopReason::encoderFailed},
        {display::LinkLogCode::helloTimeout, DisplaySource::display(1),
         DisplayStopReason::videoStreamFailed},
        {display::LinkLogCode::userStopped, DisplaySource::display(1),
         DisplayStopReason::pausedOnMac},
    };
    // Each case gets a new session number, so the last reply can be tied to its own case.
    uint32_t session = 10;
    for (const auto& c : cases) {
        queue.advance(600 * ms);
        request(wifiA, session, c.source);
        ASSERT_EQ(controller->streamerSession(), session);
        // A late report of the session before is not this one's.
        if (handlers.size() > 1) {
            // The handler before the newest belongs to the previous case's streamer. Its report
            // carries no session number, so the controller must tell by the handler that it is out
            // of date.
            handlers[handlers.size() - 2](
                display::StreamerEvent{display::StreamerEvent::Ended{c.code}});
            queue.runReady();
            ASSERT_EQ(controller->streamerSession(), session);
        }
        handlers.back()(display::StreamerEvent{display::StreamerEvent::Ended{c.code}});
        queue.runReady();
        EXPECT_EQ(replies().back(), stopped(c.reason, session)) << rawValue(c.code);
        EXPECT_FALSE(controller->streamer());
        ++session;
    }
    // Stopped from the desktop's own controls: paused until the owner resumes.
    queue.advance(600 * ms);
    request(wifiA, 30, DisplaySource::display(1));
    EXPECT_EQ(replies().back(), stopped(DisplayStopReason::pausedOnMac, 30));
    // A new request alone does not lift the pause, as session 30 shows; only the owner's resume
    // does, after which session 31 starts.
    controller->resumeByOwner();
    request(wifiA, 31, DisplaySource::display(1));
    EXPECT_EQ(replies().back(), "starting #31");
}

// The stop reason names only a kind: what failed is said in the streamer's words right after it.
TEST_F(Controller, AnEndedStreamIsSaidInTheStreamersWords) {
    request(wifiA, 10, DisplaySource::display(1));
    ASSERT_EQ(controller->streamerSession(), 10u);
    handlers.back()(
        display::StreamerEvent{display::StreamerEvent::Ended{display::LinkLogCode::sckStopped}});
    // The words come after the end of the stream, when the session is already closing, and must
    // still reach the log, right behind the stop line.
    handlers.back()(display::StreamerEvent{
        display::StreamerEvent::Fatal{"Screen capture stopped: the X server :1 does not answer"}});
    queue.runReady();
    EXPECT_EQ(replies().back(), stopped(DisplayStopReason::captureFailed, 10));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{
                  "display: session stopped (captureFailed)",
                  "display: Screen capture stopped: the X server :1 does not answer"}));
}

TEST_F(Controller, SourceListsAreReusedBriefly) {
    controller->handleLinkEvent({DisplayLinkEvent::SourcesRequested{wifiA}});
    queue.advance(400 * ms);
    controller->handleLinkEvent({DisplayLinkEvent::SourcesRequested{wifiA}});
    queue.advance(100 * ms);
    controller->handleLinkEvent({DisplayLinkEvent::SourcesRequested{cable}});
    ASSERT_EQ(link->sources.size(), 3u);
    // The second request comes 400 ms after the first and gets the same pages, so the windows are
    // not listed again.
    EXPECT_EQ(link->sources[0].pages, link->sources[1].pages);
    EXPECT_EQ(link->sources[0].pages[0].listID(), 1u);
    EXPECT_EQ(link->sources[2].pages[0].listID(), 2u) << "the cable gets no titles: a new list";
    const auto& wifiEntries = link->sources[0].pages[0].entries();
    const auto& cableEntries = link->sources[2].pages[0].entries();
    // Over Wi-Fi an entry joins the app's name and the window's title; over the cable it is the
    // app's name alone. That is why a list cannot be shared between the routes.
    EXPECT_EQ(wifiEntries.back().name(), "Krita \u2014 Sketch");
    EXPECT_EQ(cableEntries.back().name(), "Krita");

    // At the highest number the next list gets 1 and not 0, so the ID wraps without using zero.
    // The 600 ms make the kept list too old to be used again.
    controller->setSourceListIDForTesting(UINT32_MAX);
    queue.advance(600 * ms);
    controller->handleLinkEvent({DisplayLinkEvent::SourcesRequested{cable}});
    EXPECT_EQ(link->sources.back().pages[0].listID(), 1u);
}

TEST_F(Controller, AStartWhileCaptureIsUnavailablePollsUntilItIs) {
    access->granted = false;
    // Made again so that the controller begins with capture refused, instead of having seen it
    // granted in SetUp().
    make();
    // The request of an iPad that is not allowed must not set off work on the computer, so nothing
    // is polled for it.
    request(wifiA, 3, DisplaySource::display(1), false);
    EXPECT_FALSE(controller->askedWhileOff()) << "a refused iPad does not start the poll";
    EXPECT_FALSE(controller->permissionPolling());
    request(wifiA, 4, DisplaySource::display(1));
    EXPECT_EQ(replies().back(),
              "permissionNeeded " +
                  std::to_string(static_cast<int>(DisplayStopReason::permissionNotAsked)) + " #4");
    EXPECT_TRUE(controller->askedWhileOff());
    EXPECT_TRUE(controller->permissionPolling());
    // The poll has no end of its own within these 3 s; it stops when the permission is there.
    queue.advance(3000 * ms);
    EXPECT_TRUE(controller->permissionPolling());
    access->granted = true;
    queue.advance(1500 * ms);
    EXPECT_FALSE(controller->permissionPolling());
    EXPECT_FALSE(controller->askedWhileOff());
    // The guide follows the poll's finding without being told separately.
    EXPECT_TRUE(controller->guide().isAllowed());
}

TEST_F(Controller, AScreenChangeStopsADisplaySessionUnlessItWasOurOwn) {
    request(wifiA, 3, DisplaySource::display(1));
    // No Extend display was made before this, so the change counts as one from outside and ends
    // the session.
    controller->refreshPenArea();
    EXPECT_EQ(replies().back(), stopped(DisplayStopReason::displayChanged, 3));

    // Within 2 s of making the Extend display, a display session goes on.
    queue.advance(600 * ms);
    request(wifiB, 4, DisplaySource::virtualDisplay());  // made, never shown: ends
    queue.advance(600 * ms);
    request(wifiA, 5, DisplaySource::display(1));
    // Session 5 began 600 ms after the display was made for session 4, well within the 2 s. The
    // change of screens is therefore taken as the controller's own doing, and the pen area is set
    // again instead of the session being ended.
    ASSERT_TRUE(controller->virtualDisplays().isOwnChange(queue.now()));
    controller->refreshPenArea();
    EXPECT_TRUE(controller->host().hasSession());
    EXPECT_EQ(link->mappingCalls.back(), "mapping 0,0 1920x1080");
}

}  // namespace

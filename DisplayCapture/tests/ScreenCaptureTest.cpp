/*
 * Runs the X11 screen capture against a private Xvfb server and compares its frames with pictures
 * the test itself has drawn there. A capture hands frames and stops to an inbox through a serial
 * queue, and the test thread waits on that inbox with a time limit, so a capture that hangs shows
 * as a failed check. The fixture shares one server between its tests, while the desktop client,
 * queue and inbox are new for each. A second client that grabs the server stands in for one that
 * has gone silent, for captures and for the permission question alike.
 */
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "DisplayCapture/ScreenCapture.h"
#include "DisplayCapture/XcbDesktop.h"
#include "DisplayCodec/FfmpegVideoDecoder.h"
#include "DisplayCodec/FfmpegVideoEncoder.h"
#include "DisplayCodec/PixelConverter.h"
#include "DisplayCodec/TestCard.h"
#include "DisplayCore/PictureQuality.h"
#include "Platform/ThreadPriority.h"
#include "PlatformLinux/AsioSerialQueue.h"
#include "TestSupport/TestDesktop.h"
#include "TestSupport/XvfbServer.h"

using namespace vellox::display;
using namespace std::chrono_literals;
using vellox::display::testing::TestDesktop;
using vellox::platform::AsioSerialQueue;
using vellox::testsupport::XvfbServer;

namespace {

// Frames and stops as they reach the owner's queue.
class Inbox {
public:
    // The handler keeps a bare pointer to this inbox, so the inbox has to outlive whatever can
    // still call it. It runs on the queue's thread while the test thread reads, hence the lock.
    FrameSource::FrameHandler frames() {
        return [this](CapturedFrame frame) {
            std::lock_guard guard(lock);
            received.push_back(std::move(frame));
            // Waiters for frames and waiters for a stop share one condition variable, so all are
            // woken and each checks its own predicate; waking a single one could pick the wrong
            // waiter.
            arrived.notify_all();
        };
    }
    FrameSource::StopHandler stops() {
        return [this](SourceStop stop) {
            std::lock_guard guard(lock);
            // A later stop replaces an earlier one, and reading does not clear it: waitStop gives
            // the same stop again when asked twice.
            stopped = std::move(stop);
            arrived.notify_all();
        };
    }
    // Takes the oldest frame, so frames come out in the order they arrived. One that came before
    // the call is returned without waiting, and nothing within the wait gives nullopt.
    std::optional<CapturedFrame> next(std::chrono::milliseconds wait = 3s) {
        std::unique_lock guard(lock);
        if (!arrived.wait_for(guard, wait, [this] { return !received.empty(); }))
            return std::nullopt;
        CapturedFrame frame = std::move(received.front());
        received.pop_front();
        return frame;
    }
    // The next frame marked changed, skipping unchanged ones.
    std::optional<CapturedFrame> nextChanged(std::chrono::milliseconds wait = 3s) {
        // One deadline covers the whole search. Unchanged frames keep arriving from a running
        // capture, so a fresh wait for each of them would never run out on a still screen.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            // Only the time left is passed on. Once it rounds down to 0 ms, next still hands out a
            // frame that is already queued but no longer waits for one.
            auto frame = next(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (frame && frame->changed) return frame;
        }
        return std::nullopt;
    }
    void clear() {
        std::lock_guard guard(lock);
        // Drops frames only; a stop already received stays for waitStop.
        received.clear();
    }
    std::optional<SourceStop> waitStop(std::chrono::milliseconds wait = 3s) {
        std::unique_lock guard(lock);
        // The result of the wait is not needed, since an empty optional already says that no stop
        // came. With a wait of 0 ms this is a plain look at the present state.
        arrived.wait_for(guard, wait, [this] { return stopped.has_value(); });
        return stopped;
    }

private:
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<CapturedFrame> received;
    std::optional<SourceStop> stopped;
};

// Another client holding the X server grabbed, as a screenshot tool does, until it goes: the
// server answers nobody else meanwhile.
class ServerGrab {
public:
    explicit ServerGrab(const std::string& display)
        : connection(xcb_connect(display.c_str(), nullptr)) {
        xcb_grab_server(connection);
        // xcb only buffers the grab request. Asking for the input focus and waiting for its reply
        // flushes the buffer and proves that the server has handled the grab, so it is in force
        // once the constructor returns. The reply is malloc'ed and is the caller's to free.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
    ~ServerGrab() {
        xcb_ungrab_server(connection);
        // The same round trip makes the release take effect before the destructor returns, so code
        // after it can count on a server that answers other clients again.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        xcb_disconnect(connection);
    }
    // A copy would ungrab and disconnect the same connection a second time.
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

private:
    xcb_connection_t* connection;
};

PixelBuffer toBgra(const PixelBuffer& picture) {
    return *PixelConverter::make()->convert(picture, PixelFormat::bgra);
}

double lumaPsnr(const PixelBuffer& a, const PixelBuffer& b) {
    const auto pa = PictureQuality::planes(a.planes[0].bytes, a.size.width, a.size.height,
                                           a.planes[0].bytesPerRow);
    const auto pb = PictureQuality::planes(b.planes[0].bytes, b.size.width, b.size.height,
                                           b.planes[0].bytesPerRow);
    // No value from psnr becomes 0 dB, so a check for more than 35 or 40 dB fails.
    return PictureQuality::psnr(pa.luma, pb.luma).value_or(0);
}

// The BGRA picture of an area of a larger one.
PixelBuffer cut(const PixelBuffer& picture, int x, int y, int width, int height) {
    // Rows are copied one by one because the two pictures differ in row length. At four bytes a
    // pixel, a 24x24 cut at (190, 190) starts with 96 bytes from byte 760 of row 190. Nothing is
    // clipped: the area has to lie inside the picture.
    PixelBuffer out = *PixelBuffer::make(PixelFormat::bgra, {width, height});
    for (int row = 0; row < height; ++row)
        std::copy_n(picture.row(0, y + row) + x * 4, width * 4, out.row(0, row));
    return out;
}

class ScreenCaptureTest : public ::testing::Test {
protected:
    // Starts the server once for the suite. A start that fails is no failure of the tests: its
    // reason is kept and each SetUp skips with it.
    static void SetUpTestSuite() {
        std::string why;
        // Ownership moves to the static pointer, which TearDownTestSuite deletes.
        server = XvfbServer::start(why).release();
        if (server == nullptr) skipReason = new std::string(why);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        // The skip returns from SetUp, and GoogleTest then leaves out the test body, so no test
        // sees a null server or desktop.
        if (server == nullptr) GTEST_SKIP() << *skipReason;
        // A client for this test alone: when it disconnects, the server destroys the windows it
        // made, so none is left for the next test. What was painted on the root does stay, which
        // is why the card is drawn afresh below.
        desktop = std::make_unique<TestDesktop>(server->displayName());
        ASSERT_TRUE(desktop->ok());
        // The pointer sits in a corner, away from what the tests compare.
        desktop->warpPointer(1919, 1079);
        // Has to be set before render, whose result is both put on the root and kept as the
        // reference for later comparisons.
        card.typed = "Captured through shared memory";
        picture = *card.render();
        desktop->put(desktop->root(), picture);
    }

    // Builds a capture that is not started yet. By default it takes the full area without a size
    // limit, in 4:2:0 and with permission granted, so a test names only what it varies. The
    // server's display name is passed along so that the capture works on the Xvfb screen.
    std::unique_ptr<ScreenCapture> capture(
        ShareTarget target, ChromaFormat chroma = ChromaFormat::yuv420,
        DisplayCrop crop = DisplayCrop::full(), std::optional<PixelSize> limit = std::nullopt,
        std::function<bool()> permitted = [] { return true; }) {
        return std::make_unique<ScreenCapture>(std::move(target), CaptureScale::native, limit, crop,
                                               chroma, std::move(permitted), nullptr,
                                               server->displayName());
    }

    static inline XvfbServer* server = nullptr;
    static inline std::string* skipReason = nullptr;
    std::unique_ptr<TestDesktop> desktop;
    AsioSerialQueue queue{"capture-test"};
    TestCard card{{1920, 1080}};
    // What the root shows when a test begins, without the pointer.
    PixelBuffer picture;
    Inbox inbox;
};

TEST_F(ScreenCaptureTest, CapturesTheDisplayAndTellsChangedFromUnchangedFrames) {
    auto source = capture(ShareTarget::main());
    source->start(queue, inbox.frames(), inbox.stops());
    // The sizes, rate and area are asked for before any frame is taken from the inbox: they have
    // to be known when start returns.
    EXPECT_EQ(source->outputSize(), (PixelSize{1920, 1080}));
    EXPECT_EQ(source->sourceSize(), (PixelSize{1920, 1080}));
    EXPECT_EQ(source->displayRefreshRate(), 60);
    EXPECT_EQ(source->captureArea(), (SourceFrame{0, 0, 1920, 1080}));

    auto first = inbox.next();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->changed);
    ASSERT_EQ(first->image->format, PixelFormat::nv12);
    // The first frame counts as changed, having none before it to compare with.
    ASSERT_EQ(first->image->size, (PixelSize{1920, 1080}));
    // Only the colour conversion stands between the screen and the frame.
    EXPECT_GT(lumaPsnr(toBgra(*first->image), picture), 40);

    // Nothing moves: frames keep coming, unchanged, with the same picture.
    auto still = inbox.next();
    ASSERT_TRUE(still);
    EXPECT_FALSE(still->changed);
    EXPECT_EQ(still->image, first->image);
    EXPECT_GE(still->captureTime, first->captureTime);

    // The rectangle covers x 400 to 599 and y 300 to 399, and the pixel read below is (500, 350),
    // its middle. Near an edge the halved chroma of NV12 would mix in the card's colours.
    desktop->fill(desktop->root(), 400, 300, 200, 100, 0xFF2000);
    auto changed = inbox.nextChanged();
    ASSERT_TRUE(changed);
    const PixelBuffer bgra = toBgra(*changed->image);
    // BGRA order puts blue at 0, green at 1 and red at 2. 0xFF2000 is red 255 and green 32; the
    // margin of 6 is for rounding on the way to NV12 and back.
    const uint8_t* red = bgra.row(0, 350) + 500 * 4;
    EXPECT_NEAR(red[2], 255, 6);
    EXPECT_NEAR(red[1], 32, 6);

    source->stop();
    // Cleared right after the stop and before the sleep, so a frame delivered at any later moment,
    // in the 50 ms or in the 100 ms wait, fails the test.
    inbox.clear();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(inbox.next(100ms));
}

// Pictures are taken on the capture's own thread, which asks for Display mode's priority as it
// starts: neither the caller's thread nor the queue's.
TEST_F(ScreenCaptureTest, ItsThreadAsksForTheCapturePriority) {
    auto priority = std::make_shared<vellox::platform::MemoryThreadPriority>();
    // Installed before start, because the request is made as the thread begins.
    vellox::platform::installThreadPriority(priority);
    auto source = capture(ShareTarget::main());
    source->start(queue, inbox.frames(), inbox.stops());
    // A frame in hand proves that the capture's thread has run, and so has made its request,
    // before the requests are read.
    ASSERT_TRUE(inbox.next());
    source->stop();
    // The recorder is process-wide, so it is taken out again before other tests start captures.
    vellox::platform::installThreadPriority(nullptr);

    std::thread::id queueThread;
    queue.runSync([&] { queueThread = std::this_thread::get_id(); });
    const auto requests = priority->requests();
    // Exactly one: the priority is asked for once in the life of the thread and not again with
    // each frame.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].role, vellox::platform::ThreadRole::displayCapture);
    EXPECT_NE(requests[0].thread, std::this_thread::get_id());
    EXPECT_NE(requests[0].thread, queueThread);
}

TEST_F(ScreenCaptureTest, PointerMovesNearTheAreaCountAsChangesAndTheCursorIsDrawn) {
    // A cropped top-left quarter: the pointer moving far away is no change, moving in is one.
    auto crop = *DisplayCrop::make(0, 0, 32768, 32768);
    // 32768 stands for half of a side, so 1920x1080 leaves 960x540 from the top left corner.
    auto source = capture(ShareTarget::main(), ChromaFormat::yuv420, crop);
    source->start(queue, inbox.frames(), inbox.stops());
    EXPECT_EQ(source->sourceSize(), (PixelSize{960, 540}));
    ASSERT_TRUE(inbox.nextChanged());
    // From (1919, 1079) to (1800, 1000) the pointer stays outside 960x540. The wait is short
    // because the expected outcome is silence, and a passing test sits through all of it.
    desktop->warpPointer(1800, 1000);
    EXPECT_FALSE(inbox.nextChanged(300ms));
    desktop->warpPointer(200, 200);
    auto moved = inbox.nextChanged();
    ASSERT_TRUE(moved);
    // The cursor now shows where the card was.
    const PixelBuffer bgra = toBgra(*moved->image);
    // The bound is an upper one here: the patch must differ from the card. It spans 190 to 213 on
    // both axes and so holds the pointer's position (200, 200).
    EXPECT_LT(lumaPsnr(cut(bgra, 190, 190, 24, 24), cut(picture, 190, 190, 24, 24)), 30);
}

TEST_F(ScreenCaptureTest, CapturesOneWindowEvenWhenCovered) {
    TestCard small({640, 480});
    small.scroll = 30;
    const PixelBuffer drawn = *small.render();
    const xcb_window_t window = desktop->window(100, 120, 640, 480, "Sketchbook", "Untitled");
    desktop->put(window, drawn);
    // The name given here, and not the window's title, is what the stop message below uses.
    auto source = capture({ShareTarget::Kind::window, window, "Sketchbook"});
    source->start(queue, inbox.frames(), inbox.stops());
    EXPECT_EQ(source->outputSize(), (PixelSize{640, 480}));
    EXPECT_EQ(source->captureArea(), (SourceFrame{100, 120, 640, 480}));
    // Another window over it does not show in its pictures.
    const xcb_window_t cover = desktop->window(200, 200, 300, 300, "Cover", "On top");
    // The cover takes x and y from 200 to 499, inside the captured window's 100 to 739 by 120 to
    // 599. A picture read from the screen instead of from the window would carry a green square
    // and miss the 40 dB.
    desktop->fill(cover, 0, 0, 300, 300, 0x00FF00);
    desktop->put(window, drawn);
    auto frame = inbox.nextChanged();
    ASSERT_TRUE(frame);
    EXPECT_GT(lumaPsnr(toBgra(*frame->image), drawn), 40);

    auto targets = ShareTargets::load(server->displayName());
    ASSERT_GE(targets.size(), 2u);
    // The display comes first in the list. A window's name is made of its class and its title,
    // joined by a dash.
    EXPECT_EQ(targets[0].name, "Main display (1920x1080 pt)");
    EXPECT_NE(
        std::find(targets.begin(), targets.end(),
                  ShareTarget{ShareTarget::Kind::window, window, "Sketchbook \u2014 Untitled"}),
        targets.end());

    // The capture finds out by itself that its window has gone and reports it through the stop
    // handler. The stop call further down then meets a capture that has already ended.
    desktop->destroy(window);
    auto stop = inbox.waitStop();
    ASSERT_TRUE(stop);
    EXPECT_EQ(*stop, SourceStop::failed("Sketchbook is no longer available"));
    source->stop();
    desktop->destroy(cover);
}

// Each case makes start throw, and checks the kind, the exact words and how long the refusal took.
// The id 0x7FFFFF serves as one that nothing on this server has.
TEST_F(ScreenCaptureTest, RefusalsAtStart) {
    struct Case {
        ShareTarget target;
        bool permitted;
        bool stopFirst;
        CaptureError::Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {ShareTarget::main(), false, false, CaptureError::Kind::notPermitted,
         "screen sharing is not allowed"},
        {ShareTarget::main(), true, true, CaptureError::Kind::stream,
         "capture failed: stopped before it started"},
        {{ShareTarget::Kind::window, 0x7FFFFF, "Gone window"},
         true,
         false,
         CaptureError::Kind::targetGone,
         "Gone window is no longer available"},
        {{ShareTarget::Kind::display, 0x7FFFFF, "Display 9"},
         true,
         false,
         CaptureError::Kind::targetGone,
         "Display 9 is no longer available"},
    };
    for (const Case& c : cases) {
        bool permitted = c.permitted;
        auto source = capture(c.target, ChromaFormat::yuv420, DisplayCrop::full(), std::nullopt,
                              [permitted] { return permitted; });
        // A stop that comes before the start is remembered: the start then refuses instead of
        // running.
        if (c.stopFirst) source->stop();
        const auto started = std::chrono::steady_clock::now();
        try {
            source->start(queue, inbox.frames(), inbox.stops());
            // Reached only when start did not throw. An exception of another type leaves the test
            // body and GoogleTest reports it as a failure.
            ADD_FAILURE() << c.text;
        } catch (const CaptureError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.what(), c.text);
        }
        // Ten looks have nine gaps between them, 900 ms; the 1000 ms demanded below for a display
        // takes ten pauses of 100 ms.
        const auto took = std::chrono::steady_clock::now() - started;
        // A display gets ten looks 100 ms apart; a window fails at once.
        if (c.target.id == 0x7FFFFF && c.target.kind == ShareTarget::Kind::display)
            EXPECT_GE(took, 1000ms);
        else
            EXPECT_LT(took, 500ms);
    }
}

TEST_F(ScreenCaptureTest, ReconfiguresSizeRateAndChromaWhileRunning) {
    auto source = capture(ShareTarget::main(), ChromaFormat::yuv420, DisplayCrop::full(),
                          PixelSize{1280, 1280});
    EXPECT_FALSE(source->resize({1280, 720}));  // not running yet
    source->start(queue, inbox.frames(), inbox.stops());
    // The limit keeps the shape of the screen: 1920 to 1280 is a factor of 2/3, and 1080 by the
    // same factor is 720.
    EXPECT_EQ(source->outputSize(), (PixelSize{1280, 720}));
    ASSERT_TRUE(inbox.nextChanged());

    EXPECT_FALSE(source->resize({1, 1000}));
    EXPECT_TRUE(source->resize({960, 540}));
    EXPECT_TRUE(source->setChroma(ChromaFormat::yuv444));
    // A rate out of range is accepted and brought to the nearest bound, 0 to 1 and 500 to 60,
    // while a size out of range such as 1x1000 is refused.
    EXPECT_TRUE(source->setFrameRate(0));
    EXPECT_EQ(source->framesPerSecond(), 1);
    EXPECT_TRUE(source->setFrameRate(500));
    EXPECT_EQ(source->framesPerSecond(), 60);
    // Makes a change for a frame to report under the new settings. Unchanged frames still queued
    // from before are passed over by nextChanged.
    desktop->fill(desktop->root(), 0, 0, 100, 100, 0x0000FF);
    auto frame = inbox.nextChanged();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->image->size, (PixelSize{960, 540}));
    // Full chroma comes as ten-bit planes, so the format changes along with the subsampling.
    EXPECT_EQ(frame->image->format, PixelFormat::yuv444p10);
    EXPECT_EQ(source->chroma(), ChromaFormat::yuv444);
    source->stop();
    // After a stop the settings are refused, just as they were before the start.
    EXPECT_FALSE(source->resize({640, 360}));
    EXPECT_FALSE(source->setFrameRate(30));
}

// A grab of seconds by another client pauses the pictures and they come again after it; a server
// silent past the bound is given up in words that name it, and the capture stops without waiting
// for it.
TEST_F(ScreenCaptureTest, AGrabIsWaitedOutAndAServerSilentPastTheBoundIsGivenUp) {
    auto source = capture(ShareTarget::main());
    source->start(queue, inbox.frames(), inbox.stops());
    ASSERT_TRUE(inbox.next());
    {
        ServerGrab grab(server->displayName());
        std::this_thread::sleep_for(1500ms);
        // Cleared while the grab still holds, so old frames in the queue cannot pass for the one
        // expected after it.
        inbox.clear();
    }
    EXPECT_TRUE(inbox.next());
    // Looks without waiting: the 1.5 seconds of silence must not have ended the capture.
    EXPECT_FALSE(inbox.waitStop(0ms));

    // Held by pointer this time, because it has to outlast the checks and then be let go at a
    // chosen point.
    auto grab = std::make_unique<ServerGrab>(server->displayName());
    const auto grabbed = std::chrono::steady_clock::now();
    const auto stop = inbox.waitStop(xcb::Connection::stallBound + 5s);
    ASSERT_TRUE(stop) << "the capture waits on the grabbed server";
    EXPECT_EQ(*stop,
              SourceStop::failed("the X server " + server->displayName() + " does not answer"));
    EXPECT_GE(std::chrono::steady_clock::now() - grabbed, xcb::Connection::stallBound);
    // Stopped on another thread while the grab still holds, so a stop that waits on the server
    // fails the check after 5 s instead of freezing the test.
    auto stopping = std::async(std::launch::async, [&] { source->stop(); });
    EXPECT_EQ(stopping.wait_for(5s), std::future_status::ready) << "the stop waits on the server";
    // Released before the get below: even a stop stuck on the server can then finish, and the test
    // ends.
    grab.reset();
    stopping.get();
}

// Started while another client holds the server grabbed, a capture connects off the owner's
// queue: the start ends once the grab does, and one held past the bound fails in words that name
// the server, while a stop meanwhile returns at once.
TEST_F(ScreenCaptureTest, AStartWaitsOnTheServerOffTheOwnersQueue) {
    using Outcome = std::promise<std::exception_ptr>;
    auto startOn = [this](vellox::platform::SerialQueue& on, ScreenCapture& source,
                          Outcome& outcome) {
        // runSync returns once startWithoutWaiting has, so a start that itself waited on the
        // grabbed server would hold up this call. The outcome is captured by reference and has to
        // live until the callback has run.
        on.runSync([&] {
            source.startWithoutWaiting(
                on, inbox.frames(), inbox.stops(),
                [&outcome](std::exception_ptr failure) { outcome.set_value(failure); });
        });
    };
    {
        auto source = capture(ShareTarget::main());
        Outcome outcome;
        auto started = outcome.get_future();
        {
            ServerGrab grab(server->displayName());
            startOn(queue, *source, outcome);
            // The timeout is the wanted result: the start is still pending, though the queue has
            // long been free again.
            EXPECT_EQ(started.wait_for(1s), std::future_status::timeout);
        }
        ASSERT_EQ(started.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(started.get(), nullptr);
        EXPECT_TRUE(inbox.nextChanged());
        // Stopped on the queue it was started on, as its owner would do.
        queue.runSync([&] { source->stop(); });
    }
    // Its start's thread may end after this test: the queue it reports to stays.
    static auto* lasting = new AsioSerialQueue("capture-start-test");
    auto source = capture(ShareTarget::main());
    Outcome outcome;
    auto started = outcome.get_future();
    auto grab = std::make_unique<ServerGrab>(server->displayName());
    startOn(*lasting, *source, outcome);
    ASSERT_EQ(started.wait_for(xcb::Connection::stallBound + 5s), std::future_status::ready);
    try {
        std::rethrow_exception(started.get());
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.kind(), CaptureError::Kind::stream);
        EXPECT_EQ(error.what(),
                  "capture failed: the X server " + server->displayName() + " does not answer");
    } catch (...) {
        ADD_FAILURE() << "no failure, or another";
    }
    auto stopping = std::async(std::launch::async, [&] {
        // Stop and destruction both run on the owner's queue with the server still grabbed, so
        // neither of them may wait for an answer from it.
        lasting->runSync([&] {
            source->stop();
            source.reset();
        });
    });
    EXPECT_EQ(stopping.wait_for(5s), std::future_status::ready) << "the stop waits on the server";
    grab.reset();
    stopping.get();
}

// Capture, H.264 and back: the decoded picture is the screen. 35 dB of luma PSNR is far below what
// 20 Mbit/s gives still text (over 40 dB) and far above a picture with misplaced chroma, a wrong
// range or shifted rows (under 25 dB).
TEST_F(ScreenCaptureTest, CapturedFramesSurviveEncodingAndDecoding) {
    auto source = capture(ShareTarget::main());
    source->start(queue, inbox.frames(), inbox.stops());
    std::mutex lock;
    std::condition_variable done;
    std::optional<EncodedFrame> encoded;
    EncoderSettings settings = EncoderSettings::make(VideoCodecKind::h264, {1920, 1080}, 60);
    settings.averageBitRate = 20'000'000;
    // Declared after the lock, the condition and the slot that its callback refers to, and so
    // destroyed before them.
    auto encoder = FfmpegVideoEncoder::make(settings, [&](EncodeResult result) {
        std::lock_guard guard(lock);
        // A result that is no frame leaves the slot empty, and the wait below then runs out.
        if (auto* frame = std::get_if<EncodedFrame>(&result)) encoded = std::move(*frame);
        done.notify_all();
    });
    auto frame = inbox.nextChanged();
    ASSERT_TRUE(frame);
    ASSERT_EQ(encoder->encode(frame->image, frame->captureTime, true), 0);
    // Locked only after encode has returned: the callback takes the same lock and would deadlock
    // if it ran inside that call. A result that is already there satisfies the predicate at once.
    std::unique_lock guard(lock);
    ASSERT_TRUE(done.wait_for(guard, 5s, [&] { return encoded.has_value(); }));
    // The decoder is built from these parameter sets, so without them nothing could be decoded.
    ASSERT_TRUE(encoded->parameterSets);
    auto decoder = FfmpegVideoDecoder::make(
        StreamFormat::make(VideoCodecKind::h264, 1920, 1080, 60, *encoded->parameterSets));
    SharedPixelBuffer decoded = decoder->decode(encoded->data);
    // Against the encoder's input this measures the coding loss alone; the next line, against the
    // drawn card, adds the conversion from the screen.
    EXPECT_GT(lumaPsnr(*decoded, toBgra(*frame->image)), 35);
    EXPECT_GT(lumaPsnr(*decoded, picture), 35);
    source->stop();
}

}  // namespace

namespace {

// Restores one environment variable when it goes.
class EnvironmentValue {
public:
    // A null value removes the variable for the lifetime of the object. The name is kept as a
    // pointer, so it must outlive the object, as a string literal does.
    EnvironmentValue(const char* name, const char* value) : name(name) {
        // Copied into a string, because the text getenv points to may change or go with the setenv
        // that follows.
        if (const char* old = std::getenv(name)) previous = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvironmentValue() {
        if (previous)
            setenv(name, previous->c_str(), 1);
        else
            unsetenv(name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};

// The streamer asks four times a second, and the panel's poll too: a server another client holds
// grabbed holds neither. The look under way comes back once the grab ends.
TEST(ScreenRecordingPermission, TheAnswerWaitsOnNoServer) {
    std::string why;
    auto server = XvfbServer::start(why);
    if (!server) GTEST_SKIP() << why;
    // isGranted takes no display name, so the environment has to lead it to this server.
    EnvironmentValue display("DISPLAY", server->displayName().c_str());
    // Asked once while the server answers, so that there is an earlier answer when the grab
    // begins.
    EXPECT_TRUE(ScreenRecordingPermission::isGranted());
    auto grab = std::make_unique<ServerGrab>(server->displayName());
    // Past the age of the last look: the next question looks again.
    std::this_thread::sleep_for(1200ms);
    // The first round may set off a new look that gets stuck on the grab; the later ones show that
    // questions asked while it is stuck are answered too.
    for (int i = 0; i < 3; ++i) {
        auto asked =
            std::async(std::launch::async, [] { return ScreenRecordingPermission::isGranted(); });
        const bool answered = asked.wait_for(1s) == std::future_status::ready;
        // Without this, the get below would wait on the grab for ever and the failure would never
        // be reported.
        if (!answered) grab.reset();
        EXPECT_TRUE(answered) << "the question waits on the grabbed server";
        // Still true with the server silent: a look without an answer does not count as a refusal.
        EXPECT_TRUE(asked.get());
    }
    grab.reset();
}

TEST(ScreenRecordingPermission, AWaylandSessionWithoutAnXServerCannotCapture) {
    // Removes DISPLAY even where the tests run inside an X session, which would otherwise count as
    // a server to capture from.
    EnvironmentValue display("DISPLAY", nullptr);
    EnvironmentValue wayland("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_EQ(ScreenRecordingPermission::unavailableReason(),
              "Screen capture needs an X11 session: this Wayland session has no X server");
    EXPECT_FALSE(ScreenRecordingPermission::isGranted());
    EXPECT_FALSE(ScreenRecordingPermission::request());
}

}  // namespace

// The whole program in this process, on a private X server where XTest posts its input, with a
// simulated iPad on each route: the owner pairs it the way a person does, through the program's
// own windows (the offscreen platform: no tray, so the panel is a window); the iPad draws and the
// X server shows the pointer and the pen button; quitting from the panel releases what was held.

#include "CompanionLinux/InstanceLock.h"
#include "CompanionUI/MacText.h"
#include "CompanionUI/PairingCodeView.h"
#include "DisplayCapture/RandrVirtualDisplayShim.h"
#include "DisplayCapture/X11DisplaySources.h"
#include "DisplayCodec/FfmpegVideoDecoder.h"
#include "DisplayCodec/TestCard.h"
#include "DisplayCore/DisplayModeCore.h"
#include "DisplayCore/DisplayRequest.h"
#include "DisplayCore/ExtendLifecycle.h"
#include "DisplayCore/PictureQuality.h"
#include "DisplayCore/VideoChannel.h"
#include "PlatformLinux/AsioSerialQueue.h"
#include "PlatformLinux/NgtcpQuicTransport.h"
#include "PlatformLinux/tests/FakeLogind.h"
#include "TestSupport/CableVideoReceiver.h"
#include "TestSupport/DbusDaemon.h"
#include "TestSupport/DisplayReplyNote.h"
#include "TestSupport/FakeUsbmuxd.h"
#include "TestSupport/PipeWireDaemon.h"
#include "TestSupport/SimulatedIPad.h"
#include "TestSupport/SimulatedWifiIPad.h"
#include "TestSupport/StandInPortal.h"
#include "TestSupport/TestDesktop.h"
#include "TestSupport/TestVideoProducer.h"
#include "TestSupport/UdpPorts.h"
#include "TestSupport/XvfbServer.h"
#include "VelloxCompanion/DisplayController.h"
#include "app/AppShell.h"
#include "app/TerminationSignals.h"
#include "app/VelloxProgram.h"
#include "app/tests/XPointer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vellox::app {
namespace {

using Kind = framing::SpikePacket::Kind;
namespace fs = std::filesystem;

// Runs the main loop until the condition holds or the seconds pass.
bool waitUntil(const std::function<bool()>& done, double seconds = 10) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    QApplication::processEvents();
    return done();
}

// A visible button with this title in any window, among those whose window holds `near` too.
// A shown button with this title (and a sibling titled `near`, when given), in the window titled
// `window` when one is given.
QAbstractButton* visibleButton(const QString& title, const QString& near = {},
                               const QString& window = {}) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        if (!window.isEmpty() && top->windowTitle() != window) continue;
        for (auto* b : top->findChildren<QAbstractButton*>()) {
            if (b->text() != title || !b->isVisible()) continue;
            if (near.isEmpty()) return b;
            for (auto* sibling : b->parentWidget()->findChildren<QAbstractButton*>())
                if (sibling->text() == near) return b;
        }
    }
    return nullptr;
}

bool click(const QString& title, const QString& near = {}) {
    QAbstractButton* found = nullptr;
    if (!waitUntil([&] { return (found = visibleButton(title, near)) != nullptr; })) return false;
    QTest::mouseClick(found, Qt::LeftButton, {}, found->rect().center());
    return true;
}

// The pairing code the settings show, once they show one.
std::optional<std::string> shownPairingCode() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        // The kit's widgets carry no meta-object of their own: look at what each one is.
        for (QWidget* widget : top->findChildren<QWidget*>()) {
            auto* view = dynamic_cast<companion::PairingCodeView*>(widget);
            if (view && view->isVisible() && view->codeView())
                return view->codeView()->code().toStdString();
        }
    }
    return std::nullopt;
}

using Pointer = testing::XPointer;

std::optional<Pointer> pointer(const std::string& display) {
    return testing::queryPointer(display);
}

class ProgramEndToEnd : public ::testing::Test {
protected:
    std::unique_ptr<testsupport::XvfbServer> xvfb;
    fs::path home;
    // The screen may grow to this size (for Extend); it starts at 1280 x 800.
    std::pair<int, int> largestScreen{1280, 800};

    void SetUp() override {
        std::string why;
        xvfb = testsupport::XvfbServer::start(why, largestScreen.first, largestScreen.second);
        if (!xvfb) GTEST_SKIP() << why;
        if (largestScreen != std::pair{1280, 800}) {
            // Xvfb's largest screen is the one it starts with: shrink it through RandR.
            display::testing::TestDesktop desktop(xvfb->displayName());
            ASSERT_TRUE(desktop.ok());
            ASSERT_TRUE(desktop.shrinkScreen(1280, 800));
        }
        char pattern[] = "/tmp/vellox-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        for (const char* sub : {"config/vellox", "data", "state", "runtime"})
            fs::create_directories(home / sub);
        fs::permissions(home / "runtime", fs::perms::owner_all);
        useHome();
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        setenv("DISPLAY", xvfb->displayName().c_str(), 1);
        setenv("XAUTHORITY", "/dev/null", 1);
    }
    void TearDown() override {
        stopFeeding();
        if (!home.empty()) fs::remove_all(home);
    }

    // The program's home, settings, data, state and runtime folders are those under `home`.
    void useHome() {
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    }
    // A death test's statement runs in a process of its own that sets the test up again: there
    // the program runs in the first process's folders, so that what it leaves behind is seen there.
    // Undone in the first process by `stopSharingHome`.
    void shareHomeWithTheDeathTest() {
        setenv("VELLOX_E2E_SHARED_HOME", home.c_str(), 0);
        const fs::path shared = std::getenv("VELLOX_E2E_SHARED_HOME");
        if (shared == home) return;
        fs::remove_all(home);
        home = shared;
        useHome();
    }
    void stopSharingHome() { unsetenv("VELLOX_E2E_SHARED_HOME"); }
    // So too with the X server: the death test's process lets its own go and runs the program on
    // the first process's, so that what it leaves pressed there is seen there. Undone in the first
    // process by `stopSharingDisplay`.
    void shareDisplayWithTheDeathTest() {
        if (!xvfb) return;  // shared already
        setenv("VELLOX_E2E_SHARED_DISPLAY", xvfb->displayName().c_str(), 0);
        const std::string shared = std::getenv("VELLOX_E2E_SHARED_DISPLAY");
        if (shared == xvfb->displayName()) return;
        xvfb.reset();
        sharedDisplay = shared;
        setenv("DISPLAY", shared.c_str(), 1);
    }
    void stopSharingDisplay() { unsetenv("VELLOX_E2E_SHARED_DISPLAY"); }
    std::string sharedDisplay;
    // A program that ended in order left no instance socket, and no lock that names it for the
    // next start to take over from.
    void expectNothingLeftBehind() {
        EXPECT_FALSE(fs::exists(home / "runtime/vellox/instance.sock"));
        std::vector<fs::path> locks{home / "runtime/vellox/instance.lock",
                                    home / "data/vellox/receiver.lock"};
        if (auto standIn = companion::receiverStandIn(locks.back())) locks.push_back(*standIn);
        for (const fs::path& file : locks) {
            const auto next = companion::InstanceLock::acquire(file, "vellox", false);
            ASSERT_TRUE(next.lock) << file << ": " << next.error;
            EXPECT_FALSE(next.lock->tookOverFrom()) << file;
        }
    }

    void settings(bool usb, bool wifi) {
        std::ofstream(home / "config/vellox/defaults.json")
            << "{\"routes.usb\": " << (usb ? "true" : "false")
            << ", \"routes.wifi\": " << (wifi ? "true" : "false")
            << ", \"onboarding.done.v1\": true}\n";
    }

    // Runs the program; the scenario runs on its main loop once it has launched, then the owner
    // quits from the panel (unless the scenario ended the program itself and says so). The exit
    // status.
    int run(const std::function<void()>& scenario, bool quitFromPanel = true) {
        static char name[] = "vellox";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        ProgramHooks hooks{.launched =
                               [&](AppShell& launched) {
                                   shell = &launched;
                                   scenario();
                                   // Quit as the owner does, whatever the scenario reached.
                                   if ((quitFromPanel || HasFatalFailure()) &&
                                       !click(QStringLiteral("Quit Stylora")))
                                       QCoreApplication::exit(3);
                                   shell = nullptr;
                               },
                           .normalPriority = true};
        return runProgram(argc, argv, std::move(hooks));
    }
    // The running program, while a scenario runs.
    AppShell* shell = nullptr;

    std::optional<Pointer> xPointer() const {
        return pointer(xvfb ? xvfb->displayName() : sharedDisplay);
    }
    // The pen is up on the X server, the pointer where a stroke to the right ended (right of
    // where it began).
    std::optional<int> strokeEndedAt(int startedLeftOf) const {
        const auto seen = xPointer();
        if (!seen || seen->pressed || seen->x <= startedLeftOf) return std::nullopt;
        return seen->x;
    }
    // The pen down on the X server, left of where the stroke ended.
    bool penDownLeftOf(int x) const {
        const auto seen = xPointer();
        return seen && seen->pressed && seen->x < x;
    }
    bool penUp() const {
        const auto seen = xPointer();
        return seen && !seen->pressed;
    }
    // The X server shows a stroke from left to right, then the pen held down further left. The
    // pen stays down until the program has quit: the iPad keeps sending contact samples, as a
    // resting Pencil does, so that nothing but quitting lifts it.
    void expectStrokeThenHeldPen(const std::function<bool()>& stroke,
                                 const std::function<bool()>& holdPen) {
        const auto before = xPointer();
        ASSERT_TRUE(before);
        ASSERT_TRUE(stroke());
        std::optional<int> ended;
        ASSERT_TRUE(waitUntil([&] { return (ended = strokeEndedAt(before->x)).has_value(); }));
        ASSERT_TRUE(holdPen());
        feeding = true;
        feeder = std::thread([this, holdPen] {
            while (feeding) {
                (void)holdPen();
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        });
        ASSERT_TRUE(waitUntil([&] { return penDownLeftOf(*ended); }))
            << "ended at " << *ended << "; pointer at " << xPointer()->x << "," << xPointer()->y
            << (xPointer()->pressed ? " pressed" : " released");
    }
    void stopFeeding() {
        feeding = false;
        if (feeder.joinable()) feeder.join();
    }

    std::atomic<bool> feeding{false};
    std::thread feeder;
};

// logind, on a private system bus, answers a question only once the program's main loop has turned
// after it was asked: a question the main thread waited for would go unanswered until given up.
// The program still learns that the screen is locked, so it reads the session without the
// windows' thread ever waiting on logind.
TEST_F(ProgramEndToEnd, TheSessionIsReadWhileTheMainLoopNeverWaitsOnLogind) {
    std::string why;
    auto bus = testsupport::DbusDaemon::start(why);
    ASSERT_TRUE(bus) << why;
    bool mainLoopAnswers = false;  // guarded by logind.mutex, as onHeld runs under it
    platform::testing::FakeLogind logind(bus->address());
    ASSERT_TRUE(logind.ready);
    {
        std::lock_guard lock(logind.mutex);
        logind.properties = {{"LockedHint", true}, {"Active", true}};
        logind.holding = true;
        logind.onHeld = [&logind, &mainLoopAnswers] {
            if (!mainLoopAnswers) return;
            QMetaObject::invokeMethod(
                qApp, [&logind] { logind.answerHeld(); }, Qt::QueuedConnection);
        };
    }
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus->address().c_str(), 1);
    settings(false, false);
    const int status = run([&] {
        {
            std::lock_guard lock(logind.mutex);
            mainLoopAnswers = true;
        }
        logind.answerHeld();  // the questions of the start, before the main loop ran
        EXPECT_TRUE(
            waitUntil([&] { return shell->model().suspensionText() == "screen locked"; }, 30))
            << "the model's view of the session: " << shell->model().suspensionText();
        std::lock_guard lock(logind.mutex);
        mainLoopAnswers = false;
        logind.holding = false;
    });
    logind.answerHeld();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    EXPECT_EQ(status, 0);
}

double lumaPsnr(const display::PixelBuffer& a, const display::PixelBuffer& b) {
    const auto pa = display::PictureQuality::planes(a.planes[0].bytes, a.size.width, a.size.height,
                                                    a.planes[0].bytesPerRow);
    const auto pb = display::PictureQuality::planes(b.planes[0].bytes, b.size.width, b.size.height,
                                                    b.planes[0].bytesPerRow);
    return display::PictureQuality::psnr(pa.luma, pb.luma).value_or(0);
}

// An iPad on the cable, paired from the program's settings.
class CableProgramEndToEnd : public ProgramEndToEnd {
protected:
    platform::AsioSerialQueue usbQueue{"e2e.usbmuxd"};
    std::unique_ptr<usb::FakeUsbmuxd> usbmuxd;
    std::unique_ptr<ipadsim::SimulatedIPad> iPad;
    std::unique_ptr<ipadsim::CableVideoReceiver> video;

    void SetUp() override {
        ProgramEndToEnd::SetUp();
        if (IsSkipped()) return;
        settings(true, false);
        usbQueue.runSync([&] {
            usbmuxd = std::make_unique<usb::FakeUsbmuxd>(usbQueue);
            iPad = std::make_unique<ipadsim::SimulatedIPad>(usbQueue, *usbmuxd,
                                                            ipadsim::SimulatedIPad::Options{});
            video = std::make_unique<ipadsim::CableVideoReceiver>(
                usbQueue, display::FfmpegVideoDecoder::maker());
            usbmuxd->otherAppPorts[display::VideoChannel::port] = [this](int64_t, int fd) {
                video->connected(fd);
            };
        });
        setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + usbmuxd->socketPath()).c_str(), 1);
    }
    void TearDown() override {
        usbQueue.runSync([&] {
            video.reset();
            iPad.reset();
            usbmuxd.reset();
        });
        ProgramEndToEnd::TearDown();
    }

    bool onIPad(const std::function<bool()>& step) {
        bool result = false;
        usbQueue.runSync([&] { result = step(); });
        return result;
    }

    // The iPad asks to show the main display; its video comes to `video`.
    bool askForMainDisplay() {
        return onIPad([&] {
            const auto key = iPad->videoKey();
            if (!key) return false;
            const auto request = ipadsim::CableDisplayRequest::start(
                *key, display::DisplaySource::mainDisplay(), display::PixelSize{1920, 1080});
            if (!request) return false;
            video->expect(request->security);
            return iPad->send(request->payload);
        });
    }
    int64_t decoded() {
        int64_t seen = 0;
        usbQueue.runSync([&] { seen = video->figures().decoded; });
        return seen;
    }

    // On the program's main loop: the iPad is plugged in and its user chooses Pair once the Mac
    // has proved itself on the cable, and the owner pairs it in Settings › iPad.
    void pair() {
        usbQueue.runSync([&] { iPad->plugIn(); });
        ASSERT_TRUE(
            waitUntil([&] { return onIPad([&] { return iPad->provenMac().has_value(); }); }));
        ASSERT_TRUE(onIPad([&] { return iPad->pair(); }));
        ASSERT_TRUE(click(QStringLiteral("Settings…")));
        ASSERT_TRUE(click(QStringLiteral("iPad")));
        ASSERT_TRUE(click(QStringLiteral("Pair"), QStringLiteral("Not now")));
        ASSERT_TRUE(waitUntil([&] { return onIPad([&] { return iPad->isEstablished(); }); }));
    }
};

TEST_F(CableProgramEndToEnd, AnIPadPairedFromTheSettingsDrawsAndIsReleasedAtQuit) {
    const int status = run([&] {
        ASSERT_NO_FATAL_FAILURE(pair());
        // A stroke, then the pen held down at quit.
        expectStrokeThenHeldPen(
            [&] { return onIPad([&] { return iPad->stroke(0.2f, 0.3f, 0.8f, 0.5f, 8); }); },
            [&] { return onIPad([&] { return iPad->pen(Kind::contact, 0.41f, 0.4f, 0.5f); }); });
    });
    stopFeeding();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(penUp());
}

// SIGXCPU (a kill, or a CPU-time limit's warning) while the pen is held: the program ends in
// order, as on SIGTERM, releasing the pen, and only then takes the signal's own action, which the
// test takes in its stead.
TEST_F(CableProgramEndToEnd, SigxcpuReleasesThePenBeforeItsOwnActionEndsTheProgram) {
    static char name[] = "vellox";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    std::optional<int> endedBy;
    ProgramHooks hooks{
        .launched =
            [&](AppShell& launched) {
                shell = &launched;
                ASSERT_NO_FATAL_FAILURE(pair());
                expectStrokeThenHeldPen(
                    [&] { return onIPad([&] { return iPad->stroke(0.2f, 0.3f, 0.8f, 0.5f, 8); }); },
                    [&] {
                        return onIPad([&] { return iPad->pen(Kind::contact, 0.41f, 0.4f, 0.5f); });
                    });
                ASSERT_EQ(raise(SIGXCPU), 0);
                shell = nullptr;
            },
        .normalPriority = true,
        .endBySignal = [&](int signal) { endedBy = signal; }};
    ::testing::internal::CaptureStdout();
    const int status = runProgram(argc, argv, std::move(hooks));
    const std::string said = ::testing::internal::GetCapturedStdout();
    stopFeeding();
    EXPECT_EQ(endedBy, SIGXCPU);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(penUp());
    EXPECT_THAT(said, ::testing::HasSubstr("vellox: SIGXCPU: shutting down\nvellox: stopped; every "
                                           "held pen button and key was released\n"));
    expectNothingLeftBehind();
}

TEST_F(CableProgramEndToEnd, DisplayModeOnTheVideoPortIsSealedAndDecodes) {
    display::testing::TestDesktop desktop(xvfb->displayName());
    ASSERT_TRUE(desktop.ok());
    display::TestCard card{{1280, 800}};
    card.typed = "Shown over the cable";
    desktop.warpPointer(1279, 799);  // the cursor stays out of the compared picture's way
    const display::PixelBuffer shown = *card.render();
    desktop.put(desktop.root(), shown);
    desktop.sync();

    const int status = run([&] {
        ASSERT_NO_FATAL_FAILURE(pair());
        ASSERT_TRUE(askForMainDisplay());
        // A pointer moving in the corner keeps frames coming.
        int wiggle = 0;
        const auto figures = [&] {
            desktop.warpPointer(++wiggle % 2 == 0 ? 1270 : 1279, 799);
            desktop.sync();
            ipadsim::CableVideoReceiver::Figures seen;
            usbQueue.runSync([&] { seen = video->figures(); });
            return seen;
        };
        ASSERT_TRUE(waitUntil([&] { return figures().decoded >= 10; }, 30))
            << figures().decoded << " decoded; "
            << figures().closed.value_or("the channel is open");
        // The encoder refines the still screen until the decoded picture matches it.
        double psnr = 0;
        int64_t judged = -1;
        const bool matched = waitUntil(
            [&] {
                const auto seen = figures();
                if (seen.decoded == judged) return false;
                judged = seen.decoded;
                display::SharedPixelBuffer picture;
                usbQueue.runSync([&] { picture = video->lastPicture(); });
                if (!picture || picture->size != display::PixelSize{1280, 800}) return false;
                psnr = lumaPsnr(shown, *picture);
                return psnr > 35.0;
            },
            40);
        EXPECT_TRUE(matched) << "luma PSNR " << psnr << " dB after " << judged << " pictures";
        const auto seen = figures();
        EXPECT_EQ(seen.decodeErrors, 0);
        EXPECT_FALSE(seen.closed) << *seen.closed;
    });
    EXPECT_EQ(status, 0);
}

using CableProgramEndToEndDeathTest = CableProgramEndToEnd;

// Qt's X11 platform ends the program with exit(1) when its X server goes, maybe before the capture
// has noticed: the program's ordered end then stops a live Display session. By then exit has
// destroyed what Qt made on first use once the main loop ran (the windows' font cache among it):
// the end touches no window, runs to its last line, and leaves no instance socket and no lock
// that names it for the next start to take over from.
TEST_F(CableProgramEndToEndDeathTest, AnExitWhileDisplayModeStreamsEndsInOrder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    shareHomeWithTheDeathTest();
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);  // the program's lines, where the test reads them
            run(
                [&] {
                    ASSERT_NO_FATAL_FAILURE(pair());
                    ASSERT_TRUE(askForMainDisplay());
                    ASSERT_TRUE(waitUntil([&] { return decoded() >= 1; }, 30));
                    // This process ends without its destructors: what it made elsewhere goes now.
                    fs::remove_all(fs::path(usbmuxd->socketPath()).parent_path());
                    xvfb.reset();
                    std::exit(1);
                },
                false);
            std::_Exit(3);  // the scenario failed before the exit
        },
        ::testing::ExitedWithCode(1),
        "Ended with status 1: shutting down.*stopped; every held pen button and key was released");
    stopSharingHome();
    expectNothingLeftBehind();
}

// A stop signal while the main thread is held, with the pen held down: busy without end, or in a
// call that does not return. The program does not wait for it: it releases the pen on its own
// thread, says why it leaves the windows, ends with the signal's own status, and leaves no socket
// and no lock that names it for the next start to take over from.
TEST_F(CableProgramEndToEndDeathTest, AStopWhileTheMainThreadIsHeldReleasesThePenAndEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* what;
        int signal;
        std::function<void()> hold;
        std::function<bool(int)> ended;
    } cases[] = {
        {"busy", SIGTERM,
         [] {
             // Held well past every bound; a program that waits for it fails here.
             const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             while (std::chrono::steady_clock::now() < until) {
             }
             std::_Exit(5);
         },
         ::testing::ExitedWithCode(0)},
        {"in a call that does not return", SIGQUIT,
         [] {
             int never[2];
             if (pipe(never) == 0) {
                 pollfd nothing{never[0], POLLIN, 0};
                 (void)poll(&nothing, 1, 20'000);
             }
             std::_Exit(5);
         },
         ::testing::KilledBySignal(SIGQUIT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        shareHomeWithTheDeathTest();
        shareDisplayWithTheDeathTest();
        const std::string name = c.signal == SIGTERM ? "SIGTERM" : "SIGQUIT";
        EXPECT_EXIT(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);  // the program's lines, where the test reads
                // As the program blocks them in every thread before any starts: the iPad's queue
                // started before it did.
                usbQueue.runSync([] { blockTerminationSignals(); });
                run(
                    [&] {
                        ASSERT_NO_FATAL_FAILURE(pair());
                        expectStrokeThenHeldPen(
                            [&] {
                                return onIPad(
                                    [&] { return iPad->stroke(0.2f, 0.3f, 0.8f, 0.5f, 8); });
                            },
                            [&] {
                                return onIPad(
                                    [&] { return iPad->pen(Kind::contact, 0.41f, 0.4f, 0.5f); });
                            });
                        kill(getpid(), c.signal);
                        c.hold();
                    },
                    false);
                std::_Exit(3);  // the scenario failed before the signal
            },
            c.ended,
            "vellox: the windows do not answer; ending without them\nvellox: " + name +
                ": shutting down\nvellox: stopped; every held pen button and key was released\n");
        stopSharingHome();
        stopSharingDisplay();
        EXPECT_TRUE(penUp());
        expectNothingLeftBehind();
    }
}

using ProgramEndToEndDeathTest = ProgramEndToEnd;

// The X server goes while the program starts (a log-out, a server that crashed): between the
// start's check of the display and Qt's connection to it, where Qt's platform cannot be made, or
// once Qt has connected, before the receiver reaches it. The start ends as one that finds no
// display, in that one line and with status 1: never by Qt's abort, in Qt's or the X library's
// words, or with a remedy for input posting. A stop signal that came with it (a session that
// ends) ends the start in silence with status 0.
TEST_F(ProgramEndToEndDeathTest, AnXServerGoneWhileTheProgramStartsEndsTheStartInWords) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string sentence =
        "vellox: no X server answers on display :[0-9]+; start Stylora from your desktop session\n";
    const struct {
        const char* what;
        bool onceQtConnected;
        bool stopSignal;
        int status;
        std::string says;
    } cases[] = {
        {"before Qt connects", false, false, 1, sentence},
        {"before Qt connects, with a stop signal", false, true, 0, ""},
        {"once Qt connected", true, false, 1, sentence},
        {"once Qt connected, with a stop signal", true, true, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        shareHomeWithTheDeathTest();
        const auto start = [this, &c] {
            unsetenv("QT_QPA_PLATFORM");  // Qt connects to the X server, as on a desktop
            static char name[] = "vellox";
            static char* argv[] = {name, nullptr};
            int argc = 1;
            ProgramHooks hooks;
            hooks.normalPriority = true;
            const auto serverGoes = [this, &c] {
                xvfb.reset();
                // Held until read, as the program holds every stop signal.
                if (c.stopSignal) raise(SIGTERM);
            };
            (c.onceQtConnected ? hooks.afterQt : hooks.beforeQt) = serverGoes;
            return runProgram(argc, argv, std::move(hooks));
        };
        EXPECT_EXIT(
            {
                // What the program prints as it runs is seen too.
                std::fflush(stdout);
                dup2(STDERR_FILENO, STDOUT_FILENO);
                std::fprintf(stderr, "returned %d\n", start());
                std::_Exit(3);  // the program ran on without its X server
            },
            ::testing::ExitedWithCode(c.status), ::testing::MatchesRegex(c.says));
        stopSharingHome();
        expectNothingLeftBehind();
    }
}

// The X server goes while the program runs on it, and the X library under Qt is the first to find
// its connection broken: the program ends in order, in its own words and with status 1, and none
// of the library's ("XIO: fatal IO error …") is said beside them.
TEST_F(ProgramEndToEndDeathTest, AnXServerGoneWhileItRunsIsSaidInTheProgramsWordsOnly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    shareHomeWithTheDeathTest();
    const auto start = [this] {
        unsetenv("QT_QPA_PLATFORM");
        static char name[] = "vellox";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        ProgramHooks hooks;
        hooks.normalPriority = true;
        hooks.launched = [this](AppShell&) {
            auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
            ASSERT_NE(x11, nullptr);
            xvfb.reset();
            testing::roundTrip(x11->display());
        };
        return runProgram(argc, argv, std::move(hooks));
    };
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(STDERR_FILENO, STDOUT_FILENO);
            std::fprintf(stderr, "returned %d\n", start());
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(1),
        ::testing::AllOf(::testing::Not(::testing::HasSubstr("XIO")),
                         ::testing::Not(::testing::HasSubstr("X connection to")),
                         ::testing::HasSubstr("The X server went away: shutting down")));
    stopSharingHome();
    expectNothingLeftBehind();
}

// On the cable the iPad showing the main display asks for Extend: it is answered on its link
// (here the screen cannot grow, so with extendUnavailable) and its stop of that request leaves
// nothing showing: the panel's Stop goes.
TEST_F(CableProgramEndToEnd, ExtendIsAnsweredAndTheIPadsStopLeavesNothingShowing) {
    std::vector<std::string> notes;
    usbQueue.runSync(
        [&] { iPad->onNote = [&notes](const std::string& line) { notes.push_back(line); }; });
    const auto said = [&](const std::string& start) {
        bool found = false;
        usbQueue.runSync([&] {
            found = std::any_of(notes.begin(), notes.end(),
                                [&](const std::string& note) { return note.starts_with(start); });
        });
        return found;
    };
    const auto ask = [&](display::DisplaySource source, display::PixelSize size) {
        std::optional<uint32_t> session;
        usbQueue.runSync([&] {
            const auto key = iPad->videoKey();
            const auto request =
                key ? ipadsim::CableDisplayRequest::start(*key, source, size) : std::nullopt;
            if (!request || !iPad->send(request->payload)) return;
            video->expect(request->security);
            session = request->session;
        });
        return session;
    };
    const int status = run([&] {
        ASSERT_NO_FATAL_FAILURE(pair());
        const auto shown = ask(display::DisplaySource::mainDisplay(), {1920, 1080});
        ASSERT_TRUE(shown);
        const std::string showing = "display streaming (session " + std::to_string(*shown);
        ASSERT_TRUE(waitUntil([&] { return said(showing); }, 30));
        // The panel's Stop (the iPad page's Stop ends the pairing window the receiver opened).
        const auto panelStop = [] {
            return visibleButton(QStringLiteral("Stop"), {}, QStringLiteral("Stylora"));
        };
        EXPECT_TRUE(panelStop());

        // Well after the first start, as a person asks.
        waitUntil([] { return false; }, 0.6);
        const auto extend =
            ask(display::DisplaySource::virtualDisplay(), ipadsim::SimulatedWifiIPad::screenPixels);
        ASSERT_TRUE(extend);
        const std::string answered = "display stopped (session " + std::to_string(*extend);
        ASSERT_TRUE(waitUntil([&] { return said(answered); }, 10));
        ASSERT_TRUE(
            onIPad([&] { return iPad->send(display::DisplayRequest::stop(*extend)->encode()); }));
        EXPECT_TRUE(waitUntil([&] { return panelStop() == nullptr; }))
            << "the panel still shows Display mode";
    });
    EXPECT_EQ(status, 0);
}

// An iPad on Wi-Fi, paired with the code the program's settings show.
class WifiProgramEndToEnd : public ProgramEndToEnd {
protected:
    platform::AsioSerialQueue iPadQueue{"e2e.ipad"};
    std::unique_ptr<ipadsim::SimulatedWifiIPad> iPad;
    std::set<uint16_t> before;

    void SetUp() override {
        ProgramEndToEnd::SetUp();
        if (IsSkipped()) return;
        settings(false, true);
        setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + (home / "no-usbmuxd").string()).c_str(), 1);
        before = testsupport::udpPortsOf(getpid());
    }
    void TearDown() override {
        iPadQueue.runSync([&] { iPad.reset(); });
        ProgramEndToEnd::TearDown();
    }

    bool onIPad(const std::function<bool()>& step) {
        bool result = false;
        iPadQueue.runSync([&] { result = step(); });
        return result;
    }

    // On the program's main loop: finds its port, reads the code in Settings › iPad and pairs.
    void pair() {
        // The program listens on one new UDP port (`ss -lup` would show it).
        std::set<uint16_t> listening;
        ASSERT_TRUE(waitUntil([&] {
            listening.clear();
            for (uint16_t port : testsupport::udpPortsOf(getpid()))
                if (!before.contains(port)) listening.insert(port);
            return listening.size() == 1;
        }));
        ASSERT_TRUE(click(QStringLiteral("Settings…")));
        ASSERT_TRUE(click(QStringLiteral("iPad")));
        if (!waitUntil([] { return shownPairingCode().has_value(); }, 2)) {
            ASSERT_TRUE(click(QStringLiteral("Pair")));
        }
        ASSERT_TRUE(waitUntil([] { return shownPairingCode().has_value(); }));
        const std::string code = *shownPairingCode();

        char host[256] = {};
        gethostname(host, sizeof host - 1);
        iPadQueue.runSync([&] {
            iPad = std::make_unique<ipadsim::SimulatedWifiIPad>(
                iPadQueue, std::make_shared<platform::NgtcpQuicTransport>(),
                ipadsim::SimulatedWifiIPad::Options{"Sketch iPad"});
        });
        const ipadsim::SimulatedWifiIPad::Mac mac{"127.0.0.1", *listening.begin(), host};
        ASSERT_TRUE(onIPad([&] { return iPad->pairWithCode(code, mac); }));
        ASSERT_TRUE(waitUntil([&] { return onIPad([&] { return iPad->isEstablished(); }); }));
    }

    std::optional<ipadsim::WifiVideoReceiver::Figures> video() {
        std::optional<ipadsim::WifiVideoReceiver::Figures> figures;
        iPadQueue.runSync([&] {
            if (iPad && iPad->video()) figures = iPad->video()->figures();
        });
        return figures;
    }
    display::SharedPixelBuffer lastPicture() {
        display::SharedPixelBuffer picture;
        iPadQueue.runSync([&] {
            if (iPad && iPad->video()) picture = iPad->video()->lastPicture();
        });
        return picture;
    }
};

TEST_F(WifiProgramEndToEnd, AnIPadPairedWithTheShownCodeDrawsAndIsReleasedAtQuit) {
    const int status = run([&] {
        ASSERT_NO_FATAL_FAILURE(pair());
        expectStrokeThenHeldPen(
            [&] { return onIPad([&] { return iPad->stroke(0.2f, 0.3f, 0.8f, 0.5f, 8); }); },
            [&] { return onIPad([&] { return iPad->pen(Kind::contact, 0.41f, 0.4f, 0.5f); }); });
    });
    stopFeeding();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(penUp());
}

TEST_F(WifiProgramEndToEnd, DisplayModeShowsTheScreenAndAMovingPointerKeepsFramesComing) {
    display::testing::TestDesktop desktop(xvfb->displayName());
    ASSERT_TRUE(desktop.ok());
    desktop.warpPointer(1279, 799);  // the cursor stays out of the compared picture's way
    display::TestCard card{{1280, 800}};
    card.typed = "Shown on the iPad";
    const display::PixelBuffer shown = *card.render();
    desktop.put(desktop.root(), shown);
    desktop.sync();

    const int status = run([&] {
        ASSERT_NO_FATAL_FAILURE(pair());
        ASSERT_TRUE(
            onIPad([&] { return iPad->requestDisplay(display::DisplaySource::mainDisplay()); }));
        // A pointer moving in the corner keeps frames coming, and the encoder refining the picture.
        int wiggle = 0;
        const auto moving = [&] {
            desktop.warpPointer(++wiggle % 2 == 0 ? 1270 : 1279, 799);
            desktop.sync();
        };
        ASSERT_TRUE(waitUntil(
            [&] {
                moving();
                const auto figures = video();
                return figures && figures->decoded >= 10;
            },
            30));
        const int64_t decoded = video()->decoded;
        ASSERT_TRUE(waitUntil(
            [&] {
                moving();
                return video()->decoded >= decoded + 5;
            },
            30))
            << "decoded " << video()->decoded << " after " << decoded << "; "
            << video()->closed.value_or("still open");
        // The encoder refines a still screen frame after frame: the decoded picture comes to
        // match it (a slow machine takes longer). 35 dB is far above a shifted, mis-scaled or
        // wrongly converted picture.
        double psnr = 0;
        int64_t judged = -1;
        const bool matched = waitUntil(
            [&] {
                moving();
                const auto figures = video();
                if (!figures || figures->decoded == judged) return false;
                judged = figures->decoded;
                const auto picture = lastPicture();
                if (!picture || picture->size != display::PixelSize{1280, 800}) return false;
                psnr = lumaPsnr(shown, *picture);
                return psnr > 35.0;
            },
            40);
        EXPECT_TRUE(matched) << "luma PSNR " << psnr << " dB after " << judged << " pictures";
        RecordProperty("luma_psnr_db", std::to_string(psnr));
        const auto figures = video();
        EXPECT_EQ(figures->decodeErrors, 0);
        // The delay needs the clocks matched first, which a short run may not reach.
        if (figures->captureToDecoded)
            RecordProperty("capture_to_decoded_p50_ns",
                           std::to_string(figures->captureToDecoded->p50()));
    });
    EXPECT_EQ(status, 0);
}

// Extend: the screen has room to grow right of the desktop.
class ExtendProgramEndToEnd : public WifiProgramEndToEnd {
protected:
    ExtendProgramEndToEnd() { largestScreen = {4096, 2400}; }
};

TEST_F(ExtendProgramEndToEnd, ExtendMakesTheMonitorAndStoppingDisplayModeRemovesIt) {
    display::RandrVirtualDisplayShim randr(xvfb->displayName());
    if (!randr.isSupported()) GTEST_SKIP() << "this Xvfb has no RandR 1.5 monitors";
    display::X11DisplaySources sources(xvfb->displayName());
    display::testing::TestDesktop desktop(xvfb->displayName());
    ASSERT_TRUE(desktop.ok());
    const auto ownMonitors = [&] {
        const auto names = sources.screenNames();
        return std::count_if(names.begin(), names.end(),
                             [](const auto& entry) { return entry.second == "Stylora Display"; });
    };
    ASSERT_EQ(ownMonitors(), 0);

    const int status = run([&] {
        ASSERT_NO_FATAL_FAILURE(pair());
        ASSERT_TRUE(onIPad([&] {
            return iPad->requestDisplay(display::DisplaySource::virtualDisplay(),
                                        ipadsim::SimulatedWifiIPad::screenPixels);
        }));
        ASSERT_TRUE(waitUntil([&] { return ownMonitors() == 1; }, 30));
        EXPECT_GT(desktop.screenSize().first, 1280);
        // The new screen's picture reaches the iPad.
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto figures = video();
                return figures && figures->decoded >= 1;
            },
            30))
            << (video() ? video()->closed.value_or("open, nothing decoded") : "no video stream");

        ASSERT_TRUE(onIPad([&] { return iPad->stopDisplay(); }));
        EXPECT_TRUE(waitUntil([&] { return ownMonitors() == 0; }, 30))
            << "the monitor stayed after the iPad left Display mode";
        EXPECT_TRUE(waitUntil(
            [&] {
                return desktop.screenSize() == std::pair<int, int>{1280, 800};
            },
            10));
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ownMonitors(), 0);
}

// Extend on a Wayland desktop: a private pipewire whose producer takes its consumer's size, as the
// desktop's virtual screen does, and a stand-in portal offering virtual screens on a private
// session bus. Screen sharing was allowed before (its restore token is kept).
class WaylandExtendProgramEndToEnd : public WifiProgramEndToEnd {
protected:
    std::unique_ptr<testsupport::PipeWireDaemon> pipewire;
    std::unique_ptr<testsupport::DbusDaemon> bus;
    std::unique_ptr<display::testing::TestVideoProducer> producer;
    std::unique_ptr<display::testing::StandInPortal> portal;
    // How long the desktop's dialog stays open before the user answers it.
    uint64_t dialogOpenNanos = 0;
    std::mutex notesLock;
    std::vector<std::string> notes;

    void SetUp() override {
        WifiProgramEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string why;
        pipewire = testsupport::PipeWireDaemon::start(why);
        if (!pipewire) GTEST_SKIP() << why;
        bus = testsupport::DbusDaemon::start(why);
        ASSERT_TRUE(bus) << why;
        producer = display::testing::TestVideoProducer::start(
            pipewire->connect(), *display::TestCard{{640, 360}}.render(),
            display::testing::TestVideoProducer::Order::bgrx, why, true);
        ASSERT_TRUE(producer) << why;
        display::testing::StandInPortal::Options options;
        options.sourceTypes = 1 | 2 | 4;
        options.node = [this] { return producer->nodeID(); };
        options.remote = [this] { return pipewire->connect(); };
        options.dialogOpenNanos = dialogOpenNanos;
        portal = display::testing::StandInPortal::start(bus->address(), options, why);
        ASSERT_TRUE(portal) << why;
        std::ofstream(home / "config/vellox/defaults.json")
            << "{\"routes.usb\": false, \"routes.wifi\": true, \"onboarding.done.v1\": true, "
               "\"display.portalRestoreToken.v1\": \"restore-0\"}\n";
        setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
        setenv("XDG_SESSION_TYPE", "wayland", 1);
    }
    void TearDown() override {
        unsetenv("XDG_SESSION_TYPE");
        WifiProgramEndToEnd::TearDown();
    }

    // On the program's main loop, once paired: the iPad's notes are kept from here on.
    void keepNotes() {
        iPadQueue.runSync([&] {
            iPad->onNote = [this](const std::string& line) {
                std::lock_guard guard(notesLock);
                notes.push_back(line);
            };
        });
    }
    int notesStartingWith(const std::string& start) {
        std::lock_guard guard(notesLock);
        return static_cast<int>(std::count_if(
            notes.begin(), notes.end(), [&](const auto& line) { return line.starts_with(start); }));
    }
    bool askToExtend() {
        return onIPad([&] {
            return iPad->requestDisplay(display::DisplaySource::virtualDisplay(),
                                        ipadsim::SimulatedWifiIPad::screenPixels);
        });
    }
    // Display replies the iPad got that stopped its session with this reason.
    int stoppedWith(display::DisplayStopReason reason) {
        const std::string wanted = "): " + std::string(ipadsim::displayStopWords(reason));
        std::lock_guard guard(notesLock);
        return static_cast<int>(std::count_if(notes.begin(), notes.end(), [&](const auto& line) {
            return line.starts_with("display stopped") && line.ends_with(wanted);
        }));
    }
    bool decodedAtLeast(int64_t pictures) {
        const auto figures = video();
        return figures && figures->decoded >= pictures;
    }
};

// The iPad extends the desktop: the portal makes a virtual screen of the Extend size through the
// stream's size, and its picture reaches the iPad. "Stop sharing" in the desktop pauses Display
// mode (the iPad hears pausedOnMac, and a new request is refused so) until the owner's Resume;
// the next request restores the kept choice without a dialog.
TEST_F(WaylandExtendProgramEndToEnd, ExtendThroughThePortalAndStopSharingPausesUntilResume) {
    using display::DisplayStopReason;
    const int status = run([&] {
        ASSERT_NO_FATAL_FAILURE(pair());
        keepNotes();
        const auto extend = [&] { return askToExtend(); };
        ASSERT_TRUE(extend());
        ASSERT_TRUE(waitUntil([&] { return decodedAtLeast(1); }, 30))
            << (video() ? video()->closed.value_or("open, nothing decoded") : "no video stream");
        const auto spec =
            display::ExtendLifecycle::virtualSize(ipadsim::SimulatedWifiIPad::screenPixels, false);
        ASSERT_TRUE(spec);
        const display::PixelSize negotiated = producer->size(spec->points);
        const display::PixelSize doubled{spec->points.width * 2, spec->points.height * 2};
        EXPECT_TRUE(negotiated == spec->points || negotiated == doubled)
            << negotiated.description();
        ASSERT_FALSE(portal->selections().empty());
        EXPECT_EQ(portal->selections().back().types, 4u);

        portal->closeSessions();
        ASSERT_TRUE(
            waitUntil([&] { return stoppedWith(DisplayStopReason::pausedOnMac) == 1; }, 20));
        ASSERT_TRUE(extend());
        ASSERT_TRUE(waitUntil([&] { return stoppedWith(DisplayStopReason::pausedOnMac) == 2; }, 20))
            << "a request while paused is refused as paused";

        ASSERT_TRUE(click(QStringLiteral("Resume")));
        // A new virtual screen is made at most every two seconds.
        waitUntil([] { return false; }, 2.1);
        const int64_t before = video() ? video()->decoded : 0;
        ASSERT_TRUE(extend());
        ASSERT_TRUE(waitUntil([&] { return decodedAtLeast(before + 1); }, 30));
        EXPECT_EQ(portal->selections().back().restoreToken, "restore-1");
        ASSERT_TRUE(onIPad([&] { return iPad->stopDisplay(); }));
        EXPECT_TRUE(waitUntil([&] { return portal->sessionsClosedByClient() >= 1; }, 20))
            << "the virtual screen's session stayed after the iPad left Display mode";
    });
    EXPECT_EQ(status, 0);
}

// The desktop's dialog stays open 12 s, as it does for a user who reads it.
class WaylandExtendDialogEndToEnd : public WaylandExtendProgramEndToEnd {
protected:
    WaylandExtendDialogEndToEnd() { dialogOpenNanos = 12'000'000'000; }
};

// While the user reads the dialog the program goes on: the iPad hears "starting" long before it
// would ask again, and the new screen's picture follows the user's answer, from the one session
// its one request started, through one dialog.
TEST_F(WaylandExtendDialogEndToEnd, TheIPadHearsStartingWhileTheDialogIsOpen) {
    const int status = run([&] {
        ASSERT_NO_FATAL_FAILURE(pair());
        keepNotes();
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(askToExtend());
        ASSERT_TRUE(waitUntil([&] { return notesStartingWith("display starting") > 0; }, 30));
        const auto answered = std::chrono::steady_clock::now() - asked;
        EXPECT_LT(answered, std::chrono::nanoseconds(display::DisplayModeCore::requestTimeout))
            << "the iPad would have asked again";
        EXPECT_FALSE(decodedAtLeast(1)) << "shown before the user answered";
        ASSERT_TRUE(waitUntil([&] { return decodedAtLeast(1); }, 40))
            << (video() ? video()->closed.value_or("open, nothing decoded") : "no video stream");
        EXPECT_EQ(notesStartingWith("display starting"), 1);
        EXPECT_EQ(notesStartingWith("display stopped"), 0);
        EXPECT_EQ(portal->selections().size(), 1u);
    });
    EXPECT_EQ(status, 0);
}

// SIGTERM while the dialog is open ends the program in order at once: the iPad is told the
// computer stopped, the dialog is withdrawn with its session, and the exit status is 0.
TEST_F(WaylandExtendDialogEndToEnd, SigtermWhileTheDialogIsOpenEndsTheProgramInOrder) {
    std::optional<std::chrono::steady_clock::time_point> signalled;
    const int status = run(
        [&] {
            ASSERT_NO_FATAL_FAILURE(pair());
            keepNotes();
            ASSERT_TRUE(askToExtend());
            ASSERT_TRUE(waitUntil([&] { return notesStartingWith("display starting") > 0; }, 30));
            // Signals are blocked on this thread and read by the program's main loop.
            signalled = std::chrono::steady_clock::now();
            ASSERT_EQ(raise(SIGTERM), 0);
            auto& display = dynamic_cast<companion::DisplayController&>(shell->model().display());
            ASSERT_TRUE(waitUntil([&] { return display.isShutDown(); }, 20));
        },
        false);
    ASSERT_TRUE(signalled);
    EXPECT_LT(std::chrono::steady_clock::now() - *signalled, std::chrono::seconds(8))
        << "the program waited for the dialog";
    EXPECT_EQ(status, 0);
    const auto told = [&] {
        return stoppedWith(display::DisplayStopReason::macStopped) == 1 &&
               portal->sessionsClosedByClient() >= 1;
    };
    for (int i = 0; i < 200 && !told(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(stoppedWith(display::DisplayStopReason::macStopped), 1);
    EXPECT_GE(portal->sessionsClosedByClient(), 1) << "the dialog stayed open";
    EXPECT_FALSE(decodedAtLeast(1));
}

}  // namespace
}  // namespace vellox::app

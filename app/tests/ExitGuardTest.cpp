// Qt's X11 platform ends the program with exit(1) on the main thread the moment its X server goes
// away, while the receiver's queue may be posting to that server through XTest. The program's
// guard makes that exit end in order: its end runs first, on the main thread, and the process
// ends with Qt's status rather than tearing the libraries down under the posting thread.

#include "app/ExitGuard.h"
#include "PenInputCore/PenSample.h"
#include "PenInputLinux/XtestEventSink.h"
#include "Platform/BrokenPipes.h"
#include "PlatformLinux/AsioSerialQueue.h"
#include "TestSupport/XvfbServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>

namespace vellox::app {
namespace {

TEST(ExitGuardDeathTest, AnExitWhileTheReceiverPostsToALostXServerEndsInOrder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string why;
    auto server = testsupport::XvfbServer::start(why);
    if (!server) GTEST_SKIP() << why;
    EXPECT_EXIT(
        {
            // As the program does: the posts that find the server gone fail, not by SIGPIPE.
            platform::keepBrokenPipesFromEndingTheProcess();
            platform::AsioSerialQueue queue("vellox.receiver");
            auto sink =
                probe::XtestEventSink::open(probe::ProbeEventEncoder{}, server->displayName());
            if (!sink) std::_Exit(3);
            std::promise<void> lossSaid;
            bool said = false;
            sink->setNotices([&](bool, const std::string&) {
                if (!std::exchange(said, true)) lossSaid.set_value();
            });
            // The pen moves without end on the receiver's queue, as a stroke does.
            std::atomic<bool> stopped{false};
            int step = 0;
            std::function<void()> draw = [&] {
                if (stopped.load()) return;
                try {
                    sink->post(
                        probe::ProbeEvent(probe::ProbeAction::drag,
                                          probe::PenSample({100.0 + step++ % 500, 200}, {0, 0}, 0.5,
                                                           probe::Tilt(0, 0), 0),
                                          probe::PenPointer::pen));
                } catch (const std::exception&) {
                    // The post that finds the server gone fails; the stroke goes on.
                }
                queue.post(draw);
            };
            queue.post(draw);
            if (!server->stopKeepingItsNumber()) std::_Exit(4);
            lossSaid.get_future().wait();

            ExitGuard guard([&](int status) {
                queue.runSync([&] { stopped.store(true); });
                server.reset();  // gives its number back: nothing else will
                std::fprintf(stderr, "ended in order with status %d\n", status);
            });
            std::exit(1);
        },
        ::testing::ExitedWithCode(1), "ended in order with status 1");
}

// What Qt and the queues make on first use, once the program runs: a static object made after the
// guard. The guard's end still finds it, as the windows' fonts and the cable's keepalive frame.
struct MadeLater {
    ~MadeLater() { gone = true; }
    static inline std::atomic<bool> gone{false};
};

TEST(ExitGuardDeathTest, TheEndRunsBeforeStaticObjectsMadeAfterTheGuardAreDestroyed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ExitGuard guard([](int status) {
                std::fprintf(stderr, "ended with status %d, %s\n", status,
                             MadeLater::gone ? "too late" : "in time");
            });
            static MadeLater later;
            (void)later;
            std::exit(1);
        },
        ::testing::ExitedWithCode(1), "ended with status 1, in time");
}

}  // namespace
}  // namespace vellox::app

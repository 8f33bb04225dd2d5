// A stop signal ends the program whatever holds its main thread: the watch reads the signals on a
// thread of its own, hands the first to the main loop, and when the main loop does not take it,
// does not finish the end, or does not go once the end is said, it ends the program itself,
// once. Each case runs in a process of its own, where the signals are blocked as the program
// blocks them, and says how it ended.

#include "app/StopSignalWatch.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace vellox::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The first stop signal, once the watch handed it over.
TerminationSignal handedOver(StopSignalWatch& watch) {
    pollfd readable{watch.handedOver(), POLLIN, 0};
    while (poll(&readable, 1, -1) < 0) {
    }
    return watch.takeHandedOver().value();
}

void hold() {
    StopSignalWatch::waitForTheEnd();
}

struct Case {
    const char* what;
    int signal;  // sent to the process
    StopSignalWatch::Bounds bounds;
    // The main thread's part, once the signal is sent.
    std::function<void(StopSignalWatch&)> main;
    int status;
    std::string says;
    // Sent to the main thread alone (raise), which the watch never reads.
    bool toMainThread = false;
    // The watch's ordered end takes a moment before the process goes.
    bool endLingers = false;
};

TEST(StopSignalWatchDeathTest, TheEndIsTheMainLoopsWhenItAnswersAndTheWatchsOnceWhenItDoesNot) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const StopSignalWatch::Bounds quick{.taken = 300ms, .finished = 600ms, .gone = 300ms};
    // Long enough that nothing but a second signal, or a main loop that gives up, ends the wait
    // soon: what a second signal leaves the main loop to finish the end is `taken`.
    const StopSignalWatch::Bounds slow{.taken = 1s, .finished = 20s, .gone = 20s};
    const StopSignalWatch::Bounds slower{.taken = 20s, .finished = 20s, .gone = 20s};
    const Case cases[] = {
        {"the main loop takes the signal and ends in time", SIGTERM, quick,
         [](StopSignalWatch& watch) {
             const TerminationSignal signal = handedOver(watch);
             std::fprintf(stderr, "took %s\n", signal.name.c_str());
             if (!watch.beginEnd(signal) || !watch.endSaid(0, std::nullopt))
                 std::fprintf(stderr, "refused\n");
         },
         0, "took SIGTERM\nno end\n"},
        {"the main thread never answers", SIGTERM, quick, [](StopSignalWatch&) { hold(); }, 2,
         "in order after SIGTERM\n"},
        {"the main loop begins the end and never says it", SIGTERM, quick,
         [](StopSignalWatch& watch) {
             watch.beginEnd(handedOver(watch));
             hold();
         },
         2, "in order after SIGTERM, begun there\n"},
        {"a signal to the main thread alone, read there", SIGTERM, quick,
         [](StopSignalWatch& watch) {
             watch.beginEnd(TerminationSignal{SIGTERM, "SIGTERM"});
             hold();
         },
         2, "in order after SIGTERM, begun there\n", true},
        {"the main loop says the end and is never gone", SIGTERM, quick,
         [](StopSignalWatch& watch) {
             watch.beginEnd(handedOver(watch));
             watch.endSaid(0, std::nullopt);
             hold();
         },
         3, "at once with status 0\n"},
        {"SIGQUIT said, then its own action", SIGQUIT, quick,
         [](StopSignalWatch& watch) {
             watch.beginEnd(handedOver(watch));
             watch.endSaid(0, SIGQUIT);
             hold();
         },
         3, "at once with status 0 by signal 3\n"},
        {"a second signal while the main thread does not answer", SIGTERM, slower,
         [](StopSignalWatch& watch) {
             (void)handedOver(watch);
             kill(getpid(), SIGINT);
             hold();
         },
         2, "in order after SIGTERM, soon\n"},
        {"a second signal while the begun end waits", SIGTERM, slow,
         [](StopSignalWatch& watch) {
             watch.beginEnd(handedOver(watch));
             kill(getpid(), SIGINT);
             hold();
         },
         2, "in order after SIGTERM, begun there, soon\n"},
        {"a second signal once the end is said", SIGTERM, slow,
         [](StopSignalWatch& watch) {
             watch.beginEnd(handedOver(watch));
             watch.endSaid(0, std::nullopt);
             kill(getpid(), SIGINT);
             hold();
         },
         3, "at once with status 0 after SIGINT again, soon\n"},
        {"the main loop comes back once the watch has the end", SIGTERM, quick,
         [](StopSignalWatch& watch) {
             (void)handedOver(watch);
             std::this_thread::sleep_for(800ms);
             std::fprintf(stderr, "%s\n", watch.beginEnd() ? "begun here too" : "refused here");
             hold();
         },
         2, "in order after SIGTERM\nrefused here\n", false, true},
        {"the main loop hands over the end it cannot finish", SIGTERM, slow,
         [](StopSignalWatch& watch) {
             watch.beginEnd(handedOver(watch));
             watch.handOver();
             hold();
         },
         2, "in order after SIGTERM, begun there, soon\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = [&c] {
            // As the program does before any thread starts.
            blockTerminationSignals();
            const auto sent = Clock::now();
            // Ends that come well before the bounds that would have brought them.
            const auto soon = [&] {
                return Clock::now() - sent < c.bounds.finished / 2 ? ", soon" : "";
            };
            StopSignalWatch watch(
                c.bounds,
                {.inOrder =
                     [&](const std::optional<TerminationSignal>& signal, bool begun) {
                         std::fprintf(stderr, "in order after %s%s%s\n",
                                      signal ? signal->name.c_str() : "nothing",
                                      begun ? ", begun there" : "", soon());
                         if (c.endLingers) std::this_thread::sleep_for(1s);
                         _exit(2);
                     },
                 .atOnce =
                     [&](int status, std::optional<int> signal,
                         const std::optional<TerminationSignal>& again) {
                         std::fprintf(
                             stderr, "at once with status %d%s%s%s\n", status,
                             signal ? (" by signal " + std::to_string(*signal)).c_str() : "",
                             again ? (" after " + again->name + " again").c_str() : "", soon());
                         _exit(3);
                     }});
            if (!watch.watching()) _exit(4);
            if (c.toMainThread)
                raise(c.signal);
            else
                kill(getpid(), c.signal);
            c.main(watch);
        };
        EXPECT_EXIT(
            {
                run();
                // The watch did not end the process: it went with its scope.
                std::fprintf(stderr, "no end\n");
                _exit(0);
            },
            ::testing::ExitedWithCode(c.status), "^" + c.says + "$");
    }
}

}  // namespace
}  // namespace vellox::app

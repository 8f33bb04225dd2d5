/*
 * Checks that a latency activity holds a logind idle inhibitor exactly as long as its hold object
 * lives. Each test starts a private bus with a fake logind on it; the fake records the request and
 * keeps a watched pipe end, whose state tells whether the lock is still held.
 */
#include "PlatformLinux/LogindLatencyActivity.h"
#include "PlatformLinux/tests/FakeLogind.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace vellox::platform;
using namespace vellox::platform::testing;

namespace {

// What reading the watched end of an inhibitor's pipe says: "held" while the caller keeps its
// end open, "released" at end of file.
std::string pipeState(int watch) {
    char byte = 0;
    for (int i = 0; i < 200; ++i) {
        // Zero means that no write end is left open. EAGAIN means one is open with nothing
        // written, which relies on the watched end being non-blocking.
        const ssize_t n = read(watch, &byte, 1);
        if (n == 0) return "released";
        if (n < 0 && errno != EAGAIN) return "error";
        // The release reaches the pipe as soon as the descriptor closes; give it a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Reached only after 200 tries 5 ms apart, so this answer takes at least a second.
    return "held";
}

}  // namespace

TEST(LogindLatencyActivity, HoldsAnIdleBlockLockUntilEnded) {
    PrivateBus bus;
    if (!bus.failure.empty()) GTEST_SKIP() << "no D-Bus daemon could be started: " << bus.failure;
    FakeLogind logind(bus.address);
    ASSERT_TRUE(logind.ready);
    LogindLatencyActivity activity(bus.address);

    auto hold = activity.begin("Wi-Fi pen input from an iPad");
    ASSERT_TRUE(hold);
    int watch = -1;
    {
        // The scope ends before the polling below, so the fake's mutex is not held during it; the
        // descriptor is copied out for that.
        std::lock_guard lock(logind.mutex);
        ASSERT_EQ(logind.inhibitors.size(), 1u);
        const auto& taken = logind.inhibitors.front();
        EXPECT_EQ(taken.what, "idle");
        EXPECT_EQ(taken.who, "Stylora");
        EXPECT_EQ(taken.why, "Wi-Fi pen input from an iPad");
        EXPECT_EQ(taken.mode, "block");
        watch = taken.watch;
    }
    EXPECT_EQ(pipeState(watch), "held");
    hold.reset();
    EXPECT_EQ(pipeState(watch), "released");
}

TEST(LogindLatencyActivity, NothingIsHeldWithoutLogindOrWhenItRefuses) {
    // Stands before the skip, so it is checked even where no daemon starts.
    EXPECT_FALSE(LogindLatencyActivity("unix:path=/nonexistent/vellox-bus").begin("x"));
    PrivateBus bus;
    if (!bus.failure.empty()) GTEST_SKIP() << "no D-Bus daemon could be started: " << bus.failure;
    EXPECT_FALSE(LogindLatencyActivity(bus.address).begin("x")) << "nobody owns login1";
    FakeLogind logind(bus.address);
    ASSERT_TRUE(logind.ready);
    {
        std::lock_guard lock(logind.mutex);
        logind.refuseInhibit = true;
    }
    EXPECT_FALSE(LogindLatencyActivity(bus.address).begin("x"));
}

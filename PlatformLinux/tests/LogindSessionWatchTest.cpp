#include "PlatformLinux/LogindSessionWatch.h"

#include "PlatformLinux/tests/FakeLogind.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace vellox::platform;
using namespace vellox::platform::testing;

namespace {

constexpr uint64_t shortRetryNanos = 100'000'000;

// Waits (at most ten seconds) until it holds.
bool eventually(const std::function<bool()>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool comesTo(const LogindSessionWatch& watch, const LoginSessionState& expected) {
    return eventually([&] { return watch.observe() == expected; });
}

}  // namespace

// The first reading, then only logind's signals: no question is asked per observation, and a
// session without a lock hint has no lock state.
TEST(LogindSessionWatch, FollowsTheSessionFromLogindsSignals) {
    PrivateBus bus;
    if (!bus.failure.empty()) GTEST_SKIP() << "no D-Bus daemon could be started: " << bus.failure;
    FakeLogind logind(bus.address);
    ASSERT_TRUE(logind.ready);
    {
        std::lock_guard lock(logind.mutex);
        logind.properties = {{"Active", true}, {"Type", std::string("x11")}};
    }
    LogindSessionWatch watch(bus.address, shortRetryNanos);
    EXPECT_TRUE(comesTo(watch, {std::nullopt, true})) << "no lock hint: no lock state";

    logind.change({{"LockedHint", true}});
    EXPECT_TRUE(comesTo(watch, {true, true}));
    logind.change({{"LockedHint", false}, {"Active", false}});
    EXPECT_TRUE(comesTo(watch, {false, false}));
    // A value of the wrong type changes nothing.
    logind.change({{"LockedHint", std::string("locked")}, {"Active", true}});
    EXPECT_TRUE(comesTo(watch, {false, true}));

    std::size_t calls = 0;
    {
        std::lock_guard lock(logind.mutex);
        calls = logind.calls;
    }
    for (int i = 0; i < 50; ++i)
        (void)watch.observe();
    std::lock_guard lock(logind.mutex);
    EXPECT_EQ(logind.calls, calls) << "observations ask logind nothing";
}

// Another client of the bus may send the watch's connection alone a change shaped like logind's
// (the bus filters only signals sent to everyone): it changes nothing, while logind's own changes
// are still followed.
TEST(LogindSessionWatch, TakesChangesFromLogindAloneNotFromAnotherClient) {
    PrivateBus bus;
    if (!bus.failure.empty()) GTEST_SKIP() << "no D-Bus daemon could be started: " << bus.failure;
    FakeLogind logind(bus.address);
    ASSERT_TRUE(logind.ready);
    {
        std::lock_guard lock(logind.mutex);
        logind.properties = {{"Active", true}, {"LockedHint", true}};
    }
    LogindSessionWatch watch(bus.address, shortRetryNanos);
    ASSERT_TRUE(comesTo(watch, {true, true}));
    std::string watcher;
    {
        std::lock_guard lock(logind.mutex);
        ASSERT_EQ(logind.askedBy.size(), 1u);
        watcher = *logind.askedBy.begin();
    }

    FakeLogind::forgeChange(bus.address, watcher, {{"LockedHint", false}});
    logind.change({{"Active", false}});
    EXPECT_TRUE(comesTo(watch, {true, false})) << "the forged unlock was believed";
    logind.change({{"LockedHint", false}});
    EXPECT_TRUE(comesTo(watch, {false, false}));
}

// A logind that takes calls and never answers them leaves the state unknown, however often it is
// observed; once it answers again, the next attempt reads the session.
TEST(LogindSessionWatch, ABusThatDoesNotAnswerLeavesTheStateUnknownUntilItDoes) {
    PrivateBus bus;
    if (!bus.failure.empty()) GTEST_SKIP() << "no D-Bus daemon could be started: " << bus.failure;
    FakeLogind logind(bus.address);
    ASSERT_TRUE(logind.ready);
    {
        std::lock_guard lock(logind.mutex);
        logind.answering = false;
        logind.properties = {{"Active", true}, {"LockedHint", false}};
    }
    LogindSessionWatch watch(bus.address, shortRetryNanos);
    // One call timed out, the next is waiting.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(logind.mutex);
        return logind.calls >= 2;
    })) << "the watch never asked";
    EXPECT_EQ(watch.observe(), LoginSessionState{});

    {
        std::lock_guard lock(logind.mutex);
        logind.answering = true;
    }
    EXPECT_TRUE(comesTo(watch, {false, true}));
}

TEST(LogindSessionWatch, NoBusSaysNothing) {
    LogindSessionWatch watch("unix:path=/nonexistent/vellox-bus", shortRetryNanos);
    EXPECT_EQ(watch.observe(), LoginSessionState{});
}

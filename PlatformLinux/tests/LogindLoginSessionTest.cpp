/*
 * Checks how the login session's state is read from logind: a table of replies is loaded into a
 * fake on a private bus, and one reader observes each in turn. A property that is absent or of the
 * wrong type, or a session that cannot be found, has to come out as unknown rather than false. The
 * remaining tests cover a bus or login service that is not there, and the in-memory session that
 * returns what was set.
 */
#include "PlatformLinux/LogindLoginSession.h"

#include "PlatformLinux/tests/FakeLogind.h"

#include <gtest/gtest.h>

using namespace vellox::platform;
using namespace vellox::platform::testing;

TEST(LogindLoginSession, ReadsTheSessionFromLogind) {
    PrivateBus bus;
    if (!bus.failure.empty()) GTEST_SKIP() << "no D-Bus daemon could be started: " << bus.failure;
    FakeLogind logind(bus.address);
    ASSERT_TRUE(logind.ready);
    LogindLoginSession session(bus.address);

    struct Case {
        const char* name;
        bool inSession;
        std::string display;
        std::map<std::string, Value> properties;
        bool sessionGone;
        // The screen lock comes first, then whether the session is active: LockedHint true with
        // Active false gives {true, false}.
        LoginSessionState expected;
    };
    // Id and Type are extra entries that must not disturb the two that are read.
    const std::map<std::string, Value> typical = {{"Id", std::string("32")},
                                                  {"Active", true},
                                                  {"LockedHint", false},
                                                  {"Type", std::string("x11")}};
    const Case cases[] = {
        {"in front, unlocked", true, "", typical, false, {false, true}},
        {"locked, switched away",
         true,
         "",
         {{"Active", false}, {"LockedHint", true}},
         false,
         {true, false}},
        {"no lock hint: not known", true, "", {{"Active", true}}, false, {std::nullopt, true}},
        {"no active flag: absent", true, "", {{"LockedHint", true}}, false, {true, std::nullopt}},
        {"wrong types",
         true,
         "",
         {{"Active", std::string("yes")}, {"LockedHint", std::string("no")}},
         false,
         {std::nullopt, std::nullopt}},
        {"empty dictionary", true, "", {}, false, {std::nullopt, std::nullopt}},
        {"session gone", true, "", typical, true, {std::nullopt, std::nullopt}},
        {"outside a session, display session",
         false,
         FakeLogind::sessionPath,
         {{"Active", false}, {"LockedHint", true}},
         false,
         {true, false}},
        {"outside a session, no display", false, "/", typical, false, {std::nullopt, std::nullopt}},
    };
    // The same reader serves all rows, so a value kept from an earlier one would show: the second
    // row gives locked as true, and the third, without a hint, must give nullopt.
    for (const auto& c : cases) {
        {
            std::lock_guard lock(logind.mutex);
            logind.inSession = c.inSession;
            // An empty display in a row stands for the fake's usual session path; "/" is passed on
            // as it is and means no display session.
            logind.display = c.display.empty() ? FakeLogind::sessionPath : c.display;
            logind.properties = c.properties;
            logind.sessionGone = c.sessionGone;
        }
        EXPECT_EQ(session.observe(), c.expected) << c.name;
    }
    std::lock_guard lock(logind.mutex);
    // The session asked for is that of the calling process, here the test itself.
    EXPECT_EQ(logind.askedPid, static_cast<uint32_t>(getpid()));
    // Every observation came over one connection: the bus announces each new one to all.
    EXPECT_EQ(logind.askedBy.size(), 1u);
}

TEST(LogindLoginSession, NoBusOrNoLogindSaysNothing) {
    EXPECT_EQ(LogindLoginSession("unix:path=/nonexistent/vellox-bus").observe(),
              LoginSessionState{});
    PrivateBus bus;
    if (!bus.failure.empty()) GTEST_SKIP() << "no D-Bus daemon could be started: " << bus.failure;
    // A bus on which nobody owns the login service.
    EXPECT_EQ(LogindLoginSession(bus.address).observe(), LoginSessionState{});
}

TEST(MemoryLoginSession, ReturnsWhatWasSet) {
    MemoryLoginSession session;
    EXPECT_EQ(session.observe(), LoginSessionState{});
    session.set({true, false});
    EXPECT_EQ(session.observe(), (LoginSessionState{true, false}));
    // Reads through a const reference to the base, the way a consumer that may not change the
    // state would.
    const LoginSession& reader = session;
    EXPECT_EQ(reader.observe().screenLocked, true);
}

#include "PenInputLinux/PostingPermissionCache.h"
#include "PenInputLinux/XConnection.h"
#include "PenInputLinux/XtestEventSink.h"
#include "TestSupport/XvfbServer.h"

#include "ServerGrab.h"

#include <gtest/gtest.h>

#include <pwd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace vellox::probe;
using vellox::testsupport::XvfbServer;

namespace {

// Without uinput the answer comes from the X server. Once it goes, no answers for want of a
// server, not of access, and so does another user's server started on its number (nothing would
// be posted to it); the next server of this user's answers again.
TEST(PostingPermissionCacheTest, AfterTheXServerGoesOnlyOneOfThisUsersAnswers) {
    std::string why;
    auto server = XvfbServer::start(why);
    if (!server) GTEST_SKIP() << why;
    PostingPermissionCache cache({"/nonexistent/uinput", server->displayName()}, true);
    EXPECT_EQ(cache.reach(), PostingReach::noPressure);
    EXPECT_FALSE(cache.xServerGone());

    ASSERT_TRUE(server->stopKeepingItsNumber());
    EXPECT_EQ(cache.reach(), PostingReach::none);
    EXPECT_TRUE(cache.xServerGone());

    if (!server->startAgain(why, {.width = 0, .height = 0, .asNobody = true})) GTEST_SKIP() << why;
    EXPECT_EQ(cache.reach(), PostingReach::none) << "another user's server";
    EXPECT_TRUE(cache.xServerGone());

    ASSERT_TRUE(server->stopKeepingItsNumber());
    ASSERT_TRUE(server->startAgain(why)) << why;
    EXPECT_EQ(cache.reach(), PostingReach::noPressure);
    EXPECT_FALSE(cache.xServerGone());
}

// Input is off while no server takes posts, so the sink never meets another user's server on the
// number: the check that turns input off says it instead, in the sink's words, once however often
// it asks and however many servers that user starts, until one of this user's answers again;
// this user's own is not said. Once the user's own has answered, the sink that takes it up says
// so as good news: the check said the loss.
TEST(PostingPermissionCacheTest, AServerNotTakenUpIsSaidOnceUntilThisUsersAnswers) {
    std::string why;
    auto server = XvfbServer::start(why);
    if (!server) GTEST_SKIP() << why;
    const std::string name = server->displayName();
    PostingPermissionCache cache({"/nonexistent/uinput", name}, true);
    std::vector<std::pair<bool, std::string>> said;
    cache.setNotices(
        [&said](bool problem, const std::string& line) { said.emplace_back(problem, line); });
    // What the sink says is kept past it: it says it from its own thread.
    std::vector<std::pair<bool, std::string>> sinkSaid;
    auto sink = XtestEventSink::open(ProbeEventEncoder{}, name);
    ASSERT_NE(sink, nullptr);
    sink->setNotices([&sinkSaid](bool problem, const std::string& line) {
        sinkSaid.emplace_back(problem, line);
    });
    sink->setLossSaid([&cache] { return cache.takeXServerLossAnswered(); });
    EXPECT_EQ(cache.reach(), PostingReach::noPressure);
    ASSERT_TRUE(server->stopKeepingItsNumber());
    EXPECT_EQ(cache.reach(), PostingReach::none);
    EXPECT_TRUE(said.empty()) << "no server answers: nothing to refuse";

    if (!server->startAgain(why, {.width = 0, .height = 0, .asNobody = true})) GTEST_SKIP() << why;
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const auto words = serverRefusal(name, nobody->pw_uid);
    ASSERT_TRUE(words);
    EXPECT_NE(words->find("runs as another user (uid " + std::to_string(nobody->pw_uid) + ")"),
              std::string::npos)
        << *words;
    for (int ask = 0; ask < 3; ++ask)
        EXPECT_EQ(cache.reach(), PostingReach::none);
    ASSERT_EQ(said, (std::vector{std::pair(true, *words)}));

    for (int restart = 0; restart < 3; ++restart) {
        ASSERT_TRUE(server->stopKeepingItsNumber());
        ASSERT_TRUE(server->startAgain(why, {.width = 0, .height = 0, .asNobody = true})) << why;
        EXPECT_EQ(cache.reach(), PostingReach::none);
    }
    EXPECT_EQ(said.size(), 1u) << "another server of the same user";

    ASSERT_TRUE(server->stopKeepingItsNumber());
    ASSERT_TRUE(server->startAgain(why)) << why;
    EXPECT_EQ(cache.reach(), PostingReach::noPressure);
    EXPECT_EQ(said.size(), 1u) << "this user's own";
    EXPECT_EQ(
        sink->post(ProbeEvent(ProbeAction::hover, PenSample({300, 200}, {0, 0}, 0, Tilt(0, 0), 0),
                              PenPointer::pen)),
        SinkResult::posted);
    // The sink posts on a thread of its own: what was handed over is waited for.
    ASSERT_TRUE(sink->settled(std::chrono::seconds(5)));
    EXPECT_EQ(sinkSaid, (std::vector{std::pair(false, "An X server answers on " + name +
                                                          " again; input is posted to it.")}));

    ASSERT_TRUE(server->stopKeepingItsNumber());
    EXPECT_EQ(cache.reach(), PostingReach::none);
    ASSERT_TRUE(server->startAgain(why, {.width = 0, .height = 0, .asNobody = true})) << why;
    EXPECT_EQ(cache.reach(), PostingReach::none);
    EXPECT_EQ(said.size(), 2u) << "after this user's came and went";
    for (const auto& line : said)
        EXPECT_EQ(line, std::pair(true, *words));
}

// A new server that stands still as the receiver asks (another client holds it grabbed) holds
// none of its answers: XTest is not taken to answer until the server does, and then it is. Only
// the first answer of all waits for a connection.
TEST(PostingPermissionCacheTest, ANewServerThatStandsStillHoldsNoAnswerAskedNow) {
    std::string why;
    auto server = XvfbServer::start(why);
    if (!server) GTEST_SKIP() << why;
    PostingPermissionCache cache({"/nonexistent/uinput", server->displayName()}, true);
    EXPECT_EQ(cache.reachNow(), PostingReach::noPressure);
    ASSERT_TRUE(server->stopKeepingItsNumber());
    EXPECT_EQ(cache.reachNow(), PostingReach::none);
    ASSERT_TRUE(server->startAgain(why)) << why;

    ServerGrab grab(server->displayName());
    ASSERT_TRUE(grab.held());
    grab.letGoAfter(std::chrono::seconds(3));
    for (int ask = 0; ask < 5; ++ask)
        EXPECT_EQ(cache.reachNow(), PostingReach::none);
    EXPECT_TRUE(grab.held()) << "an answer waited on the grabbed server";
    grab.waitLetGo();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (cache.reachNow() != PostingReach::noPressure &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(cache.reachNow(), PostingReach::noPressure);
    EXPECT_FALSE(cache.xServerGone());
}

}  // namespace

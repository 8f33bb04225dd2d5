#include "PenInputLinux/PostingPermissionCache.h"
#include "TestSupport/XvfbServer.h"

#include <gtest/gtest.h>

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

}  // namespace

#include "PenInputLinux/EventBackend.h"
#include "PenInputLinux/EventSinkChoice.h"
#include "PenInputLinux/PostingPermissionCache.h"
#include "TestSupport/XvfbServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

using namespace vellox::probe;
using vellox::testsupport::XvfbServer;

namespace {

// A writable stand-in for /dev/uinput.
struct TemporaryFile {
    std::string path;
    TemporaryFile() {
        char name[] = "/tmp/vellox-uinput-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path = name;
    }
    ~TemporaryFile() { std::remove(path.c_str()); }
};

}  // namespace

TEST(EventBackend, UinputWinsWhenItsFileOpens) {
    TemporaryFile file;
    EXPECT_EQ(chooseEventBackend({file.path, ":9999"}), EventBackend::uinput);
    EXPECT_EQ(PostingPermission::current({file.path, ":9999"}), (PostingPermission{true, true}));
}

TEST(EventBackend, NothingToPostThroughSaysWhatToDo) {
    EventBackendPlaces nowhere{"/nonexistent/uinput", ":9999"};
    try {
        chooseEventBackend(nowhere);
        FAIL() << "chose a backend that cannot post";
    } catch (const NoEventBackend& error) {
        std::string text = error.what();
        EXPECT_NE(text.find("/nonexistent/uinput"), std::string::npos) << text;
        EXPECT_NE(text.find("X11"), std::string::npos) << text;
        // The rule is the remedy; joining the group that owns the node would open every input
        // device of the machine to every program of the user.
        EXPECT_NE(text.find("udev rule"), std::string::npos) << text;
        EXPECT_EQ(text.find("group"), std::string::npos) << text;
    }
    EXPECT_EQ(PostingPermission::current(nowhere), (PostingPermission{false, false}));
}

TEST(EventBackend, AnXServerWithXTestIsTheFallback) {
    std::string why;
    auto server = XvfbServer::start(why);
    if (!server) GTEST_SKIP() << why;
    EventBackendPlaces places{"/nonexistent/uinput", server->displayName()};
    EXPECT_EQ(chooseEventBackend(places), EventBackend::xtest);
    EXPECT_EQ(PostingPermission::current(places), (PostingPermission{true, true}));
}

TEST(EventSinkChoice, XTestSaysItCarriesNoPressure) {
    std::string why;
    auto server = XvfbServer::start(why);
    if (!server) GTEST_SKIP() << why;
    auto choice =
        chooseEventSink(ProbeEventEncoder{}, {}, {"/nonexistent/uinput", server->displayName()});
    EXPECT_EQ(choice.backend, EventBackend::xtest);
    ASSERT_NE(choice.sink, nullptr);
    EXPECT_EQ(choice.sink->backend(), EventBackend::xtest);
    EXPECT_NE(choice.note.find("pressure and tilt are not carried"), std::string::npos);
    EXPECT_THROW(chooseEventSink(ProbeEventEncoder{}, {}, {"/nonexistent/uinput", ":9999"}),
                 NoEventBackend);
}

TEST(EventSinkChoice, AFileThatIsNoUinputDeviceFailsCreation) {
    TemporaryFile file;
    EXPECT_THROW(chooseEventSink(ProbeEventEncoder{}, {}, {file.path, ":9999"}), std::system_error);
}

// The kept answer for uinput changes only when the watch says the node may have; unwatched, every
// answer opens the node again.
TEST(PostingPermissionCache, KeepsTheUinputAnswerUntilTheWatchSaysItMayHaveChanged) {
    for (const bool watched : {true, false}) {
        auto file = std::make_unique<TemporaryFile>();
        PostingPermissionCache permission({file->path, ":9999"});
        permission.setUinputWatched(watched);
        EXPECT_TRUE(permission.canPost()) << watched;
        file.reset();
        EXPECT_EQ(permission.canPost(), watched) << watched;
        permission.uinputMayHaveChanged();
        EXPECT_FALSE(permission.canPost()) << watched;
    }
}

// How far posting reaches: uinput everywhere; XTest every program of an X11 session (without
// pressure), only X11 programs on Wayland; else nothing.
TEST(PostingReach, FollowsTheBackendAndTheSession) {
    struct Case {
        bool uinput, xtest, x11;
        PostingReach reach;
    };
    for (const Case& c :
         {Case{true, false, false, PostingReach::full}, Case{true, true, true, PostingReach::full},
          Case{false, true, true, PostingReach::noPressure},
          Case{false, true, false, PostingReach::x11ProgramsOnly},
          Case{false, false, true, PostingReach::none}}) {
        EXPECT_EQ(postingReach(c.uinput, c.xtest, c.x11), c.reach) << c.uinput << c.xtest << c.x11;
    }
    EXPECT_FALSE(canPost(PostingReach::none));
    EXPECT_TRUE(canPost(PostingReach::x11ProgramsOnly));
}

// An answer from XTest is not covered by the watch of the uinput node: when the X server goes,
// the next answer says so, and the asker is told to keep asking.
TEST(PostingPermissionCache, AnXTestAnswerIsPolledAndALostXServerTakesItAway) {
    std::string why;
    auto server = XvfbServer::start(why);
    if (!server) GTEST_SKIP() << why;
    PostingPermissionCache permission({"/nonexistent/uinput", server->displayName()}, false);
    permission.setUinputWatched(true);
    EXPECT_EQ(permission.reach(), PostingReach::x11ProgramsOnly);
    EXPECT_FALSE(permission.answersWatched());
    // An asker that ends with that server need not ask again while it is connected.
    PostingPermissionCache endsWithServer({"/nonexistent/uinput", server->displayName()}, false);
    endsWithServer.setUinputWatched(true);
    endsWithServer.setEndsWithXServer(true);
    EXPECT_EQ(endsWithServer.reach(), PostingReach::x11ProgramsOnly);
    EXPECT_TRUE(endsWithServer.answersWatched());
    ASSERT_TRUE(server->stopKeepingItsNumber());
    EXPECT_FALSE(permission.canPost());
    EXPECT_FALSE(endsWithServer.canPost());
    EXPECT_FALSE(endsWithServer.answersWatched());

    TemporaryFile file;
    PostingPermissionCache uinput({file.path, ":9999"}, true);
    uinput.setUinputWatched(true);
    EXPECT_EQ(uinput.reach(), PostingReach::full);
    EXPECT_TRUE(uinput.answersWatched());
}

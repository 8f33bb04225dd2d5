// Whether the windows' X server answers, asked on a new connection within a moment: the program
// says so as it ends without its windows. A server that answers, one that another client holds
// grabbed, one that is stopped and one that is gone.

#include "app/XServerAnswers.h"
#include "PenInputLinux/X11Headers.h"
#include "TestSupport/XvfbServer.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

namespace vellox::app {
namespace {

using namespace std::chrono_literals;

TEST(XServerAnswers, OnlyAServerThatTakesANewConnectionAnswers) {
    std::string why;
    auto server = testsupport::XvfbServer::start(why);
    if (!server) GTEST_SKIP() << why;
    const std::string display = server->displayName();
    EXPECT_TRUE(xServerAnswers(display, 2s));

    // Another client holds it grabbed, as a screenshot tool does.
    Display* grabbing = XOpenDisplay(display.c_str());
    ASSERT_NE(grabbing, nullptr);
    XGrabServer(grabbing);
    XSync(grabbing, x11::False);
    EXPECT_FALSE(xServerAnswers(display, 300ms));
    XUngrabServer(grabbing);
    XCloseDisplay(grabbing);
    EXPECT_TRUE(xServerAnswers(display, 2s));

    kill(server->processID(), SIGSTOP);
    EXPECT_FALSE(xServerAnswers(display, 300ms));
    kill(server->processID(), SIGCONT);
    EXPECT_TRUE(xServerAnswers(display, 2s));

    server.reset();
    EXPECT_FALSE(xServerAnswers(display, 2s));
}

}  // namespace
}  // namespace vellox::app

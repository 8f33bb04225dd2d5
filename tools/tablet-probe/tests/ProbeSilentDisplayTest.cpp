// tablet-probe on a display where something listens that is no X server to post to: what it says
// of it, and how a stop while it waits on one ends it.

#include "TestSupport/XListener.h"
#include "TestSupport/XvfbServer.h"
#include "tools/tablet-probe/tests/ToolProcess.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace vellox::probe::tool::testing;
using vellox::testsupport::XListener;
using vellox::testsupport::XvfbServer;

namespace {

// A display number with nothing on it but the listener the test starts there.
class SilentDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        server = XvfbServer::start(why);
        if (!server) GTEST_SKIP() << why;
        ASSERT_TRUE(server->stopKeepingItsNumber());
        name = server->displayName();
        char folder[] = "/tmp/vellox-probe-silent-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        data = folder;
    }
    void TearDown() override {
        if (!data.empty()) std::filesystem::remove_all(data);
    }

    int number() const { return std::stoi(name.substr(name.find(':') + 1)); }

    // The probe on that display, posting through the X server unless uinput can be written, with
    // a data folder and a runtime folder of its own and no usbmuxd.
    ToolProcess probe(const std::vector<std::string>& arguments) {
        return ToolProcess(arguments, false,
                           {"DISPLAY=" + name, "XDG_DATA_HOME=" + data,
                            "XDG_RUNTIME_DIR=" + data + "/runtime",
                            "USBMUXD_SOCKET_ADDRESS=UNIX:" + data + "/usbmuxd"});
    }

    std::unique_ptr<XvfbServer> server;
    std::string name;
    std::string data;
};

}  // namespace

// Each listener in its own words, in the posting line and the displays line alike; nothing tells
// the user to run the desktop under X11, which would not make such a display answer.
TEST_F(SilentDisplay, CheckSaysWhatAnswersOnTheDisplay) {
    const passwd* nobody = getpwnam("nobody");
    const struct {
        const char* what;
        XListener::Options listener;
        std::string says;
    } listeners[] = {
        {"a setup and then nothing",
         {.setupReply = vellox::testsupport::setupReply()},
         "the X server on display " + name + " does not answer"},
        {"another user's",
         {.asNobody = true},
         "the X server on display " + name + " runs as another user (uid " +
             std::to_string(nobody ? nobody->pw_uid : 0) + "), not as you"},
    };
    // With uinput writable the probe posts through it and asks the X server only for displays.
    const bool throughX = access("/dev/uinput", W_OK) != 0;
    for (const auto& listening : listeners) {
        SCOPED_TRACE(listening.what);
        std::string why;
        auto listener = XListener::start(number(), listening.listener, why);
        if (!listener) {
            // Only root acts as nobody.
            if (!listening.listener.asNobody) ADD_FAILURE() << why;
            continue;
        }
        const Finished check = probe({"check"}).finish();
        EXPECT_EQ(check.status, 1) << check.err;
        const auto lines = linesOf(check.out);
        ASSERT_EQ(lines.size(), 3u) << check.out;
        if (throughX) {
            EXPECT_TRUE(lines[0].starts_with("event posting: not allowed. Cannot post pen and key "
                                             "input: /dev/uinput cannot be opened for writing "
                                             "and " +
                                             listening.says + ". Put Stylora's udev rule"))
                << lines[0];
            EXPECT_EQ(lines[0].find("X11"), std::string::npos) << lines[0];
        }
        EXPECT_EQ(lines[1], "displays: none found (" + listening.says + ")");
        EXPECT_EQ(lines[2], "Posted nothing.");
    }
}

// Ctrl-C or SIGTERM while the probe waits on a listener that answers the setup and then nothing
// ends it at once, saying nothing: check as a command cancelled, receive as a run stopped.
TEST_F(SilentDisplay, AStopWhileItWaitsEndsItAtOnceAndQuietly) {
    const struct {
        std::vector<std::string> command;
        int signal;
        int status;
    } stops[] = {
        {{"check"}, SIGINT, 1},
        {{"check"}, SIGTERM, 1},
        {{"receive", "--usb"}, SIGINT, 0},
    };
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.command[0] + ", " + strsignal(stop.signal));
        std::string why;
        auto listener =
            XListener::start(number(), {.setupReply = vellox::testsupport::setupReply()}, why);
        ASSERT_NE(listener, nullptr) << why;
        ToolProcess tool = probe(stop.command);
        // The setup request and one after it: the probe now waits on the listener.
        constexpr int setupRequest = 12;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (listener->taken().second <= setupRequest &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GT(listener->taken().second, setupRequest);
        const auto signalled = std::chrono::steady_clock::now();
        tool.sendSignal(stop.signal);
        const Finished finished = tool.finish();
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::milliseconds(1500))
            << "the probe went on waiting";
        EXPECT_EQ(finished.signal, 0);
        EXPECT_EQ(finished.status, stop.status);
        EXPECT_EQ(finished.out, "");
        EXPECT_EQ(finished.err, "");
    }
}

// Nothing to post with: /dev/uinput cannot be written and the X server that would take XTest does
// not answer. receive waits out the stall any X server may have (8 s), then ends with status 1 and
// says so in one line on standard error, as its manual says.
TEST_F(SilentDisplay, ReceiveWithNothingToPostWithSaysSoAndEnds) {
    if (access("/dev/uinput", W_OK) == 0) GTEST_SKIP() << "/dev/uinput can be written here";
    std::string why;
    auto listener =
        XListener::start(number(), {.setupReply = vellox::testsupport::setupReply()}, why);
    ASSERT_NE(listener, nullptr) << why;
    const auto started = std::chrono::steady_clock::now();
    const Finished finished = probe({"receive", "--usb"}).finish();
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    EXPECT_EQ(finished.status, 1);
    EXPECT_EQ(finished.out, "");
    EXPECT_TRUE(finished.err.starts_with("tablet-probe: Cannot post pen and key input: /dev/uinput "
                                         "cannot be opened for writing and the X server on "
                                         "display " +
                                         name + " does not answer. Put Stylora's udev rule"))
        << finished.err;
    EXPECT_EQ(linesOf(finished.err).size(), 1u) << finished.err;
}

// The receiver on a queue of its own, as the programs run it, reading the displays of a private
// Xvfb that another client holds grabbed (as a screenshot tool does).

#include "PenInputCore/RecordingEventSink.h"
#include "PenInputLinux/MainDisplay.h"
#include "Platform/MemorySecretStore.h"
#include "PlatformLinux/AsioSerialQueue.h"
#include "ReceiverLinux/LinuxReceiverDesktop.h"
#include "ReceiverLinux/LinuxReceiverServices.h"
#include "TestSupport/TestDesktop.h"
#include "TestSupport/XvfbServer.h"
#include "VelloxReceiver/TabletReceiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace vellox;
using namespace std::chrono_literals;

class NoLog final : public receiver::ReceiverSystemLog {
public:
    void write(std::string_view, receiver::ReceiverLogLevel, std::string_view) override {}
};

// The displays the app says changed are read while the server stands still: the receiver's queue
// goes on answering and maps by the layout it had, and takes up the new one once the server
// answers again.
TEST(DisplaysReadOffTheQueue, AGrabbedServerHoldsNeitherTheReceiverNorItsNextLayout) {
    std::string why;
    const auto server = testsupport::XvfbServer::start(why, 1920, 1080);
    if (!server) GTEST_SKIP() << why;
    const std::string name = server->displayName();
    display::testing::TestDesktop other(name);
    ASSERT_TRUE(other.ok());

    receiver::LinuxReceiverChoices choices;
    choices.sink = std::make_shared<probe::RecordingEventSink>(receiver::receiverEventEncoder());
    choices.sinkNote = "recording";
    choices.desktop = std::make_shared<receiver::LinuxReceiverDesktop>(
        [name] {
            return probe::MainDisplay::allDisplays({{}, name});
        },
        [] { return probe::HeldInput{}; });
    choices.permissionCheck = [] { return true; };
    choices.sessionCheck = [] { return platform::LoginSessionState{false, true}; };
    choices.secrets = std::make_shared<platform::MemorySecretStore>();
    choices.systemLog = std::make_shared<NoLog>();
    choices.usbmuxdSocketPath = "/tmp/vellox-test-no-usbmuxd";
    receiver::LinuxReceiverParts parts = receiver::linuxReceiverServices(std::move(choices));
    receiver::ReceiverConfiguration config("Studio Mac", false, false, false, "vellox-test",
                                           receiver::ReceiverConfiguration::defaultAllowedApps(),
                                           receiver::MacLinkKeychain::companion, false);
    config.opensPairingWhenEmpty = false;

    platform::AsioSerialQueue queue("vellox.receiver");
    std::unique_ptr<receiver::TabletReceiver> receiver;
    queue.runSync([&] {
        receiver = std::make_unique<receiver::TabletReceiver>(
            queue, config, std::move(parts.services), std::move(parts.permissionCheck),
            std::move(parts.sessionCheck), [](const receiver::ReceiverEvent&) {});
        receiver->start();
    });
    const auto mainWidth = [&] {
        double width = 0;
        queue.runSync([&] { width = receiver->core().pen().display.width(); });
        return width;
    };
    EXPECT_EQ(mainWidth(), 1920);

    ASSERT_TRUE(other.shrinkScreen(1280, 800));
    xcb_grab_server(other.get());
    other.sync();
    // Held well within the bound past which a silent server is given up.
    std::atomic<bool> grabbed{true};
    auto letGo = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(3s);
        grabbed = false;
        xcb_ungrab_server(other.get());
        xcb_flush(other.get());
    });
    queue.runSync([&] { receiver->displaysChanged(); });
    EXPECT_EQ(mainWidth(), 1920) << "the layout it had holds while the server is grabbed";
    EXPECT_TRUE(grabbed) << "the receiver's queue waited on the grabbed server";
    letGo.wait();

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (mainWidth() != 1280 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(mainWidth(), 1280) << "the layout read once the server answered";
    queue.runSync([&] { receiver->shutdown(); });
    queue.runSync([&] { receiver.reset(); });
}

}  // namespace

// The receiver on the cable posting through XTest to a real Xvfb, as the programs build it: the X
// server goes away and a new one of another size starts on its number.

#include "PenInputLinux/MainDisplay.h"
#include "PenInputLinux/SystemInputState.h"
#include "PenInputLinux/XtestEventSink.h"
#include "Platform/ManualQueue.h"
#include "Platform/MemorySecretStore.h"
#include "PlatformLinux/AsioSerialQueue.h"
#include "ReceiverLinux/LinuxReceiverDesktop.h"
#include "ReceiverLinux/LinuxReceiverServices.h"
#include "TestSupport/FakeUsbmuxd.h"
#include "TestSupport/SimulatedIPad.h"
#include "TestSupport/XvfbServer.h"
#include "VelloxQUIC/LinkIdentity.h"
#include "VelloxQUIC/TrustAuthority.h"
#include "VelloxReceiver/TabletReceiver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vellox;
constexpr uint64_t ms = 1'000'000;

class Lines final : public receiver::ReceiverSystemLog {
public:
    void write(std::string_view, receiver::ReceiverLogLevel, std::string_view text) override {
        std::lock_guard lock(mutex);
        lines.emplace_back(text);
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return lines;
    }

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

class XServerReplaced : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        server = testsupport::XvfbServer::start(why, 1920, 1080);
        if (!server) GTEST_SKIP() << why;
        const std::string name = server->displayName();
        iPadQueue.runSync([&] {
            usbmuxd = std::make_unique<usb::FakeUsbmuxd>(iPadQueue);
            iPad = std::make_unique<ipadsim::SimulatedIPad>(iPadQueue, *usbmuxd,
                                                            ipadsim::SimulatedIPad::Options{});
        });
        receiver::LinuxReceiverChoices choices;
        choices.sink = probe::XtestEventSink::open(receiver::receiverEventEncoder(), name);
        ASSERT_TRUE(choices.sink);
        choices.sinkNote = "XTest";
        choices.desktop = std::make_shared<receiver::LinuxReceiverDesktop>(
            [name] {
                return probe::MainDisplay::allDisplays({{}, name});
            },
            [] { return probe::HeldInput{}; });
        // The displays are read again on the receiver's own queue, in virtual time here.
        choices.displayQueue =
            std::shared_ptr<platform::SerialQueue>(std::shared_ptr<void>(), &queue);
        choices.permissionCheck = [] { return true; };
        choices.sessionCheck = [] { return platform::LoginSessionState{false, true}; };
        choices.secrets = std::make_shared<platform::MemorySecretStore>();
        choices.systemLog = log;
        choices.usbmuxdSocketPath = usbmuxd->socketPath();
        receiver::LinuxReceiverParts parts = receiver::linuxReceiverServices(std::move(choices));
        receiver::ReceiverConfiguration config(
            "Studio Mac", false, true, false, "vellox-test",
            receiver::ReceiverConfiguration::defaultAllowedApps(),
            receiver::MacLinkKeychain::companion, false);
        config.opensPairingWhenEmpty = false;
        receiver = std::make_unique<receiver::TabletReceiver>(
            queue, config, std::move(parts.services), std::move(parts.permissionCheck),
            std::move(parts.sessionCheck), [this](const receiver::ReceiverEvent& event) {
                if (const auto* s = std::get_if<receiver::ReceiverEvent::Status>(&event.value))
                    status = s->status;
            });
        queue.runSync([&] { receiver->start(); });
        const auto mac = receiver->identity()->fingerprint();
        queue.runSync(
            [&] { (void)receiver->trust()->pinWired(iPad->fingerprint(), "Test iPad", false); });
        iPadQueue.runSync([&] {
            iPad->trustMac(mac, "Studio Mac");
            iPad->plugIn();
        });
        ASSERT_TRUE(pumpUntil([&] {
            bool up = false;
            iPadQueue.runSync([&] { up = iPad->isEstablished(); });
            return up;
        }));
        pointer = probe::SystemInputState::open(name);
    }

    void TearDown() override {
        if (!receiver) return;
        queue.runSync([&] { receiver->shutdown(); });
        queue.runReady();
        receiver.reset();
        iPadQueue.runSync([&] {
            iPad.reset();
            usbmuxd.reset();
        });
    }

    template <typename F> auto onIPad(F f) {
        decltype(f()) result{};
        iPadQueue.runSync([&] { result = f(); });
        return result;
    }

    // Lets the receiver run in virtual time while the iPad's thread runs in real time.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            queue.advance(5 * ms);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }

    // A stroke to 0.8 of the width and 0.6 of the height, and whether the pointer came to rest
    // where it ends on a screen of that size.
    // With `tries`, strokes are drawn until one ends there: the first after a server came back
    // may go to asking for it.
    bool strokeEndsAt(probe::ScreenPoint end, int tries = 1) {
        for (int stroke = 0; stroke < tries; ++stroke) {
            if (!onIPad([&] { return iPad->stroke(0.1f, 0.2f, 0.8f, 0.6f, 24); })) return false;
            if (pumpUntil([&] { return pointer->pointerLocation() == end; })) return true;
        }
        const auto at = pointer->pointerLocation();
        if (at) ADD_FAILURE() << "the stroke ended at " << at->x << ", " << at->y;
        return false;
    }

    std::unique_ptr<testsupport::XvfbServer> server;
    platform::AsioSerialQueue iPadQueue{"ipad-sim"};
    std::unique_ptr<usb::FakeUsbmuxd> usbmuxd;
    std::unique_ptr<ipadsim::SimulatedIPad> iPad;
    platform::ManualQueue queue{"vellox.receiver"};
    std::shared_ptr<Lines> log = std::make_shared<Lines>();
    std::unique_ptr<receiver::TabletReceiver> receiver;
    std::optional<receiver::ReceiverStatus> status;
    std::unique_ptr<probe::SystemInputState> pointer;
};

// A 1280x800 server after a 1920x1080 one is drawn on with its own size: a stroke that ends at 0.6
// of the height lands at y 480, not at the old server's 648, and is not held at the right edge.
// The post failure of a stroke drawn while no server answered stays the last error once the new
// server is drawn on: the status keeps the latest failure, not whether posting fails now.
TEST_F(XServerReplaced, ANewServerOfAnotherSizeIsDrawnOnWithItsOwnSize) {
    ASSERT_TRUE(strokeEndsAt({1536, 648}));

    // The loss, found by the sink's posting thread as a stroke goes nowhere, fails the next
    // press: the next stroke's.
    ASSERT_TRUE(server->stopKeepingItsNumber());
    for (int stroke = 0; stroke < 3 && !(status && status->lastError); ++stroke) {
        ASSERT_TRUE(onIPad([&] { return iPad->stroke(0.1f, 0.2f, 0.8f, 0.6f, 24); }));
        pumpUntil([&] { return status && status->lastError; });
    }
    ASSERT_TRUE(status && status->lastError);
    EXPECT_TRUE(status->lastError->starts_with("Posting ")) << *status->lastError;

    const int64_t postedBefore = status->eventsPosted;
    std::string why;
    if (!server->startAgain(why, {.width = 1280, .height = 800})) GTEST_SKIP() << why;
    pointer = probe::SystemInputState::open(server->displayName());
    ASSERT_TRUE(pointer);
    EXPECT_TRUE(strokeEndsAt({1024, 480}, 3));
    ASSERT_TRUE(pumpUntil([&] { return status && status->eventsPosted > postedBefore; }));
    ASSERT_TRUE(status->lastError);
    EXPECT_TRUE(status->lastError->starts_with("Posting ")) << *status->lastError;
    const auto lines = log->all();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "An X server answers on " + server->displayName() +
                            " again; input is posted to it."),
              lines.end());
}

}  // namespace

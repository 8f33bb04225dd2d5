// The receiver on the cable with the simulated iPad where the ipad-sim tool runs it: the iPad and
// its usbmuxd double on a queue of their own thread (Asio, as in the tool), the receiver on a
// manual queue that reads only when the test lets it, so a burst meets a full socket.

#include "PenInputCore/RecordingEventSink.h"
#include "Platform/ManualQueue.h"
#include "Platform/MemorySecretStore.h"
#include "PlatformLinux/AsioSerialQueue.h"
#include "TestSupport/FakeUsbmuxd.h"
#include "TestSupport/SimulatedIPad.h"
#include "VelloxQUIC/LinkIdentity.h"
#include "VelloxQUIC/TrustAuthority.h"
#include "VelloxReceiver/TabletReceiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vellox;
using Action = probe::ProbeAction;
constexpr uint64_t ms = 1'000'000;

class CableBurst : public ::testing::Test {
protected:
    void SetUp() override {
        iPadQueue.runSync([&] {
            usbmuxd = std::make_unique<usb::FakeUsbmuxd>(iPadQueue);
            iPad = std::make_unique<ipadsim::SimulatedIPad>(iPadQueue, *usbmuxd,
                                                            ipadsim::SimulatedIPad::Options{});
        });
        receiver::ReceiverConfiguration config(
            "Studio Mac", false, true, false, "vellox-test",
            receiver::ReceiverConfiguration::defaultAllowedApps(),
            receiver::MacLinkKeychain::companion, false);
        config.opensPairingWhenEmpty = false;
        receiver::ReceiverServices services;
        services.sink = sink;
        services.desktop = std::make_shared<receiver::MemoryReceiverDesktop>();
        services.secrets = std::make_shared<platform::MemorySecretStore>();
        services.usbmuxdSocketPath = usbmuxd->socketPath();
        receiver = std::make_unique<receiver::TabletReceiver>(
            queue, config, std::move(services), [] { return true; },
            [] {
                return platform::LoginSessionState{false, true};
            },
            [this](const receiver::ReceiverEvent& event) {
                if (const auto* d = std::get_if<receiver::ReceiverEvent::Diagnostic>(&event.value))
                    diagnostics.push_back(d->diagnostic.text);
            });
        queue.runSync([&] { receiver->start(); });
        const auto mac = receiver->identity()->fingerprint();
        queue.runSync(
            [&] { (void)receiver->trust()->pinWired(iPad->fingerprint(), "Test iPad", false); });
        iPadQueue.runSync([&] { iPad->trustMac(mac, "Studio Mac"); });
    }

    void TearDown() override {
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

    std::size_t count(Action action) const {
        const auto all = sink->postedActions();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), action));
    }

    platform::AsioSerialQueue iPadQueue{"ipad-sim"};
    std::unique_ptr<usb::FakeUsbmuxd> usbmuxd;
    std::unique_ptr<ipadsim::SimulatedIPad> iPad;
    platform::ManualQueue queue{"vellox.receiver"};
    std::shared_ptr<probe::RecordingEventSink> sink = std::make_shared<probe::RecordingEventSink>();
    std::unique_ptr<receiver::TabletReceiver> receiver;
    std::vector<std::string> diagnostics;
};

// Twenty strokes sent back to back the moment the link is up, while the receiver has not read
// yet, arrive whole and in order, and the link stays up; likewise after a reconnect.
TEST_F(CableBurst, TwentyStrokesBackToBackAsTheLinkComesUpArriveWhole) {
    onIPad([&] {
        iPad->plugIn();
        return true;
    });
    ASSERT_TRUE(pumpUntil([&] { return onIPad([&] { return iPad->isEstablished(); }); }));

    constexpr int strokes = 20;
    const bool sent = onIPad([&] {
        bool ok = true;
        for (int i = 0; i < strokes && ok; ++i)
            ok = iPad->stroke(0.1f, 0.2f, 0.8f, 0.6f, 24);
        return ok;
    });
    EXPECT_TRUE(sent);
    EXPECT_TRUE(pumpUntil([&] { return count(Action::proximityExit) == strokes; }))
        << count(Action::proximityExit) << " strokes arrived";
    EXPECT_EQ(count(Action::down), static_cast<std::size_t>(strokes));
    EXPECT_EQ(count(Action::up), static_cast<std::size_t>(strokes));
    for (const auto& text : diagnostics)
        EXPECT_EQ(text.find("refused"), std::string::npos) << text;
    EXPECT_TRUE(onIPad([&] { return iPad->isEstablished(); }));

    // After the tunnel drops and the Mac reconnects, a burst the moment the new link is up
    // arrives as whole as the first.
    onIPad([&] {
        iPad->hangUp();
        return true;
    });
    ASSERT_TRUE(pumpUntil([&] {
        return onIPad([&] { return usbmuxd->tunnelsMade(1) == 2 && iPad->isEstablished(); });
    }));
    EXPECT_TRUE(onIPad([&] {
        bool ok = true;
        for (int i = 0; i < strokes && ok; ++i)
            ok = iPad->stroke(0.2f, 0.2f, 0.4f, 0.4f, 24);
        return ok;
    }));
    EXPECT_TRUE(pumpUntil([&] { return count(Action::proximityExit) == 2 * strokes; }))
        << count(Action::proximityExit) << " strokes arrived";
    for (const auto& text : diagnostics)
        EXPECT_EQ(text.find("refused"), std::string::npos) << text;
}

}  // namespace

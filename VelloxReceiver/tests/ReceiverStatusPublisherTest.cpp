#include "VelloxReceiver/ReceiverStatusPublisher.h"

#include "VelloxQUIC/MemoryTrustBookStore.h"
#include "VelloxQUIC/TrustAuthority.h"
#include "VelloxReceiver/tests/ReceiverTestDoubles.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace vellox;
using namespace vellox::receiver;
using vellox::receiver::testing::fingerprint;

namespace {

class ReceiverStatusPublisherTest : public ::testing::Test {
protected:
    std::vector<ReceiverStatus> published() const {
        std::vector<ReceiverStatus> out;
        for (const auto& event : events)
            out.push_back(std::get<ReceiverEvent::Status>(event.value).status);
        return out;
    }

    ReceiverStatus live = ReceiverStatus::blank();
    // What the owner's state would rebuild.
    int64_t devices = 0;
    std::function<void()> onEmit;
    std::vector<ReceiverEvent> events;
    ReceiverStatusPublisher publisher{
        live, [this](ReceiverStatus& next, uint64_t) { next.usbDevices = devices; },
        [this](const ReceiverEvent& event) {
            events.push_back(event);
            if (onEmit) onEmit();
        }};
};

// Told only when the rebuilt record differs from the last one told, or whenever the receiver is
// stopped; a change the owner made to the live record counts as one.
TEST_F(ReceiverStatusPublisherTest, TellsOnlyAChangeWhileRunningAndAlwaysWhileStopped) {
    struct Step {
        const char* name;
        bool running;
        int64_t devices;
        bool ownerSetsUsb;
        bool told;
    };
    const Step steps[] = {
        {"the blank record again", true, 0, false, false},
        {"a device attached", true, 1, false, true},
        {"nothing changed", true, 1, false, false},
        {"stopped: told anyway", false, 1, false, true},
        {"stopped again", false, 1, false, true},
        {"running, unchanged since the last told", true, 1, false, false},
        {"the owner set the route's state", true, 1, true, true},
        {"a device detached", true, 0, false, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        events.clear();
        devices = step.devices;
        if (step.ownerSetsUsb) live.usb = ReceiverStatus::Transport::ready();
        publisher.publish(0, step.running);
        ASSERT_EQ(events.size(), step.told ? 1u : 0u);
        EXPECT_EQ(live.usbDevices, step.devices);
        if (step.told) {
            EXPECT_EQ(published().back(), live);
        }
    }
}

// The app's handler may publish again while a record is being told: the inner one is built apart
// and told after it, and the live record ends as the newest.
TEST_F(ReceiverStatusPublisherTest, APublishFromTheHandlerIsToldAfterTheOneInProgress) {
    onEmit = [&] {
        if (devices != 1) return;
        devices = 2;
        publisher.publish(0, true);
    };
    devices = 1;
    publisher.publish(0, true);
    const auto told = published();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].usbDevices, 1);
    EXPECT_EQ(told[1].usbDevices, 2);
    EXPECT_EQ(live.usbDevices, 2);
}

// The trusted iPads are listed again only when the book changed, and the change is taken once.
TEST_F(ReceiverStatusPublisherTest, ListsTheTrustedIPadsAgainOnlyWhenTheBookChanged) {
    auto trust =
        std::make_shared<quic::TrustAuthority>(std::make_shared<quic::MemoryTrustBookStore>());
    ReceiverStatus next = ReceiverStatus::blank();
    publisher.showTrust(next, trust.get(), 0);
    EXPECT_TRUE(next.trustedIPads.empty());
    EXPECT_TRUE(publisher.takeBookChanged()) << "the first book shown is a change";
    EXPECT_FALSE(publisher.takeBookChanged());

    publisher.showTrust(next, trust.get(), 0);
    EXPECT_FALSE(publisher.takeBookChanged());
    (void)trust->pinWired(fingerprint(4), "Studio iPad", false);
    publisher.showTrust(next, trust.get(), 0);
    EXPECT_TRUE(publisher.takeBookChanged());
    ASSERT_EQ(next.trustedIPads.size(), 1u);
    EXPECT_EQ(next.trustedIPads[0].label, "Studio iPad");
    EXPECT_EQ(next.trustedIPads[0].fingerprintHex, fingerprint(4).hex());

    // Without an authority nothing is listed, and this computer's fingerprint is shown as given.
    publisher.showTrust(next, nullptr, 0);
    EXPECT_TRUE(next.trustedIPads.empty());
    publisher.showIdentity(next, nullptr);
    EXPECT_FALSE(next.macFingerprint);
    const auto mac = fingerprint(9);
    publisher.showIdentity(next, &mac);
    EXPECT_EQ(next.macFingerprint, mac.shortText());
    EXPECT_EQ(next.macFingerprintHex, mac.hex());
}

}  // namespace

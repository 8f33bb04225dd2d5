// The whole receiver on Wi-Fi: its link server is the QUIC one over loopback, and an iPad dials it
// with the QUIC link client; pen packets it sends come out as tablet events in the recording sink.

#include "VelloxQUIC/tests/QuicLinkTestSupport.h"

#include "LinkFraming/SpikePacket.h"
#include "PenInputCore/RecordingEventSink.h"
#include "VelloxReceiver/QuicLinkServerAdapter.h"
#include "VelloxReceiver/TabletReceiver.h"

#include <algorithm>

using namespace vellox;
using namespace vellox::quic;
using namespace vellox::quic::testing;
using Action = probe::ProbeAction;

namespace {

class WifiReceiverEndToEnd : public QuicLinkFixture {
protected:
    std::shared_ptr<probe::RecordingEventSink> sink = std::make_shared<probe::RecordingEventSink>();
    std::unique_ptr<receiver::TabletReceiver> receiver;
    std::vector<std::string> logs;

    void SetUp() override {
        receiver::ReceiverConfiguration config(
            macName, true, false, false, "vellox-test",
            receiver::ReceiverConfiguration::defaultAllowedApps(),
            receiver::MacLinkKeychain::companion, false);
        config.opensPairingWhenEmpty = false;
        config.wifiPlayout = false;
        receiver::ReceiverServices services;
        services.sink = sink;
        services.desktop = std::make_shared<receiver::MemoryReceiverDesktop>();
        services.secrets = std::make_shared<platform::MemorySecretStore>();
        auto shared = advertiser;
        services.linkServer = receiver::quicLinkServerFactory(
            transport, [shared](platform::SerialQueue&) { return shared; }, "127.0.0.1");
        onQueue([&] {
            receiver = std::make_unique<receiver::TabletReceiver>(
                queue, config, std::move(services), [] { return true; },
                [] {
                    return platform::LoginSessionState{false, true};
                },
                [this](const receiver::ReceiverEvent& event) {
                    if (const auto* log = std::get_if<receiver::ReceiverEvent::Log>(&event.value))
                        logs.push_back(log->text);
                });
            receiver->start();
        });
        ASSERT_TRUE(pumpUntil([&] {
            return receiver->status().wifi == receiver::ReceiverStatus::Transport::ready();
        }));
    }

    void TearDown() override {
        onQueue([&] {
            if (receiver) receiver->shutdown();
            receiver.reset();
        });
        pumpFor(20 * ms);
    }

    // An iPad that trusts this Mac, trusted by it when macTrusts.
    IPad& wifiIPad(bool macTrusts) {
        auto identity = makeIdentity("iPad " + std::to_string(iPads.size() + 1));
        const LinkIdentity mac = *receiver->identity();
        std::vector<link::TrustRecord> records{
            link::TrustRecord(mac.fingerprint(), link::TrustOrigin::code, macName)};
        if (macTrusts) {
            onQueue([&] {
                (void)receiver->trust()->pinWired(identity.fingerprint(), identity.commonName(),
                                                  false);
            });
        }
        auto store = std::make_shared<MemoryTrustBookStore>(link::TrustBook(records));
        auto iPad = std::make_unique<IPad>(
            IPad{identity, std::make_shared<TrustAuthority>(store), nullptr, {}, {}, {}, {}});
        iPad->client = QuicLinkClient::make(identity, iPad->trust, queue, transport);
        iPads.push_back(std::move(iPad));
        IPad& made = *iPads.back();
        const uint16_t port = onQueue([&] { return receiver->linkServer()->port().value_or(0); });
        onQueue([&] { made.client->connect("127.0.0.1", port, macName, false, false); });
        return made;
    }

    bool sendPen(IPad& iPad, framing::SpikePacket::Kind kind, uint32_t sequence, float x) {
        framing::SpikePacket packet;
        packet.sequence = sequence;
        packet.kind = kind;
        packet.x = x;
        packet.y = 0.5f;
        packet.pressure = kind == framing::SpikePacket::Kind::contact ? 0.5f : 0;
        return onQueue([&] { return iPad.client->sendPen(packet.encode()); });
    }
    std::size_t count(Action action) const {
        const auto all = sink->postedActions();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), action));
    }
};

TEST_F(WifiReceiverEndToEnd, ATrustedIPadDrawsOverQuicAndIsReleasedWhenTheReceiverStops) {
    IPad& iPad = wifiIPad(true);
    ASSERT_TRUE(pumpUntil([&] { return iPad.established(); }));
    ASSERT_TRUE(pumpUntil([&] { return receiver->status().links == 1; }));

    using Kind = framing::SpikePacket::Kind;
    ASSERT_TRUE(sendPen(iPad, Kind::hover, 1, 0.2f));
    ASSERT_TRUE(sendPen(iPad, Kind::contact, 2, 0.3f));
    ASSERT_TRUE(sendPen(iPad, Kind::contact, 3, 0.4f));
    ASSERT_TRUE(pumpUntil([&] { return count(Action::drag) >= 1; }));
    EXPECT_EQ(count(Action::down), 1u);
    ASSERT_TRUE(receiver->status().controller);
    EXPECT_EQ(receiver->status().controller->route, receiver::ReceiverRoute::wifi);

    // Stopping says goodbye to the iPad and lifts the pen it held down.
    onQueue([&] { receiver->shutdown(); });
    EXPECT_EQ(count(Action::up), 1u);
    EXPECT_TRUE(pumpUntil([&] { return iPad.closed(); }));
    EXPECT_EQ(receiver->status().links, 0);
}

TEST_F(WifiReceiverEndToEnd, AnIPadThisMacDoesNotTrustNeverReachesTheSink) {
    IPad& iPad = wifiIPad(false);
    EXPECT_TRUE(pumpUntil([&] { return iPad.closed(); }, std::chrono::milliseconds(3000)));
    EXPECT_FALSE(iPad.established());
    EXPECT_TRUE(sink->postedActions().empty());
    EXPECT_EQ(receiver->status().links, 0);
}

}  // namespace

// A trusted iPad drawing over QUIC through the whole receiver, and an untrusted one kept out.

#include "ReceiverLinux/tests/WifiReceiverFixture.h"

using namespace vellox;
using namespace vellox::quic;
using namespace vellox::quic::testing;
using Action = probe::ProbeAction;

namespace {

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

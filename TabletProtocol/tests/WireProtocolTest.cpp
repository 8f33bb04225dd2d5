/*
 * Pins the constants of the wire protocol: which byte codes are message types, which lane, senders
 * and payload limit belong to a type, which raw values are lanes and roles, and how errors compare
 * and print. The tests share no state and hold their expectations as literals, so a change in the
 * protocol's tables shows up here as a failure.
 */
#include "TabletProtocol/WireProtocol.h"
#include "TabletProtocol/WireError.h"

#include <gtest/gtest.h>

using namespace vellox::protocol;

TEST(MessageType, CodesOutsideTheCatalogueNameNothing) {
    for (int code : {0, 6, 15, 20, 31, 37, 63, 65, 95, 98, 255}) {
        EXPECT_FALSE(messageTypeFromRaw(static_cast<uint8_t>(code))) << code;
    }
    for (MessageType type : allMessageTypes) {
        EXPECT_EQ(messageTypeFromRaw(static_cast<uint8_t>(type)), type) << name(type);
    }
    // The list above is only a sample, so a stray code could be accepted without either loop
    // noticing. Counting over all 256 byte values catches that; adding a message type means
    // raising 17 as well.
    int known = 0;
    for (int code = 0; code < 256; ++code)
        known += messageTypeFromRaw(static_cast<uint8_t>(code)) ? 1 : 0;
    EXPECT_EQ(known, 17);
}

TEST(MessageType, LanesSendersAndLimits) {
    static_assert(WireLimits::maxPayloadBytes == 4695);
    // A full frame is 40 bytes longer than the largest payload (4735 - 4695), so the two limits
    // have to move together.
    static_assert(WireLimits::maxFrameBytes == 4735);
    for (Lane lane : allLanes) {
        bool datagram = lane == Lane::inputStream || lane == Lane::video;
        EXPECT_EQ(delivery(lane), datagram ? Delivery::datagram : Delivery::reliableOrdered);
    }
    EXPECT_EQ(allowedSenders(MessageType::hello), PeerRoles::of(PeerRole::iPad));
    EXPECT_EQ(allowedSenders(MessageType::helloAck), PeerRoles::of(PeerRole::mac));
    EXPECT_EQ(allowedSenders(MessageType::ping), PeerRoles::both());
    EXPECT_TRUE(allowedSenders(MessageType::diagnosticsReport).contains(PeerRole::mac));
    EXPECT_FALSE(allowedSenders(MessageType::videoChunk).contains(PeerRole::iPad));
    EXPECT_EQ(lane(MessageType::penSamples), Lane::inputStream);
    EXPECT_EQ(lane(MessageType::expressKeyEvent), Lane::inputTransition);
    EXPECT_EQ(lane(MessageType::videoKeyframeRequest), Lane::control);
    EXPECT_EQ(lane(MessageType::videoChunk), Lane::video);
    EXPECT_EQ(maxPayloadBytes(MessageType::pong), 20u);
}

TEST(MessageType, RawValuesOfLanesAndRoles) {
    EXPECT_FALSE(laneFromRaw(0));
    EXPECT_FALSE(laneFromRaw(6));
    EXPECT_EQ(laneFromRaw(5), Lane::diagnostics);
    EXPECT_FALSE(peerRoleFromRaw(0));
    EXPECT_FALSE(peerRoleFromRaw(3));
    EXPECT_EQ(peerRoleFromRaw(2), PeerRole::mac);
}

TEST(WireError, EqualityIsByCaseAndPayload) {
    WireError a(WireError::CountOutOfRange{"label", 33, {1, 32}});
    EXPECT_EQ(a, WireError(WireError::CountOutOfRange{"label", 33, {1, 32}}));
    // Only the lower bound differs, 0 against 1, so equality has to reach into the nested range.
    EXPECT_NE(a, WireError(WireError::CountOutOfRange{"label", 33, {0, 32}}));
    EXPECT_EQ(WireError(WireError::BadMagic{}), WireError(WireError::BadMagic{}));
    EXPECT_NE(WireError(WireError::BadMagic{}), WireError(WireError::ZeroSequence{}));
    EXPECT_EQ(WireError(WireError::Inconsistent{"x"}), WireError(WireError::Inconsistent{"x"}));
    EXPECT_NE(WireError(WireError::Inconsistent{"x"}), WireError(WireError::Inconsistent{"y"}));
    EXPECT_STREQ(a.what(), "countOutOfRange(field: \"label\", count: 33, allowed: 1...32)");
    EXPECT_STREQ(WireError(WireError::TrailingBytes{MessageType::ping, 2}).what(),
                 "trailingBytes(type: ping, count: 2)");
}

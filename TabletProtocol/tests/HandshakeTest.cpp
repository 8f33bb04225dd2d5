/*
 * Covers the messages that open, probe and end a session: Hello, HelloAck, Ping, Pong and Goodbye,
 * together with the capability set that the first two carry. Valid messages must survive a round
 * trip and match exact bytes. Bad ones are tried twice, through the constructors and as
 * hand-written payloads, because the decoder can stop at a field before the later ones exist. The
 * tables therefore also fix the order of the checks.
 */
#include "TabletProtocol/Handshake.h"

#include "PayloadTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace vellox::protocol;
using namespace vellox::protocol::testing;

namespace {

// Takes raw numbers, so it can write payloads that the Hello constructor would refuse to build.
Bytes helloBytes(uint8_t wireMin, uint8_t wireMax, uint16_t datagram, const std::string& version) {
    Bytes b;
    put8(b, wireMin);
    put8(b, wireMax);
    put32(b, 0x0000'0003);
    put16(b, datagram);
    putText(b, version);
    return b;
}

Bytes ackBytes(uint8_t result, uint8_t chosen, uint8_t wireMin, uint8_t wireMax,
               uint16_t datagram = 1400) {
    // A result byte of 0 is accepted, 1 versionUnsupported and 2 controllerBusy. A chosen byte of
    // 0 means that no version was chosen.
    Bytes b;
    put8(b, result);
    put8(b, chosen);
    put8(b, wireMin);
    put8(b, wireMax);
    put32(b, 0);
    put16(b, datagram);
    putText(b, "1.0");
    return b;
}

}  // namespace

TEST(Handshake, RoundTrips) {
    // These values sit at the edges: the smallest datagram, 1200, the largest a two-byte field can
    // hold, 65535, a version of 32 letters, and high capability bits that have to come back
    // unmasked.
    expectRoundTrip(Hello({1, 3}, PeerCapabilities(0xFFFF'FF00), 1200, "1.2.3 (45)"));
    expectRoundTrip(Hello({1, 1}, PeerCapabilities(), 65535, std::string(32, 'v')));
    expectRoundTrip(HelloAck(HelloResult::accepted, 2, {1, 3}, PeerCapabilities(0x81), 1500, "9"));
    expectRoundTrip(HelloAck(HelloResult::controllerBusy, std::nullopt, {1, 1}, PeerCapabilities(),
                             1200, "mac 1.0"));
    expectRoundTrip(Ping{0xDEAD'BEEF});
    expectRoundTrip(Pong{7, {1'000'000'007}, {UINT64_MAX}});
    expectRoundTrip(Goodbye{GoodbyeReason::replacedBySession});
}

TEST(Handshake, LayoutsAreExact) {
    // Numbers go low byte first: 0x0403'0201 becomes 1, 2, 3, 4, and 0x04B0, which is 1200,
    // becomes B0 04. The text follows its one-byte length.
    const Hello hello({1, 2}, PeerCapabilities(0x0403'0201), 0x04B0, "ab");
    EXPECT_EQ(encoded(hello), (Bytes{1, 2, 1, 2, 3, 4, 0xB0, 0x04, 2, 'a', 'b'}));
    const HelloAck refused(HelloResult::versionUnsupported, std::nullopt, {1, 1},
                           PeerCapabilities(), 1200, "x");
    // The second byte is the absent chosen version. Zero is free for this because a version range
    // may not start at 0.
    EXPECT_EQ(encoded(refused), (Bytes{1, 0, 1, 1, 0, 0, 0, 0, 0xB0, 0x04, 1, 'x'}));
    EXPECT_EQ(encoded(Ping{0x0102'0304}).size(), 4u);
    // A four-byte id and two eight-byte instants make 20.
    EXPECT_EQ(encoded(Pong{}).size(), 20u);
    EXPECT_EQ(encoded(Goodbye{GoodbyeReason::heartbeatTimeout}), Bytes{4});
}

TEST(Handshake, ConstructionRefusals) {
    struct Case {
        const char* name;
        std::function<void()> build;
        WireError expected;
    };
    const PeerCapabilities none;
    // The accented text is well-formed UTF-8 and still refused. C3 28 is not well-formed, as 28
    // cannot continue what C3 begins, and gives the same error. The row "ack text first" is wrong
    // in its range, chosen version and datagram as well, yet the empty text is reported. An
    // accepted ack needs a version within its own range, and a refused one must have none, even a
    // version that would fit.
    const Case cases[] = {
        {"empty version",
         [&] {
             Hello({1, 1}, none, 1200, "");
         },
         countError("appVersion", 0, 1, 32)},
        {"33 letters",
         [&] {
             Hello({1, 1}, none, 1200, std::string(33, 'a'));
         },
         countError("appVersion", 33, 1, 32)},
        {"tab",
         [&] {
             Hello({1, 1}, none, 1200, "1.0\t");
         },
         invalidText("appVersion")},
        {"accented",
         [&] {
             Hello({1, 1}, none, 1200, "caf\xC3\xA9");
         },
         invalidText("appVersion")},
        {"ill-formed",
         [&] {
             Hello({1, 1}, none, 1200, "\xC3\x28");
         },
         invalidText("appVersion")},
        {"wire 0",
         [&] {
             Hello({0, 1}, none, 1200, "1");
         },
         outOfRange("wireVersions")},
        {"reversed range",
         [&] {
             Hello({2, 1}, none, 1200, "1");
         },
         inconsistent("wireMin > wireMax")},
        {"datagram 1199",
         [&] {
             Hello({1, 1}, none, 1199, "1");
         },
         outOfRange("maxDatagramBytes")},
        {"ack text first",
         [&] {
             HelloAck(HelloResult::accepted, std::nullopt, {0, 1}, none, 1, "");
         },
         countError("appVersion", 0, 1, 32)},
        {"ack wire 0",
         [&] {
             HelloAck(HelloResult::accepted, 1, {0, 1}, none, 1200, "1");
         },
         outOfRange("wireVersions")},
        {"refused with version",
         [&] {
             HelloAck(HelloResult::controllerBusy, 1, {1, 1}, none, 1200, "1");
         },
         inconsistent("refused hello cannot choose a wire version")},
        {"chosen outside",
         [&] {
             HelloAck(HelloResult::accepted, 2, {1, 1}, none, 1200, "1");
         },
         inconsistent("chosen wire version outside the Mac's range")},
        {"accepted without version",
         [&] {
             HelloAck(HelloResult::accepted, std::nullopt, {1, 1}, none, 1200, "1");
         },
         inconsistent("accepted hello needs a chosen wire version")},
        {"ack datagram",
         [&] {
             HelloAck(HelloResult::accepted, 1, {1, 1}, none, 1199, "1");
         },
         outOfRange("maxDatagramBytes")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure(c.build), c.expected) << c.name;
    }
    // The smallest valid hello: one letter of text, a range of one version and a datagram one
    // above the refused 1199.
    EXPECT_NO_THROW(Hello({1, 1}, none, 1200, "1"));
}

TEST(Handshake, HelloDecodeRefusals) {
    struct Case {
        const char* name;
        Bytes bytes;
        WireError expected;
    };
    Bytes reversedNoText{2, 1};
    // The truncated rows grow field by field, and the error names the field where the bytes ran
    // out. Text has two such names, one for its length and one for its letters. In the row "wire
    // 0" the datagram is too small as well, so the range is judged before it. That range is not
    // reversed, since 0 is below 1, and so gets past the early check.
    const Case cases[] = {
        // The range is judged before the rest is even present.
        {"reversed before text", reversedNoText, inconsistent("wireMin > wireMax")},
        {"no capabilities", {1, 1, 0}, truncated("capabilities")},
        {"no datagram", {1, 1, 0, 0, 0, 0}, truncated("maxDatagramBytes")},
        {"no text", {1, 1, 0, 0, 0, 0, 0xB0, 0x04}, truncated("appVersion.length")},
        {"short text", {1, 1, 0, 0, 0, 0, 0xB0, 0x04, 3, 'a'}, truncated("appVersion")},
        {"empty text", helloBytes(1, 1, 1200, ""), countError("appVersion", 0, 1, 32)},
        {"control text", helloBytes(1, 1, 1200, "a\x01"), invalidText("appVersion")},
        // Text is read before the numeric rules.
        {"wire 0", helloBytes(0, 1, 1199, "1"), outOfRange("wireVersions")},
        {"datagram", helloBytes(1, 1, 1199, "1"), outOfRange("maxDatagramBytes")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeFailure<Hello>(c.bytes), c.expected) << c.name;
    }
    EXPECT_EQ(decoded<Hello>(helloBytes(1, 1, 1200, "1")).maxDatagramBytes(), 1200);
}

TEST(Handshake, HelloAckDecodeRefusals) {
    struct Case {
        const char* name;
        Bytes bytes;
        WireError expected;
    };
    // The arguments run result, chosen, lowest and highest version. A chosen 0 under an accepted
    // result counts as missing, not as out of range, while a chosen 2 against the range 1 to 1 is
    // outside it.
    const Case cases[] = {
        {"result 3", ackBytes(3, 1, 1, 1), unknownEnum("result", 3)},
        {"reversed", ackBytes(0, 1, 2, 1), inconsistent("wireMin > wireMax")},
        {"wire 0", ackBytes(0, 1, 0, 1), outOfRange("wireVersions")},
        {"accepted without", ackBytes(0, 0, 1, 1),
         inconsistent("accepted hello needs a chosen wire version")},
        {"busy with version", ackBytes(2, 1, 1, 1),
         inconsistent("refused hello cannot choose a wire version")},
        {"outside range", ackBytes(0, 2, 1, 1),
         inconsistent("chosen wire version outside the Mac's range")},
        {"datagram", ackBytes(0, 1, 1, 1, 1199), outOfRange("maxDatagramBytes")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeFailure<HelloAck>(c.bytes), c.expected) << c.name;
    }
    // The zero byte has to come back as an empty optional and not as version 0.
    const HelloAck busy = decoded<HelloAck>(ackBytes(2, 0, 1, 1));
    EXPECT_EQ(busy.result(), HelloResult::controllerBusy);
    EXPECT_FALSE(busy.chosenWireVersion());
}

TEST(Handshake, FixedPayloads) {
    // The known reasons have a gap: 3 is refused although 4 and 7 are valid. A plain check between
    // a lowest and a highest value would let it through.
    EXPECT_EQ(decodeFailure<Goodbye>({0}), unknownEnum("reason", 0));
    EXPECT_EQ(decodeFailure<Goodbye>({3}), unknownEnum("reason", 3));
    EXPECT_EQ(decodeFailure<Goodbye>({8}), unknownEnum("reason", 8));
    EXPECT_EQ(decoded<Goodbye>({7}).reason, GoodbyeReason::replacedBySession);
    EXPECT_EQ(decodeFailure<Ping>({1, 2, 3}), truncated("id"));
    // The same buffer grows between the checks. At 12 bytes it holds the id and the first instant,
    // so the second is reported missing, and eight more bytes complete the message.
    Bytes pong;
    put32(pong, 9);
    put64(pong, 10);
    EXPECT_EQ(decodeFailure<Pong>(pong), truncated("pingReceivedAt"));
    put64(pong, 11);
    EXPECT_EQ(decoded<Pong>(pong), (Pong{9, {10}, {11}}));
}

TEST(Handshake, CapabilitiesAreASet) {
    PeerCapabilities caps(0x01);
    // insert tells whether it added anything: 0x80 is new, 0x01 is already held. The set is 0x81
    // from here until the remove.
    EXPECT_TRUE(caps.insert(PeerCapabilities(0x80)));
    EXPECT_FALSE(caps.insert(PeerCapabilities(0x01)));
    EXPECT_TRUE(caps.contains(PeerCapabilities(0x81)));
    EXPECT_TRUE(PeerCapabilities(0x01).isSubset(caps));
    EXPECT_TRUE(caps.isDisjoint(PeerCapabilities(0x02)));
    EXPECT_EQ((caps - PeerCapabilities(0x01)).rawValue, 0x80u);
    // The shared bit 0x01 cancels out and 0x02 joins 0x80, giving 0x82. Neither operator changes
    // caps itself, so the remove below still finds both bits.
    EXPECT_EQ((caps ^ PeerCapabilities(0x03)).rawValue, 0x82u);
    EXPECT_TRUE(caps.remove(PeerCapabilities(0x81)));
    EXPECT_TRUE(caps.isEmpty());
}

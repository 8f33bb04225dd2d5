/*
 * Checks how a session key, a session number and the base proofs turn into hello proofs and one
 * key per direction, and how the cipher built from them seals and opens messages. Each side counts
 * what it has sent and received, so messages must be opened in the order they were sealed. The
 * fixture gives each test a fresh Mac and iPad pair starting at zero; the last tests cover which
 * hellos and message kinds a connection lets in.
 */
#include <gtest/gtest.h>

#include "DisplayCore/VideoChannelDeframer.h"
#include "DisplayCore/VideoSecurity.h"

namespace vellox::display {
namespace {

using Bytes = std::vector<uint8_t>;
using platform::crypto::SymmetricKey;

SymmetricKey keyOf(uint8_t fill) {
    SymmetricKey key;
    key.bytes.fill(fill);
    return key;
}

VideoProofs proofs() {
    return {*VideoProof::make(Bytes(16, 0x11)), *VideoProof::make(Bytes(16, 0x22))};
}

// Skips the 8-byte channel header and splits the rest into counter, ciphertext and tag, so tests
// can inspect or alter each part.
SealedMessage sealedOf(const Bytes& wire) {
    const auto message =
        VideoChannelCodec::decodePayload(VideoMessageKind::sealed, std::span(wire).subspan(8));
    return std::get<SealedMessage>(message.value);
}

// The EXPECT does not stop the test; if the message did open, the std::get throws and the test
// fails there.
VideoCipher::Failure failureOf(const VideoCipher::Opened& opened) {
    EXPECT_TRUE(std::holds_alternative<VideoCipher::Failure>(opened));
    return std::get<VideoCipher::Failure>(opened);
}

class VideoSealingTest : public ::testing::Test {
protected:
    // Must stay above the two ciphers: members are initialised in the order of declaration, and
    // both are made from it. A cable security has keys, so dereferencing the results of make is
    // valid.
    VideoSecurity security = VideoSecurity::cable(keyOf(7), 42, proofs());
    VideoCipher mac = *VideoCipher::make(security, true);
    VideoCipher iPad = *VideoCipher::make(security, false);
    Bytes ping = VideoMessage{ClockPing{3, 99}}.encoded();
    Bytes format =
        VideoMessage{StreamFormat::make(VideoCodecKind::h264, 8, 8, 30, {Bytes{1}})}.encoded();
};

TEST_F(VideoSealingTest, CountersRunFromZeroAndNoncesAreBigEndian) {
    const auto first = sealedOf(mac.seal(format));
    const auto second = sealedOf(mac.seal(format));
    EXPECT_EQ(first.counter, 0u);
    EXPECT_EQ(second.counter, 1u);
    EXPECT_EQ(mac.sent(), 2u);
    EXPECT_EQ(first.ciphertext.size(), format.size());
    // The same plaintext seals differently each time, because the counter is part of the nonce.
    EXPECT_NE(first.ciphertext, second.ciphertext);

    const std::array<uint8_t, 12> one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(VideoCipher::nonce(1), one);
    // Four zero bytes, then the counter with its highest byte first, unlike the little-endian
    // length in the channel header.
    const std::array<uint8_t, 12> big{0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(VideoCipher::nonce(0x0102030405060708), big);
}

TEST_F(VideoSealingTest, BothDirectionsOpenInOrderAndDecode) {
    const auto toIPad = sealedOf(mac.seal(format));
    const auto opened = iPad.open(toIPad);
    ASSERT_TRUE(std::holds_alternative<Bytes>(opened));
    EXPECT_EQ(std::get<Bytes>(opened), format);
    EXPECT_EQ(VideoChannelCodec::decode(std::get<Bytes>(opened), VideoPeer::iPad).kind(),
              VideoMessageKind::streamFormat);
    EXPECT_EQ(iPad.received(), 1u);

    // The other direction has its own key and its own counter, so the format sealed before does
    // not disturb it.
    const auto toMac = sealedOf(iPad.seal(ping));
    EXPECT_EQ(std::get<Bytes>(mac.open(toMac)), ping);

    // The sealed bytes are themselves a channel message both deframers take.
    VideoChannelDeframer deframer(VideoPeer::mac);
    EXPECT_EQ(deframer.feed(iPad.seal(ping)).size(), 1u);
}

TEST_F(VideoSealingTest, SkippedReplayedAndForgedMessagesAreRefusedWithoutSideEffects) {
    const auto zero = sealedOf(mac.seal(ping));
    const auto one = sealedOf(mac.seal(ping));

    // The second message arrives first: the iPad expects 0, gets 1 and keeps expecting 0.
    EXPECT_EQ(failureOf(iPad.open(one)), VideoCipher::Failure(VideoCipher::CounterMismatch{0, 1}));
    EXPECT_EQ(iPad.received(), 0u);

    // Altered copies keep counter 0, the one expected, so they get past the counter check and fail
    // on the tag. A tag of 15 bytes is refused as malformed instead.
    auto flippedCipher = zero;
    flippedCipher.ciphertext[3] ^= 0x01;
    EXPECT_EQ(failureOf(iPad.open(flippedCipher)),
              VideoCipher::Failure(VideoCipher::Authentication{}));
    auto flippedTag = zero;
    flippedTag.tag[15] ^= 0x80;
    EXPECT_EQ(failureOf(iPad.open(flippedTag)),
              VideoCipher::Failure(VideoCipher::Authentication{}));
    auto shortTag = zero;
    shortTag.tag.pop_back();
    EXPECT_EQ(failureOf(iPad.open(shortTag)), VideoCipher::Failure(VideoCipher::Malformed{}));
    EXPECT_EQ(iPad.received(), 0u);

    // The genuine message still opens after three failed attempts, which shows that a refusal does
    // not use up the counter.
    EXPECT_TRUE(std::holds_alternative<Bytes>(iPad.open(zero)));
    EXPECT_EQ(failureOf(iPad.open(zero)), VideoCipher::Failure(VideoCipher::CounterMismatch{1, 0}));
    EXPECT_TRUE(std::holds_alternative<Bytes>(iPad.open(one)));
    EXPECT_EQ(iPad.received(), 2u);
}

TEST_F(VideoSealingTest, WrongKeysAndSameDirectionAreRefused) {
    VideoCipher otherMac = *VideoCipher::make(security, true);
    // Both ciphers play the Mac, so the receiver applies the key for iPad to Mac. A message
    // reflected to its sender's side therefore fails, even though its counter 0 is the one
    // expected.
    EXPECT_EQ(failureOf(otherMac.open(sealedOf(mac.seal(ping)))),
              VideoCipher::Failure(VideoCipher::Authentication{}));

    // Changing either the session number or the key alone is enough to change both proofs and the
    // keys.
    const auto otherSession = VideoSecurity::cable(keyOf(7), 43, proofs());
    const auto otherKey = VideoSecurity::cable(keyOf(8), 42, proofs());
    for (const auto& other : {otherSession, otherKey}) {
        EXPECT_NE(other.hello.mac, security.hello.mac);
        EXPECT_NE(other.hello.iPad, security.hello.iPad);
        EXPECT_NE(other.keys, security.keys);
        // Fresh ciphers on both ends keep the counters equal at 0, so the failure can only come
        // from the keys.
        VideoCipher stranger = *VideoCipher::make(other, false);
        VideoCipher sender = *VideoCipher::make(security, true);
        EXPECT_EQ(failureOf(stranger.open(sealedOf(sender.seal(ping)))),
                  VideoCipher::Failure(VideoCipher::Authentication{}));
    }
}

TEST_F(VideoSealingTest, DerivedValuesAreDistinctAndStable) {
    // Both ends derive the values on their own, so equal input must give equal results.
    EXPECT_EQ(VideoSecurity::cable(keyOf(7), 42, proofs()), security);
    EXPECT_NE(security.hello.mac, security.hello.iPad);
    EXPECT_NE(security.keys->macToIPad, security.keys->iPadToMac);
    // On a cable the hello carries a derived proof, while Wi-Fi, as checked below, uses the given
    // proofs unchanged and has no cipher.
    EXPECT_NE(security.hello.mac, proofs().mac);
    EXPECT_TRUE(security.isSealed());
    EXPECT_FALSE(VideoCipher::make(VideoSecurity::unsealed(), true));
    EXPECT_FALSE(VideoCipher::make(VideoSecurity::wifi(proofs()), false));
    EXPECT_EQ(VideoSecurity::wifi(proofs()).hello, proofs());
}

TEST_F(VideoSealingTest, HellosAndGating) {
    const VideoHello fromIPad =
        VideoHello::answer(VideoHello::mac(security.hello.mac), security.hello.iPad, {});
    // The second argument is the side receiving the hello. It must come from the other role, carry
    // that role's proof and offer a version range containing 2.
    EXPECT_TRUE(security.acceptsHello(fromIPad, VideoPeer::mac));
    EXPECT_TRUE(security.acceptsHello(VideoHello::mac(security.hello.mac), VideoPeer::iPad));
    EXPECT_FALSE(security.acceptsHello(VideoHello::mac(security.hello.mac), VideoPeer::mac));
    auto wrongProof = fromIPad;
    wrongProof.proof = security.hello.mac;
    EXPECT_FALSE(security.acceptsHello(wrongProof, VideoPeer::mac));
    auto newer = fromIPad;
    newer.minVersion = 3;
    EXPECT_FALSE(security.acceptsHello(newer, VideoPeer::mac));

    // The flag says whether the hello is through. On a cable only a hello passes before it and
    // clear kinds such as ping are refused after it; on Wi-Fi the ping passes and sealed is
    // refused.
    EXPECT_TRUE(security.admitsIncoming(VideoMessageKind::hello, false));
    EXPECT_FALSE(security.admitsIncoming(VideoMessageKind::sealed, false));
    EXPECT_TRUE(security.admitsIncoming(VideoMessageKind::sealed, true));
    EXPECT_FALSE(security.admitsIncoming(VideoMessageKind::ping, true));
    const auto wifi = VideoSecurity::wifi(proofs());
    EXPECT_FALSE(wifi.admitsIncoming(VideoMessageKind::sealed, true));
    EXPECT_TRUE(wifi.admitsIncoming(VideoMessageKind::ping, true));
}

}  // namespace
}  // namespace vellox::display

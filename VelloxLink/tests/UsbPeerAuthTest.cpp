/*
 * Runs two authentication machines against each other in memory and checks the events, frames and
 * failures they produce. There is no transport: a test takes the bytes one side returns and hands
 * them to the other side's receive, with the time passed in as a plain number. The order matters:
 * both challenges cross first, each is answered with a signed proof, and from the proofs on,
 * verdicts and data travel as sealed, counted frames. A link is established once both sides have
 * accepted. A failed machine stays dead, so tests that provoke several failures build a new Side
 * for each. The later tests check message encoding, the signed transcript and the frame seal on
 * their own.
 */
#include "VelloxLink/UsbPeerAuth.h"
#include "VelloxLink/LinkWireError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vellox::link;
namespace crypto = vellox::platform::crypto;
using Failure = UsbPeerAuth::Failure;
using Event = UsbPeerAuth::Event;

namespace {

// Times are in nanoseconds, so a deadline can be tested to the last tick, as in 15 * second - 1.
constexpr uint64_t second = 1'000'000'000;

// One end of a cable: its long-term identity and its authentication machine.
struct Side {
    // Must stay declared before auth: members are initialised in declaration order, and the
    // constructor passes this key's public half to auth.
    crypto::P256PrivateKey identity = crypto::P256PrivateKey::generate();
    UsbPeerAuth auth;
    UsbPeerAuth::Signer signer;

    Side(UsbAuthRole role, std::string label, uint64_t now)
        : auth(role, PeerFingerprint::ofPublicKey(identity.publicKey()), identity.publicKey(),
               std::move(label), crypto::randomBytes(32), 2, now,
               crypto::P256PrivateKey::generate()) {
        // The lambda owns a copy of the key instead of capturing this. Tests assign new Side
        // objects over old ones, and a captured pointer would then refer to the temporary that was
        // moved from.
        signer = [key = identity](std::span<const uint8_t> transcript) {
            return key.sign(transcript);
        };
    }

    // The time defaults to 0 because it only matters where a deadline starts or is checked.
    std::vector<Event> receive(std::span<const uint8_t> bytes, uint64_t now = 0) {
        return auth.receive(bytes, now, signer);
    }
};

// Expects exactly one event, a Send, and returns its bytes. It uses EXPECT and returns empty bytes
// on a mismatch, because gtest's ASSERT macros only work in functions that return void. Some tests
// call it just to move a side past the challenge.
std::vector<uint8_t> sentBytes(const std::vector<Event>& events) {
    EXPECT_EQ(events.size(), 1u);
    if (events.size() != 1) return {};
    auto* send = std::get_if<UsbPeerAuth::Send>(&events[0]);
    EXPECT_TRUE(send);
    return send ? send->bytes : std::vector<uint8_t>{};
}

// A failure is reported as a single event with nothing before or after it, so comparing whole
// vectors also catches stray events.
std::vector<Event> failed(Failure failure) {
    return {UsbPeerAuth::Failed{failure}};
}

class CableAuth : public ::testing::Test {
protected:
    Side mac{UsbAuthRole::mac, "Studio Mac", 0};
    Side iPad{UsbAuthRole::iPad, "Anna's iPad", 0};

    // Challenges and proofs both ways: each side has proven the other.
    void prove(uint64_t now = second) {
        // Both challenges are delivered before either proof, since a proof that arrives ahead of
        // the peer's challenge fails as out of order. The answer to a challenge is the receiver's
        // own proof, held back here until both exist.
        auto macProof = sentBytes(mac.receive(iPad.auth.challengeMessage()));
        auto iPadProof = sentBytes(iPad.receive(mac.auth.challengeMessage()));
        ASSERT_EQ(
            mac.receive(iPadProof, now),
            (std::vector<Event>{UsbPeerAuth::Proven{iPad.auth.fingerprint(), "Anna's iPad"}}));
        // The time goes in with the proof because the pairing deadline counts from the moment of
        // proof, not from construction.
        ASSERT_EQ(iPad.receive(macProof, now),
                  (std::vector<Event>{UsbPeerAuth::Proven{mac.auth.fingerprint(), "Studio Mac"}}));
    }

    void establish() {
        prove();
        exchangeVerdicts();
    }

    void exchangeVerdicts() {
        // Both verdicts are sealed before either is delivered, so they cross on the cable. Each
        // uses up counter 0 in its direction, and the next frame either way carries counter 1.
        auto macVerdict = mac.auth.sendVerdict(UsbAuthVerdict::accepted);
        auto iPadVerdict = iPad.auth.sendVerdict(UsbAuthVerdict::accepted);
        ASSERT_TRUE(macVerdict && iPadVerdict);
        ASSERT_EQ(iPad.receive(*macVerdict),
                  (std::vector<Event>{UsbPeerAuth::PeerVerdict{UsbAuthVerdict::accepted}}));
        ASSERT_EQ(mac.receive(*iPadVerdict),
                  (std::vector<Event>{UsbPeerAuth::PeerVerdict{UsbAuthVerdict::accepted}}));
        ASSERT_TRUE(mac.auth.isEstablished() && iPad.auth.isEstablished());
    }
};

}  // namespace

TEST_F(CableAuth, BothSidesReachEstablishedAndAgreeOnKeys) {
    EXPECT_FALSE(mac.auth.isProven());
    EXPECT_FALSE(mac.auth.videoKey());
    prove();
    // The key exists from the proof on, but only shows once both sides have accepted.
    EXPECT_FALSE(mac.auth.videoKey());
    exchangeVerdicts();
    ASSERT_TRUE(mac.auth.videoKey() && iPad.auth.videoKey());
    EXPECT_EQ(*mac.auth.videoKey(), *iPad.auth.videoKey());
    EXPECT_EQ(mac.auth.provenPeer(), iPad.auth.fingerprint());
    EXPECT_EQ(iPad.auth.provenLabel(), "Studio Mac");
    EXPECT_TRUE(mac.auth.hasAccepted());
}

TEST_F(CableAuth, SealedFramesFlowBothWays) {
    establish();
    // Each side's verdict went out as its frame 0.
    EXPECT_EQ(mac.auth.sent(), 1u);
    EXPECT_EQ(iPad.auth.received(), 1u);
    const std::vector<uint8_t> pen(36, 0x42);
    for (int i = 0; i < 3; ++i) {
        // The verdict took counter 0, so the three frames carry 1, 2 and 3 in their first byte.
        // Each must be delivered before the next, or the receiver would see a gap.
        auto frame = iPad.auth.seal(pen);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->size(), pen.size() + UsbFrameSeal::overhead);
        EXPECT_EQ((*frame)[0], 1 + i);  // counter, little-endian
        EXPECT_EQ(mac.receive(*frame), (std::vector<Event>{UsbPeerAuth::Data{pen}}));
    }
    const std::vector<uint8_t> message = {'K', 'X', 'L', 'V', 1, 2, 3};
    auto back = mac.auth.seal(message);
    ASSERT_TRUE(back);
    EXPECT_EQ(iPad.receive(*back), (std::vector<Event>{UsbPeerAuth::Data{message}}));
}

TEST_F(CableAuth, FrameFaultsFailWithTheirErrors) {
    struct Case {
        const char* what;
        // Takes the sender as a parameter because the loop below replaces both sides for each
        // case. The frame is made only after the new pair is established.
        std::function<std::vector<uint8_t>(Side& sender)> frame;
        Failure failure;
    };
    const std::vector<uint8_t> payload(40, 7);
    const Case cases[] = {
        {"flipped bit",
         [&](Side& s) {
             // Bytes 0 to 3 are the counter, so byte 10 lies inside the 40-byte payload.
             auto f = *s.auth.seal(payload);
             f[10] ^= 0x04;
             return f;
         },
         Failure::badTag},
        {"flipped counter bit",
         [&](Side& s) {
             // The counter goes from 1 to 0, which is also the wrong number. The result is badTag
             // and not sequence, so the tag covers the counter and is checked before the number is
             // compared.
             auto f = *s.auth.seal(payload);
             f[0] ^= 0x01;
             return f;
         },
         Failure::badTag},
        {"skipped counter",
         [&](Side& s) {
             // The first frame takes counter 1 and is dropped. The second carries 2 with a valid
             // tag while the receiver still expects 1.
             s.auth.seal(payload);
             return *s.auth.seal(payload);
         },
         Failure::sequence},
        {"empty payload",
         [&](Side& s) {
             auto f = *s.auth.seal(payload);
             // Keeps only the 4-byte counter and the 16-byte tag. The tag was made over the full
             // payload, so it no longer matches.
             f.erase(f.begin() + 4, f.end() - 16);
             return f;
         },
         Failure::badTag},
        {"sealed with another key",
         [&](Side&) {
             UsbFrameSeal stranger;
             stranger.sendKey.bytes.fill(9);
             // Sets the counter the receiver expects next, which leaves the key as the only thing
             // wrong with the frame.
             stranger.sent = 1;
             return *stranger.seal(payload);
         },
         Failure::badTag},
    };
    for (const auto& c : cases) {
        mac = Side(UsbAuthRole::mac, "Studio Mac", 0);
        iPad = Side(UsbAuthRole::iPad, "Anna's iPad", 0);
        establish();
        EXPECT_EQ(mac.receive(c.frame(iPad)), failed(c.failure)) << c.what;
        EXPECT_EQ(mac.auth.failure(), c.failure);
        // Dead from then on: nothing is processed, sealed or timed out.
        EXPECT_TRUE(mac.receive(*iPad.auth.seal(payload)).empty());
        EXPECT_FALSE(mac.auth.seal(payload));
        EXPECT_FALSE(mac.auth.tick(1000 * second));
        EXPECT_FALSE(mac.auth.isEstablished());
        EXPECT_FALSE(mac.auth.videoKey());
    }
}

TEST_F(CableAuth, ReplayedFrameIsASequenceError) {
    establish();
    // The frame carries counter 1. Once it has been opened the receiver expects 2, so the same
    // bytes still have a valid tag but the wrong number.
    auto frame = *iPad.auth.seal(std::vector<uint8_t>(8, 1));
    EXPECT_EQ(mac.receive(frame).size(), 1u);
    EXPECT_EQ(mac.receive(frame), failed(Failure::sequence));
}

TEST_F(CableAuth, OwnFrameSentBackDoesNotOpen) {
    establish();
    // Each direction has its own key, so a tunnel that echoes frames is caught.
    auto frame = *mac.auth.seal(std::vector<uint8_t>(8, 1));
    // Both directions stand at counter 1 after the verdicts, so the number would fit. Only the
    // separate keys make this fail.
    EXPECT_EQ(mac.receive(frame), failed(Failure::badTag));
}

TEST_F(CableAuth, ReflectedChallenge) {
    // The Mac's own challenge echoed back whole.
    EXPECT_EQ(mac.receive(mac.auth.challengeMessage()), failed(Failure::reflected));

    // Any one of nonce, fingerprint or agreement key repeated is enough.
    for (int field = 0; field < 3; ++field) {
        Side fresh(UsbAuthRole::mac, "Mac", 0);
        // Starts as a challenge that shares nothing with the receiver, then one field is
        // overwritten. The agreement key is a real curve point because decoding refuses one that
        // is not, and that would hide the failure under test.
        UsbAuthMessage::Challenge challenge{crypto::randomBytes(32),
                                            PeerFingerprint(crypto::sha256(crypto::randomBytes(8))),
                                            {},
                                            "iPad"};
        auto other = crypto::P256PrivateKey::generate().publicKey();
        challenge.agreementKey.assign(other.begin(), other.end());
        auto key = fresh.auth.agreementKey();
        if (field == 0) challenge.nonce = fresh.auth.nonce();
        if (field == 1) challenge.fingerprint = fresh.auth.fingerprint();
        if (field == 2) challenge.agreementKey.assign(key.begin(), key.end());
        EXPECT_EQ(fresh.receive(UsbAuthMessage{challenge}.encode()), failed(Failure::reflected))
            << field;
    }
}

TEST_F(CableAuth, OutOfOrderMessages) {
    // A second challenge.
    Side a(UsbAuthRole::mac, "Mac", 0);
    EXPECT_FALSE(sentBytes(a.receive(iPad.auth.challengeMessage())).empty());
    EXPECT_EQ(a.receive(iPad.auth.challengeMessage()), failed(Failure::outOfOrder));

    // A proof before the peer's challenge.
    Side b(UsbAuthRole::mac, "Mac", 0);
    // The proof answers this side's own challenge, so nothing but its timing is wrong.
    auto proof = sentBytes(iPad.receive(b.auth.challengeMessage()));
    EXPECT_EQ(b.receive(proof), failed(Failure::outOfOrder));

    // A verdict before the proof.
    Side c(UsbAuthRole::mac, "Mac", 0);
    auto verdict = UsbAuthMessage{UsbAuthMessage::Verdict{UsbAuthVerdict::accepted}}.encode();
    EXPECT_EQ(c.receive(verdict), failed(Failure::outOfOrder));
}

TEST_F(CableAuth, InputBeforeProofAndMalformedMessages) {
    std::vector<uint8_t> penPacket = {'V', 'L', 'X', '0'};
    penPacket.resize(36, 0);
    EXPECT_EQ(mac.receive(penPacket), failed(Failure::inputBeforeProof));

    Side shortInput(UsbAuthRole::mac, "Mac", 0);
    // A single byte matches the start of an authentication message but is too short to be
    // recognised as one, so it counts as input and not as malformed.
    EXPECT_EQ(shortInput.receive(std::vector<uint8_t>{'V'}), failed(Failure::inputBeforeProof));

    Side tooLong(UsbAuthRole::mac, "Mac", 0);
    auto challenge = iPad.auth.challengeMessage();
    // The real challenge is 145 bytes: 134 before the label and 11 of label. Padding to 199 goes
    // one past the 198-byte maximum while the leading bytes still mark it as an authentication
    // message, hence malformed and not inputBeforeProof.
    challenge.resize(199, 'a');
    EXPECT_EQ(tooLong.receive(challenge), failed(Failure::malformed));
}

TEST_F(CableAuth, KeyMismatchAndBadSignature) {
    auto proofFrom = [&](const std::vector<uint8_t>& publicKey, std::vector<uint8_t> signature) {
        return UsbAuthMessage{UsbAuthMessage::Proof{publicKey, std::move(signature)}}.encode();
    };
    auto iPadKey = iPad.identity.publicKey();
    std::vector<uint8_t> iPadPublic(iPadKey.begin(), iPadKey.end());

    sentBytes(mac.receive(iPad.auth.challengeMessage()));
    auto strangerKey = crypto::P256PrivateKey::generate().publicKey();
    // The signature does not fit either, yet the result is keyMismatch: the key is compared with
    // the fingerprint from the challenge before the signature is verified.
    EXPECT_EQ(mac.receive(proofFrom({strangerKey.begin(), strangerKey.end()},
                                    *iPad.identity.sign(std::vector<uint8_t>{1}))),
              failed(Failure::keyMismatch));

    Side other(UsbAuthRole::mac, "Mac", 0);
    sentBytes(other.receive(iPad.auth.challengeMessage()));
    // The right key, but a signature over something else.
    EXPECT_EQ(other.receive(proofFrom(iPadPublic, *iPad.identity.sign(std::vector<uint8_t>{1}))),
              failed(Failure::badSignature));

    // A proof made for another tunnel does not verify on this one.
    Side third(UsbAuthRole::mac, "Mac", 0);
    sentBytes(third.receive(iPad.auth.challengeMessage()));
    // The first machine has already failed, but only its challenge is needed here. The iPad signs
    // a transcript bound to that machine's nonce and keys, so its genuine signature does not fit
    // the third one's transcript.
    auto proofForMac = sentBytes(iPad.receive(mac.auth.challengeMessage()));
    EXPECT_EQ(third.receive(proofForMac), failed(Failure::badSignature));
}

TEST_F(CableAuth, SigningFailures) {
    mac.signer = [](std::span<const uint8_t>) { return std::optional<std::vector<uint8_t>>(); };
    EXPECT_EQ(mac.receive(iPad.auth.challengeMessage()), failed(Failure::signingFailed));

    Side longSignature(UsbAuthRole::mac, "Mac", 0);
    longSignature.signer = [](std::span<const uint8_t>) {
        // A P-256 signature in DER form takes at most 72 bytes, so 73 is refused before a proof is
        // sent.
        return std::optional<std::vector<uint8_t>>(std::vector<uint8_t>(73, 0x30));
    };
    EXPECT_EQ(longSignature.receive(iPad.auth.challengeMessage()), failed(Failure::signingFailed));
}

TEST_F(CableAuth, VerdictsOnlyMoveForward) {
    prove();
    auto first = mac.auth.sendVerdict(UsbAuthVerdict::pairingRequired);
    // Hides the time constant of the same name for the rest of this test.
    auto second = mac.auth.sendVerdict(UsbAuthVerdict::accepted);
    ASSERT_TRUE(first && second);
    EXPECT_EQ((*first)[0], 0);
    EXPECT_EQ((*second)[0], 1);
    // After accepted, both a repeat and a step back return nothing. To put such a verdict on the
    // wire, the code below has to seal the encoded message itself.
    EXPECT_FALSE(mac.auth.sendVerdict(UsbAuthVerdict::accepted));
    EXPECT_FALSE(mac.auth.sendVerdict(UsbAuthVerdict::pairingRequired));

    EXPECT_EQ(iPad.receive(*first),
              (std::vector<Event>{UsbPeerAuth::PeerVerdict{UsbAuthVerdict::pairingRequired}}));
    EXPECT_EQ(iPad.receive(*second),
              (std::vector<Event>{UsbPeerAuth::PeerVerdict{UsbAuthVerdict::accepted}}));

    // A repeat of accepted is refused; so is a step back after accepted.
    auto repeat =
        *mac.auth.seal(UsbAuthMessage{UsbAuthMessage::Verdict{UsbAuthVerdict::accepted}}.encode());
    EXPECT_EQ(iPad.receive(repeat), failed(Failure::outOfOrder));

    Side m(UsbAuthRole::mac, "Mac", 0), i(UsbAuthRole::iPad, "iPad", 0);
    auto mp = sentBytes(m.receive(i.auth.challengeMessage()));
    auto ip = sentBytes(i.receive(m.auth.challengeMessage()));
    m.receive(ip);
    i.receive(mp);
    // Delivered first so that the peer already holds accepted when the step back arrives in the
    // next frame.
    i.receive(*m.auth.sendVerdict(UsbAuthVerdict::accepted));
    auto back = *m.auth.seal(
        UsbAuthMessage{UsbAuthMessage::Verdict{UsbAuthVerdict::pairingRequired}}.encode());
    EXPECT_EQ(i.receive(back), failed(Failure::outOfOrder));

    // After the proof, any other authentication message is out of order too.
    Side m2(UsbAuthRole::mac, "Mac", 0), i2(UsbAuthRole::iPad, "iPad", 0);
    auto mp2 = sentBytes(m2.receive(i2.auth.challengeMessage()));
    auto ip2 = sentBytes(i2.receive(m2.auth.challengeMessage()));
    m2.receive(ip2);
    i2.receive(mp2);
    // Sealing already works after the proof, before any verdict. The payload is recognised as an
    // authentication message, so it is judged by order and not passed on as data.
    EXPECT_EQ(i2.receive(*m2.auth.seal(m2.auth.challengeMessage())), failed(Failure::outOfOrder));
}

TEST_F(CableAuth, Timeouts) {
    // Waiting starts at 10 s and the limit is 5 s, so the deadline is 15 s: one nanosecond earlier
    // is still fine, and the exact moment counts as expired.
    Side waiting(UsbAuthRole::mac, "Mac", 10 * second);
    EXPECT_FALSE(waiting.auth.tick(15 * second - 1));
    // The time lies before the start. Unsigned subtraction of 10 s from 2 s would wrap to a huge
    // elapsed time and report a false timeout.
    EXPECT_FALSE(waiting.auth.tick(2 * second));  // a clock that ran backwards
    EXPECT_EQ(waiting.auth.tick(15 * second), Failure::timeout);
    EXPECT_FALSE(waiting.auth.tick(16 * second));  // reported once

    prove(second);  // proven at 1 s
    mac.auth.sendVerdict(UsbAuthVerdict::pairingRequired);
    // The pairing limit is 120 s from the proof at 1 s, so it ends at 121 s.
    EXPECT_FALSE(mac.auth.tick(121 * second - 1));
    EXPECT_EQ(mac.auth.tick(121 * second), Failure::pairingTimedOut);
}

TEST_F(CableAuth, EstablishedNeverTimesOut) {
    establish();
    EXPECT_FALSE(mac.auth.tick(1'000'000 * second));
    EXPECT_TRUE(mac.auth.isEstablished());
}

TEST_F(CableAuth, TrustChanges) {
    prove();
    EXPECT_FALSE(mac.auth.trustChanged(true));  // no verdict sent yet
    // The verdict has to reach the iPad even though its event is not checked. It is frame 0, and
    // without it the accepted verdict in frame 1 would fail as a sequence error.
    iPad.receive(*mac.auth.sendVerdict(UsbAuthVerdict::pairingRequired));
    // Still not trusted is no change while pairing is pending, so it neither sends anything nor
    // ends the link.
    EXPECT_FALSE(mac.auth.trustChanged(false));
    EXPECT_FALSE(mac.auth.failure());

    // The user trusts the iPad: the accepted verdict goes out.
    auto event = mac.auth.trustChanged(true);
    ASSERT_TRUE(event);
    auto* send = std::get_if<UsbPeerAuth::Send>(&*event);
    ASSERT_TRUE(send);
    EXPECT_EQ(iPad.receive(send->bytes),
              (std::vector<Event>{UsbPeerAuth::PeerVerdict{UsbAuthVerdict::accepted}}));
    EXPECT_EQ(mac.auth.localVerdict(), UsbAuthVerdict::accepted);
    // Accepted has already been sent, so being told again produces no second verdict.
    EXPECT_FALSE(mac.auth.trustChanged(true));

    // Forgotten while accepted.
    EXPECT_EQ(mac.auth.trustChanged(false), Event(UsbPeerAuth::Failed{Failure::revoked}));
    EXPECT_EQ(mac.auth.failure(), Failure::revoked);
}

TEST(UsbAuthMessage, RoundTripsAndRefusals) {
    auto key = crypto::P256PrivateKey::generate().publicKey();
    std::vector<uint8_t> agreement(key.begin(), key.end());
    UsbAuthMessage challenge{UsbAuthMessage::Challenge{std::vector<uint8_t>(32, 1),
                                                       PeerFingerprint(crypto::sha256(agreement)),
                                                       agreement, std::string(64, 'L')}};
    auto bytes = challenge.encode();
    // The largest challenge: 4 header bytes, 32 of nonce, 32 of fingerprint, 65 of agreement key,
    // 1 label length and 64 of label make 198.
    EXPECT_EQ(bytes.size(), 198u);
    EXPECT_EQ(bytes[0], 0x56);
    EXPECT_EQ(bytes[1], 0x55);
    EXPECT_EQ(UsbAuthMessage::decode(bytes), challenge);

    UsbAuthMessage proof{UsbAuthMessage::Proof{agreement, std::vector<uint8_t>(70, 0x30)}};
    EXPECT_EQ(UsbAuthMessage::decode(proof.encode()), proof);
    UsbAuthMessage verdict{UsbAuthMessage::Verdict{UsbAuthVerdict::pairingRequired}};
    EXPECT_EQ(verdict.encode(), (std::vector<uint8_t>{'V', 'U', 2, 3, 1}));

    // Returns the error that decoding throws. If the bytes are accepted, the "none" error matches
    // no case and the comparison fails.
    auto error = [](const std::vector<uint8_t>& b) {
        try {
            UsbAuthMessage::decode(b);
        } catch (const LinkWireError& e) {
            return e;
        }
        return LinkWireError::invalidField("none");
    };
    auto tooLong = bytes;
    tooLong.push_back('L');
    // Byte 133 holds the label length. It is raised to 65 to agree with the added byte, yet the
    // expected error is about total size, so that check comes first.
    tooLong[133] = 65;
    auto badLabel = bytes;
    // The first label byte. 0xFF never occurs in UTF-8.
    badLabel[134] = 0xFF;
    auto offCurve = bytes;
    // The last byte of the agreement key, at offset 132. Changing its lowest bit alters the y
    // coordinate, so the point is no longer on the curve.
    offCurve[4 + 32 + 32 + 64] ^= 1;
    auto proofBytes = proof.encode();
    auto badPublic = proofBytes;
    // The first byte of the public key. An uncompressed point starts with 4, while 3 marks a
    // compressed one.
    badPublic[4] = 3;
    auto shortSignature = proofBytes;
    // Byte 69, after the 4-byte header and the 65-byte key, holds the signature length. All 70
    // signature bytes still follow, so 7 would leave trailing bytes and 73 would run past the end.
    // Both are reported as an invalid signature instead, because the length's range is checked
    // first.
    shortSignature[69] = 7;
    auto longSignature = proofBytes;
    longSignature[69] = 73;
    struct Case {
        std::vector<uint8_t> bytes;
        LinkWireError error;
    };
    const Case cases[] = {
        {tooLong, LinkWireError::payloadTooLarge(199, 198)},
        {{}, LinkWireError::truncated()},
        {{'V', 'X'}, LinkWireError::badMagic()},
        {{'X'}, LinkWireError::badMagic()},
        {{'V', 'U'}, LinkWireError::truncated()},
        {{'V', 'U', 1, 3, 0}, LinkWireError::unsupportedVersion(1)},
        {{'V', 'U', 2}, LinkWireError::truncated()},
        {{'V', 'U', 2, 4}, LinkWireError::unknownType(4)},
        {{'V', 'U', 2, 3}, LinkWireError::truncated()},
        {{'V', 'U', 2, 3, 2}, LinkWireError::invalidField("verdict")},
        {{'V', 'U', 2, 3, 0, 0}, LinkWireError::trailingBytes(1)},
        {badLabel, LinkWireError::invalidField("label")},
        {offCurve, LinkWireError::invalidField("agreement key")},
        {badPublic, LinkWireError::invalidField("public key")},
        {shortSignature, LinkWireError::invalidField("signature")},
        {longSignature, LinkWireError::invalidField("signature")},
        {std::vector<uint8_t>(bytes.begin(), bytes.end() - 1), LinkWireError::truncated()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error(c.bytes), c.error) << c.error.text();
    }
}

TEST(UsbAuthTranscript, LengthAndBinding) {
    PeerFingerprint a(std::array<uint8_t, 32>{1}), b(std::array<uint8_t, 32>{2});
    std::vector<uint8_t> n1(32, 1), n2(32, 2), k1(65, 4), k2(65, 5);
    auto t = UsbAuthTranscript::bytes(2, UsbAuthRole::iPad, a, b, n1, n2, k1, k2, "iPad");
    // The fixed part is 275 bytes, and the label adds its own 4.
    EXPECT_EQ(t.size(), 275u + 4u);
    EXPECT_EQ(t[13], 2);  // version, little-endian
    EXPECT_EQ(t[15], 1);  // prover role
    // The role is part of what is signed, so one side's proof cannot serve as the other's. The
    // next check does the same for the order of the nonces.
    EXPECT_NE(t, UsbAuthTranscript::bytes(2, UsbAuthRole::mac, a, b, n1, n2, k1, k2, "iPad"));
    EXPECT_NE(t, UsbAuthTranscript::bytes(2, UsbAuthRole::iPad, a, b, n2, n1, k1, k2, "iPad"));
}

TEST(UsbFrameSeal, CounterLimits) {
    UsbFrameSeal seal;
    seal.sent = UsbFrameSeal::exhausted;
    EXPECT_FALSE(seal.seal(std::vector<uint8_t>{1}));

    UsbFrameSeal sender, receiver;
    sender.sendKey.bytes.fill(3);
    receiver.receiveKey.bytes.fill(3);
    // The last usable number. Sealing with it moves the counter to exhausted, and from there seal
    // returns nothing, so a number is never reused under the same key.
    sender.sent = UsbFrameSeal::exhausted - 1;
    receiver.received = UsbFrameSeal::exhausted - 1;
    auto last = sender.seal(std::vector<uint8_t>{1});
    ASSERT_TRUE(last);
    EXPECT_EQ(receiver.open(*last), std::vector<uint8_t>{1});
    EXPECT_FALSE(sender.seal(std::vector<uint8_t>{2}));

    // A frame that carries 0xFFFFFFFF is refused even when it is the expected number.
    UsbFrameSeal forger;
    forger.sendKey.bytes.fill(3);
    forger.sent = UsbFrameSeal::exhausted;
    // Built by hand because seal refuses this counter. The receiver has just opened the last
    // usable frame and so expects exactly this number, and the tag is valid, which leaves the
    // limit itself as the only reason to refuse.
    std::vector<uint8_t> frame = {0xFF, 0xFF, 0xFF, 0xFF, 9};
    auto tag = crypto::hmacSha256Prefix16(forger.sendKey.bytes, frame);
    frame.insert(frame.end(), tag.begin(), tag.end());
    try {
        receiver.open(frame);
        FAIL();
    } catch (const UsbFrameSeal::OpenFailure& failure) {
        EXPECT_EQ(failure.kind(), UsbFrameSeal::OpenFailure::Kind::sequence);
    }
}

TEST(UsbFrameSeal, TagsFollowAKeyChangedAfterUse) {
    UsbFrameSeal sender, receiver;
    sender.sendKey.bytes.fill(3);
    receiver.receiveKey.bytes.fill(3);
    EXPECT_EQ(receiver.open(*sender.seal(std::vector<uint8_t>{1})), std::vector<uint8_t>{1});
    // The key bytes are written directly, with no call that tells the seal about it, so the next
    // tag has to be made from the bytes as they are now.
    sender.sendKey.bytes.fill(4);
    const auto frame = *sender.seal(std::vector<uint8_t>{2});
    // Everything before the tag, counter and payload, is what the tag covers. The expected value
    // is computed here independently of the seal.
    const std::span<const uint8_t> body(frame.data(), frame.size() - UsbFrameSeal::tagLength);
    const auto tag = crypto::hmacSha256Prefix16(sender.sendKey.bytes, body);
    EXPECT_TRUE(std::equal(tag.begin(), tag.end(), frame.end() - UsbFrameSeal::tagLength));
    UsbFrameSeal stale = receiver;  // a copy keeps the old key
    receiver.receiveKey.bytes.fill(4);
    EXPECT_EQ(receiver.open(frame), std::vector<uint8_t>{2});
    // The copy expects the same counter as the receiver, so only its old key can make it refuse
    // the frame.
    EXPECT_THROW(stale.open(frame), UsbFrameSeal::OpenFailure);
}

TEST(UsbPeerAuth, FailureTextsAndFingerprints) {
    EXPECT_STREQ(UsbPeerAuth::text(Failure::reflected),
                 "it replayed this computer's own challenge");
    EXPECT_STREQ(UsbPeerAuth::text(Failure::pairingTimedOut), "not paired within 2 minutes");
    EXPECT_STREQ(UsbPeerAuth::name(Failure::inputBeforeProof), "inputBeforeProof");
    // An uncompressed P-256 public key is 65 bytes, so 64 gives no fingerprint. For a full key it
    // is the SHA-256 of the encoded bytes, leading byte included.
    EXPECT_FALSE(UsbPeerAuth::fingerprint(std::vector<uint8_t>(64, 4)));
    auto key = crypto::P256PrivateKey::generate().publicKey();
    EXPECT_EQ(UsbPeerAuth::fingerprint(key), crypto::sha256(key));
}

/*
 * These tests cover the transcript that both devices build and the key that computes and checks
 * MACs over it. A transcript joins the version, method, both fingerprints, both nonces and the
 * channel binding in a fixed order, and the key derives a proof and a separate confirmation from
 * it. The two sides agree only if they put the same values in the same places, so the tests vary
 * the inputs and expect the proof to change.
 */
#include "VelloxLink/PairingKey.h"
#include "VelloxLink/LinkWireError.h"
#include "VelloxLink/PairingCode.h"
#include "VelloxLink/tests/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

using namespace vellox::link;
using namespace vellox::link::testing;

namespace {

// Each input has its own fill byte, so two fields that trade places cannot go unnoticed in the
// layout test.
const PeerFingerprint mac = filled(0xA0), iPad = filled(0xB0);
const std::vector<uint8_t> iPadNonce = bytes(32, 1), macNonce = bytes(32, 2),
                           binding = bytes(32, 3);

PairingTranscript transcript(PairingMethod method = PairingMethod::code) {
    return PairingTranscript(2, method, mac, iPad, iPadNonce, macNonce, binding);
}

// This is 0x1ABCDEF with the highest byte first, the order in which PairingCode gives its secret
// bytes.
const std::array<uint8_t, 4> codeSecret = {0x01, 0xAB, 0xCD, 0xEF};

}  // namespace

TEST(PairingTranscript, Layout) {
    const auto t = transcript(PairingMethod::qr);
    ASSERT_EQ(t.bytes.size(), PairingTranscript::byteCount);
    // The offsets follow from the field sizes: 11 bytes of label, one of version and one of method
    // put the Mac's fingerprint at 13 to 44, the iPad's at 45 to 76, the iPad's nonce at 77 to 108
    // and the Mac's at 109 to 140.
    EXPECT_EQ(std::string(t.bytes.begin(), t.bytes.begin() + 11), "vellox-pair");
    EXPECT_EQ(t.bytes[11], 2);  // the challenge's pairing version
    EXPECT_EQ(t.bytes[12], 2);  // QR
    EXPECT_EQ(t.bytes[13], 0xA0);
    EXPECT_EQ(t.bytes[44], 0xA0);
    EXPECT_EQ(t.bytes[45], 0xB0);
    EXPECT_EQ(t.bytes[77], 1);
    EXPECT_EQ(t.bytes[109], 2);
    // This byte is the binding's length. The binding itself fills 142 to 173.
    EXPECT_EQ(t.bytes[141], 32);
    EXPECT_EQ(t.bytes[142], 3);
    EXPECT_EQ(t.bytes[173], 3);
}

TEST(PairingTranscript, Refusals) {
    auto fails = [](std::vector<uint8_t> a, std::vector<uint8_t> b, std::vector<uint8_t> c,
                    const char* field) {
        try {
            PairingTranscript(2, PairingMethod::code, mac, iPad, a, b, c);
            ADD_FAILURE() << "built, expected " << field;
        } catch (const LinkWireError& error) {
            EXPECT_EQ(error, LinkWireError::invalidField(field));
        }
    };
    // The nonces must be exactly 32 bytes: one short and one over are both refused. A 48-byte
    // binding is refused too, not cut down to 32.
    fails(bytes(31, 1), macNonce, binding, "nonce");
    fails(iPadNonce, bytes(33, 2), binding, "nonce");
    fails(iPadNonce, macNonce, bytes(0, 0), "binding");
    fails(iPadNonce, macNonce, bytes(48, 3), "binding");
    fails(bytes(0, 0), macNonce, bytes(0, 0), "nonce");  // nonces are looked at first
}

// Each side builds from its own channel; the bytes must agree.
TEST(PairingTranscript, BothSidesAgree) {
    const PairingChannel onMac{mac, iPad, binding};
    const PairingChannel onIPad{iPad, mac, binding};
    EXPECT_TRUE(onMac.hasBinding());
    EXPECT_FALSE((PairingChannel{mac, iPad, bytes(31, 0)}.hasBinding()));
    // The order is Mac first, then iPad, whichever side builds. The Mac therefore passes local
    // then peer, and the iPad below passes peer then local. If both passed local first, the
    // fingerprints would be swapped and the proofs would differ.
    PairingTranscript built(2, PairingMethod::code, onMac.local, onMac.peer, iPadNonce, macNonce,
                            onMac.binding);
    PairingTranscript heard(2, PairingMethod::code, onIPad.peer, onIPad.local, iPadNonce, macNonce,
                            onIPad.binding);
    EXPECT_EQ(built, heard);
}

TEST(PairingKey, KnownAnswers) {
    PairingKey key(PairingMethod::code, codeSecret);
    // Fixed outputs catch a change in the derivation or the transcript layout that would go unseen
    // if proof and check changed together.
    EXPECT_EQ(key.proof(transcript()),
              fromHex("0bc15ba96847ac1c2eb95f95d8b1aa7891488771e5b52a4d162611cb1db98630"));
    EXPECT_EQ(key.confirmation(transcript()),
              fromHex("9f75c960057260fed75bd5723eff9d13f51ae4937e1321e21cdc82f59497ccd7"));
    // The code's key input is its secret bytes.
    PairingCode code(0x1ABCDEF, mac);
    EXPECT_EQ(PairingKey(PairingMethod::code, code.secretBytes()), key);
}

TEST(PairingKey, VerifiesOnlyTheExactMac) {
    PairingKey key(PairingMethod::code, codeSecret);
    const auto t = transcript();
    const auto proof = key.proof(t);
    const auto confirmation = key.confirmation(t);
    EXPECT_TRUE(key.verifyProof(proof, t));
    EXPECT_TRUE(key.verifyConfirmation(confirmation, t));
    EXPECT_NE(proof, confirmation);
    // A confirmation cannot stand in for a proof, even over the same transcript and from the same
    // key.
    EXPECT_FALSE(key.verifyProof(confirmation, t));  // the keys are not interchangeable

    auto flipped = proof;
    // One changed bit is enough to fail. The wrong lengths, the empty vector included, must give
    // false and not throw.
    flipped[17] ^= 0x04;
    auto shorter = proof;
    shorter.pop_back();
    auto longer = proof;
    longer.push_back(0);
    for (const auto& wrong : {flipped, shorter, longer, std::vector<uint8_t>{}}) {
        EXPECT_FALSE(key.verifyProof(wrong, t));
    }
    auto confirmationFlipped = confirmation;
    confirmationFlipped[0] ^= 0x80;
    EXPECT_FALSE(key.verifyConfirmation(confirmationFlipped, t));
}

TEST(PairingKey, ProofChangesWithEveryInput) {
    PairingKey key(PairingMethod::code, codeSecret);
    const auto proof = key.proof(transcript());
    // The key stays the same throughout. Each row changes one argument, apart from the fifth,
    // which swaps the two fingerprints to show that their roles count and not just their values.
    const PairingTranscript changed[] = {
        PairingTranscript(2, PairingMethod::code, mac, iPad, iPadNonce, macNonce, bytes(32, 4)),
        PairingTranscript(2, PairingMethod::code, mac, iPad, bytes(32, 9), macNonce, binding),
        PairingTranscript(2, PairingMethod::code, mac, iPad, iPadNonce, bytes(32, 9), binding),
        PairingTranscript(2, PairingMethod::code, filled(0xA1), iPad, iPadNonce, macNonce, binding),
        PairingTranscript(2, PairingMethod::code, iPad, mac, iPadNonce, macNonce, binding),
        PairingTranscript(3, PairingMethod::code, mac, iPad, iPadNonce, macNonce, binding),
        PairingTranscript(2, PairingMethod::qr, mac, iPad, iPadNonce, macNonce, binding),
    };
    for (const auto& t : changed) {
        EXPECT_NE(key.proof(t), proof);
        EXPECT_FALSE(key.verifyProof(proof, t));
    }
    // Another secret, another key.
    EXPECT_NE(PairingKey(PairingMethod::code, std::array<uint8_t, 4>{0x01, 0xAB, 0xCD, 0xEE})
                  .proof(transcript()),
              proof);
    // Here the method and the secret both differ from the first key, while the transcript stays
    // the same.
    EXPECT_NE(PairingKey(PairingMethod::qr, bytes(32, 7)).proof(transcript()), proof);
}

TEST(PairingKey, PrintsNoKey) {
    std::ostringstream out;
    out << PairingKey(PairingMethod::qr, bytes(32, 7));
    // The method prints as its number, the same 2 that a QR transcript carries in byte 12.
    EXPECT_EQ(out.str(), "PairingKey(method: 2, <redacted>)");
}

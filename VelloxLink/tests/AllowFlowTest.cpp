/*
 * Checks how an iPad and a Mac agree on an allow request without trusting what each hears. The
 * iPad's nonce is first bound by AllowCommitment to both fingerprints and the connection's
 * binding. Both nonces, the binding and the iPad's name then go into one AllowTranscript, from
 * which the AllowCode shown to people and the Mac's acceptance are derived. Known byte strings pin
 * these results, so a change in layout or hashing shows up here even when both ends still agree
 * with each other. AllowIntent's expiry is tested on its own.
 */
#include "VelloxLink/AllowFlow.h"
#include "VelloxLink/LinkWireError.h"
#include "VelloxLink/tests/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

using namespace vellox::link;
using namespace vellox::link::testing;

namespace {

const PeerFingerprint mac = filled(0xA0), iPad = filled(0xB0);
// Each 32-byte value has its own fill, so two swapped fields change the bytes and are noticed.
const std::vector<uint8_t> iPadNonce = bytes(32, 1), macNonce = bytes(32, 2),
                           binding = bytes(32, 3);
const std::string name = "Anna's iPad";

AllowTranscript transcript() {
    return AllowTranscript(7, mac, iPad, iPadNonce, macNonce, binding, name);
}

}  // namespace

TEST(AllowCommitment, OpensOnlyToItsNonceOnItsConnection) {
    // The iPad commits from its channel (local iPad, peer Mac); the Mac checks from its own.
    const PairingChannel onIPad{iPad, mac, binding};
    const PairingChannel onMac{mac, iPad, binding};
    // The committing side passes itself first and its peer second. The checking side must
    // therefore pass its peer first, as the verify call below does, or the two would hash
    // different orders.
    const auto commitment =
        AllowCommitment::make(onIPad.local, onIPad.peer, onIPad.binding, iPadNonce);
    // Pins the exact digest. A round trip alone would still pass if make and verify changed
    // together.
    EXPECT_EQ(std::vector<uint8_t>(commitment.begin(), commitment.end()),
              fromHex("9e9fd39bbbeddd204e9f042ccd71a5a5aeb17985b32153d8c92063bfed9a5407"));
    EXPECT_TRUE(
        AllowCommitment::verify(commitment, onMac.peer, onMac.local, onMac.binding, iPadNonce));

    std::vector<uint8_t> c(commitment.begin(), commitment.end());
    auto shorter = c;
    shorter.pop_back();
    auto flipped = c;
    // Flips one bit in the last byte, which a comparison that stopped early would miss.
    flipped[31] ^= 1;
    EXPECT_FALSE(AllowCommitment::verify(shorter, iPad, mac, binding, iPadNonce));
    EXPECT_FALSE(AllowCommitment::verify(flipped, iPad, mac, binding, iPadNonce));
    EXPECT_FALSE(AllowCommitment::verify(c, iPad, mac, binding, bytes(32, 9)));    // another nonce
    EXPECT_FALSE(AllowCommitment::verify(c, iPad, mac, bytes(32, 4), iPadNonce));  // another link
    EXPECT_FALSE(AllowCommitment::verify(c, mac, iPad, binding, iPadNonce));       // roles swapped
    EXPECT_FALSE(AllowCommitment::verify(c, iPad, mac, binding, bytes(33, 1)));
    // A 33-byte nonce is refused even when the commitment was made over it.
    const auto overLong = AllowCommitment::make(iPad, mac, binding, bytes(33, 1));
    EXPECT_FALSE(AllowCommitment::verify(overLong, iPad, mac, binding, bytes(33, 1)));
}

TEST(AllowTranscript, LayoutAndKnownAnswers) {
    const auto t = transcript();
    // fixedBytes is all but the name: 12 label + 1 version + 2 × 32 fingerprints + 2 × 32 nonces +
    // 1 length + 32 binding + 1 name length = 175.
    ASSERT_EQ(t.bytes.size(), AllowTranscript::fixedBytes + name.size());
    EXPECT_EQ(std::string(t.bytes.begin(), t.bytes.begin() + 12), "vellox-allow");
    EXPECT_EQ(t.bytes[12], 7);
    // The Mac's fingerprint comes before the iPad's, whichever side builds the transcript; the
    // iPad's nonce comes before the Mac's.
    EXPECT_EQ(t.bytes[13], 0xA0);
    EXPECT_EQ(t.bytes[45], 0xB0);
    EXPECT_EQ(t.bytes[77], 1);
    EXPECT_EQ(t.bytes[109], 2);
    // The binding and the name each follow a length byte, here 32 and 11; the fingerprints and
    // nonces have none.
    EXPECT_EQ(t.bytes[141], 32);
    EXPECT_EQ(t.bytes[142], 3);
    EXPECT_EQ(t.bytes[174], name.size());
    EXPECT_EQ(std::string(t.bytes.begin() + 175, t.bytes.end()), name);
    EXPECT_EQ(t.binding, binding);

    EXPECT_EQ(AllowCode(t), AllowCode(0xF44B633F));
    EXPECT_EQ(AllowCode(t).text(), "F44B-633F");
    EXPECT_EQ(t.macAcceptance(),
              fromHex("903f1c6765fd479ad939fb1c0fb5de20afffbdbc5fe69cf91cebd27011b4c219"));

    // An empty name is allowed in the transcript: its length byte is 0.
    EXPECT_EQ(AllowTranscript(7, mac, iPad, iPadNonce, macNonce, binding, "").bytes.size(), 175u);
    // 64 bytes is the longest name accepted: 175 + 64 = 239. The refusals below start at 65.
    EXPECT_EQ(AllowTranscript(7, mac, iPad, iPadNonce, macNonce, binding, std::string(64, 'n'))
                  .bytes.size(),
              239u);
}

TEST(AllowTranscript, Refusals) {
    struct Case {
        std::vector<uint8_t> iPadNonce, macNonce, binding;
        std::string name;
        const char* field;
    };
    const Case cases[] = {
        {bytes(31, 1), macNonce, binding, name, "nonce"},
        {iPadNonce, bytes(0, 0), binding, name, "nonce"},
        {iPadNonce, macNonce, bytes(33, 3), name, "binding"},
        {iPadNonce, macNonce, binding, std::string(65, 'n'), "name"},
        {iPadNonce, macNonce, bytes(0, 0), std::string(65, 'n'), "binding"},  // first one met
    };
    for (const auto& c : cases) {
        try {
            // The constructor itself must throw; reaching the next line means a bad field was
            // accepted.
            AllowTranscript(7, mac, iPad, c.iPadNonce, c.macNonce, c.binding, c.name);
            ADD_FAILURE() << "built, expected " << c.field;
        } catch (const LinkWireError& error) {
            EXPECT_EQ(error, LinkWireError::invalidField(c.field));
        }
    }
}

TEST(AllowTranscript, BothSidesShowTheSameCodeAndTheAcceptanceVerifies) {
    const PairingChannel onMac{mac, iPad, binding};
    const PairingChannel onIPad{iPad, mac, binding};
    AllowTranscript built(7, onMac.local, onMac.peer, iPadNonce, macNonce, onMac.binding, name);
    // The constructor takes the Mac first, so the iPad passes its peer before itself. With local
    // first on both sides the transcripts would differ, and so would the codes.
    AllowTranscript heard(7, onIPad.peer, onIPad.local, iPadNonce, macNonce, onIPad.binding, name);
    EXPECT_EQ(built, heard);
    EXPECT_EQ(AllowCode(built), AllowCode(heard));

    const auto acceptance = built.macAcceptance();
    EXPECT_TRUE(heard.verifyMacAcceptance(acceptance));
    auto flipped = acceptance;
    // The right length with one wrong bit; the next two are wrong in length alone, one byte short
    // and one byte long.
    flipped[5] ^= 0x10;
    auto shorter = acceptance;
    shorter.pop_back();
    auto longer = acceptance;
    longer.push_back(0);
    for (const auto& wrong : {flipped, shorter, longer, bytes(32, 0)}) {
        EXPECT_FALSE(heard.verifyMacAcceptance(wrong));
    }
    // A changed name or binding changes both the code and the acceptance.
    AllowTranscript renamed(7, mac, iPad, iPadNonce, macNonce, binding, "Other iPad");
    AllowTranscript elsewhere(7, mac, iPad, iPadNonce, macNonce, bytes(32, 4), name);
    for (const auto& other : {renamed, elsewhere}) {
        EXPECT_NE(AllowCode(other), AllowCode(built));
        // The acceptance was made over the first transcript, so one that differs in a single field
        // must refuse it.
        EXPECT_FALSE(other.verifyMacAcceptance(acceptance));
    }
}

TEST(AllowCode, Text) {
    struct Case {
        uint32_t value;
        const char* text;
    };
    // Leading zeros are kept and the digits are upper case, so the text has nine characters for
    // each of these values.
    const Case cases[] = {{0, "0000-0000"}, {0xDEADBEEF, "DEAD-BEEF"}, {0x0A0B0C0D, "0A0B-0C0D"}};
    for (const auto& c : cases) {
        AllowCode code(c.value);
        EXPECT_EQ(code.text(), c.text);
        std::ostringstream out;
        out << code;
        EXPECT_EQ(out.str(), c.text);
    }
}

TEST(AllowIntent, LastsThreeMinutes) {
    const uint64_t now = 42'000'000'000;
    const AllowIntent intent = AllowIntent::opened(now);
    // Times are in nanoseconds: 180 × 10^9 is three minutes. The end is exclusive, so the intent
    // is dead at expiresAt itself.
    EXPECT_EQ(intent.expiresAt, now + 180'000'000'000);
    EXPECT_TRUE(intent.isLive(intent.expiresAt - 1));
    EXPECT_FALSE(intent.isLive(intent.expiresAt));
}

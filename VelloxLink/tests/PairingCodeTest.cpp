#include "VelloxLink/PairingCode.h"
#include "VelloxLink/LinkWireError.h"
#include "VelloxLink/tests/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>

using namespace vellox::link;
using namespace vellox::link::testing;

namespace {

PeerFingerprint counting() {
    std::array<uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    return PeerFingerprint(bytes);
}

LinkWireError parseError(const std::string& text) {
    try {
        PairingCode::parse(text);
    } catch (const LinkWireError& error) {
        return error;
    }
    ADD_FAILURE() << "parsed: " << text;
    return LinkWireError::badMagic();
}

}  // namespace

// Pins the check derivation and the text: both ends must compute the same values.
TEST(PairingCode, KnownAnswers) {
    struct Case {
        uint32_t secret;
        uint32_t check;
        const char* text;
    };
    const Case cases[] = {
        {0x0000000, 0x1DB8732, "00000-XQ1SJ"},
        {0x1ABCDEF, 0x02C3586, "TQKFF-2RDC6"},
        {0x1FFFFFF, 0x148E97B, "ZZZZZ-MHTBV"},
    };
    for (const auto& c : cases) {
        PairingCode code(c.secret, counting());
        EXPECT_EQ(code.secret(), c.secret);
        EXPECT_EQ(code.check(), c.check);
        EXPECT_EQ(code.text(), c.text);
        EXPECT_EQ(code.value(), (uint64_t{c.secret} << 25) | c.check);
    }
    // A zero secret still has a full check and a key input of four zero bytes.
    EXPECT_EQ(PairingCode(0, counting()).secretBytes(), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(PairingCode(0x1ABCDEF, counting()).secretBytes(),
              (std::array<uint8_t, 4>{0x01, 0xAB, 0xCD, 0xEF}));
    // Only the low 25 bits of the secret count.
    EXPECT_EQ(PairingCode(0xFFFFFFFF, counting()), PairingCode(0x1FFFFFF, counting()));
}

TEST(PairingCode, TextParsesBackAndMatchesOnlyItsMac) {
    uint32_t secret = 12345;
    int otherMatches = 0;
    for (int i = 0; i < 64; ++i) {
        secret = secret * 1103515245u + 12345u;
        const PeerFingerprint mac = filled(static_cast<uint8_t>(i));
        PairingCode code(secret, mac);
        const std::string text = code.text();
        ASSERT_EQ(text.size(), 11u);
        EXPECT_EQ(text[5], '-');
        EXPECT_EQ(PairingCode::parse(text), code);
        EXPECT_TRUE(PairingCode::parse(text).matches(mac));
        if (code.matches(filled(static_cast<uint8_t>(i + 1)))) ++otherMatches;
    }
    EXPECT_EQ(otherMatches, 0);  // one in 2^25 by chance
}

TEST(PairingCode, ParseForgivesWhatPeopleType) {
    const PairingCode code = PairingCode::parse("TQKFF-2RDC6");
    const char* typed[] = {
        "tqkff-2rdc6",
        "TQKFF2RDC6",
        " T Q K F F\t2 R D C 6 \n",
        "TQKFF\xE2\x80\x93"
        "2RDC6",  // en dash
        "TQKFF\xE2\x88\x92"
        "2RDC6",  // minus sign
        "TQ-KF-F2-RD-C6",
    };
    for (const char* text : typed)
        EXPECT_EQ(PairingCode::parse(text), code) << text;

    // O reads as 0; I and L read as 1, in either case.
    EXPECT_EQ(PairingCode::parse("OOOOO-XQISJ"), PairingCode::parse("00000-XQ1SJ"));
    EXPECT_EQ(PairingCode::parse("ooooo-xqlsj"), PairingCode::parse("00000-XQ1SJ"));
    EXPECT_EQ(PairingCode::parse("00000-XQ1SJ"), PairingCode(0, counting()));
}

TEST(PairingCode, ParseRefusals) {
    struct Case {
        const char* text;
        const char* field;
    };
    const Case cases[] = {
        {"TQKFF-2RDCU", "code character"},  // U is not in the alphabet
        {"TQKFF-2RDC6#", "code character"},
        {"TQKFF_2RDC6", "code character"},     // connector punctuation is no dash
        {"TQKFF-2RDC\xFF", "code character"},  // ill-formed UTF-8
        {"TQKFF-2RDC6Q!", "code length"},      // the eleventh symbol fails before the "!"
        {"TQKFF-2RDC", "code length"},         // nine symbols
        {"", "code length"},
        {"  -- ", "code length"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseError(c.text), LinkWireError::invalidField(c.field)) << c.text;
    }
}

TEST(PairingCode, PrintsNoDigits) {
    PairingCode code(0x1ABCDEF, counting());
    EXPECT_EQ(code.description(), "PairingCode(<redacted>)");
    std::ostringstream out;
    out << code;
    EXPECT_EQ(out.str(), "PairingCode(<redacted>)");
}

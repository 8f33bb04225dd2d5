/*
 * These tests pin how a pairing invitation becomes QR text and back, and how the encodings beneath
 * it behave. The constructor takes any name and cleans it, while the parser refuses a name that is
 * not already clean. To reach the parser's refusals, the helpers assemble raw bytes by hand,
 * encode them behind the prefix and hand the text to the parser, so each malformed field can be
 * made separately. The fixed fingerprint and secret keep the expected text constant.
 */
#include "VelloxLink/PairingInvitation.h"
#include "VelloxLink/LinkEncoding.h"
#include "VelloxLink/LinkWireError.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

using namespace vellox::link;

namespace {

// Each byte holds its own index, so a shifted or reordered fingerprint shows up in the expected
// text.
PeerFingerprint counting() {
    std::array<uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    return PeerFingerprint(bytes);
}

// 0x55 is 01010101, so any six aligned bits of it give 21, which is V. The secret is the long run
// of V in the known answer below.
const std::vector<uint8_t> secret(32, 0x55);

std::vector<uint8_t> asBytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// The invitation bytes with a name of the given raw bytes and length byte.
std::vector<uint8_t> payload(uint8_t version, std::string_view name, int nameLength = -1) {
    // The layout is version, 32 fingerprint bytes, 32 secret bytes, one length byte and the name,
    // so an empty name gives 66 bytes.
    std::vector<uint8_t> out = {version};
    auto fingerprint = counting().bytes();
    out.insert(out.end(), fingerprint.begin(), fingerprint.end());
    out.insert(out.end(), secret.begin(), secret.end());
    // A negative nameLength means the true size. Another value lets the length byte disagree with
    // the name, as in payload(1, "Mac", 4), which promises a byte that never comes.
    out.push_back(static_cast<uint8_t>(nameLength < 0 ? name.size() : nameLength));
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

// The count must not be larger than the vector, because the subtraction is unsigned and would wrap
// to a huge size.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes, std::size_t count) {
    bytes.resize(bytes.size() - count);
    return bytes;
}

std::string text(const std::vector<uint8_t>& bytes) {
    return "VELLOX-PAIR:" + LinkEncoding::base64URL(bytes);
}

LinkWireError parseError(const std::string& qrText) {
    try {
        PairingInvitation::parse(qrText);
    } catch (const LinkWireError& error) {
        return error;
    }
    // FAIL() would not compile here, since it returns without a value. The test is marked failed
    // and a result must still be returned; no case below expects this error, so the comparison
    // fails as well.
    ADD_FAILURE() << "parsed: " << qrText;
    return LinkWireError::reservedBitsSet();
}

}  // namespace

TEST(LinkEncoding, Base64URL) {
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    // RFC 4648's test vectors, without padding.
    const Case cases[] = {
        {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "-_-_"}};
    // Both directions are checked against the same table. The last row covers the two characters
    // that differ from standard base64: FB FF BF splits into 62, 63, 62, 63, which is "-_-_".
    for (const auto& c : cases) {
        EXPECT_EQ(LinkEncoding::base64URL(asBytes(c.bytes)), c.text);
        EXPECT_EQ(LinkEncoding::decodeBase64URL(c.text), asBytes(c.bytes)) << c.text;
    }
    // Padding, the standard alphabet, white space, a length that ends no group, and spare bits
    // that are not zero (a second spelling of "f") are all refused.
    for (std::string_view bad : {"Zg==", "Zg=", "+/+/", "Zm9 v", "Zm9v\n", "Z", "Zm9vY", "Zh"}) {
        EXPECT_EQ(LinkEncoding::decodeBase64URL(bad), std::nullopt) << bad;
    }
}

TEST(LinkEncoding, Base32Alphabet) {
    EXPECT_EQ(LinkEncoding::base32Alphabet.size(), 32u);
    EXPECT_EQ(LinkEncoding::base32Index(U'0'), 0);
    EXPECT_EQ(LinkEncoding::base32Index(U'Z'), 31);
    // base32Index itself takes neither lower case nor look-alike letters; a caller that wants to
    // forgive them has to map them first.
    for (char32_t missing : {U'I', U'L', U'O', U'U', U'a', U'-'}) {
        EXPECT_EQ(LinkEncoding::base32Index(missing), std::nullopt);
    }
}

TEST(PairingInvitation, QrTextKnownAnswerAndRoundTrip) {
    PairingInvitation invitation(counting(), secret, "Studio Mac");
    // The body starts with bytes 1, 0, 1, which encode as "AQAB". The length byte 0x0A closes a
    // group with the last two secret bytes as "VVUK", so the name begins on a fresh group.
    EXPECT_EQ(invitation.qrText(),
              "VELLOX-PAIR:AQABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fVVVVVVVVVVVVVVVVVVVVVVVVVV"
              "VVVVVVVVVVVVVVVVUKU3R1ZGlvIE1hYw");
    EXPECT_EQ(PairingInvitation::parse(invitation.qrText()), invitation);

    // The longest name gives the longest text.
    PairingInvitation longest(counting(), secret, std::string(64, 'm'));
    // 66 fixed bytes and a 64-byte name make 130 bytes. That is 43 full groups (172 characters)
    // and one spare byte (2 more), and the prefix adds 12: 186.
    EXPECT_EQ(longest.qrText().size(), 186u);
    EXPECT_EQ(PairingInvitation::parse(longest.qrText()), longest);

    PairingInvitation accented(counting(), secret, "Ana\xE2\x80\x99s Mac\xC3\xA9");
    EXPECT_EQ(PairingInvitation::parse(accented.qrText()), accented);
}

TEST(PairingInvitation, ConstructorChecksTheSecretAndCleansTheName) {
    try {
        PairingInvitation(counting(), std::vector<uint8_t>(31, 1), "Mac");
        FAIL();
    } catch (const LinkWireError& error) {
        // The arguments are the expected length first, then the length that was given.
        EXPECT_EQ(error, LinkWireError::wrongLength(32, 31));
    }
    // The newline is dropped, not turned into a space, and a name over 64 bytes is shortened
    // instead of refused.
    EXPECT_EQ(PairingInvitation(counting(), secret, "Studio\nMac").serviceName, "StudioMac");
    EXPECT_EQ(PairingInvitation(counting(), secret, std::string(70, 'n')).serviceName.size(), 64u);
}

TEST(PairingInvitation, ParseRefusals) {
    const std::string good = text(payload(1, "Mac"));
    // The prefix with its colon is 12 characters long, so this is the encoded part alone.
    const std::string body = good.substr(12);
    struct Case {
        std::string qrText;
        LinkWireError error;
    };
    // Several rows also pin the order of the checks. The first is refused for its 257 characters
    // before anything is decoded. The good body has 92 characters, 23 whole groups, so one more
    // "A" leaves a group that cannot end. An empty body decodes to no bytes and is reported as
    // truncated, not as a bad encoding.
    const Case cases[] = {
        {good + std::string(257 - good.size(), 'A'), LinkWireError::payloadTooLarge(257, 256)},
        {"vellox-pair:" + body, LinkWireError::badMagic()},
        {"VELLOX-PAIR" + body, LinkWireError::badMagic()},
        {good + "=", LinkWireError::invalidField("invitation encoding")},
        {"VELLOX-PAIR: " + body, LinkWireError::invalidField("invitation encoding")},
        {good + "\n", LinkWireError::invalidField("invitation encoding")},
        {good.substr(0, 20) + "+" + good.substr(21),
         LinkWireError::invalidField("invitation encoding")},
        {good + "A", LinkWireError::invalidField("invitation encoding")},  // ends no group
        {"VELLOX-PAIR:", LinkWireError::truncated()},
        {text(payload(2, "Mac")), LinkWireError::unsupportedVersion(2)},
        {text({1, 0, 1, 2}), LinkWireError::truncated()},            // fingerprint cut
        {text(cut(payload(1, ""), 2)), LinkWireError::truncated()},  // secret cut
        {text(cut(payload(1, ""), 1)), LinkWireError::truncated()},  // no length
        {text(payload(1, "Mac", 4)), LinkWireError::truncated()},    // name cut
        {text(payload(1, std::string(65, 'm'))), LinkWireError::invalidField("label")},
        {text(payload(1, "Mac\xC3")), LinkWireError::invalidField("label")},
        {text(payload(1, "Studio\tMac")), LinkWireError::invalidField("label")},
        {text(payload(1, "Mac", 2)), LinkWireError::trailingBytes(1)},
        {text(payload(1, "")), LinkWireError::invalidField("invitation name")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseError(c.qrText), c.error) << c.qrText;
}

TEST(PairingInvitation, PrintsNoSecret) {
    PairingInvitation invitation(counting(), secret, "Studio Mac");
    // The fingerprint is shortened to its first eight bytes, which are 00 to 07 here.
    const std::string expected = "PairingInvitation(Studio Mac, 0001-0203-0405-0607, <redacted>)";
    EXPECT_EQ(invitation.description(), expected);
    std::ostringstream out;
    out << invitation;
    EXPECT_EQ(out.str(), expected);
}

/*
 * Checks the short code that two devices can compare for a cable pairing. It is derived from both
 * fingerprints, given as raw bytes, as fingerprint objects or as hex text, and the three forms
 * must agree. Input of the wrong length or with characters that are not hex digits gives no code.
 */
#include "VelloxCompanionCore/PairingShortCode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

using namespace vellox::companion;
using vellox::link::PeerFingerprint;

namespace {

std::vector<uint8_t> bytesFrom(uint8_t first) {
    std::vector<uint8_t> bytes(32);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// The same bytes as bytesFrom(0x00) and bytesFrom(0x20), one in upper and one in lower case, so
// the hex reader has to take both.
const std::string macHex = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
const std::string iPadHex = "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f";

// Worked out independently of this code: SHA-256 of the label, 00...1F and 20...3F.
constexpr const char* expected = "C813-4828-7F8A-186F";

TEST(PairingShortCode, KnownAnswerInEveryForm) {
    const auto mac = bytesFrom(0x00);
    const auto iPad = bytesFrom(0x20);
    EXPECT_EQ(PairingShortCode::cableCode(std::span<const uint8_t>(mac), iPad), expected);
    EXPECT_EQ(PairingShortCode::cableCode(PeerFingerprint(mac), PeerFingerprint(iPad)), expected);
    EXPECT_EQ(PairingShortCode::cableCode(macHex, iPadHex), expected);
    std::string lower = macHex;
    // The character goes through unsigned char because tolower is undefined for negative values.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_EQ(PairingShortCode::cableCode(lower, iPadHex), expected);
}

TEST(PairingShortCode, OrderOfTheFingerprintsMatters) {
    // A swapped pair gives no error, just another well-formed code, so both sides must pass the
    // Mac's fingerprint first.
    EXPECT_EQ(PairingShortCode::cableCode(iPadHex, macHex), "1D11-5475-CA47-1A05");
}

// The two texts one after the other, appended: gcc 12 takes a literal joined to a string for an
// overlapping copy.
std::string joined(std::string_view first, std::string_view second) {
    std::string out;
    out.reserve(first.size() + second.size());
    out.append(first).append(second);
    return out;
}

TEST(PairingShortCode, RefusesMalformedFingerprints) {
    const std::string_view hex = macHex;
    // The 62 and 66 digit texts are even in length, so checking for whole bytes is not enough. The
    // sign and the space catch a number parser that would skip or accept them.
    const std::string cases[] = {
        std::string(hex.substr(0, 63)),
        joined(hex, "0"),
        std::string(hex.substr(0, 62)),
        joined(hex, "00"),
        joined("G", hex.substr(1)),
        joined(hex.substr(0, 63), "g"),
        joined("+F", hex.substr(2)),
        joined(" 0", hex.substr(2)),
        "",
        // 64 bytes, but two of them are one character
        joined("\xc3\x89", hex.substr(2)),
    };
    for (const auto& text : cases) {
        // Each bad text is tried in both places, since either fingerprint alone must be enough to
        // refuse.
        EXPECT_FALSE(PairingShortCode::cableCode(text, iPadHex)) << text;
        EXPECT_FALSE(PairingShortCode::cableCode(macHex, text)) << text;
    }
    // Raw bytes have no bad characters, so length is the one thing to refuse: one byte short and
    // one byte over.
    const auto short31 = std::vector<uint8_t>(31);
    const auto long33 = std::vector<uint8_t>(33);
    const auto ok = bytesFrom(0);
    EXPECT_FALSE(PairingShortCode::cableCode(std::span<const uint8_t>(short31), ok));
    EXPECT_FALSE(PairingShortCode::cableCode(std::span<const uint8_t>(ok), long33));
}

}  // namespace

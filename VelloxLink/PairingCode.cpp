/*
 * Builds, spells and reads back a code whose low half is a keyed hash of the Mac's fingerprint
 * under the secret in its high half. The public constructor computes that check, while parse only
 * reverses the spelling and accepts any ten valid symbols. A mistyped or foreign code therefore
 * shows up only in matches, which has to be asked before the secret of a parsed code is used.
 */
#include "VelloxLink/PairingCode.h"

#include "Platform/Crypto.h"
#include "Platform/Unicode.h"
#include "VelloxLink/LinkEncoding.h"
#include "VelloxLink/LinkLabels.h"
#include "VelloxLink/LinkWireError.h"

#include <ostream>

namespace vellox::link {

namespace crypto = platform::crypto;
namespace unicode = platform::unicode;

namespace {

constexpr char32_t minusSign = U'\u2212';

// The minus sign needs its own test because Unicode files it under mathematical symbols, not under
// dash punctuation (Pd).
bool isSkipped(char32_t scalar) {
    return unicode::isWhiteSpace(scalar) ||
           unicode::generalCategory(scalar) == unicode::GeneralCategory::Pd || scalar == minusSign;
}

std::array<uint8_t, 4> bigEndian(uint32_t value) {
    return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

// Letters that are easily typed for the digits they resemble.
char32_t unaliased(char32_t scalar) {
    // parse upper-cases the text beforehand, so these cases also cover the small letters.
    switch (scalar) {
    case U'O': return U'0';
    case U'I':
    case U'L': return U'1';
    default: return scalar;
    }
}

}  // namespace

PairingCode::PairingCode(uint32_t secret, const PeerFingerprint& macFingerprint)
    : secret_(secret & halfMask), check_(checkFor(secret, macFingerprint)) {}

uint32_t PairingCode::checkFor(uint32_t secret, const PeerFingerprint& macFingerprint) {
    // Masked here too, since the constructor passes the secret as it got it; bits above the 25th
    // never influence the check.
    const auto material = bigEndian(secret & halfMask);
    const auto key = crypto::hkdfKey(material, labels::bytes(labels::pairingSalt),
                                     labels::bytes(labels::pairingCodeCheckInfo));
    const auto mac = crypto::hmacSha256(key.bytes, macFingerprint.bytes());
    const uint32_t head = (uint32_t{mac[0]} << 24) | (uint32_t{mac[1]} << 16) |
                          (uint32_t{mac[2]} << 8) | uint32_t{mac[3]};
    // Keeps the top 25 of the 32 bits. A MAC that starts with FF 00 00 80 gives 0xFF000080 >> 7 =
    // 0x1FE0001.
    return head >> 7;
}

PairingCode PairingCode::parse(std::string_view text) {
    // Ill-formed bytes become U+FFFD, which is no symbol.
    auto scalars = unicode::scalars(unicode::toUpper(unicode::repairUTF8(text)));
    uint64_t value = 0;
    std::size_t count = 0;
    for (char32_t scalar : scalars.value_or(std::u32string{})) {
        if (isSkipped(scalar)) continue;
        auto index = LinkEncoding::base32Index(unaliased(scalar));
        if (!index) throw LinkWireError::invalidField("code character");
        value = (value << 5) | *index;
        // Stopping at the eleventh symbol keeps value within 55 bits, so it cannot overflow
        // however long the text is. An invalid eleventh symbol is still reported as "code
        // character", because its lookup comes first.
        if (++count > length) throw LinkWireError::invalidField("code length");
    }
    if (count != length) throw LinkWireError::invalidField("code length");
    // The upper 25 of the 50 bits are the secret and the lower 25 the check as typed; this private
    // constructor stores them without recomputing anything.
    return PairingCode(static_cast<uint32_t>(value >> 25), static_cast<uint32_t>(value) & halfMask);
}

std::string PairingCode::text() const {
    const uint64_t v = value();
    std::string out;
    out.reserve(length + 1);
    for (std::size_t i = 0; i < length; ++i) {
        if (i == 5) out.push_back('-');
        // The shift runs from 45 for the first symbol (bits 49 to 45) down to 0 for the tenth.
        out.push_back(LinkEncoding::base32Alphabet[(v >> (45 - 5 * i)) & 0x1F]);
    }
    return out;
}

bool PairingCode::matches(const PeerFingerprint& macFingerprint) const {
    return check_ == checkFor(secret_, macFingerprint);
}

std::array<uint8_t, 4> PairingCode::secretBytes() const {
    return bigEndian(secret_);
}

std::string PairingCode::description() const {
    return "PairingCode(<redacted>)";
}

std::ostream& operator<<(std::ostream& out, const PairingCode& code) {
    return out << code.description();
}

}  // namespace vellox::link

#pragma once

#include "VelloxLink/PeerFingerprint.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace vellox::link {

// The ten-character code the Mac shows for pairing. Its 50 bits are two halves: a 25-bit secret,
// from which the pairing keys come, and a 25-bit check that ties the secret to the Mac's
// fingerprint, so the iPad can tell the Mac that showed the code before it sends any proof.
// Printed, it shows "PairingCode(<redacted>)": the digits never reach a log.
class PairingCode {
public:
    static constexpr std::size_t length = 10;  // symbols, without the dash
    static constexpr uint32_t halfMask = (uint32_t{1} << 25) - 1;

    // Keeps the low 25 bits of the secret and computes the check for the Mac's fingerprint.
    PairingCode(uint32_t secret, const PeerFingerprint& macFingerprint);

    // What the user typed: case, white space and dashes do not matter, and O, I and L stand for
    // 0, 1 and 1. Throws invalidField "code character" or "code length".
    static PairingCode parse(std::string_view text);

    // The 25-bit check of a secret for a Mac's fingerprint.
    static uint32_t checkFor(uint32_t secret, const PeerFingerprint& macFingerprint);

    uint32_t secret() const { return secret_; }
    uint32_t check() const { return check_; }
    // The 50-bit number the text spells: secret × 2^25 + check.
    uint64_t value() const { return (uint64_t{secret_} << 25) | check_; }

    // Five symbols, a dash, five symbols; the most significant bits first.
    std::string text() const;
    // Whether the check fits this fingerprint: the code came from that Mac (or, one time in 2^25,
    // from another).
    bool matches(const PeerFingerprint& macFingerprint) const;
    // The secret as 4 big-endian bytes: the input of the check and of the code's pairing key.
    std::array<uint8_t, 4> secretBytes() const;

    // "PairingCode(<redacted>)".
    std::string description() const;

    bool operator==(const PairingCode&) const = default;

private:
    PairingCode(uint32_t secret, uint32_t check) : secret_(secret), check_(check) {}

    uint32_t secret_;
    uint32_t check_;
};

std::ostream& operator<<(std::ostream& out, const PairingCode& code);

}  // namespace vellox::link

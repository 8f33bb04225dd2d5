#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Text forms of bytes and numbers that the link shows or carries: base64url for invitations,
// the base-32 alphabet of pairing codes, upper-case hexadecimal for fingerprints and allow codes.
namespace vellox::link::LinkEncoding {

// The pairing-code alphabet: digits and upper-case letters without I, L, O and U, so that no two
// symbols look alike.
inline constexpr std::string_view base32Alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// The symbol's index in base32Alphabet, or nothing for any other character.
std::optional<uint8_t> base32Index(char32_t symbol);

// Base64 with the URL-safe alphabet of RFC 4648 ("-" and "_" in place of "+" and "/") and no "="
// padding.
std::string base64URL(std::span<const uint8_t> bytes);

// The bytes of a base64url text without padding, or nothing when a character is outside the
// alphabet (padding included), the length cannot end a group (one more than a multiple of four),
// or the last character carries bits that no byte fills. Only the one text base64URL writes for
// the bytes is accepted.
std::optional<std::vector<uint8_t>> decodeBase64URL(std::string_view text);

// Appends the byte as two upper-case hexadecimal digits.
void appendHex(std::string& out, uint8_t byte);

}  // namespace vellox::link::LinkEncoding

#pragma once

#include "VelloxLink/PeerFingerprint.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The code shown on the Mac and on the iPad when a proven iPad on the cable offers to pair, so the
// user can compare the two screens: SHA-256 over a fixed label, the Mac's fingerprint and the
// iPad's fingerprint, first eight bytes as "XXXX-XXXX-XXXX-XXXX". The iPad computes the same.
namespace vellox::companion::PairingShortCode {

inline constexpr std::size_t groups = 4;

// Nothing unless both fingerprints are exactly 32 bytes. The order matters: the Mac's first.
std::optional<std::string> cableCode(std::span<const uint8_t> mac, std::span<const uint8_t> iPad);
std::string cableCode(const link::PeerFingerprint& mac, const link::PeerFingerprint& iPad);
// The fingerprints as 64 hexadecimal digits each (either case); nothing when either text is not
// exactly that.
std::optional<std::string> cableCode(std::string_view macHex, std::string_view iPadHex);

// 32 bytes from exactly 64 hexadecimal digits (either case); nothing for anything else.
std::optional<std::array<uint8_t, link::PeerFingerprint::byteCount>>
readFingerprintHex(std::string_view text);

}  // namespace vellox::companion::PairingShortCode

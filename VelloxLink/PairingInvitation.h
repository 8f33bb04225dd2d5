#pragma once

#include "VelloxLink/PeerFingerprint.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::link {

// What the Mac's QR code carries: its fingerprint, a 32-byte secret for the QR pairing key and
// its Bonjour service name. Printed, it shows the name and the fingerprint's short text; the
// secret never reaches a log.
struct PairingInvitation {
    static constexpr uint8_t version = 1;
    static constexpr std::size_t secretBytes = 32;
    static constexpr std::size_t maxNameBytes = 64;
    static constexpr std::size_t maxTextBytes = 256;  // longest text a reader looks at
    static constexpr std::string_view prefix = "VELLOX-PAIR:";

    // Throws wrongLength(32, count) for a secret of any other length; cleans the service name
    // with LinkText::sanitize (64 bytes).
    PairingInvitation(const PeerFingerprint& macFingerprint, std::span<const uint8_t> secret,
                      std::string_view serviceName);

    PeerFingerprint macFingerprint;
    std::vector<uint8_t> secret;
    std::string serviceName;

    // The prefix, then version, fingerprint, secret, name length and name in base64url without
    // padding: at most 186 characters.
    std::string qrText() const;
    // The iPad's reader of a scanned text. Throws payloadTooLarge, badMagic, invalidField
    // ("invitation encoding", "label", "invitation name"), truncated, unsupportedVersion or
    // trailingBytes, the first one met.
    static PairingInvitation parse(std::string_view qrText);

    // "PairingInvitation(<name>, <fingerprint short text>, <redacted>)".
    std::string description() const;

    bool operator==(const PairingInvitation&) const = default;
};

std::ostream& operator<<(std::ostream& out, const PairingInvitation& invitation);

}  // namespace vellox::link

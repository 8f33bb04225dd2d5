#pragma once

#include "VelloxLink/PeerFingerprint.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The messages of cable peer authentication: each side's challenge and proof, then (sealed) its
// verdict. A USB tunnel has no TLS, so the two ends prove their link identities to each other
// before any pen data or link message is taken from the cable.
namespace vellox::link {

// The raw value is the role byte of the transcript and of the key derivation.
enum class UsbAuthRole : uint8_t { iPad = 1, mac = 2 };

enum class UsbAuthVerdict : uint8_t {
    accepted = 0,         // the sender trusts the other side; input may flow
    pairingRequired = 1,  // proven, but not trusted (yet)
};

// On the wire: "VU" in plain byte order, version 2, a kind byte (1 challenge, 2 proof, 3 verdict)
// and the kind's body; at most 198 bytes.
struct UsbAuthMessage {
    static constexpr std::size_t maxBytes = 198;
    static constexpr uint8_t version = 2;
    static constexpr std::size_t nonceBytes = 32;
    static constexpr std::size_t keyBytes = 65;
    static constexpr std::size_t minSignatureBytes = 8;
    static constexpr std::size_t maxSignatureBytes = 72;

    struct Challenge {
        std::vector<uint8_t> nonce;  // 32 bytes
        PeerFingerprint fingerprint;
        std::vector<uint8_t> agreementKey;  // X9.63 P-256 key-agreement public key, 65 bytes
        std::string label;
        bool operator==(const Challenge&) const = default;
    };
    struct Proof {
        std::vector<uint8_t> publicKey;  // X9.63 P-256 identity public key, 65 bytes
        std::vector<uint8_t> signature;  // ECDSA P-256 SHA-256, DER
        bool operator==(const Proof&) const = default;
    };
    struct Verdict {
        UsbAuthVerdict verdict = UsbAuthVerdict::accepted;
        bool operator==(const Verdict&) const = default;
    };

    std::variant<Challenge, Proof, Verdict> value;

    // Does not validate sizes (callers pass 32-byte nonces and 65-byte keys); a challenge's label
    // is cleaned to 64 bytes first.
    std::vector<uint8_t> encode() const;
    // Throws the first LinkWireError met; more than 198 bytes is refused before anything else.
    static UsbAuthMessage decode(std::span<const uint8_t> bytes);
    // At least two bytes that begin with "VU".
    static bool looksLike(std::span<const uint8_t> bytes);

    bool operator==(const UsbAuthMessage&) const = default;
};

// The bytes a proof signs. It binds both challenges, both fingerprints, both agreement keys, the
// prover's role and label, so a proof cannot be moved to another tunnel or turned around.
namespace UsbAuthTranscript {

std::vector<uint8_t>
bytes(uint16_t version, UsbAuthRole proverRole, const PeerFingerprint& proverFingerprint,
      const PeerFingerprint& verifierFingerprint, std::span<const uint8_t> verifierNonce,
      std::span<const uint8_t> proverNonce, std::span<const uint8_t> proverAgreementKey,
      std::span<const uint8_t> verifierAgreementKey, std::string_view proverLabel);

}  // namespace UsbAuthTranscript

}  // namespace vellox::link

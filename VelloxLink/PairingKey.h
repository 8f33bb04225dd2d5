#pragma once

#include "Platform/Crypto.h"
#include "VelloxLink/PairingMessages.h"
#include "VelloxLink/PeerFingerprint.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

namespace vellox::link {

// What one Wi-Fi connection contributes to pairing and to the allow flow: both fingerprints and
// the TLS exporter value that binds every proof to this very connection.
struct PairingChannel {
    static constexpr std::size_t bindingBytes = 32;

    PeerFingerprint local;  // this side's own fingerprint
    PeerFingerprint peer;   // the other side's certificate key
    std::vector<uint8_t> binding;

    // Without a 32-byte binding the connection carries no pairing or allow request.
    bool hasBinding() const { return binding.size() == bindingBytes; }

    bool operator==(const PairingChannel&) const = default;
};

// The bytes both pairing proofs cover: the label, the pairing version, the method, the Mac's and
// the iPad's fingerprints, both nonces and the channel binding. The Mac builds it with its
// channel's local as the Mac, the iPad with its channel's peer as the Mac, so both hold the same
// bytes.
struct PairingTranscript {
    static constexpr std::size_t byteCount = 174;
    static constexpr std::size_t nonceBytes = 32;

    // Throws invalidField "nonce" when a nonce is not 32 bytes, "binding" when the binding is not.
    PairingTranscript(uint8_t version, PairingMethod method, const PeerFingerprint& mac,
                      const PeerFingerprint& iPad, std::span<const uint8_t> iPadNonce,
                      std::span<const uint8_t> macNonce, std::span<const uint8_t> binding);

    std::vector<uint8_t> bytes;

    bool operator==(const PairingTranscript&) const = default;
};

// The two keys of one pairing, derived from its secret: 4 bytes for a code, the invitation's 32
// for a QR scan. The iPad proves with the proof key; the Mac confirms with the other.
struct PairingKey {
    static constexpr std::size_t macBytes = 32;

    PairingKey(PairingMethod method, std::span<const uint8_t> secret);

    PairingMethod method;
    platform::crypto::SymmetricKey proofKey;
    platform::crypto::SymmetricKey confirmKey;

    std::vector<uint8_t> proof(const PairingTranscript& transcript) const;
    std::vector<uint8_t> confirmation(const PairingTranscript& transcript) const;
    // True only for exactly 32 bytes equal to the expected MAC, compared in constant time.
    bool verifyProof(std::span<const uint8_t> proof, const PairingTranscript& transcript) const;
    bool verifyConfirmation(std::span<const uint8_t> confirmation,
                            const PairingTranscript& transcript) const;

    bool operator==(const PairingKey&) const = default;
};

// Writes a placeholder: the keys never reach a log.
std::ostream& operator<<(std::ostream& out, const PairingKey& key);

}  // namespace vellox::link

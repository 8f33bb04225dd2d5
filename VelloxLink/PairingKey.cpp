/*
 * Computes and checks the two HMACs of a pairing, both over the same transcript bytes. The keys
 * come from one secret and one salt and differ by their info label, so a proof sent back does not
 * pass as a confirmation. Each verify method recomputes the MAC, so both sides need the same
 * secret and identical transcripts: a different field, order or label makes verification fail.
 */
#include "VelloxLink/PairingKey.h"

#include "VelloxLink/ByteReader.h"
#include "VelloxLink/LinkLabels.h"
#include "VelloxLink/LinkWireError.h"

#include <ostream>

namespace vellox::link {

namespace crypto = platform::crypto;

namespace {

bool verifyMac(const crypto::SymmetricKey& key, std::span<const uint8_t> mac,
               const PairingTranscript& transcript) {
    // A wrong length, including an empty MAC, is answered before any hashing, so the comparison
    // below gets two 32-byte values.
    if (mac.size() != PairingKey::macBytes) return false;
    return crypto::constantTimeEqual(mac, crypto::hmacSha256(key.bytes, transcript.bytes));
}

std::vector<uint8_t> macOf(const crypto::SymmetricKey& key, const PairingTranscript& transcript) {
    const auto mac = crypto::hmacSha256(key.bytes, transcript.bytes);
    return {mac.begin(), mac.end()};
}

}  // namespace

PairingTranscript::PairingTranscript(uint8_t version, PairingMethod method,
                                     const PeerFingerprint& mac, const PeerFingerprint& iPad,
                                     std::span<const uint8_t> iPadNonce,
                                     std::span<const uint8_t> macNonce,
                                     std::span<const uint8_t> binding) {
    // The nonces are written without lengths, so their size has to be fixed: nonces of 31 and 33
    // bytes could otherwise give the same transcript as two of 32.
    if (iPadNonce.size() != nonceBytes || macNonce.size() != nonceBytes) {
        throw LinkWireError::invalidField("nonce");
    }
    if (binding.size() != PairingChannel::bindingBytes)
        throw LinkWireError::invalidField("binding");
    // byteCount is only reserved, not enforced, so a new field or a label of another length needs
    // a matching change there. Beside the label, the fields take 3 single bytes and five blocks of
    // 32, 163 in all.
    bytes.reserve(byteCount);
    appendBytes(bytes, labels::bytes(labels::pairingTranscript));
    bytes.push_back(version);
    bytes.push_back(static_cast<uint8_t>(method));
    appendBytes(bytes, mac.bytes());
    appendBytes(bytes, iPad.bytes());
    appendBytes(bytes, iPadNonce);
    appendBytes(bytes, macNonce);
    bytes.push_back(static_cast<uint8_t>(binding.size()));
    appendBytes(bytes, binding);
}

// The method is only stored and does not enter the derivation; it reaches the MACs through the
// transcript, so the caller has to build that with the same method. The secret's length is not
// checked here.
PairingKey::PairingKey(PairingMethod method, std::span<const uint8_t> secret)
    : method(method), proofKey(crypto::hkdfKey(secret, labels::bytes(labels::pairingSalt),
                                               labels::bytes(labels::pairingProofKeyInfo))),
      confirmKey(crypto::hkdfKey(secret, labels::bytes(labels::pairingSalt),
                                 labels::bytes(labels::pairingConfirmKeyInfo))) {}

std::vector<uint8_t> PairingKey::proof(const PairingTranscript& transcript) const {
    return macOf(proofKey, transcript);
}

std::vector<uint8_t> PairingKey::confirmation(const PairingTranscript& transcript) const {
    return macOf(confirmKey, transcript);
}

// A mismatch gives false and no exception, so the caller must test the result; the same holds for
// verifyConfirmation.
bool PairingKey::verifyProof(std::span<const uint8_t> proof,
                             const PairingTranscript& transcript) const {
    return verifyMac(proofKey, proof, transcript);
}

bool PairingKey::verifyConfirmation(std::span<const uint8_t> confirmation,
                                    const PairingTranscript& transcript) const {
    return verifyMac(confirmKey, confirmation, transcript);
}

std::ostream& operator<<(std::ostream& out, const PairingKey& key) {
    return out << "PairingKey(method: " << static_cast<int>(key.method) << ", <redacted>)";
}

}  // namespace vellox::link

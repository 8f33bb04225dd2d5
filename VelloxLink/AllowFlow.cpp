/*
 * Derives the values both devices need when an unpaired iPad asks to be allowed. A commitment
 * binds the iPad to its nonce before the transcript exists; the transcript then joins both
 * identities, both nonces, the channel binding and the name into one byte string. The code for the
 * screens and the Mac's acceptance are both computed from those bytes, so the two sides agree only
 * if they build the transcript from the same inputs in the same order.
 */
#include "VelloxLink/AllowFlow.h"

#include "Platform/Crypto.h"
#include "VelloxLink/ByteReader.h"
#include "VelloxLink/LinkEncoding.h"
#include "VelloxLink/LinkLabels.h"
#include "VelloxLink/LinkWireError.h"

#include <ostream>

namespace vellox::link {

namespace crypto = platform::crypto;

// The iPad's fingerprint comes before the Mac's, the reverse of the transcript's order; swapping
// the two gives another digest.
std::array<uint8_t, AllowCommitment::byteCount>
AllowCommitment::make(const PeerFingerprint& iPad, const PeerFingerprint& mac,
                      std::span<const uint8_t> binding, std::span<const uint8_t> nonce) {
    std::vector<uint8_t> input;
    // The reservation is only a size hint; longer inputs are still appended whole.
    input.reserve(labels::allowCommitment.size() + 4 * 32);
    appendBytes(input, labels::bytes(labels::allowCommitment));
    appendBytes(input, iPad.bytes());
    appendBytes(input, mac.bytes());
    appendBytes(input, binding);
    appendBytes(input, nonce);
    return crypto::sha256(input);
}

bool AllowCommitment::verify(std::span<const uint8_t> commitment, const PeerFingerprint& iPad,
                             const PeerFingerprint& mac, std::span<const uint8_t> binding,
                             std::span<const uint8_t> nonce) {
    // The nonce's size is checked here because make hashes a nonce of whatever length it gets.
    if (commitment.size() != byteCount || nonce.size() != AllowTranscript::nonceBytes) return false;
    return crypto::constantTimeEqual(commitment, make(iPad, mac, binding, nonce));
}

AllowTranscript::AllowTranscript(uint8_t version, const PeerFingerprint& mac,
                                 const PeerFingerprint& iPad, std::span<const uint8_t> iPadNonce,
                                 std::span<const uint8_t> macNonce,
                                 std::span<const uint8_t> binding, std::string_view name)
    : binding(binding.begin(), binding.end()) {
    // In this body binding means the parameter; the member of that name was already filled in the
    // initializer list.
    if (iPadNonce.size() != nonceBytes || macNonce.size() != nonceBytes) {
        throw LinkWireError::invalidField("nonce");
    }
    if (binding.size() != PairingChannel::bindingBytes)
        throw LinkWireError::invalidField("binding");
    if (name.size() > maxNameBytes) throw LinkWireError::invalidField("name");
    bytes.reserve(fixedBytes + name.size());
    appendBytes(bytes, labels::bytes(labels::allowTranscript));
    bytes.push_back(version);
    appendBytes(bytes, mac.bytes());
    appendBytes(bytes, iPad.bytes());
    appendBytes(bytes, iPadNonce);
    appendBytes(bytes, macNonce);
    bytes.push_back(static_cast<uint8_t>(binding.size()));
    appendBytes(bytes, binding);
    // The name's length varies, so it is written first: a name of four bytes becomes 4 and then
    // its bytes. The limit of 64 keeps the size within one byte.
    bytes.push_back(static_cast<uint8_t>(name.size()));
    bytes.insert(bytes.end(), name.begin(), name.end());
}

std::vector<uint8_t> AllowTranscript::macAcceptance() const {
    const auto key = crypto::hkdfKey(binding, labels::bytes(labels::allowAcceptSalt),
                                     labels::bytes(labels::allowAcceptInfo));
    const auto mac = crypto::hmacSha256(key.bytes, bytes);
    return {mac.begin(), mac.end()};
}

bool AllowTranscript::verifyMacAcceptance(std::span<const uint8_t> acceptance) const {
    if (acceptance.size() != acceptanceBytes) return false;
    return crypto::constantTimeEqual(acceptance, macAcceptance());
}

AllowCode::AllowCode(const AllowTranscript& transcript) : value(0) {
    std::vector<uint8_t> input;
    input.reserve(labels::allowCode.size() + transcript.bytes.size());
    appendBytes(input, labels::bytes(labels::allowCode));
    appendBytes(input, transcript.bytes);
    const auto digest = crypto::sha256(input);
    // The first byte is the highest: 1A 2B 3C 4D gives 0x1A2B3C4D. Each byte is widened before its
    // shift, since a byte of 0x80 or more shifted by 24 would overflow a signed int.
    value = (uint32_t{digest[0]} << 24) | (uint32_t{digest[1]} << 16) | (uint32_t{digest[2]} << 8) |
            uint32_t{digest[3]};
}

std::string AllowCode::text() const {
    std::string out;
    out.reserve(9);
    for (int i = 0; i < 4; ++i) {
        if (i == 2) out.push_back('-');
        // Shifts by 24, 16, 8 and 0, so the digits appear in the digest's order.
        LinkEncoding::appendHex(out, static_cast<uint8_t>(value >> (24 - 8 * i)));
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const AllowCode& code) {
    return out << code.text();
}

std::ostream& operator<<(std::ostream& out, const AllowDecision& decision) {
    // The kind tells which optional is filled: the factories set a record for allowed and a result
    // for refused, which is what makes the dereferences below valid.
    switch (decision.kind()) {
    case AllowDecision::Kind::allowed:
        return out << "allowed(token: " << decision.token()
                   << ", record: " << decision.record()->fingerprint << ")";
    case AllowDecision::Kind::refused:
        return out << "refused(token: " << decision.token()
                   << ", result: " << static_cast<int>(decision.result()->code()) << ")";
    case AllowDecision::Kind::noQuestion: return out << "noQuestion";
    }
    return out;
}

}  // namespace vellox::link

/*
 * Turns the three handshake messages into wire bytes and back, and builds the byte string that a
 * proof signs. encode() and decode() mirror each other field by field, so a layout change in one
 * needs the same change in the other. decode() checks lengths and field values, while encode()
 * leaves sizes to its caller. The transcript is not part of a message: each side rebuilds it from
 * the two challenges, so both must arrive at identical bytes.
 */
#include "VelloxLink/UsbAuthMessage.h"

#include "Platform/Crypto.h"
#include "VelloxLink/ByteReader.h"
#include "VelloxLink/LinkLabels.h"
#include "VelloxLink/LinkText.h"
#include "VelloxLink/LinkWireError.h"

#include <utility>

namespace vellox::link {

namespace {

// Plain byte order: the letters as they read, unlike the little-endian VLX? magics.
constexpr uint8_t magic[2] = {'V', 'U'};

// Numbering starts at 1, so a zero kind byte ends in decode()'s default case and is refused.
enum Kind : uint8_t { challengeKind = 1, proofKind = 2, verdictKind = 3 };

// Merges the lambdas into one callable, so std::visit picks the body by type and an alternative
// without a matching lambda fails to compile.
template <typename... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <typename... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::vector<uint8_t> UsbAuthMessage::encode() const {
    std::vector<uint8_t> out;
    out.reserve(maxBytes);
    out.push_back(magic[0]);
    out.push_back(magic[1]);
    out.push_back(version);
    std::visit(Overloaded{
                   [&](const Challenge& challenge) {
                       out.push_back(challengeKind);
                       // Nonce, fingerprint and key have fixed lengths and no length byte: 4 + 32
                       // + 32 + 65 = 133 bytes, which leaves 65 of maxBytes for the label field.
                       appendBytes(out, challenge.nonce);
                       appendBytes(out, challenge.fingerprint.bytes());
                       appendBytes(out, challenge.agreementKey);
                       LinkText::appendLabel(out, LinkText::sanitize(challenge.label));
                   },
                   [&](const Proof& proof) {
                       out.push_back(proofKind);
                       appendBytes(out, proof.publicKey);
                       // A DER signature varies in length, so one byte announces it; the 8 to 72
                       // that decode() takes fit in it.
                       out.push_back(static_cast<uint8_t>(proof.signature.size()));
                       appendBytes(out, proof.signature);
                   },
                   [&](const Verdict& verdict) {
                       out.push_back(verdictKind);
                       out.push_back(static_cast<uint8_t>(verdict.verdict));
                   },
               },
               value);
    return out;
}

UsbAuthMessage UsbAuthMessage::decode(std::span<const uint8_t> bytes) {
    if (bytes.size() > maxBytes) {
        throw LinkWireError::payloadTooLarge(static_cast<int64_t>(bytes.size()), maxBytes);
    }
    ByteReader reader(bytes);
    if (reader.readByte() != magic[0]) throw LinkWireError::badMagic();
    if (reader.readByte() != magic[1]) throw LinkWireError::badMagic();
    uint8_t found = reader.readByte();
    if (found != version) throw LinkWireError::unsupportedVersion(found);
    uint8_t kind = reader.readByte();
    // The Verdict is a placeholder: each known kind assigns its own value below, and an unknown
    // kind throws.
    UsbAuthMessage message{Verdict{}};
    switch (kind) {
    case challengeKind: {
        std::vector<uint8_t> nonce = reader.read(nonceBytes);
        PeerFingerprint fingerprint(reader.view(PeerFingerprint::byteCount));
        std::vector<uint8_t> agreementKey = reader.read(keyBytes);
        // Checked here, before the key can reach the key agreement in UsbPeerAuth::deriveKeys().
        if (!platform::crypto::isValidP256PublicKey(agreementKey)) {
            throw LinkWireError::invalidField("agreement key");
        }
        std::string label = LinkText::readLabel(reader);
        message.value =
            Challenge{std::move(nonce), fingerprint, std::move(agreementKey), std::move(label)};
        break;
    }
    case proofKind: {
        std::vector<uint8_t> publicKey = reader.read(keyBytes);
        // 0x04 marks an uncompressed X9.63 point. Whether the key belongs to the peer is settled
        // later, in UsbPeerAuth::receiveProof().
        if (publicKey[0] != 0x04) throw LinkWireError::invalidField("public key");
        uint8_t length = reader.readByte();
        if (length < minSignatureBytes || length > maxSignatureBytes) {
            throw LinkWireError::invalidField("signature");
        }
        message.value = Proof{std::move(publicKey), reader.read(length)};
        break;
    }
    case verdictKind: {
        uint8_t verdict = reader.readByte();
        // Tested before the cast, so a byte such as 2 never becomes a UsbAuthVerdict without a
        // name.
        if (verdict > 1) throw LinkWireError::invalidField("verdict");
        message.value = Verdict{static_cast<UsbAuthVerdict>(verdict)};
        break;
    }
    default: throw LinkWireError::unknownType(kind);
    }
    reader.finish();
    return message;
}

// UsbPeerAuth tells messages from sealed data by this test, so a data payload must not begin with
// these two bytes.
bool UsbAuthMessage::looksLike(std::span<const uint8_t> bytes) {
    return bytes.size() >= 2 && bytes[0] == magic[0] && bytes[1] == magic[1];
}

// Arguments go by prover and verifier, not by own and peer: the signer passes itself as prover,
// the checker passes the other side. The nonces run verifier first, the other pairs prover first.
std::vector<uint8_t> UsbAuthTranscript::bytes(
    uint16_t version, UsbAuthRole proverRole, const PeerFingerprint& proverFingerprint,
    const PeerFingerprint& verifierFingerprint, std::span<const uint8_t> verifierNonce,
    std::span<const uint8_t> proverNonce, std::span<const uint8_t> proverAgreementKey,
    std::span<const uint8_t> verifierAgreementKey, std::string_view proverLabel) {
    // Cleaned as in encode(), so the signer and the peer that received the label use the same
    // text.
    std::string label = LinkText::sanitize(proverLabel);
    std::vector<uint8_t> out;
    out.reserve(275 + label.size());
    appendBytes(out, labels::bytes(labels::cableTranscript));
    appendUInt16LE(out, version);
    out.push_back(static_cast<uint8_t>(proverRole));
    appendBytes(out, proverFingerprint.bytes());
    appendBytes(out, verifierFingerprint.bytes());
    appendBytes(out, verifierNonce);
    appendBytes(out, proverNonce);
    appendBytes(out, proverAgreementKey);
    appendBytes(out, verifierAgreementKey);
    LinkText::appendLabel(out, label);
    return out;
}

}  // namespace vellox::link

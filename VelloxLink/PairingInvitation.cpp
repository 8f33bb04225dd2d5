/*
 * Packs an invitation into one prefixed text and unpacks it again. parse tests the outer text
 * first, then reads the binary fields in the order qrText wrote them, and ends in the public
 * constructor, so a scanned invitation passes the same secret check and name cleaning as a local
 * one.
 */
#include "VelloxLink/PairingInvitation.h"

#include "VelloxLink/ByteReader.h"
#include "VelloxLink/LinkEncoding.h"
#include "VelloxLink/LinkText.h"
#include "VelloxLink/LinkWireError.h"

#include <ostream>

namespace vellox::link {

PairingInvitation::PairingInvitation(const PeerFingerprint& macFingerprint,
                                     std::span<const uint8_t> secret, std::string_view serviceName)
    : macFingerprint(macFingerprint), secret(secret.begin(), secret.end()),
      serviceName(LinkText::sanitize(serviceName, maxNameBytes)) {
    if (secret.size() != secretBytes) {
        throw LinkWireError::wrongLength(secretBytes, static_cast<int64_t>(secret.size()));
    }
}

std::string PairingInvitation::qrText() const {
    std::vector<uint8_t> bytes;
    // The 2 covers the version and the name's length byte. At most 2 + 32 + 32 + 64 = 130 bytes
    // become 174 base64url characters after the 12-character prefix.
    bytes.reserve(2 + PeerFingerprint::byteCount + secretBytes + maxNameBytes);
    bytes.push_back(version);
    appendBytes(bytes, macFingerprint.bytes());
    // No length is written for the secret, so it must still hold exactly secretBytes bytes here,
    // or parse would read the name from the wrong place.
    appendBytes(bytes, secret);
    LinkText::appendLabel(bytes, serviceName);
    return std::string(prefix) + LinkEncoding::base64URL(bytes);
}

PairingInvitation PairingInvitation::parse(std::string_view qrText) {
    // Tested before anything else, so the decoder never works on more than 256 bytes.
    if (qrText.size() > maxTextBytes) {
        throw LinkWireError::payloadTooLarge(static_cast<int64_t>(qrText.size()), maxTextBytes);
    }
    if (!qrText.starts_with(prefix)) throw LinkWireError::badMagic();
    // The decoder takes only the URL-safe alphabet: white space, line breaks and "=" fail here.
    auto bytes = LinkEncoding::decodeBase64URL(qrText.substr(prefix.size()));
    if (!bytes) throw LinkWireError::invalidField("invitation encoding");

    ByteReader reader(*bytes);
    if (reader.remaining() == 0) throw LinkWireError::truncated();
    const uint8_t textVersion = reader.readByte();
    // The version is settled before later fields are read, so a text with another layout is
    // reported as such and not as a length error.
    if (textVersion != version) throw LinkWireError::unsupportedVersion(textVersion);
    PeerFingerprint fingerprint(reader.view(PeerFingerprint::byteCount));
    // This is a view into the decoded bytes, which have to live until the constructor has copied
    // it.
    auto secret = reader.view(secretBytes);
    std::string name = LinkText::readLabel(reader, maxNameBytes);
    reader.finish();
    // The constructor accepts an empty name, so the rule that a scanned invitation has one is kept
    // here.
    if (name.empty()) throw LinkWireError::invalidField("invitation name");
    return PairingInvitation(fingerprint, secret, name);
}

std::string PairingInvitation::description() const {
    return "PairingInvitation(" + serviceName + ", " + macFingerprint.shortText() + ", <redacted>)";
}

std::ostream& operator<<(std::ostream& out, const PairingInvitation& invitation) {
    return out << invitation.description();
}

}  // namespace vellox::link

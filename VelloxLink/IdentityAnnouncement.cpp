/*
 * Converts a device's fingerprint and label to a compact byte form and back. Encoder and decoder
 * walk the same order of magic, version, fingerprint and label, so a change to one needs the same
 * change in the other. Decoding ends in the constructor, so a received label gets the same
 * cleaning as a local one.
 */
#include "VelloxLink/IdentityAnnouncement.h"

#include "VelloxLink/ByteReader.h"
#include "VelloxLink/LinkText.h"
#include "VelloxLink/LinkWireError.h"

#include <utility>

namespace vellox::link {

namespace {

// Plain byte order: the letters as they read, unlike the little-endian VLX? magics.
constexpr uint8_t magic[2] = {'V', 'I'};

}  // namespace

IdentityAnnouncement::IdentityAnnouncement(PeerFingerprint fingerprint, std::string label)
    : fingerprint(fingerprint), label(LinkText::sanitize(label)) {}

std::vector<uint8_t> IdentityAnnouncement::bytes() const {
    std::vector<uint8_t> out;
    out.reserve(3 + PeerFingerprint::byteCount + 1 + label.size());
    out.push_back(magic[0]);
    out.push_back(magic[1]);
    out.push_back(version);
    appendBytes(out, fingerprint.bytes());
    LinkText::appendLabel(out, label);
    return out;
}

IdentityAnnouncement IdentityAnnouncement::decode(std::span<const uint8_t> bytes) {
    if (bytes.size() > maxBytes) {
        throw LinkWireError::payloadTooLarge(static_cast<int64_t>(bytes.size()), maxBytes);
    }
    ByteReader reader(bytes);
    if (reader.readByte() != magic[0]) throw LinkWireError::badMagic();
    if (reader.readByte() != magic[1]) throw LinkWireError::badMagic();
    uint8_t found = reader.readByte();
    // Checked before the fingerprint is read, so another version's layout is not taken for version
    // 1 fields.
    if (found != version) throw LinkWireError::unsupportedVersion(found);
    PeerFingerprint fingerprint(reader.view(PeerFingerprint::byteCount));
    std::string label = LinkText::readLabel(reader);
    reader.finish();
    return IdentityAnnouncement(fingerprint, std::move(label));
}

bool IdentityAnnouncement::looksLike(std::span<const uint8_t> bytes) {
    // The size test keeps both reads in range; the version is ignored, so decode can still throw.
    return bytes.size() >= 2 && bytes[0] == magic[0] && bytes[1] == magic[1];
}

}  // namespace vellox::link

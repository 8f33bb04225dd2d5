#pragma once

#include "VelloxLink/PeerFingerprint.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vellox::link {

// Names a device and its label, for example the iPad a wired offer proposes to trust. The Mac keeps
// announcements as values only; the byte form ("VI", version 1, fingerprint, label) serves the
// iPad client.
struct IdentityAnnouncement {
    static constexpr std::size_t maxBytes = 100;
    static constexpr uint8_t version = 1;

    // Cleans the label with LinkText::sanitize (64 bytes).
    IdentityAnnouncement(PeerFingerprint fingerprint, std::string label);

    PeerFingerprint fingerprint;
    std::string label;

    std::vector<uint8_t> bytes() const;
    // Throws the first LinkWireError met; the size is checked before anything else.
    static IdentityAnnouncement decode(std::span<const uint8_t> bytes);
    // At least two bytes that begin with the magic.
    static bool looksLike(std::span<const uint8_t> bytes);

    bool operator==(const IdentityAnnouncement&) const = default;
};

}  // namespace vellox::link

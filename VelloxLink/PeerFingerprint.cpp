/*
 * Builds a device's fingerprint from 32 raw bytes or by hashing its public key, and renders it in
 * full or shortened. Streaming uses the short form.
 */
#include "VelloxLink/PeerFingerprint.h"

#include "Platform/Crypto.h"
#include "VelloxLink/LinkEncoding.h"
#include "VelloxLink/LinkWireError.h"

#include <algorithm>
#include <ostream>

namespace vellox::link {

using LinkEncoding::appendHex;

PeerFingerprint::PeerFingerprint(std::span<const uint8_t> bytes) : bytes_{} {
    // The copy below trusts the source's length, so a longer span would write past the array.
    if (bytes.size() != byteCount) {
        throw LinkWireError::wrongLength(byteCount, static_cast<int64_t>(bytes.size()));
    }
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

PeerFingerprint PeerFingerprint::ofPublicKey(std::span<const uint8_t> x963) {
    return PeerFingerprint(platform::crypto::sha256(x963));
}

std::string PeerFingerprint::hex() const {
    std::string out;
    out.reserve(2 * byteCount);
    for (uint8_t byte : bytes_)
        appendHex(out, byte);
    return out;
}

std::string PeerFingerprint::shortText() const {
    std::string out;
    // 16 digits and 3 dashes.
    out.reserve(19);
    for (std::size_t i = 0; i < 8; ++i) {
        // Puts a dash before bytes 2, 4 and 6, so none leads or trails.
        if (i > 0 && i % 2 == 0) out.push_back('-');
        appendHex(out, bytes_[i]);
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const PeerFingerprint& fingerprint) {
    return out << fingerprint.shortText();
}

}  // namespace vellox::link

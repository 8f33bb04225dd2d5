#include "DisplayCore/VideoProof.h"

#include <algorithm>

#include "Platform/Crypto.h"

namespace vellox::display {

std::optional<VideoProof> VideoProof::fromBytes(std::span<const uint8_t> bytes) {
    if (bytes.size() != byteCount) return std::nullopt;
    VideoProof proof;
    std::copy(bytes.begin(), bytes.end(), proof.bytes.begin());
    return proof;
}

VideoProof VideoProof::random() {
    VideoProof proof;
    platform::crypto::randomBytes(proof.bytes);
    return proof;
}

bool VideoProof::operator==(const VideoProof& other) const {
    return platform::crypto::constantTimeEqual(bytes, other.bytes);
}

bool VideoProofs::operator==(const VideoProofs& other) const {
    // Both halves are always compared, so the time says nothing about which one differs.
    const bool macEqual = mac == other.mac;
    const bool iPadEqual = iPad == other.iPad;
    return macEqual & iPadEqual;
}

}  // namespace vellox::display

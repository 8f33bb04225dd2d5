/*
 * Creates and compares the fixed-size proofs. Each equality test, the zero check included, ends in
 * the platform's constant-time comparison.
 */
#include "DisplayCore/VideoProof.h"

#include <algorithm>

#include "Platform/Crypto.h"

namespace vellox::display {

std::optional<VideoProof> VideoProof::make(std::span<const uint8_t> bytes) {
    // Must come before the copy, which writes as many bytes as it is given into a 16-byte array.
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

bool VideoProof::isZero() const {
    return platform::crypto::constantTimeEqual(bytes, zero().bytes);
}

bool VideoProof::operator==(const VideoProof& other) const {
    return platform::crypto::constantTimeEqual(bytes, other.bytes);
}

VideoProofs VideoProofs::random() {
    return {VideoProof::random(), VideoProof::random()};
}

bool VideoProofs::operator==(const VideoProofs& other) const {
    // Both halves are always compared, so the time does not tell which one differed.
    const bool macEqual = mac == other.mac;
    const bool iPadEqual = iPad == other.iPad;
    // A plain & on two finished results; writing the calls themselves around && would skip the
    // second after a mismatch.
    return macEqual & iPadEqual;
}

}  // namespace vellox::display

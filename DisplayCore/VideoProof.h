#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace vellox::display {

// A 16-byte random value the iPad draws for each Display-mode start. The video channel derives
// its keys from the pair and uses them to tell the two sides apart, so comparisons never stop at
// the first differing byte.
struct VideoProof {
    static constexpr std::size_t byteCount = 16;
    std::array<uint8_t, byteCount> bytes{};

    // Nothing unless exactly 16 bytes are given.
    static std::optional<VideoProof> make(std::span<const uint8_t> bytes);
    static VideoProof zero() { return {}; }
    // From the system's secure generator.
    static VideoProof random();

    bool isZero() const;
    // Constant-time.
    bool operator==(const VideoProof& other) const;
};

// The proofs of one session: one for each side. A stop request carries two zero proofs.
struct VideoProofs {
    VideoProof mac;
    VideoProof iPad;

    static VideoProofs zero() { return {}; }
    // Two independent draws.
    static VideoProofs random();

    // Compares both proofs, each in constant time.
    bool operator==(const VideoProofs& other) const;
};

}  // namespace vellox::display

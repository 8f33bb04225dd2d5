#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace vellox::display {

// 16 random bytes that tie a video stream to the display request that asked for it. Equality is
// constant-time: a proof is checked against one the peer sent.
struct VideoProof {
    static constexpr std::size_t byteCount = 16;
    std::array<uint8_t, byteCount> bytes{};

    // Nothing unless exactly 16 bytes are given.
    static std::optional<VideoProof> fromBytes(std::span<const uint8_t> bytes);
    static VideoProof zero() { return {}; }
    static VideoProof random();

    bool operator==(const VideoProof& other) const;
};

// The two proofs of one Display-mode session: what the Mac's hello carries and what the iPad's
// hello must carry.
struct VideoProofs {
    VideoProof mac;
    VideoProof iPad;

    static VideoProofs zero() { return {}; }
    static VideoProofs random() { return {VideoProof::random(), VideoProof::random()}; }

    bool operator==(const VideoProofs& other) const;
};

}  // namespace vellox::display

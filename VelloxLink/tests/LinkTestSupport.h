#pragma once

#include "VelloxLink/PeerFingerprint.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Small builders the link tests share.
namespace vellox::link::testing {

// A fingerprint whose 32 bytes are all `byte`.
inline PeerFingerprint filled(uint8_t byte) {
    std::array<uint8_t, 32> digest{};
    digest.fill(byte);
    return PeerFingerprint(digest);
}

inline std::vector<uint8_t> bytes(std::size_t count, uint8_t byte) {
    return std::vector<uint8_t>(count, byte);
}

// Known-answer vectors are written as hex text.
inline std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

}  // namespace vellox::link::testing
